#ifndef VANTRICS_PARALLEL_DETAIL_BANDS_H
#define VANTRICS_PARALLEL_DETAIL_BANDS_H

#include <cstdint>

namespace vantrics::detail {

// Bands of columns of the back projectors' column pass start on multiples of this, the widest
// block of columns a vector path transposes at once.
constexpr std::uint64_t kBandColumnAlign = 16;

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
