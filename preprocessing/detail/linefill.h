#ifndef VANTRICS_PREPROCESSING_DETAIL_LINEFILL_H
#define VANTRICS_PREPROCESSING_DETAIL_LINEFILL_H

#include <cstdint>

namespace vantrics::detail {

// Replaces the values of line[0, count) for which missing(c) holds by the linear interpolation
// between the nearest kept values on either side, v(a) + w (v(b) − v(a)) with
// w = (c − a) / (b − a); a run at an end takes its one neighbour's value, a line with nothing
// kept becomes 0. Returns the number of values replaced.
template <typename Missing>
std::uint64_t fillLine(float* line, std::uint64_t count, Missing missing)
{
    std::uint64_t replaced = 0;
    std::uint64_t c = 0;
    bool haveLeft = false;
    std::uint64_t left = 0;
    while (c < count) {
        if (!missing(c)) {
            haveLeft = true;
            left = c;
            ++c;
            continue;
        }
        std::uint64_t end = c;
        while (end < count && missing(end)) {
            ++end;
        }
        const bool haveRight = end < count;
        if (haveLeft && haveRight) {
            const float a = line[left];
            const float b = line[end];
            const float span = static_cast<float>(end - left);
            for (std::uint64_t k = c; k < end; ++k) {
                const float w = static_cast<float>(k - left) / span;
                line[k] = a + w * (b - a);
            }
        } else {
            const float value = haveLeft ? line[left] : haveRight ? line[end] : 0.0f;
            for (std::uint64_t k = c; k < end; ++k) {
                line[k] = value;
            }
        }
        replaced += end - c;
        c = end;
    }
    return replaced;
}

} // namespace vantrics::detail

#endif
