#include "parallel/parallelprojector.h"

#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "parallel/detail/bands.h"
#include "parallel/detail/slicepool.h"
#include "parallel/detail/slicestream.h"
#include "parallel/detail/usableprocessors.h"
#include "projection/detail/angletable.h"
#include "projection/detail/backpasses.h"
#include "projection/detail/forwardpasses.h"

namespace vantrics {

namespace {

using Slice = vesk::base::TImage<float, 2>;
using Stack = vesk::base::TImage<float, 3>;

// How the work of a slice is cut, and how the pieces go to the threads.
//
// The threads are not equally fast: the cores of a shared machine differ, and other
// processes take turns on them. A split into exactly one piece per thread therefore ends
// with the slowest one; pieces are cut finer than that and handed out in order, each to the
// next thread that is free, so that fast threads take over what slow ones have not started
// (runInOrder).
//
// Forward projection cuts the angles into blocks, disjoint rows of the sinogram. A block
// costs its share of the slice and hardly more (blocks of 8 to 720 angles of a 1024 x 1024
// slice take the same time on one core: vantrics_parallel_bench, forwardBlocks; blocks of 4
// took 6 % more processor time, of 2 23 % more), so one slice alone is cut into about
// kBlocksPerThread blocks per thread of at least kMinAnglesPerBlock angles: the few angles of
// a subset (36 of a 360-angle scan in ten) still reach 9 threads. Slices worked on together
// (stacks and streams) are cut too, into blocks of kAnglesPerWalk angles, the most that the
// walk shares one reading of the slice among: the last slices of a stack then spread over the
// threads that are idle.
constexpr std::uint64_t kBlocksPerThread = 8;
constexpr std::uint64_t kMinAnglesPerBlock = 4;
// The walk's own batch (projection/detail/raywalk.h).
constexpr auto kAnglesPerWalk = static_cast<std::uint64_t>(detail::kAnglesPerWalk);

// Runs work(piece) for every piece of [0, count), handed out in increasing order: up to
// `threads` tasks of the arena each take the next piece not yet taken until none is left.
// The pieces of one call may run on any threads, one piece on one thread.
template <class Work>
void runInOrder(std::size_t count, unsigned threads, const Work& work)
{
    if (count == 1) {
        work(0);
        return;
    }
    std::atomic<std::size_t> next{0};
    const std::size_t tasks = std::min<std::size_t>(count, threads);
    tbb::parallel_for(
        tbb::blocked_range<std::size_t>(0, tasks, 1),
        [&](const tbb::blocked_range<std::size_t>&) {
            for (std::size_t piece = next++; piece < count; piece = next++) {
                work(piece);
            }
        },
        tbb::simple_partitioner());
}

// How the angles of one slice are split into consecutive blocks.
struct AngleBlocks {
    std::vector<std::uint64_t> firstRow; // of each block in the sinogram, and its first angle
    std::vector<std::uint64_t> rows;     // of each block
};

// Blocks for `itemsAtOnce` slices worked on together by `threads` threads (see above).
AngleBlocks splitAngles(std::uint64_t count, std::uint64_t itemsAtOnce, unsigned threads)
{
    std::vector<std::uint64_t> sizes;
    if (threads > 1 && itemsAtOnce < 2 * std::uint64_t{threads}) {
        const std::uint64_t wanted =
            (kBlocksPerThread * threads + itemsAtOnce - 1) / std::max<std::uint64_t>(itemsAtOnce, 1);
        const std::uint64_t blocks = std::max<std::uint64_t>(std::min(wanted, count / kMinAnglesPerBlock), 1);
        for (std::uint64_t b = 0; b < blocks; ++b) {
            sizes.push_back(count * (b + 1) / blocks - count * b / blocks);
        }
    } else if (threads > 1) {
        for (std::uint64_t first = 0; first < count; first += kAnglesPerWalk) {
            sizes.push_back(std::min(kAnglesPerWalk, count - first));
        }
    }
    if (sizes.empty()) {
        sizes.push_back(count);
    }
    AngleBlocks split;
    std::uint64_t row = 0;
    for (const std::uint64_t size : sizes) {
        split.firstRow.push_back(row);
        split.rows.push_back(size);
        row += size;
    }
    return split;
}

// Forward projection of whole slices into rows of sinograms, block by block, the angles'
// geometries computed once for the run.
class ForwardRun {
public:
    ForwardRun(ProjectorModel model, const std::list<float>& angles, std::uint64_t width,
               std::uint64_t itemsAtOnce, unsigned threads)
        : projector_(model),
          angles_(angles, width),
          blocks_(splitAngles(angles.size(), itemsAtOnce, threads)),
          rowCount_(angles.size()),
          threads_(threads)
    {
    }

    // Writes the W x angles sinogram of `slice` into `sinogram`. The operator only reads the
    // slice, so blocks of one slice share it.
    void project(const Slice& slice, float* sinogram)
    {
        runInOrder(blocks_.rows.size(), threads_, [&](std::size_t b) { projectBlock(slice, b, sinogram); });
    }

    std::uint64_t rows() const noexcept { return rowCount_; }

private:
    // The rows of one block, which each thread keeps from block to block. They are used only
    // inside projectBlock, which waits for no other task, so no two tasks on one thread share
    // them at the same time.
    void projectBlock(const Slice& slice, std::size_t block, float* sinogram)
    {
        Slice& rows = rowsOfThreads_.local();
        projector_.projectRows(slice, angles_, blocks_.firstRow[block], blocks_.rows[block], rows);
        const std::size_t width = slice.dims()[0];
        std::memcpy(sinogram + blocks_.firstRow[block] * width, rows.pixels(),
                    rows.elementCount() * sizeof(float));
    }

    sibling::ForwardPasses projector_;
    sibling::AngleTable angles_;
    AngleBlocks blocks_;
    std::uint64_t rowCount_;
    unsigned threads_;
    tbb::enumerable_thread_specific<Slice> rowsOfThreads_;
};

// Back projection runs in two passes (sibling::BackPasses::rowPass and columnPass): the angles that step along rows, then those that step along columns,
// the second through a transposed copy of the slice. Slices enough for every thread go one to a
// thread, each in the two passes over the whole slice. A slice shared by several threads is cut
// one of two ways:
//  - in stages over its angles (BackPasses::rowStage and columnStage), three per thread
//    and pass, that run at once as a pipeline down the rows: each stage sets up its own angles once
//    and follows the stage before it from chunk to chunk of rows;
//  - in bands of rows, then of columns (starting on multiples of kBandColumnAlign,
//    detail/bands.h), one per thread: each band walks only its own steps, but sets up every
//    group of every angle and carries it to the band's first step, so that 15 bands of a
//    1024 x 1024 slice at 720 angles cost 1.4 times the whole slice on one core where 15 stages
//    cost no more than one (vantrics_parallel_bench, backPasses and backStages).
// The nearest back projection runs in stages. The linear one runs in stages on 8 threads or more
// a slice, and in bands on fewer. At 1024 x 720, in two rounds of each in turn (vantrics_parallel_bench, "Parallel
// layer"), nearest took 18.8 and 18.9 ms at 15 threads in stages against 23.6 and 24.8 ms in
// bands, 26.6 and 27.7 ms against 34.1 and 33.6 ms at 8. Linear, with the column pass's copies
// weighed in (stageBound) and three stages per thread, took 22.4 and 22.8 ms at 15 threads
// against 25.8 and 26.0 ms in bands, 34.9 and 35.3 ms at 8 against 36.2 and 35.3 ms, but 62.6 and
// 63.9 ms at 4 against 61.2 and 60.9 ms, 110 and 117 ms at 2 against 108 and 107 ms. Where
// another process kept one core busy, linear took 34.8 ms in stages at 15 threads against 32.5
// and 32.7 ms in bands, and 35.0 ms against 36.0 and 37.0 ms at 8: a stage whose thread gets less
// of its core holds up every stage behind it, where a slow band holds up only itself.
constexpr std::uint64_t kStagesPerThread = 3; // see kStageAngleColumns
constexpr std::uint64_t kMinStageAngles = 4;

bool inStages(ProjectorModel model, unsigned threadsPerSlice, std::uint64_t angles)
{
    constexpr unsigned kLinearStageThreads = 8;
    // A pipeline of stages with a few angles each, or none (a subset of an ordered-subsets
    // method), spends its time waiting on the stage before: 36 angles of a 512 x 512 slice on 15
    // threads took 30.5 ms in 45 stages a pass against 2.9 ms on one thread and 1.1 ms in bands
    // (load 7-12 on 15 cores). Stages need kMinStageAngles angles each, at kStagesPerThread per
    // thread.
    if (angles < kMinStageAngles * kStagesPerThread * threadsPerSlice) {
        return false;
    }
    return model == ProjectorModel::Nearest || threadsPerSlice >= kLinearStageThreads;
}

// A stage keeps its angles' groups from chunk to chunk, about 380 bytes for every 16 bins of each
// angle on the AVX-512 path, so it takes at most about kStageAngleColumns / W of the slice's
// angles (a few MiB of groups), whatever the thread count. With several stages per thread and
// pass, a thread that finishes its stage early takes the next one rather than waiting for the
// others (at 1024 x 720, 15 threads took 18.5 ms nearest with two, against 20.6 ms with one
// stage per thread). Three did better than two once the column pass's first and last stages
// took fewer angles (stageBound): 25.0 and 25.3 ms at 8 threads against 25.2 and 25.7 ms, 16.5
// and 16.8 ms at 15 against 16.9 and 17.3 ms, two rounds in turn; four and six per thread were
// no faster than two before that change.
constexpr std::uint64_t kStageAngleColumns = 131072;
constexpr std::uint64_t kBandsPerThread = 1;

// The threads that share one of `itemsAtOnce` slices worked on together.
std::uint64_t threadsPerItem(std::uint64_t itemsAtOnce, unsigned threads)
{
    const std::uint64_t items = std::max<std::uint64_t>(itemsAtOnce, 1);
    return (std::uint64_t{threads} + items - 1) / items;
}

// The pieces of each pass (stages or bands) for `itemsAtOnce` slices of W x W at `angles`
// angles worked on together: one (the whole pass) when there are slices enough for every thread.
std::uint64_t splitPieces(bool inStages, std::uint64_t width, std::uint64_t angles, std::uint64_t itemsAtOnce,
                          unsigned threads)
{
    if (itemsAtOnce >= std::uint64_t{threads}) {
        return 1;
    }
    const std::uint64_t perItem = threadsPerItem(itemsAtOnce, threads);
    if (!inStages) {
        return std::max<std::uint64_t>(std::min(kBandsPerThread * perItem, width / detail::kBandColumnAlign), 1);
    }
    // ceil(angles * width / kStageAngleColumns) without overflow
    const std::uint64_t bySize =
        angles / kStageAngleColumns * width +
        (angles % kStageAngleColumns * width + kStageAngleColumns - 1) / kStageAngleColumns;
    return std::max<std::uint64_t>({kStagesPerThread * perItem, std::min<std::uint64_t>(bySize, angles), 1});
}

// Back projection of whole sinograms into slices, the angles' geometries computed once for the
// run.
class BackRun {
public:
    BackRun(ProjectorModel model, const std::list<float>& angles, float scale, std::uint64_t width,
            std::uint64_t itemsAtOnce, unsigned threads)
        : passes_(model),
          angles_(angles, width),
          scale_(scale),
          inStages_(inStages(model, static_cast<unsigned>(threadsPerItem(itemsAtOnce, threads)), angles.size())),
          pieces_(splitPieces(inStages_, width, angles.size(), itemsAtOnce, threads)),
          threads_(threads)
    {
    }

    // Writes scale * A^T * sinogram into `slice`, which is already W x W. The operator only
    // reads the sinogram. The column pass goes through a transposed copy of the slice, one per
    // slice worked on at once, kept for the next slice.
    void backproject(const Slice& sinogram, Slice& slice)
    {
        const std::uint64_t width = slice.dims()[1];
        std::unique_ptr<Slice> transposed = transposed_.take(width);
        if (pieces_ == 1) {
            passes_.rowPass(sinogram, angles_, slice, 0, width);
            passes_.columnPass(sinogram, scale_, angles_, slice, 0, width, *transposed);
        } else if (inStages_) {
            backprojectInStages(sinogram, slice, *transposed);
        } else {
            backprojectInBands(sinogram, slice, *transposed);
        }
        transposed_.give(std::move(transposed));
    }

private:
    // Every row band has finished before the first column band starts; the column bands share
    // the transposed copy.
    void backprojectInBands(const Slice& sinogram, Slice& slice, Slice& transposed)
    {
        const std::uint64_t width = slice.dims()[1];
        for (const bool columns : {false, true}) {
            runInOrder(pieces_, threads_, [&](std::size_t b) {
                const std::uint64_t begin = detail::bandStart(width, pieces_, b, columns);
                const std::uint64_t end = detail::bandStart(width, pieces_, b + 1, columns);
                if (columns) {
                    passes_.columnPass(sinogram, scale_, angles_, slice, begin, end, transposed);
                } else {
                    passes_.rowPass(sinogram, angles_, slice, begin, end);
                }
            });
        }
    }

    // The stages of both passes in one run, row pass first: stage i of the column pass waits for
    // the whole row pass only if it is the first. Pieces go out in order, so a stage waits only
    // for stages that running threads have already taken; a stage that fails passes its rows on
    // all the same, so that none waits for it for ever, and the failure reaches the caller.
    void backprojectInStages(const Slice& sinogram, Slice& slice, Slice& transposed)
    {
        const std::uint64_t width = slice.dims()[1];
        const std::uint64_t stages = pieces_;
        std::vector<RowProgress> progress(2 * stages);
        runInOrder(2 * stages, threads_, [&](std::size_t piece) {
            RowProgress& own = progress[piece];
            const RowProgress* previous = piece == 0 || piece == stages ? nullptr : &progress[piece - 1];
            try {
                if (piece < stages) {
                    passes_.rowStage(sinogram, angles_, piece, stages, slice, previous, own);
                } else {
                    if (piece == stages) {
                        progress[stages - 1].waitFor(width);
                    }
                    passes_.columnStage(sinogram, scale_, angles_, piece - stages, stages, slice, transposed,
                                        previous, own);
                }
            } catch (...) {
                own.advance(width);
                throw;
            }
        });
    }

    sibling::BackPasses passes_;
    sibling::AngleTable angles_;
    float scale_;
    bool inStages_;
    std::uint64_t pieces_; // of each pass
    unsigned threads_;
    detail::SlicePool transposed_;
};

void projectOne(ProjectorModel model, const Slice& slice, const std::list<float>& angles, Slice& sinogram,
                unsigned threads)
{
    // The first block checks the slice as the operator does; the result goes to a new image
    // so that a failure leaves `sinogram` as it was.
    Slice result({slice.dims()[0], angles.size()});
    ForwardRun(model, angles, slice.dims()[0], 1, threads).project(slice, result.pixels());
    sinogram = std::move(result);
}

void projectStack(ProjectorModel model, const Stack& slices, const std::list<float>& angles, Stack& sinograms,
                  unsigned threads)
{
    const std::uint64_t width = slices.dims()[0];
    const std::uint64_t count = slices.dims()[2];
    Stack result({width, angles.size(), count});
    ForwardRun run(model, angles, width, count, threads);
    const std::size_t sinogramPixels = width * angles.size();
    detail::forEachPlane(slices, [&](const Slice& slice, std::uint64_t s) {
        run.project(slice, result.pixels() + s * sinogramPixels);
    });
    sinograms = std::move(result);
}

void projectStreamWith(ProjectorModel model, std::uint64_t count, std::uint64_t width,
                       const std::list<float>& angles, const StreamCalls& calls, unsigned threads,
                       unsigned inFlight)
{
    ForwardRun run(model, angles, width, std::min<std::uint64_t>(count, inFlight), threads);
    detail::runStream(count, inFlight, {width, width}, {width, angles.size()}, calls,
                      [&run](detail::StreamItem& item) { run.project(item.input, item.output.pixels()); });
}

void backprojectOne(ProjectorModel model, const Slice& sinogram, float scale, const std::list<float>& angles,
                    Slice& slice, unsigned threads)
{
    const std::uint64_t width = sinogram.dims()[0];
    Slice result({width, width});
    BackRun(model, angles, scale, width, 1, threads).backproject(sinogram, result);
    slice = std::move(result);
}

void backprojectStack(ProjectorModel model, const Stack& sinograms, float scale, const std::list<float>& angles,
                      Stack& slices, unsigned threads)
{
    const std::uint64_t width = sinograms.dims()[0];
    const std::uint64_t count = sinograms.dims()[2];
    Stack result({width, width, count});
    BackRun run(model, angles, scale, width, count, threads);
    const std::size_t slicePixels = width * width;
    detail::forEachPlane(sinograms, [&](const Slice& sinogram, std::uint64_t s) {
        Slice slice({width, width});
        run.backproject(sinogram, slice);
        std::memcpy(result.pixels() + s * slicePixels, slice.pixels(), slicePixels * sizeof(float));
    });
    slices = std::move(result);
}

void backprojectStreamWith(ProjectorModel model, std::uint64_t count, std::uint64_t width, float scale,
                           const std::list<float>& angles, const StreamCalls& calls, unsigned threads,
                           unsigned inFlight)
{
    BackRun run(model, angles, scale, width, std::min<std::uint64_t>(count, inFlight), threads);
    detail::runStream(count, inFlight, {width, angles.size()}, {width, width}, calls,
                      [&run](detail::StreamItem& item) { run.backproject(item.input, item.output); });
}

} // namespace

struct ParallelProjector::State {
    State(Model model, unsigned threads, unsigned inFlight)
        : model(model),
          threads(threads),
          inFlight(inFlight),
          arena(static_cast<int>(std::min(threads, detail::usableProcessors())))
    {
    }

    Model model;
    unsigned threads;
    unsigned inFlight;
    // Executing work in an arena is safe from several threads at once. The work is cut for
    // `threads`, of which the arena runs no more at once than the process may use.
    mutable tbb::task_arena arena;
};

ParallelProjector::ParallelProjector(Model model, unsigned threads, unsigned itemsInFlight)
{
    const unsigned count = threads == 0 ? hardwareThreads() : threads;
    const unsigned inFlight = itemsInFlight == 0 ? 3 * count : itemsInFlight;
    state_ = std::make_unique<State>(model, count, inFlight);
}

ParallelProjector::~ParallelProjector() = default;

ParallelProjector::Model ParallelProjector::model() const noexcept
{
    return state_->model;
}

unsigned ParallelProjector::threads() const noexcept
{
    return state_->threads;
}

unsigned ParallelProjector::itemsInFlight() const noexcept
{
    return state_->inFlight;
}

unsigned ParallelProjector::hardwareThreads() noexcept
{
    return detail::usableProcessors();
}

void ParallelProjector::project(const Slice& slice, const std::list<float>& angles, Slice& sinogram) const
{
    const State& s = *state_;
    s.arena.execute([&] { projectOne(s.model, slice, angles, sinogram, s.threads); });
}

void ParallelProjector::project(const Stack& slices, const std::list<float>& angles, Stack& sinograms) const
{
    const State& s = *state_;
    s.arena.execute([&] { projectStack(s.model, slices, angles, sinograms, s.threads); });
}

void ParallelProjector::projectStream(std::uint64_t count, std::uint64_t width, const std::list<float>& angles,
                                      const Reader& read, const Writer& write) const
{
    StreamCalls calls;
    calls.read = read;
    calls.write = write;
    projectStream(count, width, angles, calls);
}

void ParallelProjector::projectStream(std::uint64_t count, std::uint64_t width, const std::list<float>& angles,
                                      const StreamCalls& calls) const
{
    const State& s = *state_;
    s.arena.execute([&] { projectStreamWith(s.model, count, width, angles, calls, s.threads, s.inFlight); });
}

void ParallelProjector::backproject(const Slice& sinogram, float scale, const std::list<float>& angles,
                                    Slice& slice) const
{
    const State& s = *state_;
    s.arena.execute([&] { backprojectOne(s.model, sinogram, scale, angles, slice, s.threads); });
}

void ParallelProjector::backproject(const Stack& sinograms, float scale, const std::list<float>& angles,
                                    Stack& slices) const
{
    const State& s = *state_;
    s.arena.execute([&] { backprojectStack(s.model, sinograms, scale, angles, slices, s.threads); });
}

void ParallelProjector::backprojectStream(std::uint64_t count, std::uint64_t width, float scale,
                                          const std::list<float>& angles, const Reader& read,
                                          const Writer& write) const
{
    StreamCalls calls;
    calls.read = read;
    calls.write = write;
    backprojectStream(count, width, scale, angles, calls);
}

void ParallelProjector::backprojectStream(std::uint64_t count, std::uint64_t width, float scale,
                                          const std::list<float>& angles, const StreamCalls& calls) const
{
    const State& s = *state_;
    s.arena.execute(
        [&] { backprojectStreamWith(s.model, count, width, scale, angles, calls, s.threads, s.inFlight); });
}

} // namespace vantrics
