/*
 * Deals a list of angles into interleaved subsets and collects the sinogram rows of each. Call
 * assign before gather: its index j is the position in the visiting order, not the subset's
 * number. Entries of angles[j] and rows[j] correspond one to one.
 */
#include "reconstruction/detail/orderedsubsets.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace vantrics::detail {

std::vector<std::uint64_t> subsetOrder(std::uint64_t count)
{
    std::uint64_t step = 1;
    if (count > 2) {
        const double target = static_cast<double>(count) * (std::sqrt(5.0) - 1.0) / 2.0;
        double best = -1.0;
        for (std::uint64_t g = 1; g < count; ++g) {
            // A shared factor would revisit subsets: step 4 of 6 gives 0, 4, 2, 0. For 8 the
            // target is about 4.94, so step 5 wins and the order is 0, 5, 2, 7, 4, 1, 6, 3.
            if (std::gcd(g, count) != 1) {
                continue;
            }
            const double distance = std::fabs(static_cast<double>(g) - target);
            if (best < 0.0 || distance < best) {
                best = distance;
                step = g;
            }
        }
    }
    std::vector<std::uint64_t> order(count);
    for (std::uint64_t j = 0; j < count; ++j) {
        order[j] = (j * step) % count;
    }
    return order;
}

void OrderedSubsets::assign(const std::list<float>& list, std::uint64_t count)
{
    const std::vector<float> all(list.begin(), list.end());
    const std::vector<std::uint64_t> order = subsetOrder(count);
    angles.assign(count, std::list<float>());
    rows.assign(count, std::vector<std::uint64_t>());
    for (std::uint64_t j = 0; j < count; ++j) {
        // With 10 angles in 4 subsets the order is 0, 3, 2, 1, so j = 1 takes rows 3 and 7, while
        // j = 0 takes 0, 4 and 8.
        for (std::uint64_t i = order[j]; i < all.size(); i += count) {
            angles[j].push_back(all[i]);
            rows[j].push_back(i);
        }
    }
}

void OrderedSubsets::gather(const vesk::base::TImage<float, 2>& sinogram, std::uint64_t j,
                            vesk::base::TImage<float, 2>& out) const
{
    const std::uint64_t width = sinogram.dims()[0];
    out.resize({width, rows[j].size()});
    for (std::uint64_t i = 0; i < rows[j].size(); ++i) {
        const float* from = sinogram.pixels() + rows[j][i] * width;
        std::copy(from, from + width, out.pixels() + i * width);
    }
}

} // namespace vantrics::detail
