#ifndef VANTRICS_PARALLEL_DETAIL_BANDS_H
#define VANTRICS_PARALLEL_DETAIL_BANDS_H

#include <cstdint>

namespace vantrics::detail {

// Bands of columns of the back projectors' column pass start on multiples of this: whole blocks
// of columns for the AVX2 path's transposes (AVX-512 takes 16 from any start), and bands even
// enough that 15 of 1024 columns are 64 or 72 wide rather than 64 or 80.
constexpr std::uint64_t kBandColumnAlign = 8;

// Where band b of `bands` even bands over [0, width) starts (b == bands: width); for columns on
// a multiple of kBandColumnAlign.
inline std::uint64_t bandStart(std::uint64_t width, std::uint64_t bands, std::uint64_t b, bool columns) noexcept
{
    if (b >= bands) {
        return width;
    }
    const std::uint64_t start = width * b / bands;
    return columns ? start / kBandColumnAlign * kBandColumnAlign : start;
}

} // namespace vantrics::detail

#endif
