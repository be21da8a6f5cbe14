#ifndef VANTRICS_TOOLS_INTEGEROPTION_H
#define VANTRICS_TOOLS_INTEGEROPTION_H

#include <cstdint>
#include <string>

namespace vantrics::tool {

// The value of an integer option, read as the user wrote it: decimal digits with an
// optional sign, nothing else (a leading zero is no octal prefix, and "0x10" or "1e3" are
// not integers).
class IntegerOption {
public:
    // Throws ToolError naming the option and quoting `text` as typed when it is not a
    // decimal integer or lies outside [low, high].
    static std::int64_t parse(const std::string& text, const std::string& option, std::int64_t low,
                              std::int64_t high);
};

} // namespace vantrics::tool

#endif
