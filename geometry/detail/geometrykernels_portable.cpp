// The general projectors' walk on the portable path.

#include <cstdint>

#include "geometry/detail/geometrykernels.h"
#include "geometry/detail/raytable.h"

namespace vantrics::detail {
namespace {

#include "geometry/detail/geometrywalk-inl.h"

} // namespace

const GeometryKernels kGeometryKernelsPortable = {
    "portable", InstructionSet::baseline, forwardNearest, forwardLinear, backNearest, backLinear};

} // namespace vantrics::detail
