// Speed-up of the parallel layer on one large slice: a 1024 x 1024 slice at 720 angles,
// forward- and back-projected with 1, 2, 4, 8 and all hardware threads, side by side in one
// run. Wall
// time is what counts (UseRealTime): the speed-up at N threads is the time at 1 thread over
// the time at N.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <list>
#include <random>

#include "base/core/timage.h"
#include "parallel/parallelprojector.h"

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

BENCHMARK(forwardLinear)->Apply(threadCounts);
BENCHMARK(forwardNearest)->Apply(threadCounts);
BENCHMARK(backLinear)->Apply(threadCounts);
BENCHMARK(backNearest)->Apply(threadCounts);

} // namespace

BENCHMARK_MAIN();
