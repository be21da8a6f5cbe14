#ifndef VANTRICS_TOOLS_USAGEERROR_H
#define VANTRICS_TOOLS_USAGEERROR_H

#include <string>

#include "toolerror.h"

namespace vantrics::tool {

// A command line the tool refuses: an option's value that is not valid, or that does not fit
// the input (an angle count other than the file's rows, a centre beyond its detector). The
// tools end with status 2 for it, as for the options they cannot parse; other failures end
// with 1.
class UsageError : public ToolError {
public:
    explicit UsageError(const std::string& message);
};

} // namespace vantrics::tool

#endif
