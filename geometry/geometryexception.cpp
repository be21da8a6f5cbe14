/*
 * Passes the message, the throw's location and a fixed class name to the base exception.
 */
#include "geometry/geometryexception.h"

namespace vantrics {

GeometryException::GeometryException(const std::string& message, const std::string& file, std::uint64_t line)
    : VeskException(message, file, line, "GeometryException")
{
}

GeometryException::~GeometryException() = default;

} // namespace vantrics
