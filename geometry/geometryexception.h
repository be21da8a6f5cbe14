#ifndef VANTRICS_GEOMETRY_GEOMETRYEXCEPTION_H
#define VANTRICS_GEOMETRY_GEOMETRYEXCEPTION_H

#include <cstdint>
#include <string>

#include "base/veskexception.h"
#include "geometry/geometryexport.h"

namespace vantrics {

/// What the geometry layer throws for arguments it refuses: a volume, detector, distance or
/// angle that describes no scan, an image whose size disagrees with the geometry. It carries
/// the name "GeometryException" and the source location of the throw. A call that throws leaves
/// its images as they were.
class VANTRICS_GEOMETRY_EXPORT GeometryException : public vesk::base::VeskException {
public:
    GeometryException(const std::string& message, const std::string& file, std::uint64_t line);
    ~GeometryException() override;
};

} // namespace vantrics

#endif
