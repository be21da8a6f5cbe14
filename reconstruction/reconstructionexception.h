#ifndef VANTRICS_RECONSTRUCTION_RECONSTRUCTIONEXCEPTION_H
#define VANTRICS_RECONSTRUCTION_RECONSTRUCTIONEXCEPTION_H

#include <cstdint>
#include <string>

#include "base/veskexception.h"
#include "reconstruction/reconstructionexport.h"

namespace vantrics {

/// What the reconstruction layer throws for arguments it refuses (a sinogram whose size
/// disagrees with its angles, a non-finite angle or option, an unknown filter name, ...). It
/// carries the name "ReconstructionException" and the source location of the throw.
class VANTRICS_RECONSTRUCTION_EXPORT ReconstructionException : public vesk::base::VeskException {
public:
    ReconstructionException(const std::string& message, const std::string& file, std::uint64_t line);
    ~ReconstructionException() override;
};

} // namespace vantrics

#endif
