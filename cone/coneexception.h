#ifndef VANTRICS_CONE_CONEEXCEPTION_H
#define VANTRICS_CONE_CONEEXCEPTION_H

#include <cstdint>
#include <string>

#include "base/veskexception.h"
#include "cone/coneexport.h"

namespace vantrics {

/// What the cone-beam layer throws for arguments it refuses (a volume or a projection set whose
/// size disagrees with the geometry, a bad option). It carries the name "ConeException" and the
/// source location of the throw. The geometry itself throws GeometryException.
class VANTRICS_CONE_EXPORT ConeException : public vesk::base::VeskException {
public:
    ConeException(const std::string& message, const std::string& file, std::uint64_t line);
    ~ConeException() override;
};

} // namespace vantrics

#endif
