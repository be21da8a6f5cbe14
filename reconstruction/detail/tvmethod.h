#ifndef VANTRICS_RECONSTRUCTION_DETAIL_TVMETHOD_H
#define VANTRICS_RECONSTRUCTION_DETAIL_TVMETHOD_H

// The pieces FISTA-TV and PDHG-TV share: the check of the TV weight, the box, the starting slice
// and the objective F(x) = 1/2 ||A x - b||^2 + alpha TV(x).

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <list>
#include <vector>

#include "base/core/timage.h"
#include "reconstruction/detail/rowtasks.h"
#include "reconstruction/detail/throw.h"
#include "reconstruction/detail/totalvariation.h"
#include "reconstruction/iterativeoptions.h"
#include "reconstruction/projectionpair.h"

namespace vantrics::detail {

inline void checkTvWeight(float weight)
{
    if (!(weight >= 0.0f) || !std::isfinite(weight)) {
        VANTRICS_RECONSTRUCTION_THROW("the TV weight must be a finite number, 0 or more");
    }
}

// The bounds of the options, checked: [lower, upper], lower raised to 0 with nonNegative.
inline Box checkedBox(const IterativeOptions& o)
{
    if (std::isnan(o.lower) || std::isnan(o.upper) || o.lower > o.upper || (o.nonNegative && o.upper < 0.0f)) {
        VANTRICS_RECONSTRUCTION_THROW("the bounds must be numbers with lower <= upper");
    }
    return Box{o.nonNegative ? std::max(0.0f, o.lower) : o.lower, o.upper};
}

// x = P_C(start) and ax = A x when warm (C: 0 where `unknowns` is 0, and in the box elsewhere),
// else both 0. x is W x W and ax W x rows already.
inline void startingSlice(ProjectionPair& pair, bool warm, const vesk::base::TImage<float, 2>& start,
                          const float* unknowns, Box box, const std::list<float>& angles,
                          vesk::base::TImage<float, 2>& x, vesk::base::TImage<float, 2>& ax)
{
    if (warm) {
        const std::uint64_t pixels = x.elementCount();
        const float* from = start.pixels();
        float* to = x.pixels();
        for (std::uint64_t i = 0; i < pixels; ++i) {
            const float v = box.clamp(from[i]);
            to[i] = unknowns[i] != 0.0f ? v : 0.0f;
        }
        pair.forward(x, angles, ax);
    } else {
        x.fill(0.0f);
        ax.fill(0.0f);
    }
}

// F of a slice `image` and its projection: 1/2 `squares` + alpha TV(image), with `squares` =
// ||projection - b||^2, each row's sum in double in index order, then the rows' in order.
inline double tvObjective(ProjectionPair& pair, std::uint64_t width, std::uint64_t rows, const float* b,
                          float alpha, const vesk::base::TImage<float, 2>& image,
                          const vesk::base::TImage<float, 2>& projection, vesk::base::TImage<float, 2>& magnitudes,
                          std::vector<double>& partials, double& squares)
{
    const float* p = projection.pixels();
    squares = sumOverRows(pair, rows, partials, [&](std::uint64_t row) {
        double sum = 0.0;
        for (std::uint64_t i = row * width; i < (row + 1) * width; ++i) {
            const double r = static_cast<double>(p[i]) - b[i];
            sum += r * r;
        }
        return sum;
    });
    return 0.5 * squares + static_cast<double>(alpha) * totalVariation(pair, image, magnitudes, partials);
}

} // namespace vantrics::detail

#endif
