// The cone-beam Joseph pair (ConeProjector) in nanoseconds per voxel-projection: the time of one
// forward or back projection over (voxels x projections), on one thread and on every thread the
// process may use, at 256^3 and 512^3 voxels from a few projections of a circular scan whose
// detector (1.25 N x 1.25 N pixels, magnification 1.5) holds the volume's shadow. Wall time
// counts (UseRealTime). ns_per_voxel_projection is the wall time per voxel-projection;
// ns_per_core multiplies it by the threads, the figure to set beside one core's. voxelBack is the
// voxel-driven back projection (VoxelBackProjector) on the same scan, for comparison.
//
//   build/default/bin/vantrics_cone_bench --benchmark_repetitions=3 --benchmark_report_aggregates_only=true

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "base/core/timage.h"
#include "cone/coneprojector.h"
#include "cone/voxelbackprojector.h"
#include "geometry/conegeometry.h"
#include "parallel/parallelprojector.h"

namespace {

using Image3 = vesk::base::TImage<float, 3>;

vantrics::ConeGeometry scan(std::uint64_t n, int views)
{
    std::vector<float> angles;
    for (int i = 0; i < views; ++i) {
        angles.push_back(static_cast<float>(i) * 360.0f / static_cast<float>(views) + 1.0f);
    }
    const auto pixels = static_cast<std::uint64_t>(1.25 * static_cast<double>(n));
    const double distance = 2.0 * static_cast<double>(n);
    return vantrics::ConeGeometry::circular({n, n, n, 1.0, 0.0, 0.0, 0.0}, {pixels, pixels, 1.5, 1.5, 0.0, 0.0},
                                            angles, distance, 0.5 * distance);
}

Image3 randomImage(const std::array<std::uint64_t, 3>& size)
{
    Image3 image(std::vector<std::uint64_t>{size[0], size[1], size[2]});
    std::mt19937 random(5);
    std::uniform_real_distribution<float> value(0.0f, 1.0f);
    for (std::uint64_t i = 0; i < image.elementCount(); ++i) {
        image.pixels()[i] = value(random);
    }
    return image;
}

void setCounters(benchmark::State& state, std::uint64_t n, int views, unsigned threads)
{
    const double items = static_cast<double>(n * n * n) * views * 1e-9;
    state.counters["ns_per_voxel_projection"] =
        benchmark::Counter(items, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["ns_per_core"] = benchmark::Counter(
        items / threads, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["threads"] = threads;
}

// Arguments: N, projections, threads (0: every usable one).
void forward(benchmark::State& state)
{
    const auto n = static_cast<std::uint64_t>(state.range(0));
    const int views = static_cast<int>(state.range(1));
    const vantrics::ConeGeometry geometry = scan(n, views);
    const vantrics::ConeProjector projector(geometry, static_cast<unsigned>(state.range(2)));
    const Image3 volume = randomImage(geometry.volumeSize());
    Image3 projections;
    for (auto _ : state) {
        projector.forward(volume, projections);
        benchmark::DoNotOptimize(projections.pixels());
    }
    setCounters(state, n, views, projector.threads());
    state.SetLabel(projector.path());
}

void back(benchmark::State& state)
{
    const auto n = static_cast<std::uint64_t>(state.range(0));
    const int views = static_cast<int>(state.range(1));
    const vantrics::ConeGeometry geometry = scan(n, views);
    const vantrics::ConeProjector projector(geometry, static_cast<unsigned>(state.range(2)));
    const Image3 projections = randomImage(geometry.projectionSize());
    Image3 volume;
    for (auto _ : state) {
        projector.back(projections, volume);
        benchmark::DoNotOptimize(volume.pixels());
    }
    setCounters(state, n, views, projector.threads());
    state.SetLabel(projector.path());
}

// The voxel-driven back projection (VoxelBackProjector, FDK's) on the same scan, side by side.
void voxelBack(benchmark::State& state)
{
    const auto n = static_cast<std::uint64_t>(state.range(0));
    const int views = static_cast<int>(state.range(1));
    const vantrics::ConeGeometry geometry = scan(n, views);
    const vantrics::VoxelBackProjector projector(geometry, false, static_cast<unsigned>(state.range(2)));
    const Image3 projections = randomImage(geometry.projectionSize());
    Image3 volume;
    for (auto _ : state) {
        projector.backproject(projections, volume);
        benchmark::DoNotOptimize(volume.pixels());
    }
    const unsigned threads = state.range(2) == 0 ? vantrics::ParallelProjector::hardwareThreads()
                                                 : static_cast<unsigned>(state.range(2));
    setCounters(state, n, views, threads);
}

void sizes(benchmark::internal::Benchmark* b)
{
    for (long threads : {1L, 0L}) {
        b->Args({256, 8, threads});
        b->Args({512, 4, threads});
    }
    b->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(forward)->Apply(sizes);
BENCHMARK(back)->Apply(sizes);
BENCHMARK(voxelBack)->Apply(sizes);

} // namespace

BENCHMARK_MAIN();
