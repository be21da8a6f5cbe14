#ifndef VANTRICS_PARALLEL_DETAIL_SLICEPOOL_H
#define VANTRICS_PARALLEL_DETAIL_SLICEPOOL_H

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "base/core/timage.h"

namespace vantrics::detail {

// W x W images kept from slice to slice: the back projectors' column pass through a transposed
// copy takes one that all the bands of a slice share. A run takes one at the start of each slice
// and gives it back at the end, so it holds one per slice worked on at once and allocates them
// once, not per slice.
class SlicePool {
public:
    using Slice = vesk::base::TImage<float, 2>;

    std::unique_ptr<Slice> take(std::uint64_t width)
    {
        std::unique_ptr<Slice> slice;
        {
            const std::lock_guard<std::mutex> lock(lock_);
            if (!kept_.empty()) {
                slice = std::move(kept_.back());
                kept_.pop_back();
            }
        }
        if (!slice) {
            return std::make_unique<Slice>(std::vector<std::uint64_t>{width, width});
        }
        if (slice->dims()[0] != width || slice->dims()[1] != width) {
            slice->resize(std::vector<std::uint64_t>{width, width});
        }
        return slice;
    }

    void give(std::unique_ptr<Slice> slice)
    {
        const std::lock_guard<std::mutex> lock(lock_);
        kept_.push_back(std::move(slice));
    }

private:
    std::mutex lock_;
    std::vector<std::unique_ptr<Slice>> kept_;
};

} // namespace vantrics::detail

#endif
