#ifndef VANTRICS_PROJECTION_DETAIL_BACKPROJECTION_H
#define VANTRICS_PROJECTION_DETAIL_BACKPROJECTION_H

// The back projection behind NNBackProjector and LinearBackProjector: the transpose of the
// forward walk of the same sampler, through the same traversal (walkRays in raywalk.h).
// Internal: included by the library's sources and its own tests only.
//
// Order of accumulation. Every pixel starts at +0.0 and receives, one addition at a time:
//  1. the contributions of the angles that step along rows (|sin| <= 1/sqrt(2), NaN included),
//     in list order; then those of the angles that step along columns, in list order;
//  2. within one angle, those of its bins in increasing order (a pixel lies on one line of the
//     angle, so it hears from at most one step of each bin);
//  3. within one bin, a linear sample gives its lower pixel value * (1 - fraction), its upper
//     one value * fraction; value is the sinogram entry times the angle's step length.
// Finally the pixel becomes scale * sum. Every CPU path and every split into row bands keeps
// this order, so the bits do not depend on either.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <list>
#include <vector>

#include "base/core/timage.h"
#include "projection/detail/raywalk.h"
#include "projection/detail/throw.h"

namespace vantrics::detail {

// Adds nothing of its own: zeroes the rows [rowBegin, rowEnd) of one W x W slice, adds the back
// projection of every angle to them in the defined order, and scales them.
template <class Sampler>
void backprojectPlane(const float* sinogram, std::int32_t width, const std::list<float>& angles, float scale,
                      float* slice, std::int32_t rowBegin, std::int32_t rowEnd, CpuPath path) noexcept
{
    const auto w = static_cast<std::size_t>(width);
    float* band = slice + static_cast<std::size_t>(rowBegin) * w;
    float* bandEnd = slice + static_cast<std::size_t>(rowEnd) * w;
    std::fill(band, bandEnd, 0.0f);
    if (rowBegin < rowEnd) {
        const AnglesBackWalk<Sampler> walk = anglesBackWalk<Sampler>(path);
        const float sliceOffset = static_cast<float>(-(width / 2));
        AngleGeometry geometries[kAnglesPerWalk];
        const float* rows[kAnglesPerWalk];
        for (const bool columnStepping : {false, true}) {
            std::int32_t count = 0;
            const float* row = sinogram;
            for (const float degrees : angles) {
                const AngleGeometry geometry = angleGeometry(degrees, sliceOffset);
                if (geometry.columnStepping == columnStepping) {
                    geometries[count] = geometry;
                    rows[count] = row;
                    if (++count == kAnglesPerWalk) {
                        walk(rows, geometries, count, width, slice, rowBegin, rowEnd);
                        count = 0;
                    }
                }
                row += w;
            }
            if (count > 0) {
                walk(rows, geometries, count, width, slice, rowBegin, rowEnd);
            }
        }
    }
    for (float* pixel = band; pixel != bandEnd; ++pixel) {
        *pixel = scale * *pixel;
    }
}

// The width of a sinogram as the walk counts it; refuses one too wide for the walk's indices.
inline std::int32_t backProjectionWidth(std::uint64_t columns)
{
    if (columns > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
        VANTRICS_THROW("Sinogram has too many columns for a slice");
    }
    return static_cast<std::int32_t>(columns);
}

// Whether `count` slices of W x W floats can be addressed at all.
inline bool slicesFit(std::uint64_t width, std::uint64_t count) noexcept
{
    std::uint64_t pixels = 0;
    std::uint64_t bytes = 0;
    return !__builtin_mul_overflow(width, width, &pixels) && !__builtin_mul_overflow(pixels, count, &pixels) &&
           !__builtin_mul_overflow(pixels, std::uint64_t{sizeof(float)}, &bytes) &&
           bytes <= static_cast<std::uint64_t>(std::numeric_limits<std::ptrdiff_t>::max());
}

// The checks every back projection makes before it changes anything.
template <class Sinogram, class Slice>
std::int32_t checkBackProjection(const Sinogram& sinogram, std::size_t angleCount, const Slice& slice,
                                 std::uint64_t sliceCount)
{
    if (sinogram.dims()[1] != angleCount) {
        VANTRICS_THROW("Sinogram has a different number of rows than there are angles");
    }
    // The slice is cleared before the sinogram is read: sharing pixels would lose the sinogram.
    if (static_cast<const void*>(&slice) == static_cast<const void*>(&sinogram) ||
        static_cast<const void*>(&slice.buffer()) == static_cast<const void*>(&sinogram.buffer())) {
        VANTRICS_THROW("Output slice shares its pixels with the input sinogram");
    }
    const std::int32_t width = backProjectionWidth(sinogram.dims()[0]);
    if (!slicesFit(sinogram.dims()[0], sliceCount)) {
        VANTRICS_THROW("Slices of this width do not fit in memory");
    }
    return width;
}

// backproject on one slice: resizes it to W x W and writes scale * A^T * sinogram.
template <class Sampler>
int backprojectSlice(vesk::base::TImage<float, 2>& sinogram, float scale, const std::list<float>& angles,
                     vesk::base::TImage<float, 2>& slice, CpuPath path = bestCpuPath())
{
    const std::int32_t width = checkBackProjection(sinogram, angles.size(), slice, 1);
    slice.resize(std::vector<std::uint64_t>{sinogram.dims()[0], sinogram.dims()[0]});
    backprojectPlane<Sampler>(sinogram.pixels(), width, angles, scale, slice.pixels(), 0, width, path);
    return 0;
}

// The rows [rowBegin, rowEnd) of what backprojectSlice writes, into a slice already W x W;
// no other pixel is touched.
template <class Sampler>
int backprojectSliceRows(vesk::base::TImage<float, 2>& sinogram, float scale, const std::list<float>& angles,
                         vesk::base::TImage<float, 2>& slice, std::uint64_t rowBegin, std::uint64_t rowEnd,
                         CpuPath path = bestCpuPath())
{
    const std::int32_t width = checkBackProjection(sinogram, angles.size(), slice, 1);
    if (slice.dims()[0] != sinogram.dims()[0] || slice.dims()[1] != sinogram.dims()[0]) {
        VANTRICS_THROW("Output slice is not as wide and as high as the sinogram is wide");
    }
    if (rowBegin > rowEnd || rowEnd > sinogram.dims()[0]) {
        VANTRICS_THROW("Rows to back-project do not lie within the slice");
    }
    backprojectPlane<Sampler>(sinogram.pixels(), width, angles, scale, slice.pixels(),
                              static_cast<std::int32_t>(rowBegin), static_cast<std::int32_t>(rowEnd), path);
    return 0;
}

// backproject on a stack: sinogram plane s (W x angles) into slice s (W x W), for every s.
template <class Sampler>
int backprojectStack(vesk::base::TImage<float, 3>& sinograms, float scale, const std::list<float>& angles,
                     vesk::base::TImage<float, 3>& slices, CpuPath path = bestCpuPath())
{
    const std::uint64_t count = sinograms.dims()[2];
    const std::int32_t width = checkBackProjection(sinograms, angles.size(), slices, count);
    slices.resize(std::vector<std::uint64_t>{sinograms.dims()[0], sinograms.dims()[0], count});
    const auto w = static_cast<std::size_t>(width);
    for (std::uint64_t s = 0; s < count; ++s) {
        backprojectPlane<Sampler>(sinograms.pixels() + s * w * angles.size(), width, angles, scale,
                                  slices.pixels() + s * w * w, 0, width, path);
    }
    return 0;
}

} // namespace vantrics::detail

#endif
