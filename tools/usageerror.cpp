/*
 * Constructs the command-line refusal error through its base class.
 */
#include "usageerror.h"

namespace vantrics::tool {

// Handlers must catch this before ToolError, or the base handler takes it.
UsageError::UsageError(const std::string& message) : ToolError(message) {}

} // namespace vantrics::tool
