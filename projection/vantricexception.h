#ifndef VANTRICS_PROJECTION_VANTRICEXCEPTION_H
#define VANTRICS_PROJECTION_VANTRICEXCEPTION_H

#include <cstdint>
#include <string>

#include "base/veskexception.h"
#include "projection/vantricsexport.h"

/// The exception of the projectors' own checks. It carries the name "VantricException";
/// what() is the base's.
class VANTRICS_EXPORT VantricException : public vesk::base::VeskException {
public:
    /// Message only, without source location.
    explicit VantricException(std::string message);
    /// With the source file (relative to the source tree) and line of the throw.
    VantricException(std::string message, std::string file, std::uint64_t line);
    ~VantricException() override;
};

#endif
