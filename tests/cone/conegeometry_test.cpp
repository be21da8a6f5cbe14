// ConeGeometry: the views of a circular scan as defined, and every refusal with its message.

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "geometry/conegeometry.h"
#include "geometry/geometryexception.h"

namespace vantrics {
namespace {

// The sizes differ along x, y and z, and between columns and rows, so swapped axes show up in the
// size checks. Both are valid, which lets the refusal cases start from them and break one thing at
// a time.
const VolumeGeometry3 kVolume{8, 6, 4, 0.5, 0.0, 0.0, 0.0};
const DetectorGeometry2 kDetector{10, 7, 0.75, 0.5, 0.0, 0.0};

TEST(ConeGeometry, CircularViewsPutSourceAndDetectorOnTheCentralRayAtEachAngle)
{
    const ConeGeometry g = ConeGeometry::circular(kVolume, kDetector, {0.0f, 90.0f, 30.0f}, 100.0, 40.0);
    ASSERT_EQ(g.views().size(), 3u);
    // The third projection size is the number of angles; the first two are the detector's columns
    // and rows.
    EXPECT_EQ(g.projectionSize(), (std::array<std::uint64_t, 3>{10, 7, 3}));
    EXPECT_EQ(g.volumeSize(), (std::array<std::uint64_t, 3>{8, 6, 4}));
    // At 0 degrees d = (0, 1, 0), e = (1, 0, 0); at 90 degrees d = (-1, 0, 0), e = (0, 1, 0).
    const ConeView& v0 = g.views()[0];
    // Sine 0 and cosine 1 are exact at 0 degrees, so this view is compared almost to the last bit;
    // the rotated views below need a tolerance.
    EXPECT_DOUBLE_EQ(v0.source[1], -100.0);
    EXPECT_DOUBLE_EQ(v0.detectorCentre[1], 40.0);
    EXPECT_DOUBLE_EQ(v0.u[0], 0.75);
    EXPECT_DOUBLE_EQ(v0.v[2], 0.5);
    const ConeView& v1 = g.views()[1];
    EXPECT_NEAR(v1.source[0], 100.0, 1e-5);
    EXPECT_NEAR(v1.detectorCentre[0], -40.0, 1e-5);
    EXPECT_NEAR(v1.u[1], 0.75, 1e-7);
    // At 30 degrees: the source, the axis and the detector centre on one line along d.
    const ConeView& v2 = g.views()[2];
    const double c = std::cos(30.0 * 3.14159265358979323846 / 180.0);
    const double s = std::sin(30.0 * 3.14159265358979323846 / 180.0);
    EXPECT_NEAR(v2.source[0], 100.0 * s, 1e-5);
    EXPECT_NEAR(v2.source[1], -100.0 * c, 1e-5);
    EXPECT_NEAR(v2.detectorCentre[0], -40.0 * s, 1e-5);
    // A zero dot product means the column step is perpendicular to the central ray, so the
    // detector faces the source.
    EXPECT_NEAR(v2.u[0] * v2.detectorCentre[0] + v2.u[1] * v2.detectorCentre[1], 0.0, 1e-6);
    EXPECT_FLOAT_EQ(g.cosines()[2], static_cast<float>(c));
    // Columns are centred on index 10 / 2 = 5, so column 0 lies at -3.75 but column 9 only at +3;
    // the larger side sets the angle. The distance 140 is 100 + 40.
    EXPECT_FLOAT_EQ(g.sines()[2], static_cast<float>(s));
    // The widest pixel centre: column 0 at -5 * 0.75 from the centre, 140 from the source.
    EXPECT_NEAR(g.coneHalfAngleU(), std::atan(3.75 / 140.0), 1e-12);
    // With 7 rows the centre is the whole index 3, so the outermost rows lie 3 * 0.5 = 1.5 away,
    // not 1.75.
    EXPECT_NEAR(g.coneHalfAngleV(), std::atan(1.5 / 140.0), 1e-12);
}

TEST(ConeGeometry, ParallelAndGeneralViewsKeepWhatTheyAreGiven)
{
    const ConeGeometry p = ConeGeometry::parallel(kVolume, kDetector, {90.0f});
    EXPECT_EQ(p.beam(), Beam3::Parallel);
    // For a parallel beam, source holds the ray direction instead of a position, hence length 1
    // and not a distance.
    EXPECT_NEAR(p.views()[0].source[0], -1.0, 1e-7); // along d
    EXPECT_EQ(p.coneHalfAngleU(), 0.0);

    // The members are source, detector centre, u and v. Source and detector share the height z =
    // -3, which a circular scan in the plane z = 0 could not give.
    ConeView helical{{0.0, -50.0, -3.0}, {0.0, 20.0, -3.0}, {2.0, 0.0, 0.0}, {0.0, 0.0, 0.25}};
    const ConeGeometry g = ConeGeometry::fromViews(kVolume, kDetector, {helical, helical});
    EXPECT_FALSE(g.isCircular());
    EXPECT_EQ(g.views()[1].source[2], -3.0);
    // The pixel size comes from the lengths of the view's u and v, 2 and 0.25, and replaces the
    // 0.75 and 0.5 of kDetector.
    EXPECT_EQ(g.detector().pixelWidth, 2.0);
    EXPECT_EQ(g.detector().pixelHeight, 0.25);
    EXPECT_TRUE(g.angles().empty());
}

// One bad input: make must throw, message is a part of the expected text, and name only labels the
// case in test output.
struct Refusal {
    const char* name;
    std::function<void()> make;
    const char* message;
};

// Changes a copy of the valid volume, so a case differs from an accepted input only by what its
// lambda sets.
VolumeGeometry3 volumeWith(const std::function<void(VolumeGeometry3&)>& change)
{
    VolumeGeometry3 v = kVolume;
    change(v);
    return v;
}
DetectorGeometry2 detectorWith(const std::function<void(DetectorGeometry2&)>& change)
{
    DetectorGeometry2 d = kDetector;
    change(d);
    return d;
}
// The defaults are all acceptable, so a case passes only the argument it wants refused. The
// geometry is dropped, since only the exception matters.
void circular(const VolumeGeometry3& v, const DetectorGeometry2& d, std::vector<float> angles = {0.0f},
              double sod = 100.0, double odd = 10.0)
{
    ConeGeometry::circular(v, d, std::move(angles), sod, odd);
}
// Passes a single view, which is why the expected messages name view 0.
void general(ConeView view, Beam3 beam = Beam3::Cone)
{
    ConeGeometry::fromViews(kVolume, kDetector, {view}, beam);
}

const double kNan = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
// A sound view: the detector plane is y = 20, spanned by u along x and v along z, with the source
// 70 in front of it.
const ConeView kView{{0.0, -50.0, 0.0}, {0.0, 20.0, 0.0}, {1.0, 0.0, 0.0}, {0.0, 0.0, 1.0}};

TEST(ConeGeometry, RefusesEveryUnsoundInputWithAMessageThatNamesIt)
{
    // Size cases sit just past a limit or break only one: 2^24 + 1 exceeds the size limit by one,
    // while three sizes of 2^14 each pass it but multiply to 2^42 voxels.
    const std::vector<Refusal> cases = {
        {"no x", [] { circular(volumeWith([](auto& v) { v.x = 0; }), kDetector); },
         "volume's x size must be between 1 and 16777216, not 0"},
        {"z too large", [] { circular(volumeWith([](auto& v) { v.z = (1u << 24) + 1; }), kDetector); },
         "volume's z size must be between 1 and 16777216, not 16777217"},
        {"too many voxels", [] { circular(volumeWith([](auto& v) { v.x = v.y = v.z = 1u << 14; }), kDetector); },
         "more than 2^40 voxels"},
        {"voxel size 0", [] { circular(volumeWith([](auto& v) { v.voxelSize = 0.0; }), kDetector); },
         "voxel size must be positive and finite, not 0"},
        {"voxel size NaN", [] { circular(volumeWith([](auto& v) { v.voxelSize = kNan; }), kDetector); },
         "voxel size must be positive and finite, not nan"},
        {"offset inf", [] { circular(volumeWith([](auto& v) { v.offsetZ = kInf; }), kDetector); },
         "volume's z offset must be finite, not inf"},
        {"no rows", [] { circular(kVolume, detectorWith([](auto& d) { d.rows = 0; })); },
         "detector's row count must be between 1 and 16777216, not 0"},
        {"pixel width", [] { circular(kVolume, detectorWith([](auto& d) { d.pixelWidth = -1.0; })); },
         "pixel width must be positive and finite, not -1"},
        {"pixel height", [] { circular(kVolume, detectorWith([](auto& d) { d.pixelHeight = kInf; })); },
         "pixel height must be positive and finite, not inf"},
        {"u offset", [] { circular(kVolume, detectorWith([](auto& d) { d.offsetU = kNan; })); },
         "detector's u offset must be finite, not nan"},
        {"no angles", [] { circular(kVolume, kDetector, {}); }, "no projections"},
        {"angle NaN",
         [] {
             // The first angle is valid, so the message has to report the index of the bad one, 1.
             circular(kVolume, kDetector, {0.0f, std::numeric_limits<float>::quiet_NaN()});
         },
         "angle 1 is not finite (nan)"},
        {"source distance", [] { circular(kVolume, kDetector, {0.0f}, 0.0); },
         "source-to-axis distance must be positive and finite, not 0"},
        {"detector distance", [] { circular(kVolume, kDetector, {0.0f}, 100.0, kNan); },
         "axis-to-detector distance must be positive and finite, not nan"},
        {"parallel angle",
         [] { ConeGeometry::parallel(kVolume, kDetector, {std::numeric_limits<float>::infinity()}); },
         "angle 0 is not finite (inf)"},
        {"no views", [] { ConeGeometry::fromViews(kVolume, kDetector, {}); }, "no projections"},
        {"view NaN",
         [] {
             ConeView v = kView;
             v.detectorCentre[2] = kNan;
             general(v);
         },
         "view 0 has a non-finite component (nan)"},
        {"u zero",
         [] {
             ConeView v = kView;
             v.u = {0.0, 0.0, 0.0};
             general(v);
         },
         "view 0: the detector steps u and v must not be 0"},
        {"u along v",
         [] {
             ConeView v = kView;
             // This is -2 times v: steps pointing opposite ways span no plane either.
             v.u = {0.0, 0.0, -2.0};
             general(v);
         },
         "view 0: the detector steps u and v must not be parallel"},
        {"source on detector",
         [] {
             ConeView v = kView;
             // Offset from the detector centre by 5u + 3v, so the source is in the plane without
             // coinciding with the centre.
             v.source = {5.0, 20.0, 3.0};
             general(v);
         },
         "view 0: the source lies on the detector's plane"},
        {"no direction",
         [] {
             ConeView v = kView;
             v.source = {0.0, 0.0, 0.0};
             general(v, Beam3::Parallel);
         },
         "view 0: the ray direction must not be 0"},
        {"rays along detector",
         [] {
             ConeView v = kView;
             // As a direction this is u + v, with no part along the detector's normal y, so such
             // rays never cross the plane.
             v.source = {1.0, 0.0, 1.0};
             general(v, Beam3::Parallel);
         },
         "view 0: the rays run parallel to the detector"},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.make();
            // Reached only if nothing was thrown. The failure is not fatal, so the remaining cases
            // still run.
            ADD_FAILURE() << "accepted";
        } catch (const GeometryException& e) {
            EXPECT_NE(e.message().find(c.message), std::string::npos) << e.message();
            // Searching backwards from position 0 can match only at the start, so this checks that
            // the message begins with the class name.
            EXPECT_EQ(e.message().rfind("ConeGeometry", 0), 0u) << e.message();
        }
    }
}

} // namespace
} // namespace vantrics
