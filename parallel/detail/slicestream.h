#ifndef VANTRICS_PARALLEL_DETAIL_SLICESTREAM_H
#define VANTRICS_PARALLEL_DETAIL_SLICESTREAM_H

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_pipeline.h>

#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "base/core/timage.h"
#include "parallel/streamcalls.h"

namespace vantrics::detail {

// A slice and its result, for one item of a stream.
struct StreamItem {
    std::uint64_t index = 0;
    vesk::base::TImage<float, 2> input;
    vesk::base::TImage<float, 2> output;
    std::exception_ptr failure; // of reading, working on or writing this item
};

// Runs work(plane, s) for every plane s of `stack` (dims {W, H, S}), planes at once on the
// threads of the arena: `plane` is a W x H copy of it, as the operators take 2-D images.
template <class Work>
void forEachPlane(const vesk::base::TImage<float, 3>& stack, const Work& work)
{
    const std::uint64_t width = stack.dims()[0];
    const std::uint64_t rows = stack.dims()[1];
    const std::size_t planePixels = width * rows;
    // Grain 1 with simple_partitioner splits down to single planes, so an idle thread can take any
    // plane not yet started.
    tbb::parallel_for(
        tbb::blocked_range<std::uint64_t>(0, stack.dims()[2], 1),
        [&](const tbb::blocked_range<std::uint64_t>& range) {
            for (std::uint64_t s = range.begin(); s != range.end(); ++s) {
                // Local to each plane, not kept per thread: if work runs parallel loops of its
                // own, a thread waiting in one may pick up another plane and would overwrite a
                // shared copy.
                vesk::base::TImage<float, 2> plane({width, rows});
                // Planes lie one after another: with 4 x 3 planes, s = 2 starts at float 24.
                std::memcpy(plane.pixels(), stack.pixels() + s * planePixels, planePixels * sizeof(float));
                work(static_cast<const vesk::base::TImage<float, 2>&>(plane), s);
            }
        },
        tbb::simple_partitioner());
}

// Runs read, work and write over `count` items with at most `inFlight` at once. Reading
// and writing go in the order of the items, one call at a time, unless `calls` lets them
// run at once: they then run beside the work on the threads of the pipeline. `written`
// follows in order, after the item and every one before it are written. A failure of an
// item is raised in the order of the items, once every item before it is written: the one
// raised is that of the first failing item, whatever the threads' timing.
template <class Work>
void runStream(std::uint64_t count, unsigned inFlight, const std::vector<std::uint64_t>& inputDims,
               const std::vector<std::uint64_t>& outputDims, const StreamCalls& calls, Work&& work)
{
    std::vector<std::unique_ptr<StreamItem>> items;
    std::vector<StreamItem*> free;
    std::mutex freeMutex;
    std::uint64_t next = 0;
    tbb::parallel_pipeline(
        inFlight,
        tbb::make_filter<void, StreamItem*>(tbb::filter_mode::serial_in_order,
                                            [&](tbb::flow_control& control) -> StreamItem* {
                                                if (next == count) {
                                                    control.stop();
                                                    return nullptr;
                                                }
                                                StreamItem* item = nullptr;
                                                {
                                                    const std::lock_guard<std::mutex> lock(freeMutex);
                                                    if (!free.empty()) {
                                                        item = free.back();
                                                        free.pop_back();
                                                    }
                                                }
                                                if (item == nullptr) {
                                                    auto fresh = std::make_unique<StreamItem>();
                                                    fresh->input.resize(inputDims);
                                                    fresh->output.resize(outputDims);
                                                    item = fresh.get();
                                                    const std::lock_guard<std::mutex> lock(freeMutex);
                                                    items.push_back(std::move(fresh));
                                                }
                                                item->index = next;
                                                if (!calls.concurrentReads) {
                                                    calls.read(next, item->input.pixels());
                                                }
                                                ++next;
                                                return item;
                                            }) &
            tbb::make_filter<StreamItem*, StreamItem*>(tbb::filter_mode::parallel,
                                                       [&](StreamItem* item) {
                                                           try {
                                                               if (calls.concurrentReads) {
                                                                   calls.read(item->index, item->input.pixels());
                                                               }
                                                               work(*item);
                                                               if (calls.concurrentWrites) {
                                                                   calls.write(item->index, item->output.pixels());
                                                               }
                                                           } catch (...) {
                                                               item->failure = std::current_exception();
                                                           }
                                                           return item;
                                                       }) &
            tbb::make_filter<StreamItem*, void>(tbb::filter_mode::serial_in_order, [&](StreamItem* item) {
                if (item->failure) {
                    std::rethrow_exception(item->failure);
                }
                if (!calls.concurrentWrites) {
                    calls.write(item->index, item->output.pixels());
                }
                if (calls.written) {
                    calls.written(item->index);
                }
                const std::lock_guard<std::mutex> lock(freeMutex);
                free.push_back(item);
            }));
}

} // namespace vantrics::detail

#endif
