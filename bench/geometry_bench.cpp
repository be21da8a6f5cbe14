// The general projectors (GeometryProjector, one thread) beside the square ones on the square
// case, and the fan beam beside the parallel one, at 512 x 512 and 360 angles by default:
//
//     build/default/bin/vantrics_geometry_bench --benchmark_repetitions=5
//         --benchmark_report_aggregates_only=true          (one line)
//
// Compare the medians of neighbouring lines: Square/* against General/parallel/*, and
// General/fan_flat/* and General/fan_arc/* against General/parallel/*.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <list>
#include <random>
#include <vector>

#include "base/core/timage.h"
#include "geometry/geometry.h"
#include "geometry/geometryprojector.h"
#include "projection/linearbackprojector.h"
#include "projection/linearforwardprojector.h"
#include "projection/nnbackprojector.h"
#include "projection/nnforwardprojector.h"

namespace {

using Image = vesk::base::TImage<float, 2>;
using vantrics::Geometry;
using vantrics::ProjectorModel;

// Both sizes feed every case and setCounters, so the times of different lines compare directly. A
// case with other sizes would need its own pixel-angle count there.
constexpr std::uint64_t kWidth = 512;
constexpr std::uint64_t kAngles = 360;

// The generator starts from the given seed, so equal sizes and seeds give equal pixels in [0, 1).
// The forward cases all pass 1 and the back cases 2, which gives the projectors under comparison
// the same input. `width` becomes dims()[0], the fastest varying index.
Image randomImage(std::uint64_t width, std::uint64_t height, unsigned seed)
{
    Image image({width, height});
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> value(0.0f, 1.0f);
    for (std::uint64_t i = 0; i < image.elementCount(); ++i) {
        image.pixels()[i] = value(random);
    }
    return image;
}

// Degrees from 0 in equal steps, with `span` itself left out: 180 gives steps of 0.5 up to 179.5,
// and 360 gives steps of 1 up to 359.
std::vector<float> angles(float span)
{
    std::vector<float> list(kAngles);
    for (std::uint64_t i = 0; i < kAngles; ++i) {
        list[i] = static_cast<float>(i) * span / static_cast<float>(kAngles);
    }
    return list;
}

// `beam` is 0 for the parallel beam over half a turn, 1 for the flat fan and any other value for
// the arc fan, both over a full turn. Each has 360 angles, so the work count is the same.
Geometry geometryOf(int beam)
{
    if (beam == 0) {
        return Geometry::square(kWidth, angles(180.0f));
    }
    vantrics::VolumeGeometry volume;
    volume.columns = kWidth;
    volume.rows = kWidth;
    vantrics::DetectorGeometry detector;
    detector.bins = kWidth;
    // The fan covers the volume's circle at a source 2 widths from the axis, the detector as far
    // beyond it: bins of the volume's pixels seen magnified twice.
    detector.binWidth = 2.0 * 1.16;
    // Both distances are 1024, so the magnification at the axis is (1024 + 1024) / 1024 = 2, and
    // 512 bins of 2.32 make a detector 1187.84 wide.
    return Geometry::fan(volume, detector, angles(360.0f), 2.0 * kWidth, 2.0 * kWidth,
                         beam == 1 ? vantrics::FanDetector::Flat : vantrics::FanDetector::Arc);
}

// The count is multiplied by the iterations, divided by the measured time and then inverted. One
// call covers 512 * 512 * 360 = 94371840 pixel-angles, so a call of 94.4 ms shows as about 1 ns.
// Without UseRealTime the time is the CPU time of the benchmark's own thread, so work handed to
// other threads would not count.
void setCounters(benchmark::State& state)
{
    // Seconds per pixel-angle, which the console shows as "0.25ns".
    state.counters["time_per_pixel_angle"] =
        benchmark::Counter(static_cast<double>(kWidth * kWidth * kAngles),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The angles are copied into the list that project() takes before the loop starts, so neither that
// nor the construction of the projector is timed.
template <class Projector>
void squareForward(benchmark::State& state)
{
    Image slice = randomImage(kWidth, kWidth, 1);
    std::list<float> list;
    for (float a : angles(180.0f)) {
        list.push_back(a);
    }
    Image sinogram;
    Projector projector;
    for (auto _ : state) {
        projector.project(slice, list, sinogram);
        // Marks the result as used, so the compiler cannot drop the projection as dead work.
        benchmark::DoNotOptimize(sinogram.pixels());
    }
    setCounters(state);
}

template <class Projector>
void squareBack(benchmark::State& state)
{
    // One row of kWidth bins for each angle, the layout generalBack uses too.
    Image sinogram = randomImage(kWidth, kAngles, 2);
    std::list<float> list;
    for (float a : angles(180.0f)) {
        list.push_back(a);
    }
    Image slice;
    Projector projector;
    for (auto _ : state) {
        projector.backproject(sinogram, 1.0f, list, slice);
        benchmark::DoNotOptimize(slice.pixels());
    }
    setCounters(state);
}

// The projector is pinned to one thread and built before the timed loop, so its setup stays out of
// the figure. The label shows the CPU path the projector reports, which matters when comparing
// runs from different machines.
void generalForward(benchmark::State& state, int beam, ProjectorModel model)
{
    const vantrics::GeometryProjector projector(geometryOf(beam), model, 1);
    const Image slice = randomImage(kWidth, kWidth, 1);
    Image sinogram;
    for (auto _ : state) {
        projector.forward(slice, sinogram);
        benchmark::DoNotOptimize(sinogram.pixels());
    }
    state.SetLabel(projector.cpuPath());
    setCounters(state);
}

void generalBack(benchmark::State& state, int beam, ProjectorModel model)
{
    const vantrics::GeometryProjector projector(geometryOf(beam), model, 1);
    const Image sinogram = randomImage(kWidth, kAngles, 2);
    Image slice;
    for (auto _ : state) {
        projector.back(sinogram, slice);
        benchmark::DoNotOptimize(slice.pixels());
    }
    state.SetLabel(projector.cpuPath());
    setCounters(state);
}

// Cases run in the order they are registered, so each square case stands directly before its
// general counterpart.
BENCHMARK_TEMPLATE(squareForward, LinearForwardProjector)
    ->Name("Square/forward/linear")
    ->Unit(benchmark::kMillisecond);
// The second macro argument only labels the case, and Name() replaces that label; the values after
// it are passed on as `beam` and `model`.
BENCHMARK_CAPTURE(generalForward, parallel_linear, 0, ProjectorModel::Linear)
    ->Name("General/parallel/forward/linear")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(squareForward, NNForwardProjector)
    ->Name("Square/forward/nearest")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(generalForward, parallel_nearest, 0, ProjectorModel::Nearest)
    ->Name("General/parallel/forward/nearest")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(squareBack, LinearBackProjector)->Name("Square/back/linear")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(generalBack, parallel_linear, 0, ProjectorModel::Linear)
    ->Name("General/parallel/back/linear")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(squareBack, NNBackProjector)->Name("Square/back/nearest")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(generalBack, parallel_nearest, 0, ProjectorModel::Nearest)
    ->Name("General/parallel/back/nearest")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(generalForward, fan_flat_linear, 1, ProjectorModel::Linear)
    ->Name("General/fan_flat/forward/linear")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(generalBack, fan_flat_linear, 1, ProjectorModel::Linear)
    ->Name("General/fan_flat/back/linear")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(generalForward, fan_arc_linear, 2, ProjectorModel::Linear)
    ->Name("General/fan_arc/forward/linear")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(generalBack, fan_arc_linear, 2, ProjectorModel::Linear)
    ->Name("General/fan_arc/back/linear")
    ->Unit(benchmark::kMillisecond);
// The nearest model is timed for the flat fan only, not for the arc.
BENCHMARK_CAPTURE(generalForward, fan_flat_nearest, 1, ProjectorModel::Nearest)
    ->Name("General/fan_flat/forward/nearest")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(generalBack, fan_flat_nearest, 1, ProjectorModel::Nearest)
    ->Name("General/fan_flat/back/nearest")
    ->Unit(benchmark::kMillisecond);

} // namespace

// Defines main(), so it has to stay outside the unnamed namespace.
BENCHMARK_MAIN();
