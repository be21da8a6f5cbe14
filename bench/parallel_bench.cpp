// Speed-up of the parallel layer on one large slice: a 1024 x 1024 slice at 720 angles,
// forward- and back-projected with 1, 2, 4, 8 and all hardware threads, side by side in one
// run. Wall time is what counts (UseRealTime): the speed-up at N threads is the time at 1
// thread over the time at N. Beside them, on one thread, what the layer's splits of that
// slice cost (forwardBlocks; backBands and backPasses, the bands of rows and columns the layer
// cut a slice into before; backStages, the stages it runs now).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <list>
#include <random>
#include <type_traits>
#include <vector>

#include "base/core/timage.h"
#include "parallel/parallelprojector.h"
#include "projection/linearbackprojector.h"
#include "projection/linearforwardprojector.h"
#include "projection/nnbackprojector.h"
#include "projection/nnforwardprojector.h"
#include "projection/detail/angletable.h"
#include "projection/detail/backpasses.h"

namespace {

using vantrics::ParallelProjector;
using Slice = vesk::base::TImage<float, 2>;

constexpr std::uint64_t kWidth = 1024;
constexpr std::uint64_t kAngles = 720;

Slice makeSlice()
{
    Slice slice({kWidth, kWidth});
    std::mt19937 random(12345);
    std::uniform_real_distribution<float> value(0.0f, 1.0f);
    for (std::uint64_t i = 0; i < slice.elementCount(); ++i) {
        slice.pixels()[i] = value(random);
    }
    return slice;
}

std::list<float> makeAngles()
{
    std::list<float> angles;
    for (std::uint64_t i = 0; i < kAngles; ++i) {
        angles.push_back(static_cast<float>(i) * 180.0f / static_cast<float>(kAngles));
    }
    return angles;
}

void forward(benchmark::State& state, ParallelProjector::Model model)
{
    const ParallelProjector projector(model, static_cast<unsigned>(state.range(0)));
    const Slice slice = makeSlice();
    const std::list<float> angles = makeAngles();
    Slice sinogram;
    for (auto _ : state) {
        projector.project(slice, angles, sinogram);
        benchmark::DoNotOptimize(sinogram.pixels());
    }
    state.counters["threads"] = static_cast<double>(state.range(0));
}

void back(benchmark::State& state, ParallelProjector::Model model)
{
    const ParallelProjector projector(model, static_cast<unsigned>(state.range(0)));
    // A sinogram of the slice, so that the values are those of a real one.
    const std::list<float> angles = makeAngles();
    Slice sinogram;
    projector.project(makeSlice(), angles, sinogram);
    Slice slice;
    for (auto _ : state) {
        projector.backproject(sinogram, 1.0f, angles, slice);
        benchmark::DoNotOptimize(slice.pixels());
    }
    state.counters["threads"] = static_cast<double>(state.range(0));
}

void threadCounts(benchmark::internal::Benchmark* benchmark)
{
    const unsigned all = ParallelProjector::hardwareThreads();
    for (const unsigned threads : {1u, 2u, 4u, 8u}) {
        if (threads < all) {
            benchmark->Arg(threads);
        }
    }
    benchmark->Arg(all);
    benchmark->UseRealTime()->Unit(benchmark::kMillisecond);
}

void forwardLinear(benchmark::State& state)
{
    forward(state, ParallelProjector::Model::Linear);
}
void forwardNearest(benchmark::State& state)
{
    forward(state, ParallelProjector::Model::Nearest);
}

void backLinear(benchmark::State& state)
{
    back(state, ParallelProjector::Model::Linear);
}
void backNearest(benchmark::State& state)
{
    back(state, ParallelProjector::Model::Nearest);
}

// What a split costs on one thread (run them under taskset -c N): the slice's sinogram made
// block by block of `angles` angles (forward), or its back projection band by band of
// `bands` even bands of rows (back). Against the whole call (one block of 720, one band),
// the ratio is the work a split adds before any thread runs.
template <class Projector>
void forwardBlocks(benchmark::State& state)
{
    const auto perBlock = static_cast<std::uint64_t>(state.range(0));
    Slice slice = makeSlice();
    const std::list<float> all = makeAngles();
    std::vector<std::list<float>> blocks;
    for (auto angle = all.begin(); angle != all.end();) {
        blocks.emplace_back();
        for (std::uint64_t i = 0; i < perBlock && angle != all.end(); ++i, ++angle) {
            blocks.back().push_back(*angle);
        }
    }
    Projector projector;
    Slice rows;
    for (auto _ : state) {
        for (std::list<float>& block : blocks) {
            projector.project(slice, block, rows);
            benchmark::DoNotOptimize(rows.pixels());
        }
    }
}

using vantrics::sibling::AngleTable;
using vantrics::sibling::BackPasses;

// Times `walk(passes, sinogram, angles, slice, bands)`: one back projection of the slice's
// sinogram in `bands` bands, on this thread, through the passes the parallel layer runs for
// BackProjector, with the angle table it makes once.
template <class BackProjector, class Walk>
void timeBands(benchmark::State& state, const Walk& walk)
{
    const auto bands = static_cast<std::uint64_t>(state.range(0));
    std::list<float> angles = makeAngles();
    Slice sinogram;
    ParallelProjector(ParallelProjector::Model::Linear, 1).project(makeSlice(), angles, sinogram);
    Slice slice({kWidth, kWidth});
    const BackPasses passes(std::is_same_v<BackProjector, NNBackProjector> ? vantrics::ProjectorModel::Nearest
                                                                           : vantrics::ProjectorModel::Linear);
    const AngleTable table(angles, kWidth);
    for (auto _ : state) {
        walk(passes, sinogram, table, slice, bands);
        benchmark::DoNotOptimize(slice.pixels());
    }
}

template <class BackProjector>
void backBands(benchmark::State& state)
{
    timeBands<BackProjector>(state, [](const BackPasses& passes, const Slice& sinogram, const AngleTable& angles,
                                       Slice& slice, std::uint64_t bands) {
        for (std::uint64_t b = 0; b < bands; ++b) {
            passes.rows(sinogram, 1.0f, angles, slice, kWidth * b / bands, kWidth * (b + 1) / bands);
        }
    });
}

// The two passes the parallel layer runs instead, each band by band: `bands` even bands of rows,
// then as many of columns, their starts rounded down to multiples of 8 as the layer cuts them,
// through one transposed copy as the layer runs them.
template <class BackProjector>
void backPasses(benchmark::State& state)
{
    Slice transposed({kWidth, kWidth});
    timeBands<BackProjector>(state, [&transposed](const BackPasses& passes, const Slice& sinogram,
                                                  const AngleTable& angles, Slice& slice, std::uint64_t bands) {
        const auto columnStart = [&](std::uint64_t b) { return b == bands ? kWidth : kWidth * b / bands / 8 * 8; };
        for (std::uint64_t b = 0; b < bands; ++b) {
            passes.rowPass(sinogram, angles, slice, kWidth * b / bands, kWidth * (b + 1) / bands);
        }
        for (std::uint64_t b = 0; b < bands; ++b) {
            passes.columnPass(sinogram, 1.0f, angles, slice, columnStart(b), columnStart(b + 1), transposed);
        }
    });
}

// The stages the parallel layer runs a slice in, here one after another: `bands` stages of each
// pass, each waiting on the one before as the layer's do (here it has always finished).
template <class BackProjector>
void backStages(benchmark::State& state)
{
    Slice transposed({kWidth, kWidth});
    timeBands<BackProjector>(state, [&transposed](const BackPasses& passes, const Slice& sinogram,
                                                  const AngleTable& angles, Slice& slice, std::uint64_t stages) {
        std::vector<RowProgress> progress(2 * stages);
        for (std::uint64_t s = 0; s < stages; ++s) {
            passes.rowStage(sinogram, angles, s, stages, slice, s == 0 ? nullptr : &progress[s - 1], progress[s]);
        }
        for (std::uint64_t s = 0; s < stages; ++s) {
            passes.columnStage(sinogram, 1.0f, angles, s, stages, slice, transposed,
                               s == 0 ? nullptr : &progress[stages + s - 1], progress[stages + s]);
        }
    });
}

void blockSizes(benchmark::internal::Benchmark* benchmark)
{
    benchmark->ArgNames({"angles"})->Unit(benchmark::kMillisecond);
    for (const int angles : {720, 32, 24, 16, 8, 4, 2}) {
        benchmark->Arg(angles);
    }
}

void bandSplits(benchmark::internal::Benchmark* benchmark)
{
    benchmark->ArgNames({"bands"})->Unit(benchmark::kMillisecond);
    for (const int bands : {1, 4, 8, 15, 30, 60}) {
        benchmark->Arg(bands);
    }
}

BENCHMARK(forwardBlocks<LinearForwardProjector>)->Apply(blockSizes);
BENCHMARK(forwardBlocks<NNForwardProjector>)->Apply(blockSizes);
BENCHMARK(backBands<LinearBackProjector>)->Apply(bandSplits);
BENCHMARK(backBands<NNBackProjector>)->Apply(bandSplits);
BENCHMARK(backPasses<LinearBackProjector>)->Apply(bandSplits);
BENCHMARK(backPasses<NNBackProjector>)->Apply(bandSplits);
BENCHMARK(backStages<LinearBackProjector>)->Apply(bandSplits);
BENCHMARK(backStages<NNBackProjector>)->Apply(bandSplits);

BENCHMARK(forwardLinear)->Apply(threadCounts);
BENCHMARK(forwardNearest)->Apply(threadCounts);
BENCHMARK(backLinear)->Apply(threadCounts);
BENCHMARK(backNearest)->Apply(threadCounts);

} // namespace

BENCHMARK_MAIN();
