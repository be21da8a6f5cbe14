#ifndef VANTRICS_PARALLEL_STREAMCALLS_H
#define VANTRICS_PARALLEL_STREAMCALLS_H

#include <cstdint>
#include <functional>

namespace vantrics {

/// The calls through which a stream of ParallelProjector or ParallelReconstructor takes its
/// items and hands back their results, and which of them may run at once.
///
/// By default `read` and `write` are called in increasing order of index, one call at a
/// time. A source that can read independent items at once (a file read at offsets, an array
/// in memory) sets `concurrentReads`, and a sink that can write them at once (a preallocated
/// file written at offsets) sets `concurrentWrites`: the calls then run on the stream's
/// threads, several at once and in any order, each item still exactly once. Either way the
/// stream holds at most its itemsInFlight() items, and every result is the same.
struct StreamCalls {
    /// Fills `pixels` with item `index`.
    std::function<void(std::uint64_t index, float* pixels)> read;
    /// Receives the result of item `index`.
    std::function<void(std::uint64_t index, const float* pixels)> write;
    /// When set, called for every item once `write` has returned for it and for every item
    /// before it: in increasing order of index, one call at a time (for a progress count).
    std::function<void(std::uint64_t index)> written;
    bool concurrentReads = false;
    bool concurrentWrites = false;
};

} // namespace vantrics

#endif
