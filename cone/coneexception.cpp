/*
 * Hands message, file and line to VeskException, adding the class name as a string.
 */
#include "cone/coneexception.h"

namespace vantrics {

ConeException::ConeException(const std::string& message, const std::string& file, std::uint64_t line)
    : vesk::base::VeskException(message, file, line, "ConeException")
{
}

ConeException::~ConeException() = default;

} // namespace vantrics
