// Forward and back projection speed of both kinds, on the reference walk and on the path the
// processor gets by default. The counter time_per_pixel_angle is the time of one projection
// divided by W * W * angles.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <list>
#include <random>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "base/core/timage.h"
#include "projection/detail/angletable.h"
#include "projection/detail/backpasses.h"
#include "projection/detail/backprojection.h"
#include "projection/detail/projectslice.h"
#include "projection/detail/raywalk.h"
#include "projection/linearbackprojector.h"
#include "projection/linearforwardprojector.h"
#include "projection/nnbackprojector.h"
#include "projection/nnforwardprojector.h"

namespace {

using vantrics::detail::CpuPath;
using Image = vesk::base::TImage<float, 2>;

struct Problem {
    Image slice;
    std::list<float> angles;
};

Problem makeProblem(std::int64_t width, std::int64_t angleCount)
{
    Problem problem{Image({static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(width)}), {}};
    std::mt19937 random(12345);
    std::uniform_real_distribution<float> value(0.0f, 1.0f);
    float* pixels = problem.slice.pixels();
    for (std::int64_t i = 0; i < width * width; ++i) {
        pixels[i] = value(random);
    }
    // Evenly over half a turn, as a parallel-beam scan takes them.
    for (std::int64_t i = 0; i < angleCount; ++i) {
        problem.angles.push_back(static_cast<float>(i) * 180.0f / static_cast<float>(angleCount));
    }
    return problem;
}

void reportPixelAngles(benchmark::State& state, std::int64_t width, std::int64_t angleCount)
{
    const double pixelAngles =
        static_cast<double>(width) * static_cast<double>(width) * static_cast<double>(angleCount);
    // An inverted rate: seconds per pixel-angle, which the console shows as "0.25ns".
    state.counters["time_per_pixel_angle"] = benchmark::Counter(
        pixelAngles, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// One path chosen explicitly, through the walk the projectors share.
template <class Sampler>
void projectOnPath(benchmark::State& state, CpuPath path)
{
    const std::int64_t width = state.range(0);
    const std::int64_t angleCount = state.range(1);
    Problem problem = makeProblem(width, angleCount);
    Image sinogram;
    for (auto _ : state) {
        vantrics::detail::projectSlice<Sampler>(problem.slice, problem.angles, sinogram, path);
        benchmark::DoNotOptimize(sinogram.pixels());
        benchmark::ClobberMemory();
    }
    reportPixelAngles(state, width, angleCount);
}

// What a caller gets: the projector class, which picks the path itself.
template <class Projector>
void projectDispatched(benchmark::State& state)
{
    const std::int64_t width = state.range(0);
    const std::int64_t angleCount = state.range(1);
    Problem problem = makeProblem(width, angleCount);
    Image sinogram;
    Projector projector;
    for (auto _ : state) {
        projector.project(problem.slice, problem.angles, sinogram);
        benchmark::DoNotOptimize(sinogram.pixels());
        benchmark::ClobberMemory();
    }
    reportPixelAngles(state, width, angleCount);
}

// The back projection of a sinogram of the same size, on one path chosen explicitly.
template <class Sampler>
void backprojectOnPath(benchmark::State& state, CpuPath path)
{
    const std::int64_t width = state.range(0);
    const std::int64_t angleCount = state.range(1);
    Problem problem = makeProblem(width, angleCount);
    Image sinogram;
    vantrics::detail::projectSlice<Sampler>(problem.slice, problem.angles, sinogram, CpuPath::reference);
    Image slice;
    for (auto _ : state) {
        vantrics::detail::backprojectSlice<Sampler>(sinogram, 1.0f, problem.angles, slice, path);
        benchmark::DoNotOptimize(slice.pixels());
        benchmark::ClobberMemory();
    }
    reportPixelAngles(state, width, angleCount);
}

// What a caller gets from the back projector class.
template <class Projector, class Sampler>
void backprojectDispatched(benchmark::State& state)
{
    const std::int64_t width = state.range(0);
    const std::int64_t angleCount = state.range(1);
    Problem problem = makeProblem(width, angleCount);
    Image sinogram;
    vantrics::detail::projectSlice<Sampler>(problem.slice, problem.angles, sinogram, CpuPath::reference);
    Image slice;
    Projector projector;
    for (auto _ : state) {
        projector.backproject(sinogram, 1.0f, problem.angles, slice);
        benchmark::DoNotOptimize(slice.pixels());
        benchmark::ClobberMemory();
    }
    reportPixelAngles(state, width, angleCount);
}

// The model of a sampler's back passes.
template <class Sampler>
vantrics::ProjectorModel modelOf()
{
    return std::is_same_v<Sampler, vantrics::detail::NearestSampler> ? vantrics::ProjectorModel::Nearest
                                                                     : vantrics::ProjectorModel::Linear;
}

// The slice written as `bands` bands of rows, one BackPasses::rows call each (the angle table made
// once, as the parallel layer makes it), one after the other:
// what the threads of a parallel layer do between them. Against the dispatched back projection of
// the same size, the ratio is the work that splitting adds.
template <class Projector, class Sampler>
void backprojectBands(benchmark::State& state)
{
    const std::int64_t width = state.range(0);
    const std::int64_t angleCount = state.range(1);
    const std::int64_t bands = state.range(2);
    Problem problem = makeProblem(width, angleCount);
    Image sinogram;
    vantrics::detail::projectSlice<Sampler>(problem.slice, problem.angles, sinogram, CpuPath::reference);
    Image slice({static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(width)});
    const vantrics::sibling::BackPasses passes(modelOf<Sampler>());
    const vantrics::sibling::AngleTable table(problem.angles, static_cast<std::uint64_t>(width));
    for (auto _ : state) {
        for (std::int64_t band = 0; band < bands; ++band) {
            passes.rows(sinogram, 1.0f, table, slice, static_cast<std::uint64_t>(band * width / bands),
                        static_cast<std::uint64_t>((band + 1) * width / bands));
        }
        benchmark::DoNotOptimize(slice.pixels());
        benchmark::ClobberMemory();
    }
    reportPixelAngles(state, width, angleCount);
}

// The same bands written by one thread each, all at once: the speed-up a parallel layer can
// reach over one thread writing the whole slice (compare bands:1 above, in real time).
template <class Projector, class Sampler>
void backprojectBandsInThreads(benchmark::State& state)
{
    const std::int64_t width = state.range(0);
    const std::int64_t angleCount = state.range(1);
    const std::int64_t bands = state.range(2);
    Problem problem = makeProblem(width, angleCount);
    Image sinogram;
    vantrics::detail::projectSlice<Sampler>(problem.slice, problem.angles, sinogram, CpuPath::reference);
    Image slice({static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(width)});
    const vantrics::sibling::BackPasses passes(modelOf<Sampler>());
    const vantrics::sibling::AngleTable table(problem.angles, static_cast<std::uint64_t>(width));
    for (auto _ : state) {
        std::vector<std::thread> threads;
        for (std::int64_t band = 0; band < bands; ++band) {
            threads.emplace_back([&, band] {
                passes.rows(sinogram, 1.0f, table, slice, static_cast<std::uint64_t>(band * width / bands),
                            static_cast<std::uint64_t>((band + 1) * width / bands));
            });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
        benchmark::DoNotOptimize(slice.pixels());
        benchmark::ClobberMemory();
    }
    reportPixelAngles(state, width, angleCount);
}

void applySizes(benchmark::internal::Benchmark* benchmark)
{
    benchmark->ArgNames({"W", "angles"})
        ->Args({256, 180})
        ->Args({512, 360})
        ->Args({1024, 720})
        ->Unit(benchmark::kMillisecond);
}

} // namespace

int main(int argc, char** argv)
{
    using vantrics::detail::LinearSampler;
    using vantrics::detail::NearestSampler;
    const CpuPath best = vantrics::detail::bestCpuPath();
    benchmark::AddCustomContext("cpu_path", vantrics::detail::cpuPathName(best));

    applySizes(
        benchmark::RegisterBenchmark("nearest/reference", projectOnPath<NearestSampler>, CpuPath::reference));
    applySizes(benchmark::RegisterBenchmark("nearest/dispatched", projectDispatched<NNForwardProjector>));
    applySizes(benchmark::RegisterBenchmark("linear/reference", projectOnPath<LinearSampler>, CpuPath::reference));
    applySizes(benchmark::RegisterBenchmark("linear/dispatched", projectDispatched<LinearForwardProjector>));
    applySizes(benchmark::RegisterBenchmark("nearest_back/reference", backprojectOnPath<NearestSampler>,
                                            CpuPath::reference));
    applySizes(benchmark::RegisterBenchmark("nearest_back/dispatched",
                                            backprojectDispatched<NNBackProjector, NearestSampler>));
    applySizes(benchmark::RegisterBenchmark("linear_back/reference", backprojectOnPath<LinearSampler>,
                                            CpuPath::reference));
    applySizes(benchmark::RegisterBenchmark("linear_back/dispatched",
                                            backprojectDispatched<LinearBackProjector, LinearSampler>));
    for (const std::int64_t bands : {1, 15}) {
        benchmark::RegisterBenchmark("nearest_back/bands", backprojectBands<NNBackProjector, NearestSampler>)
            ->ArgNames({"W", "angles", "bands"})
            ->Args({1024, 720, bands})
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("linear_back/bands", backprojectBands<LinearBackProjector, LinearSampler>)
            ->ArgNames({"W", "angles", "bands"})
            ->Args({1024, 720, bands})
            ->Unit(benchmark::kMillisecond);
    }
    for (const std::int64_t threads : {1, 4, 8, 15}) {
        benchmark::RegisterBenchmark("nearest_back/threads",
                                     backprojectBandsInThreads<NNBackProjector, NearestSampler>)
            ->ArgNames({"W", "angles", "threads"})
            ->Args({1024, 720, threads})
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
    }
    // The other vector paths too, so that each can be quoted beside the default.
    for (const CpuPath path : vantrics::detail::kVectorPaths) {
        if (path == best || !vantrics::detail::cpuPathAvailable(path)) {
            continue;
        }
        const std::string name = vantrics::detail::cpuPathName(path);
        applySizes(benchmark::RegisterBenchmark(("nearest/" + name).c_str(), projectOnPath<NearestSampler>, path));
        applySizes(benchmark::RegisterBenchmark(("linear/" + name).c_str(), projectOnPath<LinearSampler>, path));
        applySizes(benchmark::RegisterBenchmark(("nearest_back/" + name).c_str(),
                                                backprojectOnPath<NearestSampler>, path));
        applySizes(
            benchmark::RegisterBenchmark(("linear_back/" + name).c_str(), backprojectOnPath<LinearSampler>, path));
    }

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
