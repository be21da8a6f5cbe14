#ifndef VANTRICS_RECONSTRUCTION_DETAIL_ROWSAMPLES_H
#define VANTRICS_RECONSTRUCTION_DETAIL_ROWSAMPLES_H

// How many samples per bin the pixel-driven back projection reads its filtered rows at
// (RowInterpolation): two for half bins, Automatic choosing them for the windows that damp high
// frequencies (cosine, Hamming, Hann).

#include <cstdint>

#include "reconstruction/filteredbackprojection.h"

namespace vantrics::detail {

inline std::uint64_t pixelRowSamples(FilterKind filter, RowInterpolation interpolation) noexcept
{
    switch (interpolation) {
    case RowInterpolation::HalfBins:
        return 2;
    case RowInterpolation::Automatic:
        return filter == FilterKind::Cosine || filter == FilterKind::Hamming || filter == FilterKind::Hann ? 2 : 1;
    case RowInterpolation::Bins:
        break;
    }
    return 1;
}

} // namespace vantrics::detail

#endif
