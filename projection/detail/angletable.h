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

#endif
