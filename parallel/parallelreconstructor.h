#ifndef VANTRICS_PARALLEL_PARALLELRECONSTRUCTOR_H
#define VANTRICS_PARALLEL_PARALLELRECONSTRUCTOR_H

#include <cstdint>
#include <functional>
#include <list>
#include <memory>

#include "base/core/timage.h"
#include "parallel/parallelexport.h"
#include "parallel/streamcalls.h"
#include "reconstruction/filteredbackprojection.h"
#include "reconstruction/iterativeoptions.h"

namespace vantrics {

/// Runs the reconstructions of the library on several threads: filtered back projection and
/// the iterative methods over the slices of a stack, each slice by one object of the
/// single-threaded class; filtered back projection of one slice over bands of its sinogram's
/// rows (FilteredBackProjection::filterRows) and then of its rows
/// (FilteredBackProjection::backprojectRows); SIRT and CGLS of one slice on every thread, by
/// the single-threaded classes run on ParallelProjector's forward and back projection (a
/// ProjectionPair). Every slice is bit for bit the one the single-threaded class gives for its
/// sinogram, whatever the number of threads.
///
/// Threads, arenas and streams are as for ParallelProjector. Images: a sinogram is
/// {W, angles}, a slice {W, W}; stacks add a third dimension. A failed call throws what the
/// class threw (ReconstructionException, or std::bad_alloc) and leaves the output as it was,
/// but for the one-slice iterative calls, which write their slice after each iteration: a
/// failure during the iterations (the callback's exception) leaves it as the last finished
/// iteration wrote it.
/// A sinogram holding NaN or an infinity is refused before any slice of a stack is worked on,
/// and in a stream as it is read; the message names the first such value by slice, row and bin
/// (the first in the order of reading, with StreamCalls::concurrentReads).
class VANTRICS_PARALLEL_EXPORT ParallelReconstructor {
public:
    /// As ParallelProjector::Reader and Writer: items in increasing order, one call at a time.
    /// `read` fills a sinogram of W x angles, `write` receives a slice of W x W.
    using Reader = std::function<void(std::uint64_t index, float* pixels)>;
    using Writer = std::function<void(std::uint64_t index, const float* pixels)>;

    /// `threads` 0 means ParallelProjector::hardwareThreads(); `itemsInFlight` 0 means three per
    /// thread.
    explicit ParallelReconstructor(unsigned threads = 0, unsigned itemsInFlight = 0);
    ~ParallelReconstructor();
    ParallelReconstructor(const ParallelReconstructor&) = delete;
    ParallelReconstructor& operator=(const ParallelReconstructor&) = delete;

    unsigned threads() const noexcept;
    unsigned itemsInFlight() const noexcept;

    /// Filtered back projection (FilteredBackProjection::reconstruct) of one sinogram, of a
    /// stack, and of a stream of `count` sinograms of W bins.
    void filteredBackProjection(const vesk::base::TImage<float, 2>& sinogram, const std::list<float>& angles,
                                vesk::base::TImage<float, 2>& slice,
                                const FbpOptions& options = FbpOptions()) const;
    void filteredBackProjection(const vesk::base::TImage<float, 3>& sinograms, const std::list<float>& angles,
                                vesk::base::TImage<float, 3>& slices,
                                const FbpOptions& options = FbpOptions()) const;
    void filteredBackProjectionStream(std::uint64_t count, std::uint64_t width, const std::list<float>& angles,
                                      const Reader& read, const Writer& write,
                                      const FbpOptions& options = FbpOptions()) const;

    /// SIRT (Sirt::reconstruct) and CGLS (Cgls::reconstruct) of one sinogram, every thread
    /// working on each projection of every iteration. options.callback is called from the
    /// calling thread, with `slice` holding that iteration's result, as for the single-threaded
    /// class; an exception from it leaves `slice` as the last finished iteration wrote it.
    void sirt(const vesk::base::TImage<float, 2>& sinogram, const std::list<float>& angles,
              vesk::base::TImage<float, 2>& slice, const IterativeOptions& options = IterativeOptions()) const;
    void cgls(const vesk::base::TImage<float, 2>& sinogram, const std::list<float>& angles,
              vesk::base::TImage<float, 2>& slice, const IterativeOptions& options = IterativeOptions()) const;

    /// SIRT (Sirt::reconstruct) and CGLS (Cgls::reconstruct) of every sinogram of a stack or a
    /// stream, slices at once on the threads; a stack or stream of fewer slices than threads
    /// goes slice after slice, each on every thread, as the one-slice calls above.
    /// options.callback, when set, is called from the threads for every slice's iterations, for
    /// several slices at once, and must be safe to call so; returning false stops that slice's
    /// iterations.
    void sirt(const vesk::base::TImage<float, 3>& sinograms, const std::list<float>& angles,
              vesk::base::TImage<float, 3>& slices, const IterativeOptions& options = IterativeOptions()) const;
    void sirtStream(std::uint64_t count, std::uint64_t width, const std::list<float>& angles, const Reader& read,
                    const Writer& write, const IterativeOptions& options = IterativeOptions()) const;
    void cgls(const vesk::base::TImage<float, 3>& sinograms, const std::list<float>& angles,
              vesk::base::TImage<float, 3>& slices, const IterativeOptions& options = IterativeOptions()) const;
    void cglsStream(std::uint64_t count, std::uint64_t width, const std::list<float>& angles, const Reader& read,
                    const Writer& write, const IterativeOptions& options = IterativeOptions()) const;

    /// The three streams through `calls`, whose reads and writes may run at once, as for
    /// ParallelProjector::projectStream(count, width, angles, calls).
    void filteredBackProjectionStream(std::uint64_t count, std::uint64_t width, const std::list<float>& angles,
                                      const StreamCalls& calls, const FbpOptions& options = FbpOptions()) const;
    void sirtStream(std::uint64_t count, std::uint64_t width, const std::list<float>& angles,
                    const StreamCalls& calls, const IterativeOptions& options = IterativeOptions()) const;
    void cglsStream(std::uint64_t count, std::uint64_t width, const std::list<float>& angles,
                    const StreamCalls& calls, const IterativeOptions& options = IterativeOptions()) const;

    /// Any iterative method of the library (IterativeMethod::create: SIRT, CGLS, SART and
    /// OS-SART, MLEM and OS-EM, FISTA-TV, PDHG-TV) of one sinogram, a stack or a stream, as the
    /// calls for SIRT and CGLS above (which are these with their kinds). With
    /// options.warmStart (the methods that take one), `slice`, or every slice of `slices`
    /// (then S slices of W x W), is the start; a stream has no start and is refused so.
    void iterative(IterativeKind kind, const vesk::base::TImage<float, 2>& sinogram,
                   const std::list<float>& angles, vesk::base::TImage<float, 2>& slice,
                   const IterativeOptions& options) const;
    void iterative(IterativeKind kind, const vesk::base::TImage<float, 3>& sinograms,
                   const std::list<float>& angles, vesk::base::TImage<float, 3>& slices,
                   const IterativeOptions& options) const;
    void iterativeStream(IterativeKind kind, std::uint64_t count, std::uint64_t width,
                         const std::list<float>& angles, const Reader& read, const Writer& write,
                         const IterativeOptions& options) const;
    void iterativeStream(IterativeKind kind, std::uint64_t count, std::uint64_t width,
                         const std::list<float>& angles, const StreamCalls& calls,
                         const IterativeOptions& options) const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace vantrics

#endif
