#ifndef VANTRICS_TESTS_RECONSTRUCTION_EXPLICITMATRIX_H
#define VANTRICS_TESTS_RECONSTRUCTION_EXPLICITMATRIX_H

// The linear projector of a small slice as an explicit matrix in double, and the sums of the
// literal implementations of the iterative methods that the tests hold them against.

#include <cmath>
#include <cstdint>
#include <list>
#include <numeric>
#include <vector>

#include "base/core/timage.h"
#include "projection/linearforwardprojector.h"

namespace vantrics::test {

// a[i][j]: bin i (row-major over angle rows) of the projection of pixel j.
struct ExplicitMatrix {
    ExplicitMatrix(std::uint64_t width, const std::list<float>& angles) : width(width), bins(width * angles.size())
    {
        const std::uint64_t pixels = width * width;
        a.assign(bins, std::vector<double>(pixels, 0.0));
        for (std::uint64_t j = 0; j < pixels; ++j) {
            vesk::base::TImage<float, 2> unit({width, width});
            unit.fill(0.0f);
            unit.pixels()[j] = 1.0f;
            std::list<float> list = angles;
            vesk::base::TImage<float, 2> column;
            LinearForwardProjector().project(unit, list, column);
            for (std::uint64_t i = 0; i < bins; ++i) {
                a[i][j] = column.pixels()[i];
            }
        }
    }

    // A x over the bins of `rows` (angle rows; all when empty).
    std::vector<double> times(const std::vector<double>& x) const
    {
        std::vector<double> y(bins, 0.0);
        for (std::uint64_t i = 0; i < bins; ++i) {
            for (std::uint64_t j = 0; j < x.size(); ++j) {
                y[i] += a[i][j] * x[j];
            }
        }
        return y;
    }

    // A^T y, where `use` (one flag per angle row, empty: all) keeps a row's bins.
    std::vector<double> transposeTimes(const std::vector<double>& y, const std::vector<bool>& use = {}) const
    {
        std::vector<double> x(width * width, 0.0);
        for (std::uint64_t i = 0; i < bins; ++i) {
            if (!use.empty() && !use[i / width]) {
                continue;
            }
            for (std::uint64_t j = 0; j < x.size(); ++j) {
                x[j] += a[i][j] * y[i];
            }
        }
        return x;
    }

    std::uint64_t width;
    std::uint64_t bins;
    std::vector<std::vector<double>> a;
};

// The circle of radius W/2 about pixel (W/2, W/2), as the methods' support circle.
inline std::vector<double> supportCircle(std::uint64_t width)
{
    const auto half = static_cast<std::int64_t>(width / 2);
    std::vector<double> m(width * width);
    for (std::int64_t r = 0; r < static_cast<std::int64_t>(width); ++r) {
        for (std::int64_t k = 0; k < static_cast<std::int64_t>(width); ++k) {
            m[static_cast<std::uint64_t>(r) * width + static_cast<std::uint64_t>(k)] =
                (k - half) * (k - half) + (r - half) * (r - half) > half * half ? 0.0 : 1.0;
        }
    }
    return m;
}

// The visiting order of S ordered subsets from its definition: step g coprime to S nearest
// S (sqrt 5 - 1) / 2, smaller on a tie.
inline std::vector<std::uint64_t> subsetOrder(std::uint64_t s)
{
    std::uint64_t g = 1;
    double best = 1e300;
    for (std::uint64_t c = 1; c < s && s > 2; ++c) {
        const double d = std::fabs(static_cast<double>(c) - s * 0.6180339887498949);
        if (std::gcd(c, s) == 1 && d < best) {
            best = d;
            g = c;
        }
    }
    std::vector<std::uint64_t> order;
    for (std::uint64_t j = 0; j < s; ++j) {
        order.push_back(j * g % s);
    }
    return order;
}

// The angle rows of subset s of `count` (the rows with row % count == s), as transposeTimes takes them.
inline std::vector<bool> subsetRows(std::uint64_t angles, std::uint64_t count, std::uint64_t s)
{
    std::vector<bool> use(angles);
    for (std::uint64_t row = 0; row < angles; ++row) {
        use[row] = row % count == s;
    }
    return use;
}

inline double relativeDifference(const vesk::base::TImage<float, 2>& image, const std::vector<double>& expected)
{
    double error = 0.0;
    double norm = 0.0;
    for (std::size_t j = 0; j < expected.size(); ++j) {
        error += (image.pixels()[j] - expected[j]) * (image.pixels()[j] - expected[j]);
        norm += expected[j] * expected[j];
    }
    return norm > 0.0 ? std::sqrt(error / norm) : std::sqrt(error);
}

} // namespace vantrics::test

#endif
