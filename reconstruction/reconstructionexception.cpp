/*
 * Forwards the message and throw location to the base exception, adding the fixed type name that
 * identifies this layer's errors.
 */
#include "reconstruction/reconstructionexception.h"

namespace vantrics {

ReconstructionException::ReconstructionException(const std::string& message, const std::string& file,
                                                 std::uint64_t line)
    : vesk::base::VeskException(message, file, line, "ReconstructionException")
{
}

ReconstructionException::~ReconstructionException() = default;

} // namespace vantrics
