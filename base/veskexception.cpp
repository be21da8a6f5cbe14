/*
 * Builds the full display text once, in the constructors, so that what() and the other accessors
 * only hand out stored members and can be noexcept.
 */
#include "base/veskexception.h"

namespace vesk::base {

// Leaves file() empty, line() 0 and hasLocation() false.
VeskException::VeskException(const std::string& message, const std::string& name)
    : message_(message),
      name_(name),
      text_(name + ": " + message)
{
}

VeskException::VeskException(const std::string& message, const std::string& file, std::uint64_t line,
                             const std::string& name)
    : message_(message),
      file_(file),
      line_(line),
      name_(name),
      hasLocation_(true),
      text_(name + ": " + message + " [" + file + ":" + std::to_string(line) + "]")
{
}

VeskException::~VeskException() = default;

const char* VeskException::what() const noexcept
{
    // The pointer is valid only while this exception object lives.
    return text_.c_str();
}

const std::string& VeskException::message() const noexcept
{
    return message_;
}

const std::string& VeskException::file() const noexcept
{
    return file_;
}

std::uint64_t VeskException::line() const noexcept
{
    return line_;
}

const std::string& VeskException::name() const noexcept
{
    return name_;
}

bool VeskException::hasLocation() const noexcept
{
    return hasLocation_;
}

} // namespace vesk::base
