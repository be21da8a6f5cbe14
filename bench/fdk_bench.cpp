// Speed of the cone-beam voxel-driven back projection and of the filtered reconstruction
// (Fdk). The counter ns_per_voxel_projection is the time of one call divided by voxels times
// projections; ns_per_voxel_projection_core multiplies it by the threads used.
//
//   voxelBackProjection/<path>/<threads>: 64 rows (y) of a 512^3 volume from 360
//       projections of 512 x 512 (magnification 2, cone angle +-7 degrees), each CPU path on
//       one thread and on all usable ones (0 stands for all).
//   fdk/<threads>: the whole reconstruction of 512^3 from 360 projections of 512 x 512, read
//       from memory through the streaming reader, filtered and back-projected in batches.
//
//   large: 1024^3 from 360 projections of 1024 x 1024 made on the fly, for the resident size
//       (/usr/bin/time -v ... --benchmark_filter=large).
//
//   build/default/bin/vantrics_fdk_bench --benchmark_filter='voxel|fdk' --benchmark_repetitions=3

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include <tbb/info.h>
#include <tbb/task_arena.h>

#include "base/core/timage.h"
#include "cone/detail/voxelkernels.h"
#include "cone/detail/voxelmaps.h"
#include "cone/fdk.h"

namespace {

using vantrics::detail::VoxelPath;
using Volume = vesk::base::TImage<float, 3>;

constexpr std::uint64_t kSide = 512;
constexpr std::uint64_t kAngles = 360;

vantrics::ConeGeometry scan(std::uint64_t rows)
{
    std::vector<float> angles;
    for (std::uint64_t i = 0; i < kAngles; ++i) {
        angles.push_back(static_cast<float>(i) * 360.0f / static_cast<float>(kAngles));
    }
    // Unit voxels; detector pixels of 2 at magnification 2; the volume's corners stay inside
    // the fan (R = 2000: half fan 7.3 degrees).
    return vantrics::ConeGeometry::circular({kSide, rows, kSide, 1.0, 0, 0, 0}, {kSide, kSide, 2.0, 2.0, 0, 0},
                                            angles, 2000.0, 2000.0);
}

// Smooth values, like filtered projections, rather than one constant.
std::vector<float> projectionPixels(std::uint64_t count)
{
    std::vector<float> pixels(count * kSide * kSide);
    for (std::uint64_t i = 0; i < count; ++i) {
        for (std::uint64_t r = 0; r < kSide; ++r) {
            for (std::uint64_t c = 0; c < kSide; ++c) {
                pixels[(i * kSide + r) * kSide + c] = static_cast<float>(
                    std::sin(0.01 * static_cast<double>(c + i)) * std::cos(0.02 * static_cast<double>(r)));
            }
        }
    }
    return pixels;
}

int threadsOf(std::int64_t argument)
{
    return argument == 0 ? tbb::info::default_concurrency() : static_cast<int>(argument);
}

void voxelBackProjection(benchmark::State& state)
{
    using namespace vantrics::detail;
    const auto path = static_cast<VoxelPath>(state.range(0));
    if (!voxelPathAvailable(path)) {
        state.SkipWithError("the processor lacks this path");
        return;
    }
    const int threads = threadsOf(state.range(1));
    constexpr std::uint64_t rows = 64;
    const vantrics::ConeGeometry geometry = scan(rows);
    const std::vector<VoxelMap> maps = circularVoxelMaps(geometry);
    const std::vector<float> pixels = projectionPixels(kAngles);
    std::vector<float> framed;
    frameProjections(pixels.data(), kSide, kSide, kAngles, framed);
    const VoxelProjections batch{framed.data(),
                                 voxelProjectionSize(kSide, kSide),
                                 static_cast<std::int32_t>(kSide),
                                 static_cast<std::int32_t>(kSide),
                                 maps.data(),
                                 static_cast<std::int32_t>(kAngles),
                                 true};
    std::vector<float> volume(kSide * rows * kSide, 0.0f);
    tbb::task_arena arena(threads);
    for (auto _ : state) {
        arena.execute([&] { backprojectBoxes(batch, volume.data(), kSide, rows, kSide, voxelKernel(path)); });
        benchmark::DoNotOptimize(volume.data());
    }
    const double work = static_cast<double>(kSide * rows * kSide * kAngles);
    state.SetLabel(voxelPathName(path));
    state.counters["threads"] = threads;
    state.counters["ns_per_voxel_projection"] = benchmark::Counter(
        work * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["ns_per_voxel_projection_core"] = benchmark::Counter(
        work * 1e-9 / threads, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void fdk(benchmark::State& state)
{
    const int threads = threadsOf(state.range(0));
    const vantrics::ConeGeometry geometry = scan(kSide);
    const std::vector<float> pixels = projectionPixels(kAngles);
    vantrics::FdkOptions options;
    options.threads = static_cast<unsigned>(threads);
    vantrics::Fdk reconstruction(geometry, options);
    const vantrics::Fdk::Reader read = [&](std::uint64_t first, std::uint64_t count, float* out) {
        std::copy(pixels.begin() + static_cast<std::ptrdiff_t>(first * kSide * kSide),
                  pixels.begin() + static_cast<std::ptrdiff_t>((first + count) * kSide * kSide), out);
    };
    Volume volume;
    for (auto _ : state) {
        reconstruction.reconstruct(read, volume);
        benchmark::DoNotOptimize(volume.pixels());
    }
    const double work = static_cast<double>(kSide * kSide * kSide * kAngles);
    state.counters["threads"] = threads;
    state.counters["batch"] = static_cast<double>(reconstruction.batchSize());
    state.counters["ns_per_voxel_projection"] = benchmark::Counter(
        work * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["ns_per_voxel_projection_core"] = benchmark::Counter(
        work * 1e-9 / threads, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// 1024^3 from 360 projections of 1024 x 1024, each made by the reader when asked for, so that
// the process holds the volume and the reconstruction's batches only: run it under
// /usr/bin/time -v (--benchmark_filter=large) for the resident size.
void large(benchmark::State& state)
{
    constexpr std::uint64_t side = 1024;
    std::vector<float> angles;
    for (std::uint64_t i = 0; i < kAngles; ++i) {
        angles.push_back(static_cast<float>(i) * 360.0f / static_cast<float>(kAngles));
    }
    const vantrics::ConeGeometry geometry = vantrics::ConeGeometry::circular(
        {side, side, side, 1.0, 0, 0, 0}, {side, side, 2.0, 2.0, 0, 0}, angles, 4000.0, 4000.0);
    vantrics::Fdk reconstruction(geometry);
    const vantrics::Fdk::Reader read = [&](std::uint64_t first, std::uint64_t count, float* out) {
        for (std::uint64_t i = 0; i < count; ++i) {
            for (std::uint64_t r = 0; r < side; ++r) {
                for (std::uint64_t c = 0; c < side; ++c) {
                    *out++ = static_cast<float>(std::sin(0.01 * static_cast<double>(c + first + i)) *
                                                std::cos(0.02 * static_cast<double>(r)));
                }
            }
        }
    };
    Volume volume;
    for (auto _ : state) {
        reconstruction.reconstruct(read, volume);
        benchmark::DoNotOptimize(volume.pixels());
    }
    const double work = static_cast<double>(side * side * side * kAngles);
    state.counters["threads"] = reconstruction.threads();
    state.counters["batch"] = static_cast<double>(reconstruction.batchSize());
    state.counters["ns_per_voxel_projection"] = benchmark::Counter(
        work * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["ns_per_voxel_projection_core"] =
        benchmark::Counter(work * 1e-9 / reconstruction.threads(),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

} // namespace

BENCHMARK(voxelBackProjection)
    ->ArgNames({"path", "threads"})
    ->ArgsProduct({{static_cast<std::int64_t>(VoxelPath::portable), static_cast<std::int64_t>(VoxelPath::avx2),
                    static_cast<std::int64_t>(VoxelPath::avx512)},
                   {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(fdk)->ArgName("threads")->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

BENCHMARK(large)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

BENCHMARK_MAIN();
