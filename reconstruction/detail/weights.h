#ifndef VANTRICS_RECONSTRUCTION_DETAIL_WEIGHTS_H
#define VANTRICS_RECONSTRUCTION_DETAIL_WEIGHTS_H

// The weights the iterative methods take from their operators: row sums A m and column sums
// A^T 1, and the support circle.

#include <cstdint>

#include "base/core/timage.h"

namespace vantrics::detail {

// 1 / sum where a bin or pixel is reached at all, else 0: sums this small come only from rays
// that graze a pixel, whose weight would then blow up.
inline void invertSums(vesk::base::TImage<float, 2>& sums) noexcept
{
    float* v = sums.pixels();
    for (std::uint64_t i = 0; i < sums.elementCount(); ++i) {
        v[i] = v[i] > 1e-6f ? 1.0f / v[i] : 0.0f;
    }
}

// Sets `image` to the indicator of what a method solves for: the circle's (`inside`) or the
// whole square's.
inline void unknowns(const vesk::base::TImage<float, 2>& inside, bool circle, std::uint64_t width,
                     vesk::base::TImage<float, 2>& image)
{
    image.resize({width, width});
    if (circle) {
        const float* m = inside.pixels();
        std::copy(m, m + width * width, image.pixels());
    } else {
        image.fill(1.0f);
    }
}

} // namespace vantrics::detail

#endif
