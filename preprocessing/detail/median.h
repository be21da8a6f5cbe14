#ifndef VANTRICS_PREPROCESSING_DETAIL_MEDIAN_H
#define VANTRICS_PREPROCESSING_DETAIL_MEDIAN_H

#include <algorithm>
#include <cstddef>

namespace vantrics::detail {

// The median of values[0, count), which it reorders: the middle value, or for an even count
// the mean of the two middle ones as 0.5a + 0.5b (no overflow, the same bits in any order of
// the input). count must be at least 1.
inline float medianOf(float* values, std::size_t count)
{
    const std::size_t half = count / 2;
    std::nth_element(values, values + half, values + count);
    const float upper = values[half];
    if (count % 2 == 1) {
        return upper;
    }
    const float lower = *std::max_element(values, values + half);
    return 0.5f * lower + 0.5f * upper;
}

} // namespace vantrics::detail

#endif
