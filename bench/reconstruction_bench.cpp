// Speed of the reconstruction layer next to the operators it is built on, one thread:
// filtered back projection (whole, and the pixel-driven back projection on each CPU path)
// against one matched back projection, and one SIRT or CGLS iteration against one forward
// plus one back projection. The counter time_per_pixel_angle is the time of one call (or one
// iteration) divided by W * W * angles. At the end, one 1024 x 720 slice on 1, 2, 4, 8 and all
// hardware threads (parallelFbp, parallelSirtIteration; select them with
// --benchmark_filter=parallel).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <list>
#include <random>
#include <vector>

#include "base/core/timage.h"
#include "parallel/parallelprojector.h"
#include "parallel/parallelreconstructor.h"
#include "projection/linearbackprojector.h"
#include "projection/linearforwardprojector.h"
#include "reconstruction/cgls.h"
#include "reconstruction/detail/finitesinogram.h"
#include "reconstruction/detail/pixelkernels.h"
#include "reconstruction/filteredbackprojection.h"
#include "reconstruction/sirt.h"

namespace {

using vantrics::detail::PixelPath;
using Image = vesk::base::TImage<float, 2>;

struct Problem {
    Image slice;
    Image sinogram;
    std::list<float> angles;
};

Problem makeProblem(std::int64_t width, std::int64_t angleCount)
{
    const auto w = static_cast<std::uint64_t>(width);
    Problem p{Image({w, w}), Image(), {}};
    // A disk of random densities, so the sinogram looks like a scan's.
    std::mt19937 random(12345);
    std::uniform_real_distribution<float> value(0.0f, 1.0f);
    const double r2 = static_cast<double>(width / 2) * static_cast<double>(width / 2) * 0.8;
    for (std::uint64_t r = 0; r < w; ++r) {
        for (std::uint64_t k = 0; k < w; ++k) {
            const double x = static_cast<double>(k) - static_cast<double>(width / 2);
            const double y = static_cast<double>(r) - static_cast<double>(width / 2);
            p.slice.pixels()[r * w + k] = x * x + y * y < r2 ? value(random) : 0.0f;
        }
    }
    for (std::int64_t i = 0; i < angleCount; ++i) {
        p.angles.push_back(static_cast<float>(i) * 180.0f / static_cast<float>(angleCount));
    }
    LinearForwardProjector().project(p.slice, p.angles, p.sinogram);
    return p;
}

void reportPixelAngles(benchmark::State& state)
{
    const double pixelAngles = static_cast<double>(state.range(0)) * static_cast<double>(state.range(0)) *
                               static_cast<double>(state.range(1));
    state.counters["time_per_pixel_angle"] = benchmark::Counter(
        pixelAngles, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The options of an FBP with `filter`: Ram-Lak reads its rows between whole bins, Hann between
// half bins (RowInterpolation::Automatic), on rows twice as long.
vantrics::FbpOptions withFilter(vantrics::FilterKind filter)
{
    vantrics::FbpOptions options;
    options.filter = filter;
    return options;
}

void fbp(benchmark::State& state, vantrics::FilterKind filter)
{
    Problem p = makeProblem(state.range(0), state.range(1));
    vantrics::FilteredBackProjection method(withFilter(filter));
    Image slice;
    for (auto _ : state) {
        method.reconstruct(p.sinogram, p.angles, slice);
        benchmark::DoNotOptimize(slice.pixels());
        benchmark::ClobberMemory();
    }
    reportPixelAngles(state);
}

// The check every reconstruction makes that the sinogram holds no NaN or infinity, which fbp
// above includes: its share of a reconstruction, side by side with it.
void finiteCheck(benchmark::State& state)
{
    Problem p = makeProblem(state.range(0), state.range(1));
    for (auto _ : state) {
        vantrics::detail::requireFiniteRows(p.sinogram.pixels(), p.sinogram.dims()[0], 0, p.sinogram.dims()[1]);
        benchmark::ClobberMemory();
    }
    reportPixelAngles(state);
}

void fbpFilterOnly(benchmark::State& state, vantrics::FilterKind filter)
{
    Problem p = makeProblem(state.range(0), state.range(1));
    vantrics::FilteredBackProjection method(withFilter(filter));
    Image filtered;
    for (auto _ : state) {
        method.filter(p.sinogram, p.angles, filtered);
        benchmark::DoNotOptimize(filtered.pixels());
        benchmark::ClobberMemory();
    }
    reportPixelAngles(state);
}

void pixelBackProjection(benchmark::State& state, PixelPath path)
{
    if (!vantrics::detail::pixelPathAvailable(path)) {
        state.SkipWithError("this processor lacks the path");
        return;
    }
    Problem p = makeProblem(state.range(0), state.range(1));
    const auto width = static_cast<std::int32_t>(state.range(0));
    std::vector<float> cosines;
    std::vector<float> sines;
    for (const float a : p.angles) {
        cosines.push_back(static_cast<float>(std::cos(a * 3.14159265358979323846 / 180.0)));
        sines.push_back(static_cast<float>(std::sin(a * 3.14159265358979323846 / 180.0)));
    }
    std::vector<float> slice(static_cast<std::size_t>(width) * static_cast<std::size_t>(width));
    const vantrics::detail::PixelAngles angles{p.sinogram.pixels(), static_cast<std::size_t>(width),
                                               cosines.data(), sines.data(),
                                               static_cast<std::int32_t>(cosines.size())};
    const vantrics::detail::PixelKernel kernel = vantrics::detail::pixelKernel(path);
    for (auto _ : state) {
        std::fill(slice.begin(), slice.end(), 0.0f);
        kernel(angles, width, slice.data(), 0, width);
        benchmark::DoNotOptimize(slice.data());
        benchmark::ClobberMemory();
    }
    reportPixelAngles(state);
}

void matchedBackProjection(benchmark::State& state)
{
    Problem p = makeProblem(state.range(0), state.range(1));
    LinearBackProjector back;
    Image slice;
    for (auto _ : state) {
        back.backproject(p.sinogram, 1.0f, p.angles, slice);
        benchmark::DoNotOptimize(slice.pixels());
        benchmark::ClobberMemory();
    }
    reportPixelAngles(state);
}

void forwardPlusBack(benchmark::State& state)
{
    Problem p = makeProblem(state.range(0), state.range(1));
    LinearForwardProjector forward;
    LinearBackProjector back;
    Image sinogram;
    Image slice;
    for (auto _ : state) {
        forward.project(p.slice, p.angles, sinogram);
        back.backproject(sinogram, 1.0f, p.angles, slice);
        benchmark::DoNotOptimize(slice.pixels());
        benchmark::ClobberMemory();
    }
    reportPixelAngles(state);
}

// Options of `iterations` iterations whose callback times iterations 2 to the last: set-up
// and the first iteration's buffers are left out. seconds() is the time of one of them.
class TimedIterations {
public:
    explicit TimedIterations(int iterations)
    {
        options.iterations = iterations;
        options.callback = [this, iterations](int iteration, double) {
            if (iteration == 1) {
                begin_ = Clock::now();
            } else if (iteration == iterations) {
                end_ = Clock::now();
            }
            return true;
        };
    }
    TimedIterations(const TimedIterations&) = delete;
    TimedIterations& operator=(const TimedIterations&) = delete;

    double seconds() const
    {
        return std::chrono::duration<double>(end_ - begin_).count() / (options.iterations - 1);
    }

    vantrics::IterativeOptions options;

private:
    using Clock = std::chrono::steady_clock;
    Clock::time_point begin_;
    Clock::time_point end_;
};

// The time of iterations 2 to 9 of one run, taken by the callback: set-up and the first
// iteration's buffers are left out.
template <class Method>
void oneIteration(benchmark::State& state)
{
    Problem p = makeProblem(state.range(0), state.range(1));
    const TimedIterations timed(9);
    Method method(timed.options);
    Image slice;
    for (auto _ : state) {
        method.reconstruct(p.sinogram, p.angles, slice);
        state.SetIterationTime(timed.seconds());
    }
    reportPixelAngles(state);
}

// The machine's speed drifts within minutes, so the ratio the README quotes is taken here in
// one measurement: eight iterations of a run, then eight forward plus back projections of the
// same size, alternately, and the counter iteration_over_forward_back is their quotient.
template <class Method>
void iterationOverForwardBack(benchmark::State& state)
{
    Problem p = makeProblem(state.range(0), state.range(1));
    using Clock = std::chrono::steady_clock;
    const TimedIterations timed(9);
    Method method(timed.options);
    LinearForwardProjector forward;
    LinearBackProjector back;
    Image slice;
    Image sinogram;
    Image image;
    double iterations = 0.0;
    double pairs = 0.0;
    for (auto _ : state) {
        method.reconstruct(p.sinogram, p.angles, slice);
        iterations += 8.0 * timed.seconds();
        const auto start = Clock::now();
        for (int i = 0; i < 8; ++i) {
            forward.project(slice, p.angles, sinogram);
            back.backproject(sinogram, 1.0f, p.angles, image);
        }
        pairs += std::chrono::duration<double>(Clock::now() - start).count();
        benchmark::DoNotOptimize(image.pixels());
    }
    state.counters["iteration_over_forward_back"] = iterations / pairs;
}

// As above: one FBP, then one matched back projection of the same sinogram, alternately.
void fbpOverBackProjection(benchmark::State& state, vantrics::FilterKind filter)
{
    Problem p = makeProblem(state.range(0), state.range(1));
    using Clock = std::chrono::steady_clock;
    vantrics::FilteredBackProjection method(withFilter(filter));
    LinearBackProjector back;
    Image slice;
    Image image;
    double fbpTime = 0.0;
    double backTime = 0.0;
    for (auto _ : state) {
        const auto start = Clock::now();
        method.reconstruct(p.sinogram, p.angles, slice);
        const auto middle = Clock::now();
        back.backproject(p.sinogram, 1.0f, p.angles, image);
        fbpTime += std::chrono::duration<double>(middle - start).count();
        backTime += std::chrono::duration<double>(Clock::now() - middle).count();
        benchmark::DoNotOptimize(image.pixels());
    }
    state.counters["fbp_over_back_projection"] = fbpTime / backTime;
}

// One slice on several threads (ParallelReconstructor), 1024 x 1024 at 720 angles: FBP, and
// one SIRT iteration (iterations 2 and 3 of a run, by the callback). Wall-clock time; the
// speed-up at N threads is the time at 1 thread over the time at N, in the same run.
constexpr std::int64_t kParallelWidth = 1024;
constexpr std::int64_t kParallelAngles = 720;

const Problem& parallelProblem()
{
    static const Problem problem = makeProblem(kParallelWidth, kParallelAngles);
    return problem;
}

void parallelFbp(benchmark::State& state)
{
    const Problem& p = parallelProblem();
    const vantrics::ParallelReconstructor reconstructor(static_cast<unsigned>(state.range(0)));
    Image slice;
    for (auto _ : state) {
        reconstructor.filteredBackProjection(p.sinogram, p.angles, slice);
        benchmark::DoNotOptimize(slice.pixels());
        benchmark::ClobberMemory();
    }
    state.counters["threads"] = static_cast<double>(state.range(0));
}

// One SIRT iteration and, alternately in the same loop, one forward plus back projection on
// the same threads (what the iteration is made of): the counter iteration_over_forward_back
// is their quotient, as for one thread above.
void parallelSirtIteration(benchmark::State& state)
{
    const Problem& p = parallelProblem();
    const auto threads = static_cast<unsigned>(state.range(0));
    const vantrics::ParallelReconstructor reconstructor(threads);
    const vantrics::ParallelProjector projector(vantrics::ParallelProjector::Model::Linear, threads);
    const TimedIterations timed(3);
    Image slice;
    Image sinogram;
    Image image;
    double iterations = 0.0;
    double pairs = 0.0;
    for (auto _ : state) {
        reconstructor.sirt(p.sinogram, p.angles, slice, timed.options);
        state.SetIterationTime(timed.seconds());
        iterations += timed.seconds();
        const auto start = std::chrono::steady_clock::now();
        projector.project(slice, p.angles, sinogram);
        projector.backproject(sinogram, 1.0f, p.angles, image);
        pairs += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        benchmark::DoNotOptimize(image.pixels());
    }
    state.counters["threads"] = static_cast<double>(threads);
    state.counters["iteration_over_forward_back"] = iterations / pairs;
}

void threadCounts(benchmark::internal::Benchmark* b)
{
    const unsigned all = vantrics::ParallelProjector::hardwareThreads();
    for (const unsigned threads : {1u, 2u, 4u, 8u}) {
        if (threads < all) {
            b->Arg(threads);
        }
    }
    b->Arg(all)->Unit(benchmark::kMillisecond);
}

void sizes(benchmark::internal::Benchmark* b)
{
    b->Args({256, 180})->Args({512, 360})->Args({1024, 720})->Unit(benchmark::kMillisecond);
}

BENCHMARK_CAPTURE(fbp, ramlak, vantrics::FilterKind::RamLak)->Apply(sizes);
BENCHMARK_CAPTURE(fbp, hann, vantrics::FilterKind::Hann)->Apply(sizes);
BENCHMARK(finiteCheck)->Apply(sizes);
BENCHMARK_CAPTURE(fbpFilterOnly, ramlak, vantrics::FilterKind::RamLak)->Apply(sizes);
BENCHMARK_CAPTURE(fbpFilterOnly, hann, vantrics::FilterKind::Hann)->Apply(sizes);
BENCHMARK_CAPTURE(pixelBackProjection, reference, PixelPath::reference)->Apply(sizes);
BENCHMARK_CAPTURE(pixelBackProjection, avx2, PixelPath::avx2)->Apply(sizes);
BENCHMARK_CAPTURE(pixelBackProjection, avx512, PixelPath::avx512)->Apply(sizes);
BENCHMARK(matchedBackProjection)->Apply(sizes);
BENCHMARK(forwardPlusBack)->Apply(sizes);
BENCHMARK_TEMPLATE(oneIteration, vantrics::Sirt)->Apply(sizes)->UseManualTime();
BENCHMARK_TEMPLATE(oneIteration, vantrics::Cgls)->Apply(sizes)->UseManualTime();
BENCHMARK_CAPTURE(fbpOverBackProjection, ramlak, vantrics::FilterKind::RamLak)->Apply(sizes);
BENCHMARK_CAPTURE(fbpOverBackProjection, hann, vantrics::FilterKind::Hann)->Apply(sizes);
BENCHMARK_TEMPLATE(iterationOverForwardBack, vantrics::Sirt)->Apply(sizes);
BENCHMARK_TEMPLATE(iterationOverForwardBack, vantrics::Cgls)->Apply(sizes);
BENCHMARK(parallelFbp)->Apply(threadCounts)->UseRealTime();
BENCHMARK(parallelSirtIteration)->Apply(threadCounts)->UseManualTime()->Iterations(2);

} // namespace

BENCHMARK_MAIN();
