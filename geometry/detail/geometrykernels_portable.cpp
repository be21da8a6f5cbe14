// The general projectors' walk on the portable path.

#include <cstdint>

#include "geometry/detail/geometrykernels.h"
#include "geometry/detail/raytable.h"

namespace vantrics::detail {
namespace {

// No lanes here: every ray is walked on its own.
template <class Taps>
bool forwardLanes(const RayView&, const float*, float*, std::int64_t) noexcept
{
    return false;
}

inline void groupSteps(const RayView&, std::int64_t, std::int64_t, std::int64_t, std::int64_t, std::int64_t&,
                       std::int64_t&) noexcept;

#include "geometry/detail/geometrywalk-inl.h"

} // namespace

const GeometryKernels kGeometryKernelsPortable = {
    "portable", InstructionSet::baseline, forwardNearest, forwardLinear, backNearest, backLinear};

} // namespace vantrics::detail
