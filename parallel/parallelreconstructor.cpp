#include "parallel/parallelreconstructor.h"

#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "parallel/detail/bands.h"
#include "parallel/detail/slicepool.h"
#include "parallel/detail/slicestream.h"
#include "parallel/detail/usableprocessors.h"
#include "parallel/parallelprojectionpair.h"
#include "parallel/parallelprojector.h"
#include "reconstruction/detail/finitesinogram.h"
#include "reconstruction/iterativemethod.h"
#include "reconstruction/projectionpair.h"
#include "reconstruction/reconstructionexception.h"

namespace vantrics {

namespace {

using Slice = vesk::base::TImage<float, 2>;
using Stack = vesk::base::TImage<float, 3>;

// The bands one slice's back projection is split into, for the threads left idle by the
// slices: four per thread for the pixel-driven one, whose bands cost their share; one per thread,
// and at least kBandColumnAlign columns each, for the matched ones, whose bands each set up the
// walk of every angle (ParallelProjector splits its back projection the same way).
std::uint64_t bandsFor(std::uint64_t width, std::uint64_t itemsAtOnce, unsigned threads, BackProjectionKind kind)
{
    if (itemsAtOnce >= std::uint64_t{threads} || width == 0) {
        return 1;
    }
    const std::uint64_t perThread = kind == BackProjectionKind::PixelDriven ? 4 : 1;
    const std::uint64_t wanted =
        perThread * ((threads + itemsAtOnce - 1) / std::max<std::uint64_t>(itemsAtOnce, 1));
    const std::uint64_t most = kind == BackProjectionKind::PixelDriven ? width : width / detail::kBandColumnAlign;
    return std::max<std::uint64_t>(std::min(wanted, most), 1);
}

// Filtered back projection: each thread filters with its own object, whose filter keeps
// buffers; the back projection, const, runs in bands on one shared object.
class FbpRun {
public:
    FbpRun(const std::list<float>& angles, const FbpOptions& options, std::uint64_t width,
           std::uint64_t itemsAtOnce, unsigned threads)
        : angles_(angles),
          options_(options),
          shared_(options),
          bands_(bandsFor(width, itemsAtOnce, threads, options.backProjection))
    {
    }

    // `slice` is W x W.
    void reconstruct(const Slice& sinogram, Slice& slice)
    {
        const std::uint64_t width = sinogram.dims()[0];
        const std::uint64_t rows = sinogram.dims()[1];
        Slice filtered;
        if (bands_ == 1) {
            // The filter waits for no other task: no two tasks of one thread share the object.
            locals_.local().filter(sinogram, angles_, filtered);
            shared_.backprojectRows(filtered, angles_, slice, 0, width);
            return;
        }
        // Rows are filtered on their own, each thread with its own object: bands of sinogram
        // rows, then bands of slice rows.
        filtered.resize({shared_.filteredWidth(width), rows});
        const std::uint64_t rowBands = std::min(bands_, std::max<std::uint64_t>(rows, 1));
        tbb::parallel_for(
            tbb::blocked_range<std::uint64_t>(0, rowBands, 1),
            [&](const tbb::blocked_range<std::uint64_t>& range) {
                for (std::uint64_t b = range.begin(); b != range.end(); ++b) {
                    locals_.local().filterRows(sinogram, angles_, filtered, rows * b / rowBands,
                                               rows * (b + 1) / rowBands);
                }
            },
            tbb::simple_partitioner());
        // Then the back projection's two passes, each in bands (the column pass writes nothing
        // for the pixel-driven back projection).
        // The matched ones' column pass goes through a transposed copy that its bands share.
        std::unique_ptr<Slice> transposed;
        if (options_.backProjection != BackProjectionKind::PixelDriven) {
            transposed = transposed_.take(width);
        }
        for (const bool columns : {false, true}) {
            const auto start = [&](std::uint64_t b) { return detail::bandStart(width, bands_, b, columns); };
            tbb::parallel_for(
                tbb::blocked_range<std::uint64_t>(0, bands_, 1),
                [&](const tbb::blocked_range<std::uint64_t>& range) {
                    for (std::uint64_t b = range.begin(); b != range.end(); ++b) {
                        if (columns && transposed) {
                            shared_.backprojectColumnPass(filtered, angles_, slice, start(b), start(b + 1),
                                                          *transposed);
                        } else if (columns) {
                            shared_.backprojectColumnPass(filtered, angles_, slice, start(b), start(b + 1));
                        } else {
                            shared_.backprojectRowPass(filtered, angles_, slice, start(b), start(b + 1));
                        }
                    }
                },
                tbb::simple_partitioner());
        }
        if (transposed) {
            transposed_.give(std::move(transposed));
        }
    }

private:
    const std::list<float>& angles_;
    FbpOptions options_;
    FilteredBackProjection shared_;
    std::uint64_t bands_;
    tbb::enumerable_thread_specific<FilteredBackProjection> locals_{options_};
    detail::SlicePool transposed_;
};

// An iterative method: one object per thread, a whole slice at a time.
class IterativeRun {
public:
    IterativeRun(IterativeKind kind, const std::list<float>& angles, const IterativeOptions& options)
        : kind_(kind),
          angles_(angles),
          options_(options)
    {
        IterativeMethod::create(kind, options); // refuses bad options before any slice
    }

    void reconstruct(const Slice& sinogram, Slice& slice)
    {
        std::unique_ptr<IterativeMethod>& method = locals_.local();
        if (!method) {
            method = IterativeMethod::create(kind_, options_);
        }
        method->reconstruct(sinogram, angles_, slice);
    }

private:
    IterativeKind kind_;
    const std::list<float>& angles_;
    IterativeOptions options_;
    tbb::enumerable_thread_specific<std::unique_ptr<IterativeMethod>> locals_;
};

// Every sinogram of a stack through `run`, which writes a W x W slice.
// Refuses a stack holding NaN or an infinity before any slice is worked on, so that the first
// such value of the stack is the one named.
void requireFiniteStack(const Stack& sinograms)
{
    const std::uint64_t width = sinograms.dims()[0];
    const std::uint64_t rows = sinograms.dims()[1];
    for (std::uint64_t s = 0; s < sinograms.dims()[2]; ++s) {
        detail::requireFiniteRows(sinograms.pixels() + s * width * rows, width, 0, rows,
                                  static_cast<std::int64_t>(s));
    }
}

template <class Run>
void overStack(const Stack& sinograms, Stack& slices, Run& run, bool warm = false)
{
    const std::uint64_t width = sinograms.dims()[0];
    const std::uint64_t rows = sinograms.dims()[1];
    const std::uint64_t count = sinograms.dims()[2];
    const std::size_t sinogramPixels = width * rows;
    requireFiniteStack(sinograms);
    Stack result({width, width, count});
    const std::size_t slicePixels = width * width;
    tbb::parallel_for(
        tbb::blocked_range<std::uint64_t>(0, count, 1),
        [&](const tbb::blocked_range<std::uint64_t>& range) {
            for (std::uint64_t s = range.begin(); s != range.end(); ++s) {
                // The classes take 2-D images: each plane is copied once.
                Slice sinogram({width, rows});
                std::memcpy(sinogram.pixels(), sinograms.pixels() + s * sinogramPixels,
                            sinogramPixels * sizeof(float));
                Slice slice({width, width});
                if (warm) {
                    std::memcpy(slice.pixels(), slices.pixels() + s * slicePixels, slicePixels * sizeof(float));
                }
                run.reconstruct(sinogram, slice);
                std::memcpy(result.pixels() + s * slicePixels, slice.pixels(), slicePixels * sizeof(float));
            }
        },
        tbb::simple_partitioner());
    slices = std::move(result);
}

// `calls` with every sinogram refused as it is read when it holds a non-finite value: the
// first in the order of reading is named.
StreamCalls checkedReads(const StreamCalls& calls, std::uint64_t width, std::uint64_t rows)
{
    StreamCalls checked = calls;
    checked.read = [read = calls.read, width, rows](std::uint64_t index, float* pixels) {
        read(index, pixels);
        detail::requireFiniteRows(pixels, width, 0, rows, static_cast<std::int64_t>(index));
    };
    return checked;
}

template <class Run>
void overStream(std::uint64_t count, std::uint64_t width, std::uint64_t angles, unsigned inFlight,
                const StreamCalls& calls, Run& run)
{
    detail::runStream(count, inFlight, {width, angles}, {width, width}, checkedReads(calls, width, angles),
                      [&run](detail::StreamItem& item) { run.reconstruct(item.input, item.output); });
}

StreamCalls inOrder(const ParallelReconstructor::Reader& read, const ParallelReconstructor::Writer& write)
{
    StreamCalls calls;
    calls.read = read;
    calls.write = write;
    return calls;
}

} // namespace

struct ParallelReconstructor::State {
    State(unsigned threads, unsigned inFlight)
        : threads(threads),
          inFlight(inFlight),
          arena(static_cast<int>(std::min(threads, detail::usableProcessors())))
    {
    }

    // The pair of SIRT and CGLS on one slice.
    const ParallelProjector& projector(ProjectorKind kind) const
    {
        return kind == ProjectorKind::Nearest ? nearest : linear;
    }

    unsigned threads;
    unsigned inFlight;
    mutable tbb::task_arena arena; // as ParallelProjector's
    ParallelProjector linear{ParallelProjector::Model::Linear, threads};
    ParallelProjector nearest{ParallelProjector::Model::Nearest, threads};
};

namespace {

// One slice by the method of `kind` on the parallel pair: the threads share out each projection
// and the work between them. The method writes the caller's slice itself, so that a callback
// sees each iterate there; it refuses bad data before it changes anything.
void onPair(IterativeKind kind, const ParallelProjector& projector, const Slice& sinogram,
            const std::list<float>& angles, Slice& slice, const IterativeOptions& options)
{
    const auto method =
        IterativeMethod::create(kind, options, std::make_shared<ParallelProjectionPair>(projector));
    method->reconstruct(sinogram, angles, slice);
}

} // namespace

ParallelReconstructor::ParallelReconstructor(unsigned threads, unsigned itemsInFlight)
{
    const unsigned count = threads == 0 ? ParallelProjector::hardwareThreads() : threads;
    state_ = std::make_unique<State>(count, itemsInFlight == 0 ? 3 * count : itemsInFlight);
}

ParallelReconstructor::~ParallelReconstructor() = default;

unsigned ParallelReconstructor::threads() const noexcept
{
    return state_->threads;
}

unsigned ParallelReconstructor::itemsInFlight() const noexcept
{
    return state_->inFlight;
}

void ParallelReconstructor::filteredBackProjection(const Slice& sinogram, const std::list<float>& angles,
                                                   Slice& slice, const FbpOptions& options) const
{
    state_->arena.execute([&] {
        const std::uint64_t width = sinogram.dims()[0];
        // Before the bands, which would each name the first of their own rows.
        detail::requireFiniteRows(sinogram.pixels(), width, 0, sinogram.dims()[1]);
        FbpRun run(angles, options, width, 1, state_->threads);
        Slice result({width, width});
        run.reconstruct(sinogram, result);
        slice = std::move(result);
    });
}

void ParallelReconstructor::filteredBackProjection(const Stack& sinograms, const std::list<float>& angles,
                                                   Stack& slices, const FbpOptions& options) const
{
    state_->arena.execute([&] {
        FbpRun run(angles, options, sinograms.dims()[0], sinograms.dims()[2], state_->threads);
        overStack(sinograms, slices, run);
    });
}

void ParallelReconstructor::filteredBackProjectionStream(std::uint64_t count, std::uint64_t width,
                                                         const std::list<float>& angles, const Reader& read,
                                                         const Writer& write, const FbpOptions& options) const
{
    filteredBackProjectionStream(count, width, angles, inOrder(read, write), options);
}

void ParallelReconstructor::filteredBackProjectionStream(std::uint64_t count, std::uint64_t width,
                                                         const std::list<float>& angles, const StreamCalls& calls,
                                                         const FbpOptions& options) const
{
    state_->arena.execute([&] {
        FbpRun run(angles, options, width, std::min<std::uint64_t>(count, state_->inFlight), state_->threads);
        overStream(count, width, angles.size(), state_->inFlight, calls, run);
    });
}

void ParallelReconstructor::sirt(const Slice& sinogram, const std::list<float>& angles, Slice& slice,
                                 const IterativeOptions& options) const
{
    onPair(IterativeKind::Sirt, state_->projector(options.projector), sinogram, angles, slice, options);
}

void ParallelReconstructor::cgls(const Slice& sinogram, const std::list<float>& angles, Slice& slice,
                                 const IterativeOptions& options) const
{
    onPair(IterativeKind::Cgls, state_->projector(options.projector), sinogram, angles, slice, options);
}

namespace {

// A method of a stack or a stream: a slice per thread, or, with fewer slices than threads, one
// slice after another, each on every thread (the parallel pair), so that no core idles.
void iterativeStream(IterativeKind kind, const ParallelReconstructor& self, std::uint64_t count,
                     std::uint64_t width, const std::list<float>& angles, const StreamCalls& calls,
                     const IterativeOptions& options, const ParallelProjector& projector, tbb::task_arena& arena)
{
    if (count < self.threads()) {
        const auto method =
            IterativeMethod::create(kind, options, std::make_shared<ParallelProjectionPair>(projector));
        Slice sinogram({width, angles.size()});
        Slice slice;
        const StreamCalls checked = checkedReads(calls, width, angles.size());
        for (std::uint64_t s = 0; s < count; ++s) {
            checked.read(s, sinogram.pixels());
            method->reconstruct(sinogram, angles, slice);
            calls.write(s, slice.pixels());
            if (calls.written) {
                calls.written(s);
            }
        }
        return;
    }
    arena.execute([&] {
        IterativeRun run(kind, angles, options);
        overStream(count, width, angles.size(), self.itemsInFlight(), calls, run);
    });
}

void iterativeStack(IterativeKind kind, const ParallelReconstructor& self, const Stack& sinograms,
                    const std::list<float>& angles, Stack& slices, const IterativeOptions& options,
                    const ParallelProjector& projector, tbb::task_arena& arena)
{
    const std::uint64_t width = sinograms.dims()[0];
    const std::uint64_t count = sinograms.dims()[2];
    const bool warm = options.warmStart && kind != IterativeKind::Sirt && kind != IterativeKind::Cgls;
    if (warm && (slices.dims()[0] != width || slices.dims()[1] != width || slices.dims()[2] != count)) {
        throw ReconstructionException("a warm start of a stack needs a stack of " + std::to_string(count) +
                                          " slices of " + std::to_string(width) + " x " + std::to_string(width) +
                                          " pixels",
                                      __FILE__, __LINE__);
    }
    if (count < self.threads()) {
        const std::uint64_t rows = sinograms.dims()[1];
        if (rows != angles.size()) {
            // Refused by the method, with its message, before anything is allocated.
            const auto check = IterativeMethod::create(kind, options);
            Slice ignored;
            check->reconstruct(Slice({width, rows}), angles, ignored);
        }
        requireFiniteStack(sinograms);
        Stack result({width, width, count});
        const auto method =
            IterativeMethod::create(kind, options, std::make_shared<ParallelProjectionPair>(projector));
        Slice sinogram({width, rows});
        Slice slice;
        for (std::uint64_t s = 0; s < count; ++s) {
            std::memcpy(sinogram.pixels(), sinograms.pixels() + s * width * rows, width * rows * sizeof(float));
            if (warm) {
                slice.resize({width, width});
                std::memcpy(slice.pixels(), slices.pixels() + s * width * width, width * width * sizeof(float));
            }
            method->reconstruct(sinogram, angles, slice);
            std::memcpy(result.pixels() + s * width * width, slice.pixels(), width * width * sizeof(float));
        }
        slices = std::move(result);
        return;
    }
    arena.execute([&] {
        IterativeRun run(kind, angles, options);
        overStack(sinograms, slices, run, warm);
    });
}

} // namespace

void ParallelReconstructor::sirt(const Stack& sinograms, const std::list<float>& angles, Stack& slices,
                                 const IterativeOptions& options) const
{
    iterative(IterativeKind::Sirt, sinograms, angles, slices, options);
}

void ParallelReconstructor::sirtStream(std::uint64_t count, std::uint64_t width, const std::list<float>& angles,
                                       const Reader& read, const Writer& write,
                                       const IterativeOptions& options) const
{
    sirtStream(count, width, angles, inOrder(read, write), options);
}

void ParallelReconstructor::sirtStream(std::uint64_t count, std::uint64_t width, const std::list<float>& angles,
                                       const StreamCalls& calls, const IterativeOptions& options) const
{
    iterativeStream(IterativeKind::Sirt, count, width, angles, calls, options);
}

void ParallelReconstructor::cgls(const Stack& sinograms, const std::list<float>& angles, Stack& slices,
                                 const IterativeOptions& options) const
{
    iterative(IterativeKind::Cgls, sinograms, angles, slices, options);
}

void ParallelReconstructor::cglsStream(std::uint64_t count, std::uint64_t width, const std::list<float>& angles,
                                       const Reader& read, const Writer& write,
                                       const IterativeOptions& options) const
{
    cglsStream(count, width, angles, inOrder(read, write), options);
}

void ParallelReconstructor::cglsStream(std::uint64_t count, std::uint64_t width, const std::list<float>& angles,
                                       const StreamCalls& calls, const IterativeOptions& options) const
{
    iterativeStream(IterativeKind::Cgls, count, width, angles, calls, options);
}

void ParallelReconstructor::iterative(IterativeKind kind, const Slice& sinogram, const std::list<float>& angles,
                                      Slice& slice, const IterativeOptions& options) const
{
    onPair(kind, state_->projector(options.projector), sinogram, angles, slice, options);
}

void ParallelReconstructor::iterative(IterativeKind kind, const Stack& sinograms, const std::list<float>& angles,
                                      Stack& slices, const IterativeOptions& options) const
{
    iterativeStack(kind, *this, sinograms, angles, slices, options, state_->projector(options.projector),
                   state_->arena);
}

void ParallelReconstructor::iterativeStream(IterativeKind kind, std::uint64_t count, std::uint64_t width,
                                            const std::list<float>& angles, const Reader& read,
                                            const Writer& write, const IterativeOptions& options) const
{
    iterativeStream(kind, count, width, angles, inOrder(read, write), options);
}

void ParallelReconstructor::iterativeStream(IterativeKind kind, std::uint64_t count, std::uint64_t width,
                                            const std::list<float>& angles, const StreamCalls& calls,
                                            const IterativeOptions& options) const
{
    if (options.warmStart && kind != IterativeKind::Sirt && kind != IterativeKind::Cgls) {
        throw ReconstructionException("a stream has no start for a warm start: reconstruct a stack", __FILE__,
                                      __LINE__);
    }
    vantrics::iterativeStream(kind, *this, count, width, angles, calls, options,
                              state_->projector(options.projector), state_->arena);
}

} // namespace vantrics
