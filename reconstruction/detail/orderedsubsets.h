#ifndef VANTRICS_RECONSTRUCTION_DETAIL_ORDEREDSUBSETS_H
#define VANTRICS_RECONSTRUCTION_DETAIL_ORDEREDSUBSETS_H

// The ordered subsets of SART and MLEM. Of S subsets of n angles, subset k holds the angles at
// positions k, k + S, k + 2S, ... of the list (for evenly spaced angles, each subset spans the
// whole range). A pass visits subset (j * g) mod S as its j-th, j = 0 .. S - 1, where g is the
// integer coprime to S nearest to S (sqrt(5) - 1) / 2 (the smaller on a tie; 1 for S <= 2): a
// step of about the golden section of the range, so that subsets visited one after the other
// lie far apart.

#include <cstdint>
#include <list>
#include <vector>

#include "base/core/timage.h"

namespace vantrics::detail {

// The visiting order of `count` subsets: a permutation of 0 .. count - 1.
std::vector<std::uint64_t> subsetOrder(std::uint64_t count);

struct OrderedSubsets {
    // The subsets of `angles`, in visiting order: their angles and the rows of the sinogram
    // they hold. `count` from 1 to angles.size().
    void assign(const std::list<float>& angles, std::uint64_t count);

    // Subset j's rows of `sinogram` (W x n) into `out`, resized to W x rows[j].size().
    void gather(const vesk::base::TImage<float, 2>& sinogram, std::uint64_t j,
                vesk::base::TImage<float, 2>& out) const;

    std::vector<std::list<float>> angles;
    std::vector<std::vector<std::uint64_t>> rows;
};

} // namespace vantrics::detail

#endif
