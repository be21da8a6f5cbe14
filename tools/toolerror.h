#ifndef VANTRICS_TOOLS_TOOLERROR_H
#define VANTRICS_TOOLS_TOOLERROR_H

#include <stdexcept>
#include <string>

namespace vantrics::tool {

// A failure the tool reports to its user: the message is one line that says what is wrong
// and with which file or option, and it is all the user sees.
class ToolError : public std::runtime_error {
public:
    explicit ToolError(const std::string& message);
};

} // namespace vantrics::tool

#endif
