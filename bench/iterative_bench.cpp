// Cost of one iteration of each iterative method against one SIRT iteration, measured
// alternately in the same loop so that the machine's drift cancels: the counter over_sirt is
// their quotient (an OS-SART or OS-EM iteration is one pass over all its subsets). One
// iteration is the time of a run of 9 iterations less that of a run of 1, over 8, so the set-up
// of each run is left out. On one core (the library's single-threaded pair) and on every
// hardware thread (the parallel pair); 512 x 512 slices, 60 angles (few views) and 360.
//
//   vantrics_iterative_bench [--benchmark_filter=...] [--benchmark_repetitions=5]

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <random>

#include "base/core/timage.h"
#include "parallel/parallelprojectionpair.h"
#include "parallel/parallelprojector.h"
#include "projection/linearforwardprojector.h"
#include "reconstruction/iterativemethod.h"

namespace {

using vantrics::IterativeKind;
using Image = vesk::base::TImage<float, 2>;

struct Problem {
    Image sinogram;
    std::list<float> angles;
};

Problem makeProblem(std::uint64_t width, std::uint64_t count)
{
    Image slice({width, width});
    std::mt19937 random(12345);
    std::uniform_real_distribution<float> value(0.0f, 1.0f);
    const double r2 = static_cast<double>(width / 2) * static_cast<double>(width / 2) * 0.8;
    for (std::uint64_t r = 0; r < width; ++r) {
        for (std::uint64_t k = 0; k < width; ++k) {
            const double x = static_cast<double>(k) - static_cast<double>(width / 2);
            const double y = static_cast<double>(r) - static_cast<double>(width / 2);
            slice.pixels()[r * width + k] = x * x + y * y < r2 ? value(random) : 0.0f;
        }
    }
    Problem p;
    for (std::uint64_t i = 0; i < count; ++i) {
        p.angles.push_back(static_cast<float>(i) * 180.0f / static_cast<float>(count));
    }
    LinearForwardProjector().project(slice, p.angles, p.sinogram);
    return p;
}

// Seconds of one iteration of `method` (its options say 9 iterations; `one` is the same with 1).
double perIteration(vantrics::IterativeMethod& nine, vantrics::IterativeMethod& one, const Problem& p,
                    Image& slice)
{
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    nine.reconstruct(p.sinogram, p.angles, slice);
    const auto middle = Clock::now();
    one.reconstruct(p.sinogram, p.angles, slice);
    const auto end = Clock::now();
    return (std::chrono::duration<double>(middle - start).count() -
            std::chrono::duration<double>(end - middle).count()) /
           8.0;
}

void iteration(benchmark::State& state, IterativeKind kind, int subsets, bool parallel)
{
    const Problem p =
        makeProblem(static_cast<std::uint64_t>(state.range(0)), static_cast<std::uint64_t>(state.range(1)));
    const vantrics::ParallelProjector projector(vantrics::ParallelProjector::Model::Linear);
    const auto pair = [&]() -> std::shared_ptr<vantrics::ProjectionPair> {
        if (parallel) {
            return std::make_shared<vantrics::ParallelProjectionPair>(projector);
        }
        return vantrics::ProjectionPair::matched(vantrics::ProjectorKind::Linear);
    };
    vantrics::IterativeOptions options;
    options.subsets = subsets;
    options.tvWeight = 1.0f;
    options.nonNegative = true;
    options.sartRelaxation = 0.4f;
    const auto make = [&](IterativeKind k, int iterations) {
        vantrics::IterativeOptions o = options;
        o.iterations = iterations;
        return vantrics::IterativeMethod::create(k, o, pair());
    };
    const auto nine = make(kind, 9);
    const auto one = make(kind, 1);
    const auto sirtNine = make(IterativeKind::Sirt, 9);
    const auto sirtOne = make(IterativeKind::Sirt, 1);
    Image slice;
    double method = 0.0;
    double sirt = 0.0;
    for (auto _ : state) {
        const double t = perIteration(*nine, *one, p, slice);
        state.SetIterationTime(t);
        method += t;
        sirt += perIteration(*sirtNine, *sirtOne, p, slice);
        benchmark::DoNotOptimize(slice.pixels());
    }
    state.counters["over_sirt"] = method / sirt;
    state.counters["threads"] = parallel ? projector.threads() : 1;
}

void sizes(benchmark::internal::Benchmark* b)
{
    b->Args({512, 60})->Args({512, 360})->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
}

} // namespace

BENCHMARK_CAPTURE(iteration, sart_one_core, IterativeKind::Sart, 0, false)->Apply(sizes);
BENCHMARK_CAPTURE(iteration, os_sart_10_one_core, IterativeKind::Sart, 10, false)->Apply(sizes);
BENCHMARK_CAPTURE(iteration, mlem_one_core, IterativeKind::Mlem, 0, false)->Apply(sizes);
BENCHMARK_CAPTURE(iteration, os_em_10_one_core, IterativeKind::Mlem, 10, false)->Apply(sizes);
BENCHMARK_CAPTURE(iteration, fista_tv_one_core, IterativeKind::FistaTv, 0, false)->Apply(sizes);
BENCHMARK_CAPTURE(iteration, pdhg_tv_one_core, IterativeKind::PdhgTv, 0, false)->Apply(sizes);
BENCHMARK_CAPTURE(iteration, os_sart_10_all_cores, IterativeKind::Sart, 10, true)->Apply(sizes);
BENCHMARK_CAPTURE(iteration, os_em_10_all_cores, IterativeKind::Mlem, 10, true)->Apply(sizes);
BENCHMARK_CAPTURE(iteration, fista_tv_all_cores, IterativeKind::FistaTv, 0, true)->Apply(sizes);
BENCHMARK_CAPTURE(iteration, pdhg_tv_all_cores, IterativeKind::PdhgTv, 0, true)->Apply(sizes);

BENCHMARK_MAIN();
