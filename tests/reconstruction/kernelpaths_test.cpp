// Each CPU path of the pixel-driven back projection, called directly, against the reference
// path, bit for bit; and the reference path against a literal evaluation of its definition.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <utility>
#include <vector>

#include "reconstruction/detail/pixelkernels.h"

namespace {

using vantrics::detail::PixelAngles;
using vantrics::detail::PixelPath;

struct Problem {
    std::int32_t width;
    std::int32_t margin;  // readable samples beyond each end of a row
    std::int32_t samples; // per bin
    std::vector<float> rows;
    std::vector<float> cosines; // times `samples`, as the kernels take them
    std::vector<float> sines;

    std::int32_t stride() const { return samples * width + 2 * margin; }
};

Problem problem(std::int32_t width, const std::vector<double>& degrees, unsigned seed, std::int32_t margin = 0,
                std::int32_t samples = 1)
{
    Problem p{width, margin, samples, {}, {}, {}};
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> value(-2.0f, 2.0f);
    p.rows.resize(static_cast<std::size_t>(p.stride()) * degrees.size());
    for (float& v : p.rows) {
        v = value(random);
    }
    const auto factor = static_cast<float>(samples);
    for (const double d : degrees) {
        p.cosines.push_back(factor * static_cast<float>(std::cos(d * 3.14159265358979323846 / 180.0)));
        p.sines.push_back(factor * static_cast<float>(std::sin(d * 3.14159265358979323846 / 180.0)));
    }
    return p;
}

std::vector<float> run(PixelPath path, const Problem& p, std::int32_t rowBegin, std::int32_t rowEnd, float start)
{
    std::vector<float> slice(static_cast<std::size_t>(p.width) * static_cast<std::size_t>(p.width), start);
    const PixelAngles angles{p.rows.data() + p.margin,
                             static_cast<std::size_t>(p.stride()),
                             p.cosines.data(),
                             p.sines.data(),
                             static_cast<std::int32_t>(p.cosines.size()),
                             p.margin,
                             p.samples};
    vantrics::detail::pixelKernel(path)(angles, p.width, slice.data(), rowBegin, rowEnd);
    return slice;
}

const std::vector<double>& testAngles()
{
    // Axis-aligned, diagonal, both signs of the cosine and sine, far outside one turn; and
    // cosines of 1 with sines so small that only some lanes' positions keep them, which on rows
    // of two samples per bin spreads the lanes beyond the vector window.
    static const std::vector<double> angles = {0.0,    90.0,  45.0, 180.0,  -30.0, 135.0,
                                               1000.3, 271.7, 12.5, 359.99, 1e-5,  -4e-5};
    return angles;
}

TEST(PixelKernelPaths, EveryPathGivesTheReferenceBits)
{
    for (const PixelPath path : vantrics::detail::kPixelPaths) {
        if (!vantrics::detail::pixelPathAvailable(path)) {
            std::cout << "[ SKIPPED  ] path " << vantrics::detail::pixelPathName(path)
                      << ": not supported by this processor\n";
            continue;
        }
        SCOPED_TRACE(vantrics::detail::pixelPathName(path));
        // Widths below, at and around the vector widths, odd and even, and one where the windows
        // of most pixel groups leave the detector.
        // Rows that end at the detector, and rows with bins beyond it: a few (the vector
        // windows straddle the ends) and enough for the corners of the slice. Rows of one
        // sample per bin, and of two, whose lanes may reach beyond the vector window.
        for (const std::int32_t samples : {1, 2})
            for (const std::int32_t width : {1, 2, 3, 7, 8, 9, 16, 17, 31, 32, 33, 64, 100, 129})
                for (const std::int32_t margin : {0, 3, samples * (width / 4 + 2)}) {
                    SCOPED_TRACE(samples);
                    SCOPED_TRACE(width);
                    SCOPED_TRACE(margin);
                    Problem p = problem(width, testAngles(), static_cast<unsigned>(width), margin, samples);
                    if (samples == 2) {
                        // A lane beyond the window has an upper weight of 0, so only an infinite
                        // sample there tells whether it was read: reading it gives NaN.
                        for (std::size_t i = 5; i < p.rows.size(); i += 13) {
                            p.rows[i] = std::numeric_limits<float>::infinity();
                        }
                    }
                    const std::vector<float> expected = run(PixelPath::reference, p, 0, width, 0.25f);
                    const std::vector<float> actual = run(path, p, 0, width, 0.25f);
                    ASSERT_EQ(std::memcmp(expected.data(), actual.data(), expected.size() * sizeof(float)), 0);
                    // A band of rows: the same bits there, the other rows untouched.
                    const std::int32_t begin = width / 3;
                    const std::int32_t end = width - width / 4;
                    const std::vector<float> band = run(path, p, begin, end, 0.25f);
                    for (std::int32_t r = 0; r < width; ++r) {
                        for (std::int32_t k = 0; k < width; ++k) {
                            const std::size_t i = static_cast<std::size_t>(r) * static_cast<std::size_t>(width) +
                                                  static_cast<std::size_t>(k);
                            if (r >= begin && r < end) {
                                ASSERT_EQ(std::memcmp(&band[i], &expected[i], sizeof(float)), 0) << r << "," << k;
                            } else {
                                ASSERT_EQ(band[i], 0.25f);
                            }
                        }
                    }
                }
    }
}

TEST(PixelKernelPaths, ReferenceFollowsItsDefinition)
{
    // Written from the definition, in double for the position and with explicit bounds: the
    // value must agree to float rounding.
    // With two samples per bin, sample j of a row stands at bin j / 2.
    const std::int32_t width = 24;
    for (const auto& rows : {std::pair{0, 1}, std::pair{4, 1}, std::pair{0, 2}, std::pair{7, 2}}) {
        const std::int32_t margin = rows.first;
        const std::int32_t samples = rows.second;
        SCOPED_TRACE(margin);
        SCOPED_TRACE(samples);
        const Problem p = problem(width, testAngles(), 3, margin, samples);
        const std::vector<float> slice = run(PixelPath::reference, p, 0, width, 0.0f);
        for (std::int32_t r = 0; r < width; ++r) {
            for (std::int32_t k = 0; k < width; ++k) {
                double sum = 0.0;
                for (std::size_t i = 0; i < p.cosines.size(); ++i) {
                    // The detector coordinate in bins, then in samples.
                    const double bins = (k - width / 2) * static_cast<double>(p.cosines[i] / samples) +
                                        (r - width / 2) * static_cast<double>(p.sines[i] / samples) + width / 2;
                    const double d = bins * samples;
                    const double lower = std::floor(d);
                    const auto bin = static_cast<std::int64_t>(lower);
                    const std::int64_t stride = p.stride();
                    auto at = [&](std::int64_t b) {
                        return b >= -margin && b < samples * width + margin
                                   ? static_cast<double>(p.rows[static_cast<std::size_t>(
                                         static_cast<std::int64_t>(i) * stride + margin + b)])
                                   : 0.0;
                    };
                    sum += at(bin) + (d - lower) * (at(bin + 1) - at(bin));
                }
                EXPECT_NEAR(slice[static_cast<std::size_t>(r * width + k)], sum, 1e-4) << r << "," << k;
            }
        }
    }
}

} // namespace
