/*
 * Hands the message unchanged to std::runtime_error, for what() to return.
 */
#include "toolerror.h"

namespace vantrics::tool {

// The base keeps its own copy, so a temporary string works.
ToolError::ToolError(const std::string& message) : std::runtime_error(message) {}

} // namespace vantrics::tool
