// The general projectors against the literal double-precision walk of literal.h, on random and
// edge geometries; their transposes by explicit matrices; the dot test at 512; every CPU path
// and several thread counts bit for bit; and the square parallel case against the square
// projectors away from the border ring.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <list>
#include <random>
#include <string>
#include <vector>

#include "geometry/detail/geometrykernels.h"
#include "geometry/detail/raytable.h"
#include "geometry/geometry.h"
#include "geometry/geometryexception.h"
#include "geometry/geometryprojector.h"
#include "literal.h"
#include "projection/linearbackprojector.h"
#include "projection/linearforwardprojector.h"

namespace {

using vantrics::DetectorGeometry;
using vantrics::FanDetector;
using vantrics::Geometry;
using vantrics::GeometryProjector;
using vantrics::ProjectorModel;
using vantrics::VolumeGeometry;
using Image = vesk::base::TImage<float, 2>;

Image imageOf(std::uint64_t width, std::uint64_t height, const std::vector<float>& values)
{
    Image image({width, height});
    std::copy(values.begin(), values.end(), image.pixels());
    return image;
}

std::vector<float> valuesOf(const Image& image)
{
    return {image.pixels(), image.pixels() + image.elementCount()};
}

std::vector<float> randomValues(std::size_t count, std::uint32_t seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    std::vector<float> values(count);
    for (float& v : values) {
        v = value(random);
    }
    return values;
}

std::vector<float> forward(const GeometryProjector& projector, const std::vector<float>& slice)
{
    const auto size = projector.geometry().sliceSize();
    Image sinogram;
    projector.forward(imageOf(size[0], size[1], slice), sinogram);
    return valuesOf(sinogram);
}

std::vector<float> back(const GeometryProjector& projector, const std::vector<float>& sinogram)
{
    const auto size = projector.geometry().sinogramSize();
    Image slice;
    projector.back(imageOf(size[0], size[1], sinogram), slice);
    return valuesOf(slice);
}

bool sameBits(const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

VolumeGeometry volumeOf(std::uint64_t columns, std::uint64_t rows, double pixelSize = 1.0, double offsetX = 0.0,
                        double offsetY = 0.0)
{
    VolumeGeometry volume;
    volume.columns = columns;
    volume.rows = rows;
    volume.pixelSize = pixelSize;
    volume.offsetX = offsetX;
    volume.offsetY = offsetY;
    return volume;
}

DetectorGeometry detectorOf(std::uint64_t bins, double binWidth = 1.0, double axisOffset = 0.0)
{
    DetectorGeometry detector;
    detector.bins = bins;
    detector.binWidth = binWidth;
    detector.axisOffset = axisOffset;
    return detector;
}

std::vector<float> spread(std::size_t count, float from, float span)
{
    std::vector<float> angles(count);
    for (std::size_t i = 0; i < count; ++i) {
        angles[i] = from + span * static_cast<float>(i) / static_cast<float>(count);
    }
    return angles;
}

struct NamedGeometry {
    std::string name;
    Geometry geometry;
};

// The edge geometries, then random ones.
std::vector<NamedGeometry> geometries()
{
    std::vector<NamedGeometry> cases{
        {"square, even", Geometry::square(8, {0.0f, 45.0f, 90.0f, 137.3f, 200.0f, -30.0f})},
        {"square, odd", Geometry::square(7, {0.0f, 12.0f, 45.0f, 90.0f, 271.0f})},
        {"detector wider, rectangular volume, fractional axis offset",
         Geometry::parallel(volumeOf(9, 6, 1.3, 0.4, -0.7), detectorOf(21, 0.7, 0.3), spread(13, 3.0f, 180.0f))},
        {"detector narrower",
         Geometry::parallel(volumeOf(12, 12), detectorOf(5, 0.5, -0.5), spread(9, 0.0f, 180.0f))},
        // Axis offset of half a bin at 0 and 90 degrees: the rays run along pixel edges.
        {"rays along pixel edges",
         Geometry::parallel(volumeOf(6, 5), detectorOf(8, 1.0, 0.5), {0.0f, 90.0f, 180.0f})},
        // At 45 degrees, bins of width sqrt(2)/2 from a corner: the rays pass through corners.
        {"rays through pixel corners",
         Geometry::parallel(volumeOf(6, 6), detectorOf(17, std::sqrt(0.5)), {45.0f, 135.0f, 225.0f})},
        {"fan, flat", Geometry::fan(volumeOf(10, 7, 0.9, 0.3, -0.2), detectorOf(16, 1.1, -0.25),
                                    spread(11, 5.0f, 360.0f), 20.0, 10.0)},
        {"fan, arc", Geometry::fan(volumeOf(10, 7, 0.9, 0.3, -0.2), detectorOf(16, 1.1, -0.25),
                                   spread(11, 5.0f, 360.0f), 20.0, 10.0, FanDetector::Arc)},
        // The outer rays graze the volume's corners (at sqrt(32) from the axis, 12 from the source).
        {"fan, edges near the corners",
         Geometry::fan(volumeOf(8, 8), detectorOf(21, 1.02), spread(8, 0.0f, 360.0f), 12.0, 8.0)},
        {"fan, arc, wide, one bin",
         Geometry::fan(volumeOf(5, 9), detectorOf(1, 3.0, 0.3), {10.0f, 100.0f}, 9.0, 3.0, FanDetector::Arc)},
        {"one pixel", Geometry::parallel(volumeOf(1, 1), detectorOf(3, 0.5), {0.0f, 30.0f, 90.0f})},
        // The rays are half-lines from the source: here it lies inside the volume, and the arc
        // below opens more than 90 degrees to either side, so that its outer rays run backwards.
        {"fan, source inside the volume", Geometry::fan(volumeOf(12, 10, 1.0, 0.3, -0.2), detectorOf(15, 1.3, 0.2),
                                                        spread(7, 3.0f, 360.0f), 2.5, 8.0)},
        {"fan, arc opening past 90 degrees", Geometry::fan(volumeOf(9, 8, 0.8), detectorOf(41, 0.9),
                                                           spread(6, 1.0f, 360.0f), 6.0, 4.0, FanDetector::Arc)},
    };
    std::mt19937 random(29);
    std::uniform_int_distribution<int> size(1, 14);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int n = 0; n < 12; ++n) {
        const VolumeGeometry volume =
            volumeOf(static_cast<std::uint64_t>(size(random)), static_cast<std::uint64_t>(size(random)),
                     0.5 + unit(random), 4.0 * unit(random) - 2.0, 4.0 * unit(random) - 2.0);
        const DetectorGeometry detector = detectorOf(static_cast<std::uint64_t>(size(random) + size(random)),
                                                     0.3 + 1.5 * unit(random), 3.0 * unit(random) - 1.5);
        std::vector<float> angles(5);
        for (float& angle : angles) {
            angle = static_cast<float>(720.0 * unit(random) - 360.0);
        }
        const double sourceToAxis = 12.0 + 20.0 * unit(random);
        const double axisToDetector = 1.0 + 20.0 * unit(random);
        switch (n % 3) {
        case 0:
            cases.push_back(
                {"random parallel " + std::to_string(n), Geometry::parallel(volume, detector, angles)});
            break;
        case 1:
            cases.push_back({"random flat fan " + std::to_string(n),
                             Geometry::fan(volume, detector, angles, sourceToAxis, axisToDetector)});
            break;
        default:
            cases.push_back(
                {"random arc fan " + std::to_string(n),
                 Geometry::fan(volume, detector, angles, sourceToAxis, axisToDetector, FanDetector::Arc)});
        }
    }
    return cases;
}

struct ModelCase {
    ProjectorModel model;
    const char* name;
};
constexpr ModelCase kModels[] = {{ProjectorModel::Linear, "linear"}, {ProjectorModel::Nearest, "nearest"}};

double largest(const std::vector<double>& values)
{
    double m = 0.0;
    for (double v : values) {
        m = std::max(m, std::fabs(v));
    }
    return m;
}

TEST(GeometryProjector, ForwardAndBackFollowTheLiteralWalkOnEdgeAndRandomGeometries)
{
    std::size_t compared = 0;
    std::size_t total = 0;
    for (const NamedGeometry& c : geometries()) {
        for (const ModelCase& m : kModels) {
            SCOPED_TRACE(c.name + ", " + m.name);
            const bool linear = m.model == ProjectorModel::Linear;
            const GeometryProjector projector(c.geometry, m.model);
            const auto sliceSize = c.geometry.sliceSize();
            const auto sinogramSize = c.geometry.sinogramSize();
            const std::vector<float> slice = randomValues(sliceSize[0] * sliceSize[1], 1);
            std::vector<bool> ambiguous;
            const std::vector<double> expected =
                vantrics::test::literalForward(c.geometry, linear, slice, &ambiguous);
            const std::vector<float> actual = forward(projector, slice);
            ASSERT_EQ(actual.size(), expected.size());
            const double tolerance = 1e-5 * (largest(expected) + 1.0);
            total += expected.size();
            for (std::size_t r = 0; r < expected.size(); ++r) {
                if (!ambiguous[r]) {
                    ++compared;
                    EXPECT_NEAR(actual[r], expected[r], tolerance) << "ray " << r;
                }
            }

            // The back projection of rays that are not ambiguous.
            std::vector<float> sinogram = randomValues(sinogramSize[0] * sinogramSize[1], 2);
            for (std::size_t r = 0; r < sinogram.size(); ++r) {
                if (ambiguous[r]) {
                    sinogram[r] = 0.0f;
                }
            }
            const std::vector<double> expectedBack = vantrics::test::literalBack(c.geometry, linear, sinogram);
            const std::vector<float> actualBack = back(projector, sinogram);
            ASSERT_EQ(actualBack.size(), expectedBack.size());
            const double backTolerance = 1e-5 * (largest(expectedBack) + 1.0);
            for (std::size_t p = 0; p < expectedBack.size(); ++p) {
                EXPECT_NEAR(actualBack[p], expectedBack[p], backTolerance) << "pixel " << p;
            }
        }
    }
    // Rays within rounding of a tie are left out, and they must stay few.
    EXPECT_GT(compared, total * 9 / 10);
}

TEST(GeometryProjector, CountsTheBorderPixelsInFull)
{
    // A 4 x 4 slice of ones: at 0 and 90 degrees every bin sums its whole column or row, the last
    // one included (the square linear projector leaves that bin at 0).
    const Geometry geometry = Geometry::square(4, {0.0f, 90.0f});
    for (const ModelCase& m : kModels) {
        SCOPED_TRACE(m.name);
        const std::vector<float> sinogram =
            forward(GeometryProjector(geometry, m.model), std::vector<float>(16, 1.0f));
        for (float value : sinogram) {
            EXPECT_FLOAT_EQ(value, 4.0f);
        }
    }
    // A ray half a pixel outside the volume samples the edge pixels with half their weight.
    const Geometry outside = Geometry::parallel(volumeOf(3, 3), detectorOf(1, 1.0, 2.0), {0.0f});
    ASSERT_EQ(outside.binCoordinate(0), -2.0);
    std::vector<float> slice(9, 0.0f);
    slice[0] = 1.0f;
    slice[3] = 2.0f;
    slice[6] = 4.0f; // column 0, whose centres lie at x = -1
    EXPECT_FLOAT_EQ(forward(GeometryProjector(outside, ProjectorModel::Linear), slice)[0], 0.0f);
    const Geometry halfOutside = Geometry::parallel(volumeOf(3, 3), detectorOf(1, 1.0, 1.5), {0.0f});
    EXPECT_FLOAT_EQ(forward(GeometryProjector(halfOutside, ProjectorModel::Linear), slice)[0], 3.5f);
}

// The length of the half-line from (px, py) along (dx, dy) inside the disk, in double precision.
double halfLineInDisk(const vantrics::test::LiteralRay& ray, double cx, double cy, double radius)
{
    const double norm = std::hypot(ray.dx, ray.dy);
    const double ux = ray.dx / norm, uy = ray.dy / norm;
    const double b = (ray.px - cx) * ux + (ray.py - cy) * uy;
    const double c = (ray.px - cx) * (ray.px - cx) + (ray.py - cy) * (ray.py - cy) - radius * radius;
    const double discriminant = b * b - c;
    if (discriminant <= 0.0) {
        return 0.0;
    }
    const double near = -b - std::sqrt(discriminant), far = -b + std::sqrt(discriminant);
    return far > 0.0 ? far - std::max(near, 0.0) : 0.0;
}

TEST(GeometryProjector, FanBeamLineIntegralsOfADiskMatchItsChords)
{
    // A disk of radius 3 centred at (1.5, -1) in a volume of 0.25-unit pixels, each pixel the
    // disk's area fraction from 8 x 8 subsamples: the rays' sums are the lengths of their
    // half-lines from the source inside it, which fails if the source, the detector or the
    // volume is mirrored or offset, or if a ray sums what lies behind its source.
    const double radius = 3.0, cx = 1.5, cy = -1.0, ps = 0.25;
    const VolumeGeometry volume = volumeOf(40, 36, ps, 0.5, -0.5);
    std::vector<float> slice(volume.columns * volume.rows);
    for (std::uint64_t r = 0; r < volume.rows; ++r) {
        for (std::uint64_t k = 0; k < volume.columns; ++k) {
            int inside = 0;
            for (int a = 0; a < 8; ++a) {
                for (int b = 0; b < 8; ++b) {
                    const double x = (static_cast<double>(k) - 20.0 + (a + 0.5) / 8.0 - 0.5) * ps + 0.5;
                    const double y = (static_cast<double>(r) - 18.0 + (b + 0.5) / 8.0 - 0.5) * ps - 0.5;
                    inside += (x - cx) * (x - cx) + (y - cy) * (y - cy) < radius * radius ? 1 : 0;
                }
            }
            slice[r * volume.columns + k] = static_cast<float>(inside) / 64.0f;
        }
    }
    struct FanCase {
        const char* name;
        FanDetector shape;
        double sourceToAxis, axisToDetector;
        std::uint64_t bins;
        // A source inside the disk cuts the first step it takes: half a step (0.18 here) more.
        double tolerance;
    };
    const FanCase cases[] = {
        {"flat", FanDetector::Flat, 15.0, 9.0, 48, 0.12},
        {"arc", FanDetector::Arc, 15.0, 9.0, 48, 0.12},
        // The source inside the disk (within 2.3 of its centre, so at least 0.7 of every ray's
        // line lies behind it), on a flat detector and on an arc opening 137 degrees each way.
        {"flat, source inside", FanDetector::Flat, 0.5, 9.5, 48, 0.3},
        {"arc past 90 degrees, source inside", FanDetector::Arc, 0.5, 9.5, 120, 0.3},
    };
    for (const FanCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Geometry geometry = Geometry::fan(volume, detectorOf(c.bins, 0.4, 0.5), {0.0f, 33.0f, 90.0f, 211.0f},
                                                c.sourceToAxis, c.axisToDetector, c.shape);
        const std::vector<float> sinogram = forward(GeometryProjector(geometry, ProjectorModel::Linear), slice);
        for (std::size_t i = 0; i < geometry.angles().size(); ++i) {
            for (std::uint64_t b = 0; b < geometry.detector().bins; ++b) {
                const vantrics::test::LiteralRay ray = vantrics::test::literalRay(geometry, i, b);
                const double norm = std::hypot(ray.dx, ray.dy);
                const double distance = std::fabs((cx - ray.px) * ray.dy - (cy - ray.py) * ray.dx) / norm;
                // Within a pixel or two of the rim the chord changes faster than the pixels resolve.
                if (std::fabs(distance - radius) < 2.0 * ps) {
                    continue;
                }
                EXPECT_NEAR(sinogram[i * geometry.detector().bins + b], halfLineInDisk(ray, cx, cy, radius),
                            c.tolerance)
                    << "angle " << i << " bin " << b;
            }
        }
    }
}

// A by columns from the forward projection of unit images, A^T by rows from the back
// projection of unit sinograms: the same floats.
TEST(GeometryProjector, BackIsTheForwardTransposeBitForBit)
{
    const std::vector<NamedGeometry> cases{
        {"parallel",
         Geometry::parallel(volumeOf(7, 5, 1.1, 0.2), detectorOf(9, 0.9, 0.25), spread(6, 1.0f, 180.0f))},
        {"flat fan", Geometry::fan(volumeOf(6, 6), detectorOf(10, 1.2, -0.4), spread(7, 2.0f, 360.0f), 9.0, 6.0)},
        {"arc fan",
         Geometry::fan(volumeOf(5, 8, 0.8), detectorOf(8), spread(5, 0.0f, 360.0f), 10.0, 3.0, FanDetector::Arc)},
        {"square", Geometry::square(6, {0.0f, 45.0f, 90.0f, 135.0f})},
        {"fan, source inside",
         Geometry::fan(volumeOf(7, 6), detectorOf(9, 1.1), spread(5, 2.0f, 360.0f), 1.5, 6.0)},
        {"arc fan past 90 degrees", Geometry::fan(volumeOf(5, 6, 0.9), detectorOf(25, 0.8),
                                                  spread(4, 0.0f, 360.0f), 4.5, 3.0, FanDetector::Arc)},
    };
    for (const NamedGeometry& c : cases) {
        for (const ModelCase& m : kModels) {
            SCOPED_TRACE(c.name + ", " + m.name);
            const GeometryProjector projector(c.geometry, m.model, 2);
            const auto sliceSize = c.geometry.sliceSize();
            const auto sinogramSize = c.geometry.sinogramSize();
            const std::size_t pixels = sliceSize[0] * sliceSize[1];
            const std::size_t rays = sinogramSize[0] * sinogramSize[1];
            std::vector<float> byForward(rays * pixels); // [ray][pixel]
            for (std::size_t p = 0; p < pixels; ++p) {
                std::vector<float> unit(pixels, 0.0f);
                unit[p] = 1.0f;
                const std::vector<float> column = forward(projector, unit);
                for (std::size_t r = 0; r < rays; ++r) {
                    byForward[r * pixels + p] = column[r];
                }
            }
            std::vector<float> byBack(rays * pixels);
            for (std::size_t r = 0; r < rays; ++r) {
                std::vector<float> unit(rays, 0.0f);
                unit[r] = 1.0f;
                const std::vector<float> row = back(projector, unit);
                std::copy(row.begin(), row.end(), byBack.begin() + static_cast<std::ptrdiff_t>(r * pixels));
            }
            EXPECT_TRUE(sameBits(byForward, byBack));
            EXPECT_GT(std::count_if(byForward.begin(), byForward.end(), [](float v) { return v != 0.0f; }), 0);
        }
    }
}

TEST(GeometryProjector, DotTestAt512)
{
    const std::vector<NamedGeometry> cases{
        {"parallel", Geometry::parallel(volumeOf(512, 512), detectorOf(600, 0.9, 0.3), spread(90, 0.0f, 180.0f))},
        {"flat fan",
         Geometry::fan(volumeOf(512, 512), detectorOf(700, 1.3), spread(90, 0.0f, 360.0f), 600.0, 400.0)},
    };
    for (const NamedGeometry& c : cases) {
        for (const ModelCase& m : kModels) {
            SCOPED_TRACE(c.name + ", " + m.name);
            const GeometryProjector projector(c.geometry, m.model);
            const std::vector<float> x = randomValues(512 * 512, 3);
            const auto size = c.geometry.sinogramSize();
            const std::vector<float> y = randomValues(size[0] * size[1], 4);
            const std::vector<float> ax = forward(projector, x);
            const std::vector<float> aty = back(projector, y);
            double left = 0.0, right = 0.0, scale = 0.0;
            for (std::size_t r = 0; r < y.size(); ++r) {
                left += static_cast<double>(ax[r]) * y[r];
                scale += std::fabs(static_cast<double>(ax[r]) * y[r]);
            }
            for (std::size_t p = 0; p < x.size(); ++p) {
                right += static_cast<double>(x[p]) * aty[p];
            }
            EXPECT_LT(std::fabs(left - right) / std::fabs(left), 1e-5);
            EXPECT_GT(std::fabs(left), 1e-3 * scale); // a dot product that is not just rounding
        }
    }
}

TEST(GeometryProjector, EveryCpuPathAndThreadCountGivesTheSameBits)
{
    const std::vector<NamedGeometry> cases{
        {"parallel",
         Geometry::parallel(volumeOf(67, 45, 0.7, 1.0), detectorOf(101, 0.55, 0.3), spread(37, 1.0f, 180.0f))},
        {"arc fan", Geometry::fan(volumeOf(50, 61), detectorOf(90, 1.0, -0.3), spread(41, 0.0f, 360.0f), 60.0,
                                  30.0, FanDetector::Arc)},
    };
    const std::vector<const vantrics::detail::GeometryKernels*> tables = vantrics::detail::geometryKernelTables();
    for (const NamedGeometry& c : cases) {
        for (const ModelCase& m : kModels) {
            SCOPED_TRACE(c.name + ", " + m.name);
            const bool linear = m.model == ProjectorModel::Linear;
            const auto sliceSize = c.geometry.sliceSize();
            const auto sinogramSize = c.geometry.sinogramSize();
            const std::vector<float> slice = randomValues(sliceSize[0] * sliceSize[1], 5);
            const std::vector<float> sinogram = randomValues(sinogramSize[0] * sinogramSize[1], 6);
            const vantrics::detail::RayTable table = vantrics::detail::buildRayTable(c.geometry);
            const vantrics::detail::RayView view = vantrics::detail::viewOf(table);

            // The portable path, run whole on this thread, is the reference.
            std::vector<float> referenceForward(sinogram.size());
            std::vector<float> referenceBack(slice.size(), 0.0f);
            const auto& portable = vantrics::detail::kGeometryKernelsPortable;
            (linear ? portable.forwardLinear : portable.forwardNearest)(view, slice.data(),
                                                                        referenceForward.data(), 0, view.angles);
            (linear ? portable.backLinear : portable.backNearest)(view, sinogram.data(), referenceBack.data(), 0,
                                                                  view.columns);
            for (const auto* kernels : tables) {
                SCOPED_TRACE(kernels->name);
                if (!vantrics::detail::processorOffers(kernels->instructionSet)) {
                    std::printf("[ SKIPPED  ] the %s path: this processor does not run it\n", kernels->name);
                    continue;
                }
                std::vector<float> forwardRows(sinogram.size());
                std::vector<float> backSlice(slice.size(), 0.0f);
                // In pieces, as threads run them: angles split unevenly, columns in blocks.
                const std::int64_t cut = view.angles / 3;
                const auto forwardKernel = linear ? kernels->forwardLinear : kernels->forwardNearest;
                forwardKernel(view, slice.data(), forwardRows.data(), cut, view.angles);
                forwardKernel(view, slice.data(), forwardRows.data(), 0, cut);
                const auto backKernel = linear ? kernels->backLinear : kernels->backNearest;
                for (std::int64_t k = 0; k < view.columns; k += 7) {
                    backKernel(view, sinogram.data(), backSlice.data(), k,
                               std::min<std::int64_t>(k + 7, view.columns));
                }
                EXPECT_TRUE(sameBits(forwardRows, referenceForward));
                EXPECT_TRUE(sameBits(backSlice, referenceBack));
            }
            for (const unsigned threads : {1u, 2u, 7u}) {
                SCOPED_TRACE(std::to_string(threads) + " threads");
                const GeometryProjector projector(c.geometry, m.model, threads);
                EXPECT_TRUE(sameBits(forward(projector, slice), referenceForward));
                EXPECT_TRUE(sameBits(back(projector, sinogram), referenceBack));
            }
        }
    }
}

// The square linear projectors differ from the general ones by their rounding and at the
// outermost ring of pixels only: on a slice whose two outer rings are zero both sinograms agree,
// and so do the back projections inside those rings. (The square nearest-neighbour projector
// truncates the crossing coordinate, taking the pixel whose centre lies below it rather than the
// nearest one, so it is not the general nearest model on the square case.)
TEST(GeometryProjector, SquareLinearCaseAgreesWithTheSquareProjectorsInside)
{
    constexpr std::uint64_t width = 33;
    const std::vector<float> angles = spread(24, 0.5f, 180.0f);
    std::vector<float> slice = randomValues(width * width, 7);
    const auto inside = [](std::uint64_t p) {
        const std::uint64_t r = p / width, k = p % width;
        return r >= 2 && k >= 2 && r + 2 < width && k + 2 < width;
    };
    for (std::uint64_t p = 0; p < slice.size(); ++p) {
        if (!inside(p)) {
            slice[p] = 0.0f;
        }
    }
    const std::vector<float> sinogram = randomValues(width * angles.size(), 8);
    std::list<float> angleList(angles.begin(), angles.end());
    Image squareSinogram;
    Image squareSlice;
    Image sliceImage = imageOf(width, width, slice);
    Image sinogramImage = imageOf(width, angles.size(), sinogram);
    ::LinearForwardProjector().project(sliceImage, angleList, squareSinogram);
    ::LinearBackProjector().backproject(sinogramImage, 1.0f, angleList, squareSlice);

    const GeometryProjector projector(Geometry::square(width, angles), ProjectorModel::Linear);
    const std::vector<float> ours = forward(projector, slice);
    const std::vector<float> theirs = valuesOf(squareSinogram);
    ASSERT_EQ(ours.size(), theirs.size());
    for (std::size_t r = 0; r < ours.size(); ++r) {
        EXPECT_NEAR(ours[r], theirs[r], 1e-3f) << "ray " << r;
    }
    const std::vector<float> oursBack = back(projector, sinogram);
    const std::vector<float> theirsBack = valuesOf(squareSlice);
    for (std::uint64_t p = 0; p < oursBack.size(); ++p) {
        if (inside(p)) {
            EXPECT_NEAR(oursBack[p], theirsBack[p], 1e-3f) << "pixel " << p;
        }
    }
}

TEST(GeometryProjector, RefusesImagesOfAnotherSizeAndLeavesThemAlone)
{
    const Geometry geometry = Geometry::parallel(volumeOf(4, 3), detectorOf(5), {0.0f, 90.0f});
    const GeometryProjector projector(geometry, ProjectorModel::Linear);
    Image wrongSlice({3, 4});
    wrongSlice.fill(1.0f);
    Image sinogram({2, 2});
    sinogram.fill(7.0f);
    try {
        projector.forward(wrongSlice, sinogram);
        ADD_FAILURE() << "accepted";
    } catch (const vantrics::GeometryException& error) {
        EXPECT_EQ(error.message(), "the slice is 3 x 4 but the geometry's is 4 x 3");
    }
    EXPECT_EQ(sinogram.dims()[0], 2u);
    EXPECT_EQ(sinogram.pixels()[3], 7.0f);
    Image wrongSinogram({5, 3});
    Image slice({4, 3});
    slice.fill(2.0f);
    try {
        projector.back(wrongSinogram, slice);
        ADD_FAILURE() << "accepted";
    } catch (const vantrics::GeometryException& error) {
        EXPECT_EQ(error.message(), "the sinogram is 5 x 3 but the geometry's is 5 x 2");
    }
    EXPECT_EQ(slice.pixels()[11], 2.0f);
    EXPECT_EQ(projector.threads(), 0u);
    EXPECT_EQ(projector.model(), ProjectorModel::Linear);
}

} // namespace
