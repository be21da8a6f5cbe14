// The geometry's validation and the values it derives (sines and cosines, sizes, bin
// coordinates, the fan's opening), against numbers worked out from the definitions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "geometry/geometry.h"
#include "geometry/geometryexception.h"

namespace {

using vantrics::DetectorGeometry;
using vantrics::FanDetector;
using vantrics::Geometry;
using vantrics::GeometryException;
using vantrics::VolumeGeometry;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// 2^24 + 1 = 16777217, the smallest count that is refused. The expected messages spell the number
// out, so they must change with it.
constexpr std::uint64_t kTooLarge = (std::uint64_t{1} << 24) + 1;

// Leaves the pixel size and offsets at their defaults. Those defaults must be valid, or the
// refusals below would fail for another reason than the one they name.
VolumeGeometry volumeOf(std::uint64_t columns, std::uint64_t rows)
{
    VolumeGeometry volume;
    volume.columns = columns;
    volume.rows = rows;
    return volume;
}

// The axis offset is counted in bins, not in units of length, so its effect on a coordinate scales
// with the bin width.
DetectorGeometry detectorOf(std::uint64_t bins, double binWidth = 1.0, double axisOffset = 0.0)
{
    DetectorGeometry detector;
    detector.bins = bins;
    detector.binWidth = binWidth;
    detector.axisOffset = axisOffset;
    return detector;
}

// One refused geometry: how it is made and what the message says.
struct Refusal {
    const char* name;
    // Runs the refused call and drops any result; an entry passes only if this throws.
    std::function<void()> make;
    const char* message;
};

// The angles are fixed and finite, so a refusal can come only from the volume or the detector
// passed in.
Geometry parallelWith(const VolumeGeometry& volume, const DetectorGeometry& detector)
{
    return Geometry::parallel(volume, detector, {0.0f, 45.0f});
}

// Starts from a valid 4 by 4 volume with a matching detector and lets the caller spoil one field,
// so the message expected can be tied to that field.
template <class Change>
Geometry volumeChanged(Change change)
{
    VolumeGeometry volume = volumeOf(4, 4);
    change(volume);
    return parallelWith(volume, detectorOf(4));
}

// Everything but the two distances is valid, so they alone decide whether the fan is accepted.
Geometry fanAt(double sourceToAxis, double axisToDetector)
{
    return Geometry::fan(volumeOf(4, 4), detectorOf(6), {0.0f}, sourceToAxis, axisToDetector);
}

std::vector<Refusal> refusals()
{
    // The lambdas run after this function has returned, so they capture these locals by value; a
    // reference would dangle.
    const float nanAngle = std::numeric_limits<float>::quiet_NaN();
    const float infAngle = std::numeric_limits<float>::infinity();
    // Entries break one rule each, except the last: a square of width 0 has no columns, rows or
    // bins, and the message expected shows that the column count is reported first.
    return {
        {"no columns", [] { volumeChanged([](VolumeGeometry& v) { v.columns = 0; }); },
         "the volume's column count must be between 1 and 2^24, not 0"},
        {"too many rows", [] { volumeChanged([](VolumeGeometry& v) { v.rows = kTooLarge; }); },
         "the volume's row count must be between 1 and 2^24, not 16777217"},
        {"zero pixel size", [] { volumeChanged([](VolumeGeometry& v) { v.pixelSize = 0.0; }); },
         "the pixel size must be positive and finite"},
        {"negative pixel size", [] { volumeChanged([](VolumeGeometry& v) { v.pixelSize = -1.0; }); },
         "the pixel size must be positive and finite"},
        {"NaN pixel size", [] { volumeChanged([](VolumeGeometry& v) { v.pixelSize = kNaN; }); },
         "the pixel size must be positive and finite"},
        {"infinite offset x", [] { volumeChanged([](VolumeGeometry& v) { v.offsetX = kInf; }); },
         "the volume's offset x must be finite"},
        {"NaN offset y", [] { volumeChanged([](VolumeGeometry& v) { v.offsetY = kNaN; }); },
         "the volume's offset y must be finite"},
        {"no bins", [] { parallelWith(volumeOf(4, 4), detectorOf(0)); },
         "the detector's bin count must be between 1 and 2^24, not 0"},
        {"too many bins", [] { parallelWith(volumeOf(4, 4), detectorOf(kTooLarge)); },
         "the detector's bin count must be between 1 and 2^24, not 16777217"},
        {"infinite bin width", [] { parallelWith(volumeOf(4, 4), detectorOf(4, kInf)); },
         "the bin width must be positive and finite"},
        {"zero bin width", [] { parallelWith(volumeOf(4, 4), detectorOf(4, 0.0)); },
         "the bin width must be positive and finite"},
        {"NaN axis offset", [] { parallelWith(volumeOf(4, 4), detectorOf(4, 1.0, kNaN)); },
         "the detector's axis offset must be finite"},
        {"no angles", [] { Geometry::parallel(volumeOf(4, 4), detectorOf(4), {}); },
         "a scan needs at least one angle"},
        {"NaN angle",
         [nanAngle] {
             // Two finite angles precede the NaN, so the message must say angle 2: positions count
             // from 0, and the index is that of the bad angle.
             Geometry::parallel(volumeOf(4, 4), detectorOf(4), {0.0f, 1.0f, nanAngle});
         },
         "every angle must be finite (angle 2 is not)"},
        {"infinite angle of a fan",
         [infAngle] { Geometry::fan(volumeOf(4, 4), detectorOf(4), {infAngle}, 10.0, 5.0); },
         "every angle must be finite (angle 0 is not)"},
        {"zero source distance", [] { fanAt(0.0, 5.0); },
         "the source-to-axis distance must be positive and finite"},
        {"infinite source distance", [] { fanAt(kInf, 5.0); },
         "the source-to-axis distance must be positive and finite"},
        {"negative detector distance", [] { fanAt(10.0, -1.0); },
         "the axis-to-detector distance must be positive and finite"},
        {"NaN detector distance", [] { fanAt(10.0, kNaN); },
         "the axis-to-detector distance must be positive and finite"},
        {"square of width 0", [] { Geometry::square(0, {0.0f}); },
         "the volume's column count must be between 1 and 2^24, not 0"},
    };
}

TEST(GeometryValidation, RefusesWhatDescribesNoScanWithItsReason)
{
    for (const Refusal& refusal : refusals()) {
        SCOPED_TRACE(refusal.name);
        try {
            refusal.make();
            // Reached only when nothing was thrown. An exception of another type is not caught
            // here; it leaves the loop and GoogleTest fails the test, so the remaining entries do
            // not run.
            ADD_FAILURE() << "accepted";
        } catch (const GeometryException& error) {
            EXPECT_EQ(error.message(), refusal.message);
            EXPECT_EQ(error.name(), "GeometryException");
            EXPECT_TRUE(error.hasLocation());
        }
    }
}

TEST(GeometryValidation, AcceptsTheLimitsOfEachSize)
{
    // 2^24 itself is allowed, one less than kTooLarge, so the two tests together fix the limit
    // from both sides.
    const std::uint64_t largest = std::uint64_t{1} << 24;
    // Also shows that a tiny bin width, a negative axis offset and an angle beyond a full turn are
    // all valid.
    EXPECT_NO_THROW(Geometry::parallel(volumeOf(1, largest), detectorOf(largest, 1e-9, -3.5), {-720.0f}));
    // The source lies 1e-6 from the axis of a volume 2^24 columns wide, so the distances are held
    // only to being positive and finite, not compared with the volume's extent.
    EXPECT_NO_THROW(Geometry::fan(volumeOf(largest, 1), detectorOf(1), {1e6f}, 1e-6, 1e6, FanDetector::Arc));
}

TEST(Geometry, KeepsWhatItWasGivenAndGivesTheImageSizes)
{
    // The sizes differ and the pixel size and offsets are distinct from each other, so fields
    // swapped on the way through the geometry would show.
    VolumeGeometry volume = volumeOf(5, 3);
    volume.pixelSize = 0.25;
    volume.offsetX = -1.5;
    volume.offsetY = 2.0;
    const std::vector<float> angles{30.0f, -10.0f, 400.0f};
    const Geometry fan = Geometry::fan(volume, detectorOf(7, 0.5, 0.25), angles, 100.0, 20.0, FanDetector::Arc);
    EXPECT_EQ(fan.beam(), vantrics::Beam::Fan);
    EXPECT_EQ(fan.fanDetector(), FanDetector::Arc);
    EXPECT_EQ(fan.sourceToAxis(), 100.0);
    EXPECT_EQ(fan.axisToDetector(), 20.0);
    // Angles come back as given: -10 and 400 are not brought into the range 0 to 360.
    EXPECT_EQ(fan.angles(), angles);
    EXPECT_EQ(fan.volume().offsetX, -1.5);
    EXPECT_EQ(fan.volume().offsetY, 2.0);
    EXPECT_EQ(fan.volume().pixelSize, 0.25);
    EXPECT_EQ(fan.detector().axisOffset, 0.25);
    // Sizes list the row length first: 5 columns, then 3 rows.
    EXPECT_EQ(fan.sliceSize(), (std::array<std::uint64_t, 2>{5, 3}));
    // Here the 3 is the number of angles, not the volume's row count, which happens to be the
    // same.
    EXPECT_EQ(fan.sinogramSize(), (std::array<std::uint64_t, 2>{7, 3}));

    // The same volume and angles without a source: both distances and the half angle must read 0
    // and the detector flat, so code that needs a fan has to look at beam() first.
    const Geometry parallel = Geometry::parallel(volume, detectorOf(7), angles);
    EXPECT_EQ(parallel.beam(), vantrics::Beam::Parallel);
    EXPECT_EQ(parallel.fanDetector(), FanDetector::Flat);
    EXPECT_EQ(parallel.sourceToAxis(), 0.0);
    EXPECT_EQ(parallel.axisToDetector(), 0.0);
    EXPECT_EQ(parallel.fanHalfAngle(), 0.0);
}

TEST(Geometry, SquareIsTheUnitParallelScanOfTheSquareProjectors)
{
    // One width sets columns, rows and bins alike; only the sinogram's row count, 2, comes from
    // the angles.
    const Geometry square = Geometry::square(5, {0.0f, 90.0f});
    EXPECT_EQ(square.beam(), vantrics::Beam::Parallel);
    EXPECT_EQ(square.sliceSize(), (std::array<std::uint64_t, 2>{5, 5}));
    EXPECT_EQ(square.sinogramSize(), (std::array<std::uint64_t, 2>{5, 2}));
    EXPECT_EQ(square.volume().pixelSize, 1.0);
    EXPECT_EQ(square.volume().offsetX, 0.0);
    EXPECT_EQ(square.volume().offsetY, 0.0);
    EXPECT_EQ(square.detector().binWidth, 1.0);
    // The axis at bin W/2, rounded down: bins -2 .. 2.
    EXPECT_EQ(square.binCoordinate(0), -2.0);
    // 5 / 2 is 2 in whole numbers, so bin 2 lies exactly on the axis.
    EXPECT_EQ(square.binCoordinate(2), 0.0);
    EXPECT_EQ(square.binCoordinate(4), 2.0);
}

TEST(Geometry, BinCoordinatesFollowTheAxisOffsetInBins)
{
    // The expected coordinate is u = (bin - bins / 2 - offset) * width, with bins / 2 rounded
    // down.
    struct Case {
        std::uint64_t bins;
        double width, offset;
        std::uint64_t bin;
        double u;
    };
    // For 4 bins of width 0.5 and offset 0.25, bin 2 gives (2 - 2 - 0.25) * 0.5 = -0.125. For 7
    // bins of width 2 and offset -1.5, bin 0 gives (0 - 3 + 1.5) * 2 = -3. A single bin has bins /
    // 2 = 0, so only the offset moves it: -0.5 * 3 = -1.5.
    const Case cases[] = {
        {4, 1.0, 0.0, 0, -2.0},    {4, 1.0, 0.0, 3, 1.0},   {5, 1.0, 0.0, 0, -2.0},
        {4, 0.5, 0.25, 2, -0.125}, {7, 2.0, -1.5, 0, -3.0}, {1, 3.0, 0.5, 0, -1.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bins) + " bins, bin " + std::to_string(c.bin));
        EXPECT_DOUBLE_EQ(
            Geometry::parallel(volumeOf(2, 2), detectorOf(c.bins, c.width, c.offset), {0.0f}).binCoordinate(c.bin),
            c.u);
    }
}

TEST(Geometry, SinesAndCosinesComeFromTheAngleInDoublePrecision)
{
    const std::vector<float> angles{0.0f, 90.0f, 180.0f, -30.0f, 1234.5f};
    const Geometry geometry = Geometry::square(4, angles);
    ASSERT_EQ(geometry.cosines().size(), angles.size());
    ASSERT_EQ(geometry.sines().size(), angles.size());
    const double pi = std::acos(-1.0);
    for (std::size_t i = 0; i < angles.size(); ++i) {
        SCOPED_TRACE(angles[i]);
        // The results are compared exactly, so the grouping matters: multiplying by pi first and
        // dividing by 180 afterwards can round differently in the last place.
        const double radians = static_cast<double>(angles[i]) * (pi / 180.0);
        // Rounded to float once, after the cosine is taken in double precision. Rounding the
        // radians first would give the single-precision error described below.
        EXPECT_EQ(geometry.cosines()[i], static_cast<float>(std::cos(radians)));
        EXPECT_EQ(geometry.sines()[i], static_cast<float>(std::sin(radians)));
    }
    // In single precision the cosine of 90 degrees is -4.4e-8; from double precision it is the
    // float nearest 6.1e-17, and the sine of 180 degrees is likewise tiny and positive.
    EXPECT_GT(geometry.cosines()[1], 0.0f);
    EXPECT_LT(geometry.cosines()[1], 1e-16f);
    EXPECT_EQ(geometry.sines()[1], 1.0f);
    EXPECT_GT(geometry.sines()[2], 0.0f);
    EXPECT_EQ(geometry.cosines()[3], static_cast<float>(std::sqrt(3.0) / 2.0));
    // The sine in double precision may miss -0.5 in its last place, but rounding to float gives
    // exactly -0.5, so an exact comparison holds.
    EXPECT_EQ(geometry.sines()[3], -0.5f);
}

// The half angle is measured from the central ray to the farther outer edge, so an offset detector
// counts its longer side. A flat detector gives atan(edge / distance) and an arc edge / distance,
// where the distance is source to axis plus axis to detector.
TEST(Geometry, FanHalfAngleCoversTheOuterEdgeOfTheFartherEndBin)
{
    struct Case {
        const char* name;
        DetectorGeometry detector;
        double sourceToAxis, axisToDetector;
        FanDetector shape;
        // In radians, unlike the scan angles, which are in degrees.
        double halfAngle;
    };
    // In the offset case the first centre is (0 - 3 - 1.5) * 2 = -9 and half a bin more reaches
    // -10; the distance is 8 + 2 = 10, which gives atan(1). The arc has its farther edge at 8, and
    // 8 / 10 = 0.8 is already the angle.
    const Case cases[] = {
        // An even count: centres -3 .. 2, the lower edge at -3.5 is the farther; the detector
        // 12 from the source.
        {"even flat", detectorOf(6), 8.0, 4.0, FanDetector::Flat, std::atan(3.5 / 12.0)},
        // Odd count: bins -2 .. 2, edges at -2.5 and 2.5.
        {"odd flat", detectorOf(5), 8.0, 4.0, FanDetector::Flat, std::atan(2.5 / 12.0)},
        // Offset by 1.5 bins of 2: centres -9 .. 1, the lower edge at -10 is the farther.
        {"offset flat", detectorOf(6, 2.0, 1.5), 8.0, 2.0, FanDetector::Flat, std::atan(1.0)},
        // Offset the other way: centres -3 .. 7, the upper edge at 8 is the farther.
        {"offset the other way", detectorOf(6, 2.0, -1.5), 8.0, 2.0, FanDetector::Flat, std::atan(0.8)},
        // An arc's coordinate is its length: the angle is that over the radius.
        {"arc", detectorOf(6, 2.0, -1.5), 8.0, 2.0, FanDetector::Arc, 0.8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The volume and the single angle are placeholders: no expected value above depends on
        // them.
        const Geometry fan =
            Geometry::fan(volumeOf(4, 4), c.detector, {0.0f}, c.sourceToAxis, c.axisToDetector, c.shape);
        EXPECT_DOUBLE_EQ(fan.fanHalfAngle(), c.halfAngle);
    }
}

} // namespace
