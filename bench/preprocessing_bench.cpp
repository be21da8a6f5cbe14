// The preprocessing chain of a stack against its filtered back projection, side by side in one
// run: 32 detector rows of 512 columns at 360 angles (a block as vantrics-reconstruct streams
// it), counts with flats and darks, on one thread and on all. Wall time counts (UseRealTime).
//
//  - chain: the default chain of Preprocessor::preprocess (normalisation, dead pixels,
//    non-finite values, outliers, -log) on the block in projection order, as read from a file;
//  - fbp: ParallelReconstructor's filtered back projection of the 32 sinograms into 512 x 512
//    slices (ramp filter, pixel-driven back projection: the tool's default);
//  - each optional step on its own: the stripe methods at their defaults (combined at
//    combinedStripeOptions()) and phase
//    retrieval (on the block's 360 projections of 32 x 512).
//
//   build/default/bin/vantrics_preprocessing_bench --benchmark_repetitions=5
//       --benchmark_report_aggregates_only=true   (one line)
//
// The chain costs chain / fbp of the reconstruction, at the same thread count.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <list>
#include <random>
#include <thread>

#include "base/core/timage.h"
#include "parallel/parallelprojector.h"
#include "parallel/parallelreconstructor.h"
#include "preprocessing/flatfield.h"
#include "preprocessing/preprocessor.h"

namespace {

using Stack = vesk::base::TImage<float, 3>;
using vantrics::FlatField;
using vantrics::Preprocessor;
using vantrics::StackAxes;
using vantrics::StackBlock;

constexpr std::uint64_t kColumns = 512;
constexpr std::uint64_t kRows = 32;
constexpr std::uint64_t kAngles = 360;

Stack uniform(std::uint64_t d0, std::uint64_t d1, std::uint64_t d2, float low, float high, unsigned seed)
{
    Stack stack({d0, d1, d2});
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> value(low, high);
    for (std::uint64_t i = 0; i < stack.elementCount(); ++i) {
        stack.pixels()[i] = value(random);
    }
    return stack;
}

const Stack& counts()
{
    static const Stack stack = uniform(kColumns, kRows, kAngles, 2000.0f, 9000.0f, 1); // projections
    return stack;
}

const FlatField& flatField()
{
    static const FlatField field(uniform(kColumns, kRows, 10, 9500.0f, 10500.0f, 2),
                                 uniform(kColumns, kRows, 5, 90.0f, 110.0f, 3));
    return field;
}

void copyInto(Stack& block, const Stack& source)
{
    std::memcpy(block.pixels(), source.pixels(), source.elementCount() * sizeof(float));
}

void chain(benchmark::State& state)
{
    const Preprocessor preprocessor(static_cast<unsigned>(state.range(0)));
    Stack block({kColumns, kRows, kAngles});
    StackBlock where;
    where.axes = StackAxes::Projections;
    for (auto _ : state) {
        state.PauseTiming();
        copyInto(block, counts());
        state.ResumeTiming();
        preprocessor.preprocess(block, where, &flatField());
        benchmark::DoNotOptimize(block.pixels());
    }
    state.counters["threads"] = static_cast<double>(preprocessor.threads());
}

enum class Step { Normalise, DeadPixels, NonFinite, Outliers, MinusLog };

// One step of the chain on its own, on the block as the chain hands it over.
void step(benchmark::State& state, Step which)
{
    const Preprocessor preprocessor(static_cast<unsigned>(state.range(0)));
    StackBlock where;
    where.axes = StackAxes::Projections;
    Stack input({kColumns, kRows, kAngles});
    copyInto(input, counts());
    if (which != Step::Normalise) {
        preprocessor.normalise(input, where, flatField());
    }
    Stack block({kColumns, kRows, kAngles});
    for (auto _ : state) {
        state.PauseTiming();
        copyInto(block, input);
        state.ResumeTiming();
        switch (which) {
        case Step::Normalise:
            preprocessor.normalise(block, where, flatField());
            break;
        case Step::DeadPixels:
            preprocessor.removeDeadPixels(block, where, flatField());
            break;
        case Step::NonFinite:
            preprocessor.removeNonFinite(block);
            break;
        case Step::Outliers:
            preprocessor.removeOutliers(block, StackAxes::Projections);
            break;
        case Step::MinusLog:
            preprocessor.minusLog(block);
            break;
        }
        benchmark::DoNotOptimize(block.pixels());
    }
}

void fbp(benchmark::State& state)
{
    const vantrics::ParallelReconstructor reconstructor(static_cast<unsigned>(state.range(0)));
    const Stack sinograms = uniform(kColumns, kAngles, kRows, 0.0f, 2.0f, 4);
    std::list<float> angles;
    for (std::uint64_t i = 0; i < kAngles; ++i) {
        angles.push_back(static_cast<float>(i) * 180.0f / static_cast<float>(kAngles));
    }
    Stack slices;
    for (auto _ : state) {
        reconstructor.filteredBackProjection(sinograms, angles, slices);
        benchmark::DoNotOptimize(slices.pixels());
    }
    state.counters["threads"] = static_cast<double>(reconstructor.threads());
}

void stripes(benchmark::State& state, vantrics::StripeMethod method)
{
    const Preprocessor preprocessor(static_cast<unsigned>(state.range(0)));
    const Stack lineIntegrals = uniform(kColumns, kAngles, kRows, 0.0f, 2.0f, 5); // sinograms
    Stack block({kColumns, kAngles, kRows});
    vantrics::StripeOptions options =
        method == vantrics::StripeMethod::Combined ? vantrics::combinedStripeOptions() : vantrics::StripeOptions();
    options.method = method;
    for (auto _ : state) {
        state.PauseTiming();
        copyInto(block, lineIntegrals);
        state.ResumeTiming();
        preprocessor.removeStripes(block, StackAxes::Sinograms, options);
        benchmark::DoNotOptimize(block.pixels());
    }
}

void phase(benchmark::State& state)
{
    const Preprocessor preprocessor(static_cast<unsigned>(state.range(0)));
    const Stack transmission = uniform(kColumns, kRows, kAngles, 0.2f, 0.9f, 6); // projections
    Stack block({kColumns, kRows, kAngles});
    vantrics::PhaseOptions options;
    options.energyKeV = 25.0f;
    options.distance = 0.2f;
    options.pixelSize = 1e-6f;
    options.deltaOverBeta = 300.0f;
    for (auto _ : state) {
        state.PauseTiming();
        copyInto(block, transmission);
        state.ResumeTiming();
        preprocessor.retrievePhase(block, StackAxes::Projections, options);
        benchmark::DoNotOptimize(block.pixels());
    }
}

void threadCounts(benchmark::internal::Benchmark* b)
{
    b->Arg(1)->Arg(static_cast<int>(vantrics::ParallelProjector::hardwareThreads()));
    b->UseRealTime()->Unit(benchmark::kMillisecond);
}

BENCHMARK(chain)->Apply(threadCounts);
BENCHMARK(fbp)->Apply(threadCounts);
BENCHMARK_CAPTURE(step, normalise, Step::Normalise)->Apply(threadCounts);
BENCHMARK_CAPTURE(step, deadPixels, Step::DeadPixels)->Apply(threadCounts);
BENCHMARK_CAPTURE(step, nonFinite, Step::NonFinite)->Apply(threadCounts);
BENCHMARK_CAPTURE(step, outliers, Step::Outliers)->Apply(threadCounts);
BENCHMARK_CAPTURE(step, minusLog, Step::MinusLog)->Apply(threadCounts);
BENCHMARK_CAPTURE(stripes, sorting, vantrics::StripeMethod::Sorting)->Apply(threadCounts);
BENCHMARK_CAPTURE(stripes, large, vantrics::StripeMethod::LargeStripes)->Apply(threadCounts);
BENCHMARK_CAPTURE(stripes, waveletFourier, vantrics::StripeMethod::WaveletFourier)->Apply(threadCounts);
BENCHMARK_CAPTURE(stripes, combined, vantrics::StripeMethod::Combined)->Apply(threadCounts);
BENCHMARK(phase)->Apply(threadCounts);

} // namespace

BENCHMARK_MAIN();
