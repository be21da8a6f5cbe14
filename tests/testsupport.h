#ifndef VANTRICS_TESTS_TESTSUPPORT_H
#define VANTRICS_TESTS_TESTSUPPORT_H

// Small helpers shared by the test programs.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <list>
#include <vector>

#include "base/core/timage.h"

namespace vantrics::test {

using Image = vesk::base::TImage<float, 2>;

// A columns x rows image whose pixels are given row by row.
inline Image makeImage(std::uint64_t columns, std::uint64_t rows, const std::vector<float>& pixels)
{
    Image image({columns, rows});
    std::copy(pixels.begin(), pixels.end(), image.pixels());
    return image;
}

// The 4 x 4 slice holding 1 to 16 row by row.
inline Image oneToSixteen()
{
    std::vector<float> pixels(16);
    for (int i = 0; i < 16; ++i) {
        pixels[i] = static_cast<float>(i + 1);
    }
    return makeImage(4, 4, pixels);
}

inline std::vector<float> row(const Image& image, std::uint64_t r)
{
    const float* first = image.pixels() + r * image.dims()[0];
    return std::vector<float>(first, first + image.dims()[0]);
}

inline std::vector<float> allPixels(const Image& image)
{
    return std::vector<float>(image.pixels(), image.pixels() + image.elementCount());
}

inline std::uint32_t bitsOf(float value)
{
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// Same bits, except that any NaN matches any NaN.
inline bool sameBits(float a, float b)
{
    return (std::isnan(a) && std::isnan(b)) || bitsOf(a) == bitsOf(b);
}

} // namespace vantrics::test

#endif
