#include "projection/detail/angletable.h"

namespace vantrics::sibling {

AngleTable::AngleTable(const std::list<float>& degrees, std::uint64_t width) : width_(width)
{
    // The slice offset of every walk (backprojection.h, projectslice.h): -(W / 2), W / 2 rounded
    // down, as the walks' 32-bit widths give it for every width they accept.
    const float sliceOffset = static_cast<float>(-static_cast<std::int64_t>(width / 2));
    geometries_.reserve(degrees.size());
    for (const float angle : degrees) {
        geometries_.push_back(detail::angleGeometry(angle, sliceOffset));
    }
}

} // namespace vantrics::sibling
