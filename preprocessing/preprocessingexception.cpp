/*
 * Forwards the message and the throw's location to VeskException, adding the class's own name as a
 * fixed string.
 */
#include "preprocessing/preprocessingexception.h"

namespace vantrics {

PreprocessingException::PreprocessingException(const std::string& message, const std::string& file,
                                               std::uint64_t line)
    : VeskException(message, file, line, "PreprocessingException")
{
}

PreprocessingException::~PreprocessingException() = default;

} // namespace vantrics
