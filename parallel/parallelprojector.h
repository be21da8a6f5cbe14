#ifndef VANTRICS_PARALLEL_PARALLELPROJECTOR_H
#define VANTRICS_PARALLEL_PARALLELPROJECTOR_H

#include <cstdint>
#include <functional>
#include <list>
#include <memory>

#include "base/core/timage.h"
#include "projection/projectormodel.h"
#include "parallel/parallelexport.h"
#include "parallel/streamcalls.h"

namespace vantrics {

/// Runs the library's projectors on several threads: over the slices of a stack, and within
/// one slice over blocks of angles (forward projection: each block fills its own rows of the
/// sinogram) or in two passes over bands (back projection: the operator's row pass over bands
/// of rows, then its column pass over bands of columns, which keep its order of accumulation).
/// Every result is bit for bit the one the single-threaded operator gives for the same slice,
/// whatever the number of threads and the split: every pixel of a result receives the same
/// additions of that operator on the same data, in the same order.
///
/// The threads are those of an arena of the task library. The work is cut for `threads` of them
/// (0: hardwareThreads()), of which the arena runs at most hardwareThreads() at once, so an
/// explicit count above what the process may use changes neither the result nor the split of
/// the work, only how much of it runs at once. Arenas share one pool of worker threads per
/// process, sized to what the process may use, so projectors used from several threads at once
/// do not oversubscribe the machine. One object may be used from several threads at once.
///
/// Images follow the operators' conventions: a slice is W x W (dims {W, W}), a sinogram has
/// one row per angle (dims {W, angles}); stacks add a third dimension of slices. Angles are in
/// degrees. A failed call throws what the operator threw (or std::bad_alloc) and leaves the
/// output image as it was.
class VANTRICS_PARALLEL_EXPORT ParallelProjector {
public:
    /// The projectors of the library the calls run: NNForwardProjector and NNBackProjector
    /// (Nearest), or LinearForwardProjector and LinearBackProjector (Linear). The library's one
    /// enum of projector models.
    using Model = ProjectorModel;

    /// Fills `pixels` with item `index`: a slice of W x W floats for forward projection, a
    /// sinogram of W x angles for back projection. Called in increasing order of index, one
    /// call at a time.
    using Reader = std::function<void(std::uint64_t index, float* pixels)>;
    /// Receives the result of item `index`. Called in increasing order of index, one call at a
    /// time, as soon as the results before it are written.
    using Writer = std::function<void(std::uint64_t index, const float* pixels)>;

    /// `threads` 0 means hardwareThreads(); `itemsInFlight` 0 means three per thread.
    explicit ParallelProjector(Model model, unsigned threads = 0, unsigned itemsInFlight = 0);
    ~ParallelProjector();
    ParallelProjector(const ParallelProjector&) = delete;
    ParallelProjector& operator=(const ParallelProjector&) = delete;

    Model model() const noexcept;
    unsigned threads() const noexcept;
    /// The most items a stream holds at once (each with its input and its result).
    unsigned itemsInFlight() const noexcept;

    /// The threads this process may run at once (at least 1): the processors of its affinity
    /// mask (sched_getaffinity), bounded by its control group's CPU quota (cgroup v2 cpu.max, v1
    /// cpu.cfs_quota_us over cpu.cfs_period_us, rounded up) and by the task library's pool. The
    /// default thread count of the parallel layer, the tools and the Python package.
    static unsigned hardwareThreads() noexcept;

    /// Forward projection of one slice, or of a stack of slices (dims {W, W, S} to
    /// {W, angles, S}).
    void project(const vesk::base::TImage<float, 2>& slice, const std::list<float>& angles,
                 vesk::base::TImage<float, 2>& sinogram) const;
    void project(const vesk::base::TImage<float, 3>& slices, const std::list<float>& angles,
                 vesk::base::TImage<float, 3>& sinograms) const;

    /// Back projection, scale * A^T * sinogram, of one sinogram (dims {W, angles}) into a
    /// slice of W x W, or of a stack (dims {W, angles, S} to {W, W, S}).
    void backproject(const vesk::base::TImage<float, 2>& sinogram, float scale, const std::list<float>& angles,
                     vesk::base::TImage<float, 2>& slice) const;
    void backproject(const vesk::base::TImage<float, 3>& sinograms, float scale, const std::list<float>& angles,
                     vesk::base::TImage<float, 3>& slices) const;

    /// Streams `count` slices of W x W pixels through forward projection: `read` supplies
    /// them, `write` receives each sinogram (W x angles). Reading, projecting and writing
    /// overlap; at most itemsInFlight() slices are held at once, so memory does not grow with
    /// `count`. The first exception of any call stops the stream and is rethrown here once
    /// every running call has returned; no later item is written.
    void projectStream(std::uint64_t count, std::uint64_t width, const std::list<float>& angles,
                       const Reader& read, const Writer& write) const;
    /// The same for back projection: `read` supplies sinograms of W x angles, `write`
    /// receives slices of W x W.
    void backprojectStream(std::uint64_t count, std::uint64_t width, float scale, const std::list<float>& angles,
                           const Reader& read, const Writer& write) const;

    /// The same streams through `calls`, whose reads and writes may run at once (see
    /// StreamCalls). A failure is rethrown once every item before the failing one is
    /// written: of several failing items, the first one's, whatever the threads' timing.
    /// Items after it may have been read and, with concurrent writes, written;
    /// calls.written is called for none of them.
    void projectStream(std::uint64_t count, std::uint64_t width, const std::list<float>& angles,
                       const StreamCalls& calls) const;
    void backprojectStream(std::uint64_t count, std::uint64_t width, float scale, const std::list<float>& angles,
                           const StreamCalls& calls) const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace vantrics

#endif
