// Filtered back projection on a Geometry: the analytic fixture on general rays, the pixel
// kernels on every CPU path, the square case against FilteredBackProjection, the fidelity of
// each geometry against the analytic image, and the refusals.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <list>
#include <random>
#include <string>
#include <vector>

#include "analyticsinogram.h"
#include "geometry/geometry.h"
#include "reconstruction/detail/geometrykernels.h"
#include "reconstruction/detail/scanweights.h"
#include "reconstruction/filteredbackprojection.h"
#include "reconstruction/geometryfbp.h"
#include "reconstruction/reconstructionexception.h"

namespace {

using vantrics::Beam;
using vantrics::DetectorGeometry;
using vantrics::FanDetector;
using vantrics::FanScan;
using vantrics::FilterKind;
using vantrics::Geometry;
using vantrics::GeometryFbp;
using vantrics::GeometryFbpOptions;
using vantrics::ReconstructionException;
using vantrics::VolumeGeometry;
using vantrics::test::AnalyticSinogram;
using vantrics::test::relativeRms;
using Image = vesk::base::TImage<float, 2>;

constexpr double kPi = 3.14159265358979323846;

// The angles step evenly from start and leave stop out, so a full turn doesn't repeat its first
// view: spread(180, 180.0) gives 0, 1, ... 179. The arithmetic is in double and rounded to float
// once per angle, so no error builds up along the list. A count of zero gives an empty list.
std::vector<float> spread(std::uint64_t count, double stop, double start = 0.0)
{
    std::vector<float> angles;
    for (std::uint64_t i = 0; i < count; ++i) {
        angles.push_back(
            static_cast<float>(start + (stop - start) * static_cast<double>(i) / static_cast<double>(count)));
    }
    return angles;
}

// The sizes are compared first, so memcmp never runs over images of different shape. Comparing
// bytes is stricter than comparing values: 0.0 and -0.0 differ here, while equal NaN patterns
// match.
bool sameBits(const Image& a, const Image& b)
{
    return a.dims()[0] == b.dims()[0] && a.dims()[1] == b.dims()[1] &&
           std::memcmp(a.pixels(), b.pixels(), a.elementCount() * sizeof(float)) == 0;
}

// ---------------------------------------------------------------------------------------
// The fixture's rays.

TEST(AnalyticRays, SquareParallelRaysAreTheSquareFixturesAndFanRaysCrossADiskAtTheirDistance)
{
    const std::uint64_t width = 64;
    const auto phantom = AnalyticSinogram::sheppLogan();
    const std::vector<float> angles = spread(30, 180.0, 3.0);
    const Image square = AnalyticSinogram::of(phantom, width, std::list<float>(angles.begin(), angles.end()));
    // The radius 32 is half of the 64 pixel width, so the phantom's unit circle just fills the
    // square grid and both calls describe the same rays.
    const Image general = AnalyticSinogram::of(phantom, 32.0, Geometry::square(width, angles));
    for (std::uint64_t i = 0; i < square.elementCount(); ++i) {
        ASSERT_NEAR(general.pixels()[i], square.pixels()[i], 1e-4) << i;
    }
    // A disk of radius rho about the axis: the ray of fan angle gamma passes at R |sin gamma|
    // from it, and crosses 2 sqrt(rho^2 - (R sin gamma)^2) of it.
    const double rho = 20.0;
    // With 70 to the axis and 40 beyond it, rays are measured on the detector at 110 from the
    // source, but their distance from the axis uses 70 alone.
    const double source = 70.0;
    const double detector = 40.0;
    const VolumeGeometry volume{64, 64, 1.0, 0.0, 0.0};
    // The two shapes differ only in how a detector position turns into an angle, so one loop
    // checks both against the same chord formula.
    for (const FanDetector shape : {FanDetector::Flat, FanDetector::Arc}) {
        const DetectorGeometry bins{41, 1.7, 0.3};
        const Geometry fan = Geometry::fan(volume, bins, {0.0f, 77.0f}, source, detector, shape);
        const Image disk = AnalyticSinogram::of({{1.0, 1.0, 1.0, 0.0, 0.0, 0.0}}, rho, fan);
        for (std::uint64_t b = 0; b < bins.bins; ++b) {
            // Bin 20 is the middle of 41 and the axis lies 0.3 bins above it, so bin 20 sits at u
            // = -0.51. For the flat detector bin 0 sits at u = -34.51, which gives p of about
            // -20.95: that ray misses the disk of radius 20, so the zero branch below is used too.
            const double u = (static_cast<double>(b) - 20.0 - 0.3) * 1.7;
            const double gamma =
                shape == FanDetector::Flat ? std::atan(u / (source + detector)) : u / (source + detector);
            const double p = source * std::sin(gamma);
            const double chord = std::fabs(p) < rho ? 2.0 * std::sqrt(rho * rho - p * p) : 0.0;
            EXPECT_NEAR(disk.pixels()[b], chord, 1e-4) << b;
            // The disk is centred on the axis, so the view at 77 degrees must give the same chords
            // as the view at 0. Its row starts right after the first one's bins.
            EXPECT_NEAR(disk.pixels()[bins.bins + b], chord, 1e-4) << b;
        }
    }
}

// ---------------------------------------------------------------------------------------
// The kernels.

struct KernelProblem {
    vantrics::detail::RayFamily family;
    std::int32_t columns;
    std::int32_t rows;
    std::int32_t samples; // per bin
};

// The rows and pixels structures hold raw pointers into the vectors beside them. They stay valid
// when the object is returned or moved, since a moved vector keeps its buffer, but a copy would
// still point into the object it was copied from. The vectors must not grow once the pointers are
// set.
struct KernelData {
    std::vector<float> filtered;
    std::vector<float> cosines;
    std::vector<float> sines;
    std::vector<float> xs;
    std::vector<float> ys;
    vantrics::detail::GeometryRows rows{};
    vantrics::detail::GeometryPixels pixels{};
};

// Random rows and a geometry whose pixels reach beyond both ends of the rows, so that the
// zeros outside them are read too.
KernelData kernelData(const KernelProblem& p, unsigned seed)
{
    KernelData k;
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> value(-2.0f, 2.0f);
    const std::int32_t bins = 37;
    // Five bins of extra samples lie on each side of the 37 bins, so a row has 47 samples at one
    // per bin and 94 at two. The margins hold random values as well, so a kernel that stopped at
    // the detector's edge would give a different sum.
    const std::int32_t margin = 5 * p.samples;
    const std::int32_t stride = p.samples * bins + 2 * margin;
    const std::int32_t views = 9;
    k.filtered.resize(static_cast<std::size_t>(stride * views));
    for (float& v : k.filtered) {
        v = value(random);
    }
    // The nine views run from 17 to 347.4 degrees, so the cosines and sines take both signs.
    for (std::int32_t i = 0; i < views; ++i) {
        const double phi = (17.0 + 41.3 * i) * kPi / 180.0;
        k.cosines.push_back(static_cast<float>(std::cos(phi)));
        k.sines.push_back(static_cast<float>(std::sin(phi)));
    }
    for (std::int32_t c = 0; c < p.columns; ++c) {
        // The shift of 0.25, like the -0.5 of the rows, keeps the grid from being symmetric about
        // the axis, so a swapped sign or a mirrored pixel changes the result.
        k.xs.push_back(static_cast<float>((c - p.columns / 2) * 0.9 + 0.25));
    }
    for (std::int32_t r = 0; r < p.rows; ++r) {
        k.ys.push_back(static_cast<float>((r - p.rows / 2) * 0.9 - 0.5));
    }
    const bool fan = p.family != vantrics::detail::RayFamily::Parallel;
    // The parallel coordinate is a length, but the fan's is a ratio or an angle, so the fan's
    // scale carries the length 60 as well. With one sample per bin, t = -20 at l = 40 lands at
    // -0.5 * 54.55 + 18.4 = -8.87, before the first sample at -5, and so reads zeros.
    const double scale = fan ? 60.0 / 1.1 : 1.0 / 1.1;
    // The pointer skips the leading margin, so index 0 is the first sample of bin 0 and indices
    // down to -margin are valid. Scale and centre are both multiplied by the samples per bin,
    // since kernels count in samples. The last two values are the source distance and its square,
    // and must agree.
    k.rows = {k.filtered.data() + margin,
              static_cast<std::size_t>(stride),
              k.cosines.data(),
              k.sines.data(),
              views,
              -margin,
              p.samples * bins + margin,
              p.family,
              static_cast<float>(p.samples * scale),
              static_cast<float>(p.samples * 18.4),
              40.0f,
              1600.0f};
    k.pixels = {k.xs.data(), k.ys.data(), p.columns};
    return k;
}

// Each ray family appears with one and with two samples per bin. The column counts are all odd, so
// a kernel that works on groups of 4, 8 or 16 pixels is left with a remainder to finish.
const KernelProblem kKernelProblems[] = {
    {vantrics::detail::RayFamily::Parallel, 45, 7, 1}, {vantrics::detail::RayFamily::Parallel, 33, 5, 2},
    {vantrics::detail::RayFamily::FanFlat, 45, 7, 1},  {vantrics::detail::RayFamily::FanFlat, 17, 6, 2},
    {vantrics::detail::RayFamily::FanArc, 45, 7, 1},   {vantrics::detail::RayFamily::FanArc, 31, 4, 2},
};

TEST(GeometryKernels, EveryPathGivesTheReferenceBitsAndTheReferenceItsDefinition)
{
    unsigned seed = 7;
    for (const KernelProblem& p : kKernelProblems) {
        const KernelData k = kernelData(p, seed++);
        const std::size_t size = static_cast<std::size_t>(p.columns * p.rows);
        // Starting from 0.5 instead of zero shows that a kernel adds to what the slice holds; one
        // that overwrote it would be off by 0.5 in each row it handles.
        std::vector<float> reference(size, 0.5f);
        // Rows [1, rows - 1) only: the others keep their start.
        vantrics::detail::backprojectGeometryReference(k.rows, k.pixels, reference.data(), 1, p.rows - 1);
        for (const auto path : vantrics::detail::kGeometryPaths) {
            // A path this processor lacks can't be run, so the test covers just those that the
            // machine offers.
            if (!vantrics::detail::geometryPathAvailable(path)) {
                continue;
            }
            std::vector<float> slice(size, 0.5f);
            vantrics::detail::geometryKernel(path)(k.rows, k.pixels, slice.data(), 1, p.rows - 1);
            // The whole slice is compared, including the first and last rows, so a path that
            // writes outside its range of rows fails too. Exact bits are asked for because a
            // tolerance would let the result depend on the processor.
            EXPECT_EQ(std::memcmp(slice.data(), reference.data(), size * sizeof(float)), 0)
                << vantrics::detail::geometryPathName(path) << ", family " << static_cast<int>(p.family);
        }
        // The definition, literally, in double: the ray through each pixel, the sample it meets,
        // read linearly, times the fan's distance weight.
        for (std::int32_t r = 0; r < p.rows; ++r) {
            for (std::int32_t c = 0; c < p.columns; ++c) {
                double sum = 0.5;
                // The test on r sits in the loop's condition, so the first and last rows add no
                // view and are expected to keep 0.5.
                for (std::int32_t i = 0; r > 0 && r < p.rows - 1 && i < k.rows.count; ++i) {
                    const double x = k.xs[c];
                    const double y = k.ys[r];
                    // Rotating the pixel into the view's frame gives t, its distance across the
                    // central ray, and l, its distance from the source along that ray. On the axis
                    // t is 0 and l is 40. The grid reaches only about 20 from the axis, so l stays
                    // positive and the divisions below are defined.
                    const double t = x * k.cosines[i] + y * k.sines[i];
                    const double l = y * k.cosines[i] - x * k.sines[i] + 40.0;
                    double d = t;
                    double w = 1.0;
                    if (p.family == vantrics::detail::RayFamily::FanFlat) {
                        d = t / l;
                        // The weight is 1 at the axis and grows towards the source: l = 20 gives
                        // 4. The arc's version uses the full squared distance t * t + l * l where
                        // the flat one uses l alone, so mixing them up shows at pixels away from
                        // the central ray.
                        w = (40.0 / l) * (40.0 / l);
                    } else if (p.family == vantrics::detail::RayFamily::FanArc) {
                        d = std::atan2(t, l);
                        w = 1600.0 / (t * t + l * l);
                    }
                    d = d * k.rows.scale + k.rows.centre;
                    // Rounding down, not towards zero, matters for positions before bin 0: -0.05
                    // must read samples -1 and 0 with fraction 0.95, where truncation would give
                    // sample 0 and a negative fraction.
                    const double lower = std::floor(d);
                    const auto j = static_cast<std::int64_t>(lower);
                    const float* row = k.rows.rows + static_cast<std::size_t>(i) * k.rows.rowStride;
                    // Each neighbour is tested on its own, so a position that straddles an end of
                    // the row blends its last sample with zero instead of being dropped whole.
                    const auto at = [&](std::int64_t n) {
                        return n >= k.rows.first && n < k.rows.end ? static_cast<double>(row[n]) : 0.0;
                    };
                    sum += w * (at(j) + (at(j + 1) - at(j)) * (d - lower));
                }
                // The tolerance leaves room for single precision: the reference sums nine views in
                // float, with samples up to 2 and fan weights up to about 4, while this sum is in
                // double.
                ASSERT_NEAR(reference[static_cast<std::size_t>(r * p.columns + c)], sum, 2e-3)
                    << "family " << static_cast<int>(p.family) << ", pixel " << r << ", " << c;
            }
        }
    }
}

TEST(GeometryKernels, TheFanAngleIsTheArcTangentToSinglePrecision)
{
    // The steps of 1/200 from -20 to 20 cover both signs and both sides of |z| = 1, beyond which
    // the power series of the arc tangent no longer converges.
    for (int i = -4000; i <= 4000; ++i) {
        const float z = static_cast<float>(i) / 200.0f;
        ASSERT_NEAR(vantrics::detail::geometryAtan(z), std::atan(static_cast<double>(z)), 2.5e-7) << z;
    }
    EXPECT_EQ(vantrics::detail::geometryAtan(0.0f), 0.0f);
    // The square of 1e30 overflows a float, so this value catches a formula that forms z * z
    // without reducing z first. The tolerance is under two float steps at pi / 2.
    EXPECT_NEAR(vantrics::detail::geometryAtan(1e30f), kPi / 2.0, 2e-7);
}

// ---------------------------------------------------------------------------------------
// The square case and the split of the work.

TEST(GeometryFbp, TheSquareCaseIsFilteredBackProjectionBitForBit)
{
    // The widths are an even power of two, an odd number and an even number that is no power of
    // two, each with a different filter, so centring and padding are compared in more than one
    // form.
    const struct {
        std::uint64_t width;
        FilterKind filter;
    } cases[] = {{64, FilterKind::RamLak}, {63, FilterKind::Hann}, {50, FilterKind::SheppLogan}};
    for (const auto& c : cases) {
        // An uneven set beyond the half turn.
        std::vector<float> angles = spread(40, 200.0, -10.0);
        // The angles are 5.25 degrees apart, so the eighth moves from 26.75 to 28.05 and stays
        // below its neighbour at 32. The set becomes uneven but keeps its order.
        angles[7] += 1.3f;
        const std::list<float> list(angles.begin(), angles.end());
        const Image sinogram = AnalyticSinogram::of(AnalyticSinogram::sheppLogan(), c.width, list);
        vantrics::FbpOptions square;
        square.filter = c.filter;
        Image expected;
        vantrics::FilteredBackProjection(square).reconstruct(sinogram, list, expected);
        GeometryFbpOptions options;
        options.filter = c.filter;
        GeometryFbp fbp(Geometry::square(c.width, angles), options);
        Image slice;
        fbp.reconstruct(sinogram, slice);
        EXPECT_TRUE(sameBits(slice, expected)) << c.width;
    }
}

TEST(GeometryFbp, BandsOfViewsAndOfRowsGiveTheWholeCallsBits)
{
    const VolumeGeometry volume{37, 29, 1.5, 2.0, -1.0};
    const DetectorGeometry detector{45, 1.8, 0.25};
    // The three geometries cover the parallel case, a full turn of a flat fan and a 250 degree
    // scan on an arc, so the band split is checked with different weights and both detector
    // shapes.
    const Geometry geometries[] = {
        Geometry::parallel(volume, detector, spread(23, 180.0)),
        Geometry::fan(volume, detector, spread(31, 360.0), 90.0, 40.0),
        Geometry::fan(volume, detector, spread(40, 250.0), 90.0, 40.0, FanDetector::Arc),
    };
    for (const Geometry& g : geometries) {
        GeometryFbpOptions options;
        options.filter = FilterKind::Hamming;
        GeometryFbp fbp(g, options);
        const Image sinogram = AnalyticSinogram::of(AnalyticSinogram::sheppLogan(), 25.0, g);
        Image whole;
        fbp.reconstruct(sinogram, whole);
        // The reconstruct call keeps its filtered rows to itself; working in bands, the caller
        // must provide that image at this size and finish all the views before back projecting.
        const auto size = fbp.filteredSize();
        Image filtered({size[0], size[1]});
        // The bands run out of order on purpose, the later views first, so a result that leaned on
        // an earlier band having been done would differ from the whole call.
        fbp.filterRows(sinogram, filtered, 10, g.angles().size());
        fbp.filterRows(sinogram, filtered, 0, 10);
        Image banded({volume.columns, volume.rows});
        for (const std::uint64_t begin : {std::uint64_t{20}, std::uint64_t{3}, std::uint64_t{0}}) {
            // The ends pair up with the begins as [20, rows), [3, 20) and [0, 3), so each row of
            // the slice is written by exactly one band.
            const std::uint64_t end = begin == 20 ? volume.rows : begin == 3 ? 20 : 3;
            fbp.backprojectRows(filtered, banded, begin, end);
        }
        EXPECT_TRUE(sameBits(banded, whole));
    }
}

// ---------------------------------------------------------------------------------------
// Fidelity: the flat-region error of each geometry against the analytic image, beside the
// square parallel case at the same sampling (one pixel's width per bin at the axis, the same
// angular step). Each bound fails when one of the weights is left out.

struct Fidelity {
    const char* name;
    Geometry geometry;
    double radius; // of the phantom's unit circle
    double bound;  // on the flat-region error, as a multiple of the square case's
};

// With the Hann window: Ram-Lak's ringing at the edges is an error of the scale of what a
// weight left out adds (13 % of the flat region's norm at this size, against Hann's 2 %).
double flatError(const Geometry& g, double radius, FilterKind filter = FilterKind::Hann)
{
    const auto phantom = AnalyticSinogram::sheppLogan();
    GeometryFbpOptions options;
    options.filter = filter;
    GeometryFbp fbp(g, options);
    Image slice;
    fbp.reconstruct(AnalyticSinogram::of(phantom, radius, g), slice);
    // The analytic image uses the same phantom, radius and pixel grid as the reconstruction, so no
    // resampling comes in. The error is taken over the region only, which keeps the blur at the
    // phantom's edges out of the measure.
    return relativeRms(slice, AnalyticSinogram::render(phantom, radius, g.volume()),
                       AnalyticSinogram::region(phantom, radius, g.volume(), 2.0));
}

TEST(GeometryFbp, EveryGeometryReconstructsTheAnalyticPhantomAsWellAsTheSquareCase)
{
    const std::uint64_t w = 128;
    const double step = 1.0; // degrees
    const VolumeGeometry volume{w, w, 1.0, 0.0, 0.0};
    // A wide fan (the phantom's circle spans 60 degrees of it), where each weight counts.
    const double source = w;
    const double beyond = w / 2.0;
    // The magnification is 192 / 128 = 1.5, so a detector bin 1.5 wide covers one pixel at the
    // axis, the sampling of the square case. The 200 bins then reach past the 30 degrees on each
    // side that the phantom's circle needs.
    const double magnification = (source + beyond) / source;
    const DetectorGeometry fanDetector{200, magnification, 0.0};
    // Half a turn plus the (arc) detector's fan angle, and a step.
    const double fanAngle =
        2.0 * Geometry::fan(volume, fanDetector, {0.0f}, source, beyond, FanDetector::Arc).fanHalfAngle() * 180.0 /
        kPi;
    const auto shortViews = static_cast<std::uint64_t>(std::ceil((180.0 + fanAngle) / step)) + 1;
    const double shortArc = step * static_cast<double>(shortViews);
    // Uneven: a quarter of the turn sampled twice as densely as the rest, and so the first
    // third of the short scan.
    std::vector<float> uneven;
    // The step depends on the angle just stored: 180 views at half degrees below 90, then 270 at
    // whole degrees, 450 in all. Weighting them equally would count the first quarter twice as
    // heavily. Steps of 0.5 and 1 are exact in binary, so the loop ends without drift.
    for (double a = 0.0; a < 360.0; a += a < 90.0 ? 0.5 : 1.0) {
        uneven.push_back(static_cast<float>(a));
    }
    std::vector<float> unevenShort;
    for (double a = 0.0; a < shortArc; a += a < shortArc / 3.0 ? 0.5 : 1.0) {
        unevenShort.push_back(static_cast<float>(a));
    }
    // The baseline is measured in the same run with the same filter, so the bounds below are
    // ratios and don't depend on the absolute error of the Hann window.
    const double square = flatError(Geometry::square(w, spread(180, 180.0)), w / 2.0);
    // The tightest bound, 1.01, goes to the case that only adds bins beyond the phantom's circle.
    // The short scans that start at 30 and -90 degrees show that their weights count from the
    // first view, not from angle zero. In the case with units, radius 32 at pixels of 0.5 is again
    // 64 pixels.
    const Fidelity cases[] = {
        {"parallel, 1.5 W bins", Geometry::parallel(volume, {w + w / 2, 1.0, 0.0}, spread(180, 180.0)), w / 2.0,
         1.01},
        // Millimetres: pixels and bins of 0.5, the axis 3.5 bins off, the volume shifted and not
        // square, the phantom's circle inside it.
        {"parallel, offsets and units",
         Geometry::parallel({150, 140, 0.5, 2.0, -1.5}, {150, 0.5, 3.5}, spread(180, 180.0)), 32.0, 1.2},
        {"fan flat, full", Geometry::fan(volume, fanDetector, spread(360, 360.0), source, beyond), w / 2.0, 1.2},
        {"fan arc, full", Geometry::fan(volume, fanDetector, spread(360, 360.0), source, beyond, FanDetector::Arc),
         w / 2.0, 1.2},
        {"fan flat, uneven full", Geometry::fan(volume, fanDetector, uneven, source, beyond), w / 2.0, 1.2},
        {"fan flat, short",
         Geometry::fan(volume, fanDetector, spread(shortViews, shortArc + 30.0, 30.0), source, beyond), w / 2.0,
         1.3},
        {"fan flat, uneven short", Geometry::fan(volume, fanDetector, unevenShort, source, beyond), w / 2.0, 1.3},
        {"fan arc, short",
         Geometry::fan(volume, fanDetector, spread(shortViews, shortArc - 90.0, -90.0), source, beyond,
                       FanDetector::Arc),
         w / 2.0, 1.3},
        // The axis off by 2.5 bins, bins narrower than the magnified pixel.
        {"fan flat, offset axis",
         Geometry::fan(volume, {260, 0.8 * magnification, 2.5}, spread(360, 360.0), source, beyond), w / 2.0, 1.2},
    };
    for (const Fidelity& c : cases) {
        const double error = flatError(c.geometry, c.radius);
        EXPECT_LT(error, c.bound * square) << c.name << ": " << error << " against " << square;
    }
}

// ---------------------------------------------------------------------------------------
// What the weights are, and the refusals.

TEST(GeometryFbp, ScansAreToldApartAndParkersWeightsOfConjugateRaysAddUpToOne)
{
    const VolumeGeometry volume{32, 32, 1.0, 0.0, 0.0};
    const DetectorGeometry detector{48, 1.5, 0.0};
    const Geometry full = Geometry::fan(volume, detector, spread(90, 360.0), 64.0, 32.0);
    const Geometry part = Geometry::fan(volume, detector, spread(100, 250.0), 64.0, 32.0);
    EXPECT_FALSE(GeometryFbp(full).shortScan());
    EXPECT_TRUE(GeometryFbp(part).shortScan());
    // The same full turn gives the opposite answer once the option asks for it, so a stated choice
    // overrides the one made from the angles.
    GeometryFbpOptions forced;
    forced.scan = FanScan::Short;
    EXPECT_TRUE(GeometryFbp(full, forced).shortScan());
    // A full scan: each view counts half its share of the turn, over the bin width at the axis.
    const GeometryFbp fbp(full);
    for (const double weight : fbp.viewWeights()) {
        // The half is there because a full turn measures each line twice. The bin width 1.5
        // shrinks by 64 / 96 to 1.0 at the axis, so each weight is pi / 90, about 0.0349.
        EXPECT_NEAR(weight, 0.5 * (2.0 * kPi / 90.0) / (1.5 * 64.0 / 96.0), 1e-12);
    }
    const double delta = 0.4;
    std::mt19937 random(3);
    std::uniform_real_distribution<double> gammas(-delta, delta);
    for (int n = 0; n < 200; ++n) {
        const double gamma = gammas(random);
        // For fan angle gamma the weight rises over the first 2 (delta + gamma) of the scan, and
        // views in that range have their conjugate ray inside the scan as well. With gamma = 0.1
        // the range ends at 1.0.
        std::uniform_real_distribution<double> betas(0.0, 2.0 * (delta + gamma));
        // Odd rounds go past the rise, where the conjugate falls outside the scan and this ray
        // must count alone. With gamma = 0.1, beta = 1.05 has its conjugate at 3.99, beyond the
        // scan's end at pi + 2 delta = 3.94.
        const double beta = n % 2 == 0 ? betas(random) : 2.0 * (delta + gamma) + 0.1 * betas(random);
        // The same line seen from the other side has the opposite fan angle, which is why gamma
        // changes sign in the second call below.
        const double conjugate = beta + kPi - 2.0 * gamma;
        EXPECT_NEAR(vantrics::detail::parkerWeight(beta, gamma, delta) +
                        vantrics::detail::parkerWeight(conjugate, -gamma, delta),
                    1.0, 1e-12)
            << beta << ", " << gamma;
    }
}

TEST(GeometryFbp, RefusesWhatItCannotReconstruct)
{
    // The corners of this volume lie about 22 from the axis, so a source at 20 is too near while
    // one at 64 is clear of it.
    const VolumeGeometry volume{32, 32, 1.0, 0.0, 0.0};
    // Seen from 64 + 32 = 96, the 48 bins span about 28 degrees, so a short scan needs some 208.
    // The case with 190 degrees covers a half turn and still falls short.
    const DetectorGeometry detector{48, 1.0, 0.0};
    // Each case wraps its work in a function, so a constructor that throws does so inside the
    // loop's try block and not while the table is built. The message is a fragment that the
    // exception's text must contain.
    const struct {
        const char* name;
        std::function<void()> call;
        const char* message;
    } cases[] = {
        {"cut-off",
         [&] {
             GeometryFbpOptions o;
             o.cutoff = 0.0;
             GeometryFbp(Geometry::square(8, {0.0f}), o);
         },
         "cut-off"},
        {"volume at the source",
         [&] { GeometryFbp(Geometry::fan(volume, detector, spread(90, 360.0), 20.0, 20.0)); },
         "reaches the source's circle"},
        {"short scan too short",
         [&] { GeometryFbp(Geometry::fan(volume, detector, spread(90, 190.0), 64.0, 32.0)); },
         "must cover 180 degrees plus the fan angle"},
        {"short scan of one angle",
         [&] {
             // Asking for the short scan outright sends the single angle to that check, whatever
             // the automatic choice would make of it.
             GeometryFbpOptions o;
             o.scan = FanScan::Short;
             GeometryFbp(Geometry::fan(volume, detector, {10.0f}, 64.0, 32.0), o);
         },
         "at least two"},
        {"sinogram size",
         [&] {
             GeometryFbp fbp(Geometry::parallel(volume, detector, spread(10, 180.0)));
             Image slice;
             fbp.reconstruct(Image({32, 10}), slice);
         },
         "the sinogram is 32 x 10 for a geometry of 48 bins and 10 angles"},
        {"non-finite value",
         [&] {
             GeometryFbp fbp(Geometry::parallel(volume, detector, spread(10, 180.0)));
             Image sinogram({48, 10});
             sinogram.fill(0.0f);
             // Bins run fastest, so 3 * 48 + 5 is row 3, bin 5, the place the message must name.
             // The fill before it leaves this as the only value that isn't finite.
             sinogram.pixels()[3 * 48 + 5] = std::numeric_limits<float>::quiet_NaN();
             // Neither the 4 x 4 size nor the value 7 fits the 32 x 32 result, so a call that
             // resized or wrote the slice before it had checked the sinogram would be noticed.
             Image slice({4, 4});
             slice.fill(7.0f);
             try {
                 fbp.reconstruct(sinogram, slice);
             } catch (...) {
                 EXPECT_EQ(slice.dims()[0], 4u);
                 EXPECT_EQ(slice.pixels()[0], 7.0f);
                 // The exception goes on to the outer loop, which still has to check its type and
                 // message.
                 throw;
             }
         },
         "row 3, bin 5"},
    };
    for (const auto& c : cases) {
        try {
            c.call();
            // This line is reached only when nothing was thrown. An exception of another type
            // isn't caught here and fails the test through the framework.
            ADD_FAILURE() << c.name << ": no exception";
        } catch (const ReconstructionException& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.name << ": " << e.what();
        }
    }
}

} // namespace
