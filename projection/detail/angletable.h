#ifndef VANTRICS_PROJECTION_DETAIL_ANGLETABLE_H
#define VANTRICS_PROJECTION_DETAIL_ANGLETABLE_H

// The angles of one call chain as the walks read them, for the library's own layers above the
// projectors (reconstruction/, parallel/): each angle's geometry on a slice of one width,
// computed once by angleGeometry, the same trigonometry every walk of a list computes, so that
// walking the table gives the bits of walking the list. Internal: the header is never
// installed; libVantrics.so exports the class to its sibling libraries only.

#include <cstddef>
#include <cstdint>
#include <list>
#include <vector>

#include "projection/detail/raywalk.h"
#include "projection/vantricsexport.h"

namespace vantrics::sibling {

class VANTRICS_EXPORT AngleTable {
public:
    /// The geometries of `degrees`, in list order, for sinograms and slices `width` wide.
    AngleTable(const std::list<float>& degrees, std::uint64_t width);

    std::uint64_t width() const noexcept { return width_; }
    std::size_t size() const noexcept { return geometries_.size(); }
    const detail::AngleGeometry& operator[](std::size_t i) const noexcept { return geometries_[i]; }

private:
    std::uint64_t width_;
    std::vector<detail::AngleGeometry> geometries_;
};

} // namespace vantrics::sibling

namespace vantrics::detail {

// A run of consecutive entries of a table: the angles of one block of sinogram rows.
struct AngleRun {
    const sibling::AngleTable* table;
    std::size_t first;
    std::size_t count;
};

// The angles a walk of the library reads: the caller's list, each angle's geometry computed
// where it is walked, or a table (or a run of one), whose geometries were computed once by the
// same angleGeometry. The projections and back projections take any of them and give the same
// bits.
inline std::size_t angleCount(const std::list<float>& angles) noexcept
{
    return angles.size();
}
inline std::size_t angleCount(const sibling::AngleTable& angles) noexcept
{
    return angles.size();
}
inline std::size_t angleCount(const AngleRun& angles) noexcept
{
    return angles.count;
}

// Calls each(geometry) for every angle, in order, on a slice `width` wide.
template <class Each>
void forEachGeometry(const std::list<float>& angles, std::int32_t width, Each&& each) noexcept
{
    const float sliceOffset = static_cast<float>(-(width / 2));
    for (const float degrees : angles) {
        each(angleGeometry(degrees, sliceOffset));
    }
}

template <class Each>
void forEachGeometry(const sibling::AngleTable& angles, std::int32_t, Each&& each) noexcept
{
    for (std::size_t i = 0; i < angles.size(); ++i) {
        each(angles[i]);
    }
}

template <class Each>
void forEachGeometry(const AngleRun& angles, std::int32_t, Each&& each) noexcept
{
    for (std::size_t i = angles.first; i < angles.first + angles.count; ++i) {
        each((*angles.table)[i]);
    }
}

} // namespace vantrics::detail

#endif
