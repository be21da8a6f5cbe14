// Speed of filtered back projection on a Geometry (GeometryFbp), one thread, beside the square
// FilteredBackProjection in one run: the whole reconstruction on the square geometry, on a
// detector of 1.5 W bins and on fan beams (flat and arc, as many views as the parallel case),
// and the pixel-driven back projection alone on each CPU path. The counter
// time_per_pixel_angle is the time of one call divided by columns * rows * views.
//
//   vantrics_geometryfbp_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <list>
#include <random>
#include <vector>

#include "base/core/timage.h"
#include "geometry/geometry.h"
#include "reconstruction/detail/geometrykernels.h"
#include "reconstruction/filteredbackprojection.h"
#include "reconstruction/geometryfbp.h"

namespace {

using vantrics::detail::GeometryPath;
using Image = vesk::base::TImage<float, 2>;

// Times reconstructions from synthetic sinograms, where one enum value picks the beam and detector
// and the benchmark arguments give the slice width and number of views. Every timed function
// builds its geometry, fills a sinogram of matching size with repeatable noise, loops over the
// call under test and then turns the elapsed time into a cost per pixel and view. Two of them time
// a whole reconstruction through a public class. The third filters once outside the loop and calls
// a chosen kernel directly, so it has to lay out the kernel's inputs by hand from the same
// geometry.
enum class Case { Square, Wide, FanFlat, FanArc };

vantrics::Geometry geometryOf(Case which, std::uint64_t width, std::uint64_t views)
{
    std::vector<float> angles;
    // Parallel rays repeat after half a turn, while the fan cases go all the way round. With 360
    // views that is a step of 0.5 degrees against 1 degree, and the end angle itself is left out
    // because i stops at views - 1.
    const double turn = which == Case::FanFlat || which == Case::FanArc ? 360.0 : 180.0;
    for (std::uint64_t i = 0; i < views; ++i) {
        angles.push_back(static_cast<float>(turn * static_cast<double>(i) / static_cast<double>(views)));
    }
    const vantrics::VolumeGeometry volume{width, width, 1.0, 0.0, 0.0};
    const auto w = static_cast<double>(width);
    switch (which) {
    case Case::Square:
        return vantrics::Geometry::square(width, angles);
    case Case::Wide:
        // For a width of 512 this gives 768 bins of width 1, which is more than the slice's
        // diagonal of about 724, so the detector covers the corners at every angle.
        return vantrics::Geometry::parallel(volume, {width + width / 2, 1.0, 0.0}, angles);
    case Case::FanFlat:
    case Case::FanArc:
        break;
    }
    // Both fan cases leave the switch to arrive here and differ only in the detector's shape. With
    // the source 2w from the axis and the detector w beyond it, the magnification is 3w / 2w =
    // 1.5, so a bin of 1.5 on the detector spans 1 at the axis, the size of a pixel.
    return vantrics::Geometry::fan(volume, {width + width / 2, 1.5, 0.0}, angles, 2.0 * w, w,
                                   which == Case::FanArc ? vantrics::FanDetector::Arc
                                                         : vantrics::FanDetector::Flat);
}

Image randomSinogram(const vantrics::Geometry& g)
{
    const auto size = g.sinogramSize();
    Image sinogram({size[0], size[1]});
    // The fixed seed gives the same values on each run, so geometries with equal sinogram sizes
    // are timed on identical data.
    std::mt19937 random(12345);
    std::uniform_real_distribution<float> value(0.0f, 1.0f);
    for (std::uint64_t i = 0; i < sinogram.elementCount(); ++i) {
        sinogram.pixels()[i] = value(random);
    }
    return sinogram;
}

// Call this after the timing loop, when the iteration count is final. The rate flag divides the
// total work by the elapsed time and the invert flag turns that into seconds per unit: 512 * 512 *
// 360 is 94,371,840 units a call, so a call of 94.4 ms shows about 1 ns.
void report(benchmark::State& state, const vantrics::Geometry& g)
{
    const double work = static_cast<double>(g.volume().columns * g.volume().rows * g.angles().size());
    state.counters["time_per_pixel_angle"] = benchmark::Counter(
        work * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void squareFbp(benchmark::State& state)
{
    const vantrics::Geometry g = geometryOf(Case::Square, state.range(0), state.range(1));
    const Image sinogram = randomSinogram(g);
    // The angles are copied into the list this call takes before the loop starts, so the copy is
    // not timed. The geometry itself is never passed to this reconstructor.
    const std::list<float> angles(g.angles().begin(), g.angles().end());
    vantrics::FilteredBackProjection fbp;
    Image slice;
    for (auto _ : state) {
        fbp.reconstruct(sinogram, angles, slice);
        benchmark::DoNotOptimize(slice.pixels());
    }
    report(state, g);
}

void geometryFbp(benchmark::State& state, Case which)
{
    const vantrics::Geometry g = geometryOf(which, state.range(0), state.range(1));
    const Image sinogram = randomSinogram(g);
    // Built once before the loop, so the cost of construction stays out of the result.
    vantrics::GeometryFbp fbp(g);
    Image slice;
    for (auto _ : state) {
        fbp.reconstruct(sinogram, slice);
        benchmark::DoNotOptimize(slice.pixels());
    }
    report(state, g);
}

// The back projection alone: the filtered rows of GeometryFbp, gathered by one path's kernel.
void backProjection(benchmark::State& state, Case which, GeometryPath path)
{
    // Checked before the kernel is fetched or run. The return is needed because SkipWithError only
    // marks the run and does not leave the function.
    if (!vantrics::detail::geometryPathAvailable(path)) {
        state.SkipWithError("this processor lacks the path");
        return;
    }
    const vantrics::Geometry g = geometryOf(which, state.range(0), state.range(1));
    const Image sinogram = randomSinogram(g);
    vantrics::GeometryFbp fbp(g);
    const auto size = fbp.filteredSize();
    Image filtered({size[0], size[1]});
    // Filters every row, one per view, ahead of the loop, so that only the kernel is timed.
    fbp.filterRows(sinogram, filtered, 0, size[1]);
    const auto columns = static_cast<std::int32_t>(g.volume().columns);
    const auto rows = static_cast<std::int32_t>(g.volume().rows);
    // Filtered rows can be wider than the detector, with half of the excess on each side. A row of
    // 770 for 768 bins would give a margin of 1.
    const std::int32_t margin = static_cast<std::int32_t>(size[0] - g.detector().bins) / 2;
    std::vector<float> xs;
    std::vector<float> ys;
    // Pixel positions relative to the axis: 512 columns run from -256 to 255, with column 256 at
    // 0. This holds only for the unit pixels and zero offsets that geometryOf sets; another volume
    // would need scaling and shifting here.
    for (std::int32_t k = 0; k < columns; ++k) {
        xs.push_back(static_cast<float>(k - columns / 2));
    }
    for (std::int32_t r = 0; r < rows; ++r) {
        ys.push_back(static_cast<float>(r - rows / 2));
    }
    const bool fan = g.beam() == vantrics::Beam::Fan;
    const double distance = g.sourceToAxis() + g.axisToDetector();
    // The fields are filled by position, so their order must follow the struct. The data pointer
    // is moved on by the margin, making index 0 the first true bin and negative indices down to
    // -margin still inside the row, while the stride stays the full padded width. For fan beams
    // the scale is 1536 / 1.5 = 1024 at a width of 512; for the square parallel case it is 1. The
    // pointers refer to filtered and g, which must outlive the loop.
    const vantrics::detail::GeometryRows rowsOf{
        filtered.pixels() + margin,
        static_cast<std::size_t>(size[0]),
        g.cosines().data(),
        g.sines().data(),
        static_cast<std::int32_t>(g.angles().size()),
        -margin,
        static_cast<std::int32_t>(g.detector().bins) + margin,
        !fan                     ? vantrics::detail::RayFamily::Parallel
        : which == Case::FanFlat ? vantrics::detail::RayFamily::FanFlat
                                 : vantrics::detail::RayFamily::FanArc,
        static_cast<float>(fan ? distance / g.detector().binWidth : 1.0 / g.detector().binWidth),
        static_cast<float>(g.detector().bins / 2),
        static_cast<float>(g.sourceToAxis()),
        static_cast<float>(g.sourceToAxis() * g.sourceToAxis())};
    // Takes raw pointers into xs and ys, so both must be completely filled first: a later
    // push_back could reallocate them.
    const vantrics::detail::GeometryPixels pixels{xs.data(), ys.data(), columns};
    const vantrics::detail::GeometryKernel kernel = vantrics::detail::geometryKernel(path);
    std::vector<float> slice(static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows));
    for (auto _ : state) {
        // Each call starts from a zeroed slice, so no iteration sees the previous one's result.
        // The fill is inside the timed loop and counts towards the figure, but it touches each
        // pixel once against 360 views per pixel for the kernel.
        std::fill(slice.begin(), slice.end(), 0.0f);
        kernel(rowsOf, pixels, slice.data(), 0, rows);
        benchmark::DoNotOptimize(slice.data());
        // Together with the escaped pointer above, this makes the compiler treat the slice as
        // read, so the kernel's writes cannot be dropped.
        benchmark::ClobberMemory();
    }
    report(state, g);
}

void sizes(benchmark::internal::Benchmark* b)
{
    // The first argument is read as the slice width, range(0), and the second as the number of
    // views, range(1).
    b->Args({512, 360})->Unit(benchmark::kMillisecond);
}

} // namespace

BENCHMARK(squareFbp)->Apply(sizes);
// Same size, angles and noise as squareFbp, which makes these two directly comparable.
BENCHMARK_CAPTURE(geometryFbp, square, Case::Square)->Apply(sizes);
BENCHMARK_CAPTURE(geometryFbp, wide, Case::Wide)->Apply(sizes);
BENCHMARK_CAPTURE(geometryFbp, fanFlat, Case::FanFlat)->Apply(sizes);
BENCHMARK_CAPTURE(geometryFbp, fanArc, Case::FanArc)->Apply(sizes);
// The kernel runs cover the square and both fan cases on each path; the wide detector is timed
// only as a whole reconstruction.
BENCHMARK_CAPTURE(backProjection, parallelReference, Case::Square, GeometryPath::reference)->Apply(sizes);
BENCHMARK_CAPTURE(backProjection, parallelAvx2, Case::Square, GeometryPath::avx2)->Apply(sizes);
BENCHMARK_CAPTURE(backProjection, parallelAvx512, Case::Square, GeometryPath::avx512)->Apply(sizes);
BENCHMARK_CAPTURE(backProjection, fanFlatReference, Case::FanFlat, GeometryPath::reference)->Apply(sizes);
BENCHMARK_CAPTURE(backProjection, fanFlatAvx2, Case::FanFlat, GeometryPath::avx2)->Apply(sizes);
BENCHMARK_CAPTURE(backProjection, fanFlatAvx512, Case::FanFlat, GeometryPath::avx512)->Apply(sizes);
BENCHMARK_CAPTURE(backProjection, fanArcReference, Case::FanArc, GeometryPath::reference)->Apply(sizes);
BENCHMARK_CAPTURE(backProjection, fanArcAvx2, Case::FanArc, GeometryPath::avx2)->Apply(sizes);
BENCHMARK_CAPTURE(backProjection, fanArcAvx512, Case::FanArc, GeometryPath::avx512)->Apply(sizes);

BENCHMARK_MAIN();
