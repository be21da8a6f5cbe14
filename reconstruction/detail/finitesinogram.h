#ifndef VANTRICS_RECONSTRUCTION_DETAIL_FINITESINOGRAM_H
#define VANTRICS_RECONSTRUCTION_DETAIL_FINITESINOGRAM_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "reconstruction/detail/throw.h"

namespace vantrics::detail {

// The index of the first of `count` values that is NaN or infinite, or `count` when all are
// finite. The values are scanned in blocks by the largest magnitude's bits, which the compiler
// turns into vector maxima: a value is non-finite exactly when its exponent bits are all set.
inline std::uint64_t firstNonFinite(const float* values, std::uint64_t count) noexcept
{
    constexpr std::uint64_t kBlock = 1024;
    constexpr std::uint32_t kMagnitude = 0x7fffffffu;
    constexpr std::uint32_t kNonFinite = 0x7f800000u; // the exponent of infinity and NaN
    for (std::uint64_t start = 0; start < count; start += kBlock) {
        const std::uint64_t size = std::min(kBlock, count - start);
        std::uint32_t bits[kBlock];
        std::memcpy(bits, values + start, size * sizeof(float));
        std::uint32_t largest = 0;
        for (std::uint64_t i = 0; i < size; ++i) {
            largest = std::max(largest, bits[i] & kMagnitude);
        }
        if (largest >= kNonFinite) {
            for (std::uint64_t i = 0; i < size; ++i) {
                if ((bits[i] & kMagnitude) >= kNonFinite) {
                    return start + i;
                }
            }
        }
    }
    return count;
}

// Throws for the non-finite `value` at `row` and `bin` of a sinogram; `slice` is the
// sinogram's index in a stack, or -1 for one alone.
[[noreturn]] inline void refuseNonFinite(float value, std::uint64_t row, std::uint64_t bin, std::int64_t slice)
{
    const std::string what = std::isnan(value) ? "NaN" : value > 0.0f ? "+inf" : "-inf";
    const std::string which = slice < 0 ? "the sinogram" : "the sinogram of slice " + std::to_string(slice);
    VANTRICS_RECONSTRUCTION_THROW(which + " holds a non-finite value (" + what + ") at row " +
                                  std::to_string(row) + ", bin " + std::to_string(bin) +
                                  ": every value must be finite");
}

// Refuses rows [rowBegin, rowEnd) of a sinogram of `width` bins per row that hold NaN or an
// infinity, naming where the first one is: a reconstruction would spread it over the slice, or
// CGLS stop on a NaN step with an all-zero slice. `slice` is the sinogram's index in a stack, or
// -1 for one alone. Rows lie `rowStride` floats apart (0: `width`, one after another).
inline void requireFiniteRows(const float* sinogram, std::uint64_t width, std::uint64_t rowBegin,
                              std::uint64_t rowEnd, std::int64_t slice = -1, std::uint64_t rowStride = 0)
{
    if (rowStride == 0 || rowStride == width) {
        const float* pixels = sinogram + rowBegin * width;
        const std::uint64_t count = width * (rowEnd - rowBegin);
        const std::uint64_t first = firstNonFinite(pixels, count);
        if (first != count) {
            refuseNonFinite(pixels[first], rowBegin + first / width, first % width, slice);
        }
        return;
    }
    for (std::uint64_t row = rowBegin; row < rowEnd; ++row) {
        const float* pixels = sinogram + row * rowStride;
        const std::uint64_t first = firstNonFinite(pixels, width);
        if (first != width) {
            refuseNonFinite(pixels[first], row, first, slice);
        }
    }
}

} // namespace vantrics::detail

#endif
