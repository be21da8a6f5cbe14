#ifndef VESK_BASE_VESKEXCEPTION_H
#define VESK_BASE_VESKEXCEPTION_H

#include <cstdint>
#include <exception>
#include <string>

#include "base/veskexport.h"

namespace vesk::base {

/// Base of every exception thrown by vesk and by the libraries built on it. It carries a
/// message, the name of the exception class and, where the thrower gives them, the source
/// file (relative to the source tree) and line of the throw.
class VESK_EXPORT VeskException : public std::exception {
public:
    VeskException(const std::string& message, const std::string& name);
    VeskException(const std::string& message, const std::string& file, std::uint64_t line,
                  const std::string& name);
    ~VeskException() override;

    /// One line: "Name: message", followed by " [file:line]" when a location was given.
    const char* what() const noexcept override;

    const std::string& message() const noexcept;
    const std::string& file() const noexcept;
    std::uint64_t line() const noexcept;
    const std::string& name() const noexcept;
    bool hasLocation() const noexcept;

private:
    std::string message_;
    std::string file_;
    std::uint64_t line_ = 0;
    std::string name_;
    bool hasLocation_ = false;
    std::string text_;
};

} // namespace vesk::base

#endif
