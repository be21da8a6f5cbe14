#ifndef VANTRICS_TOOLS_CENTRESEARCH_H
#define VANTRICS_TOOLS_CENTRESEARCH_H

#include <cstdint>
#include <exception>
#include <functional>
#include <list>
#include <vector>

#include "base/core/timage.h"

namespace vantrics::tool {

class SliceReader;

// The rotation axis of a stack found on every thread: CentreFinder on several sinograms at
// once, one sinogram per thread. Each sinogram's offset is what CentreFinder gives for it
// alone, whatever the number of threads.
class CentreSearch {
public:
    using Image = vesk::base::TImage<float, 2>;
    // Receives item `index`, its sinogram and the offset found in it, in increasing order.
    using Visit = std::function<void(std::uint64_t index, const Image& sinogram, double offset)>;

    // `threads` at least 1.
    explicit CentreSearch(unsigned threads);

    // The offset of each sinogram, in bins from bin W/2. Throws what CentreFinder throws for
    // the first sinogram it refuses.
    std::vector<double> find(const std::vector<Image>& sinograms, const std::list<float>& angles) const;

    // Every item of `reader`, read in batches of one per thread: the batch's offsets are found
    // at once, then `visit` sees its items one by one. Memory holds one batch.
    void findEach(SliceReader& reader, const std::list<float>& angles, const Visit& visit) const;

    // One offset for the whole stack of `reader`: the median of the offsets of 32 items spread
    // evenly over it (every item of a smaller stack), the same items on any number of
    // threads. Of an even number, the mean of the middle two. Items in which CentreFinder
    // finds no centre are left out; when none has one, throws the first item's refusal.
    double findStack(SliceReader& reader, const std::list<float>& angles) const;

    // The items findStack reads of a stack of `count`: `samples` of them (all of them when
    // there are fewer): the middle item of each of `samples` equal parts.
    static std::vector<std::uint64_t> sampleItems(std::uint64_t count, std::uint64_t samples);

    unsigned threads() const noexcept { return threads_; }

private:
    // One sinogram's offset, or CentreFinder's refusal of it.
    struct Found {
        double offset = 0.0;
        std::exception_ptr refusal;
    };
    std::vector<Found> findEvery(const std::vector<Image>& sinograms, const std::list<float>& angles) const;

    unsigned threads_;
};

} // namespace vantrics::tool

#endif
