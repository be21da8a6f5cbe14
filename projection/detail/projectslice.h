#ifndef VANTRICS_PROJECTION_DETAIL_PROJECTSLICE_H
#define VANTRICS_PROJECTION_DETAIL_PROJECTSLICE_H

// The forward projection behind NNForwardProjector and LinearForwardProjector: the checks, the
// sizing of the sinogram and the hand-over of the angles to the walk of raywalk.h on the chosen
// CPU path. Internal: included by the library's sources and its own tests only.

#include <cstddef>
#include <cstdint>
#include <list>
#include <vector>

#include "base/core/timage.h"
#include "projection/detail/angletable.h"
#include "projection/detail/raywalk.h"
#include "projection/detail/throw.h"

namespace vantrics::detail {

// Checks that the slice can be walked and that writing the sinogram cannot touch it.
// Runs before anything is changed.
inline void checkSliceAndSinogram(const vesk::base::TImage<float, 2>& slice,
                                  const vesk::base::TImage<float, 2>& projection)
{
    // Rows 0 to W - 1 are addressed whatever the slice's height.
    if (slice.dims()[1] < slice.dims()[0]) {
        VANTRICS_THROW("Input slice has fewer rows than columns");
    }
    // The sinogram is cleared before the slice is read: sharing pixels would lose the slice.
    if (&projection == &slice || &projection.buffer() == &slice.buffer()) {
        VANTRICS_THROW("Output projection shares its pixels with the input slice");
    }
}

// The two-dimensional projection: sizes and clears the sinogram, then writes row i for the
// i-th angle of the list, on the fastest path the processor runs unless told otherwise. The
// walk is handed kAnglesPerWalk angles at a time, so that it can share its reading of the slice.
template <class Sampler, class Angles>
int projectSlice(const vesk::base::TImage<float, 2>& slice, const Angles& angles,
                 vesk::base::TImage<float, 2>& projection, CpuPath path = bestCpuPath())
{
    checkSliceAndSinogram(slice, projection);
    projection.resize(std::vector<std::uint64_t>{slice.dims()[0], angleCount(angles)});
    projection.fill(0.0f);

    const auto width = static_cast<std::int32_t>(slice.dims()[0]);
    const float* pixels = slice.pixels();
    float* rows = projection.pixels();
    const AnglesWalk<Sampler> walk = anglesWalk<Sampler>(path);
    AngleGeometry geometries[kAnglesPerWalk];
    std::int32_t count = 0;
    forEachGeometry(angles, width, [&](const AngleGeometry& geometry) {
        geometries[count] = geometry;
        if (++count == kAnglesPerWalk) {
            walk(pixels, width, geometries, count, rows);
            rows += static_cast<std::size_t>(count) * static_cast<std::size_t>(width);
            count = 0;
        }
    });
    walk(pixels, width, geometries, count, rows);
    return 0;
}

} // namespace vantrics::detail

#endif
