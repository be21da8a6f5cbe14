/*
 * Runs the projections of one slice, and the row work between them, on several threads. forward()
 * and back() hand over to the projector, while forRows() cuts the rows into bands for an arena of
 * the pair's own, made once with the projector's thread count.
 */
#include "parallel/parallelprojectionpair.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>

namespace vantrics {

struct ParallelProjectionPair::Arena {
    explicit Arena(unsigned threads) : threads(threads), arena(static_cast<int>(threads)) {}
    unsigned threads;
    tbb::task_arena arena;
};

ParallelProjectionPair::ParallelProjectionPair(const ParallelProjector& projector)
    : projector_(projector),
      arena_(std::make_unique<Arena>(projector.threads()))
{
}

ParallelProjectionPair::~ParallelProjectionPair() = default;

void ParallelProjectionPair::forward(const vesk::base::TImage<float, 2>& slice, const std::list<float>& angles,
                                     vesk::base::TImage<float, 2>& projection)
{
    projector_.project(slice, angles, projection);
}

void ParallelProjectionPair::back(const vesk::base::TImage<float, 2>& projection, const std::list<float>& angles,
                                  vesk::base::TImage<float, 2>& slice)
{
    projector_.backproject(projection, 1.0f, angles, slice);
}

void ParallelProjectionPair::forRows(std::uint64_t rows, RowTask& task)
{
    const std::uint64_t threads = arena_->threads;
    // Bands of at least 8 rows, four per thread: each row's work does not depend on its band.
    const std::uint64_t bands = std::min<std::uint64_t>(4 * threads, rows / 8);
    // Fewer than 16 rows make fewer than two bands and run whole on the calling thread; with no
    // rows the task is not called.
    if (threads < 2 || bands < 2) {
        if (rows > 0) {
            task.run(0, rows);
        }
        return;
    }
    arena_->arena.execute([&] {
        tbb::parallel_for(
            tbb::blocked_range<std::uint64_t>(0, bands, 1),
            [&](const tbb::blocked_range<std::uint64_t>& range) {
                for (std::uint64_t b = range.begin(); b != range.end(); ++b) {
                    // Bands run at once, so the task must accept concurrent calls on disjoint
                    // rows. 100 rows on 4 threads give min(16, 12) = 12 bands: [0, 8), [8, 16),
                    // [16, 25) and so on to 100.
                    task.run(rows * b / bands, rows * (b + 1) / bands);
                }
            },
            tbb::simple_partitioner());
    });
}

} // namespace vantrics
