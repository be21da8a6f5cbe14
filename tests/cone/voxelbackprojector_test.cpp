// The voxel-driven back projection against a literal double-precision one written here from
// the circular scan's definition, on every CPU path, box by box and thread count by thread
// count, and its refusals.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <ostream>
#include <random>
#include <algorithm>
#include <string>
#include <vector>

#include <tbb/task_arena.h>

#include "cone/detail/voxelkernels.h"
#include "cone/detail/voxelmaps.h"
#include "cone/fdk.h"
#include "cone/voxelbackprojector.h"
#include "cone/coneexception.h"

namespace {

using vantrics::ConeGeometry;
using vantrics::DetectorGeometry2;
using vantrics::VolumeGeometry3;
using Volume = vesk::base::TImage<float, 3>;

constexpr double kPi = 3.14159265358979323846;

// One circular scan, given as plain numbers so that `literal` can work from them directly while
// `geometryOf` builds the library's geometry from the same values. As `literal` reads them, the
// angles are in degrees, the volume's offsets are lengths (added after scaling by the voxel size),
// and the detector's offsets are counted in pixels (added after dividing by the pixel size).
struct ScanCase {
    const char* name;
    VolumeGeometry3 volume;
    DetectorGeometry2 detector;
    std::vector<float> angles;
    double sourceToAxis;
    double axisToDetector;
};

// Each angle is computed from its index, not by repeated addition, so rounding does not build up.
// The angles are not wrapped: 9 angles from 0 in steps of 41 end at 328, and a negative first
// angle stays negative.
std::vector<float> evenAngles(int count, float first, float step)
{
    std::vector<float> angles;
    for (int i = 0; i < count; ++i) {
        angles.push_back(first + step * static_cast<float>(i));
    }
    return angles;
}

// Row lengths that leave the vector paths a tail; voxels that fall beyond the detector.
const ScanCase kCases[] = {
    {"centred", {37, 18, 11, 1.0, 0, 0, 0}, {30, 20, 1.5, 1.5, 0, 0}, evenAngles(9, 0.0f, 41.0f), 40.0, 20.0},
    {"fractionalOffsets",
     {20, 21, 9, 0.8, 0.25, -0.5, 0.7},
     {27, 16, 1.25, 1.1, 0.3, -0.45},
     evenAngles(7, 3.5f, 52.0f),
     35.0,
     30.0},
    {"smallCone",
     {33, 17, 8, 1.0, 0, 0, 0},
     {40, 12, 1.0, 1.0, 0.5, 0.5},
     evenAngles(5, -20.0f, 73.0f),
     5000.0,
     100.0},
    {"largeCone", {24, 24, 24, 1.0, 0, 0, 0}, {20, 20, 2.0, 2.0, 0, 0}, evenAngles(6, 10.0f, 60.0f), 18.0, 6.0},
    // Sixteen voxels along z span more rows than the vector paths' window.
    {"coarseVoxels",
     {19, 12, 21, 1.0, 0, 0, 0.5},
     {26, 60, 1.0, 0.4, 0, 0.25},
     evenAngles(5, 7.0f, 70.0f),
     40.0,
     20.0},
    {"alongTheAxes",
     {17, 16, 5, 1.0, 0.5, 0.5, 0},
     {24, 8, 1.0, 1.0, 0, 0},
     {0.0f, 90.0f, 180.0f, 270.0f},
     30.0,
     30.0},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ScanCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const ScanCase& c, std::ostream* out)
{
    *out << c.name;
}

// Only the code under test goes through this geometry. `literal` repeats the arithmetic from the
// ScanCase itself, so an error in the geometry's conventions would show as a difference.
ConeGeometry geometryOf(const ScanCase& c)
{
    return ConeGeometry::circular(c.volume, c.detector, c.angles, c.sourceToAxis, c.axisToDetector);
}

// Random projections, dims {columns, rows, count}, in [-1, 1].
Volume randomProjections(const DetectorGeometry2& detector, std::size_t count, unsigned seed)
{
    // The column runs fastest, then the row, then the projection; `literal` and the batch copies
    // below index the pixels by this order.
    Volume projections(std::vector<std::uint64_t>{detector.columns, detector.rows, count});
    // A fixed seed per test makes a failure repeatable. Values of both signs let terms cancel,
    // which is why the comparison needs the summed magnitudes as well as the values.
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> values(-1.0f, 1.0f);
    for (std::uint64_t i = 0; i < projections.elementCount(); ++i) {
        projections.pixels()[i] = values(random);
    }
    return projections;
}

// The definition, in double precision: the ray from the source through the voxel's centre
// meets the detector plane at (u, v); the projection is read there bilinearly between pixel
// centres, 0 beyond the detector, and weighted by (R / U)^2.
struct Literal {
    // One sum per voxel, with x running fastest, then y, then z, as in the volume it is compared
    // with.
    std::vector<double> values;
    std::vector<double> magnitudes; // sums of |term|, for the tolerance
};

// Loops over angles outermost and adds one bilinear reading per voxel and angle. With
// `distanceWeight` false each reading counts 1, which is the reference for the unweighted kernels.
Literal literal(const ScanCase& c, const Volume& projections, bool distanceWeight)
{
    const VolumeGeometry3& v = c.volume;
    const DetectorGeometry2& d = c.detector;
    const double r = c.sourceToAxis;
    const double sdd = r + c.axisToDetector;
    // Bounds are checked per neighbour, not per position, so a reading fades to 0 across the
    // detector's edge. At column -0.25 the neighbours are -1 and 0: the first gives 0 and the
    // second counts with 0.75.
    auto pixel = [&](std::size_t i, std::int64_t row, std::int64_t column) -> double {
        if (row < 0 || column < 0 || row >= static_cast<std::int64_t>(d.rows) ||
            column >= static_cast<std::int64_t>(d.columns)) {
            return 0.0;
        }
        return projections.pixels()[(i * d.rows + static_cast<std::uint64_t>(row)) * d.columns +
                                    static_cast<std::uint64_t>(column)];
    };
    Literal out;
    out.values.assign(v.x * v.y * v.z, 0.0);
    out.magnitudes.assign(v.x * v.y * v.z, 0.0);
    for (std::size_t i = 0; i < c.angles.size(); ++i) {
        const double t = static_cast<double>(c.angles[i]) * kPi / 180.0;
        const double cs = std::cos(t);
        const double sn = std::sin(t);
        for (std::uint64_t z = 0; z < v.z; ++z) {
            for (std::uint64_t y = 0; y < v.y; ++y) {
                for (std::uint64_t x = 0; x < v.x; ++x) {
                    // The halving is an integer division, so voxel n / 2 sits on the axis for odd
                    // and even sizes alike. Of 37 voxels that is number 18, with 18 on either
                    // side; of 18 it is number 9, with 9 below and 8 above.
                    const double px =
                        (static_cast<double>(x) - static_cast<double>(v.x / 2)) * v.voxelSize + v.offsetX;
                    const double py =
                        (static_cast<double>(y) - static_cast<double>(v.y / 2)) * v.voxelSize + v.offsetY;
                    const double pz =
                        (static_cast<double>(z) - static_cast<double>(v.z / 2)) * v.voxelSize + v.offsetZ;
                    // Distance from the source along d = (-s, c, 0), and the position along e.
                    const double along = r + (-sn * px + cs * py);
                    const double across = cs * px + sn * py;
                    // Similar triangles: the detector lies `sdd` from the source and the voxel
                    // `along`. In the centred case at angle 0, a voxel with px = 2 and py = 0 has
                    // along = 40 and sdd = 60, so u = 3; with pixels of 1.5 and 30 columns it
                    // lands on column 3 / 1.5 + 15 = 17.
                    const double u = across * sdd / along;
                    const double w = pz * sdd / along;
                    const double column = u / d.pixelWidth + static_cast<double>(d.columns / 2) + d.offsetU;
                    const double row = w / d.pixelHeight + static_cast<double>(d.rows / 2) + d.offsetV;
                    // The floor matters for positions below 0: a plain cast would round -0.25 to 0
                    // and leave a fraction of -0.25, where the interpolation needs pixel -1 and a
                    // fraction of 0.75.
                    const double c0 = std::floor(column);
                    const double r0 = std::floor(row);
                    const double fc = column - c0;
                    const double fr = row - r0;
                    const auto ic = static_cast<std::int64_t>(c0);
                    const auto ir = static_cast<std::int64_t>(r0);
                    const double value = (1 - fr) * ((1 - fc) * pixel(i, ir, ic) + fc * pixel(i, ir, ic + 1)) +
                                         fr * ((1 - fc) * pixel(i, ir + 1, ic) + fc * pixel(i, ir + 1, ic + 1));
                    // The weight is 1 on the axis and grows towards the source: halfway there,
                    // along = r / 2 gives 4. The distance must stay above 0; the large cone comes
                    // close, its volume's corners reaching 12.5 sqrt(2) = 17.68 of a radius of 18.
                    const double weight = distanceWeight ? (r / along) * (r / along) : 1.0;
                    const std::size_t k = (z * v.y + y) * v.x + x;
                    out.values[k] += value * weight;
                    out.magnitudes[k] += std::abs(value * weight);
                }
            }
        }
    }
    return out;
}

// Counts the voxels out of tolerance and reports them in one failure, instead of one message per
// voxel. The volume must hold at least as many elements as `want`, because the loop runs over the
// latter.
void expectNearLiteral(const Volume& volume, const Literal& want, const std::string& what)
{
    std::size_t bad = 0;
    double worst = 0.0;
    for (std::size_t k = 0; k < want.values.size(); ++k) {
        // The tolerance follows the sum of |term|, not the value: terms of 0.9 and -0.9 add up to
        // 0 but may each carry a rounding error, and are allowed 2e-4 * 1.8 + 1e-6 = 3.61e-4. A
        // voxel that no ray reads has magnitude 0 and is held to 1e-6.
        const double error = std::abs(static_cast<double>(volume.pixels()[k]) - want.values[k]);
        // Positions in single precision: a few parts in 1e6 of the coordinates, times the
        // interpolation's slope (at most 2 here) per term.
        const double tolerance = 2e-4 * want.magnitudes[k] + 1e-6;
        worst = std::max(worst, error);
        if (error > tolerance) {
            ++bad;
        }
    }
    EXPECT_EQ(bad, 0u) << what << ": worst error " << worst;
}

// Back projection adds to what the volume holds, so every run compared here starts from its own
// zero volume; a reused one would carry the previous run's sum.
Volume zeros(const VolumeGeometry3& v)
{
    Volume volume(std::vector<std::uint64_t>{v.x, v.y, v.z});
    volume.fill(0.0f);
    return volume;
}

// Compares representations, not values: 0.0 and -0.0 differ here though == calls them equal. The
// element counts are compared first, which keeps the pixel loop within both volumes; the
// dimensions themselves are not.
bool sameBits(const Volume& a, const Volume& b)
{
    return a.elementCount() == b.elementCount() &&
           std::equal(a.pixels(), a.pixels() + a.elementCount(), b.pixels(),
                      [](float x, float y) { return std::memcmp(&x, &y, sizeof x) == 0; });
}

// Holds no state; it only carries the ScanCase, and the instantiation below runs its test once for
// each entry of kCases.
class VoxelPaths : public ::testing::TestWithParam<ScanCase> {};

// Each path on the whole volume as one box, against the literal back projection and, bit for
// bit, against the portable path; then the threaded boxes at 1, 2 and 7 threads.
TEST_P(VoxelPaths, MatchTheLiteralBackProjectionAndEachOtherBitForBit)
{
    using namespace vantrics::detail;
    const ScanCase& c = GetParam();
    const ConeGeometry geometry = geometryOf(c);
    const Volume projections = randomProjections(c.detector, c.angles.size(), 7);
    // The kernels read this framed copy, not the projections themselves. The batch below holds
    // bare pointers into `framed` and `maps`, so both vectors must outlive it and must not be
    // resized while it is in use.
    std::vector<float> framed;
    frameProjections(projections.pixels(), c.detector.columns, c.detector.rows, c.angles.size(), framed);
    const std::vector<VoxelMap> maps = circularVoxelMaps(geometry);
    for (const bool weighted : {false, true}) {
        const VoxelProjections batch{framed.data(),
                                     voxelProjectionSize(static_cast<std::int32_t>(c.detector.columns),
                                                         static_cast<std::int32_t>(c.detector.rows)),
                                     static_cast<std::int32_t>(c.detector.columns),
                                     static_cast<std::int32_t>(c.detector.rows),
                                     maps.data(),
                                     static_cast<std::int32_t>(maps.size()),
                                     weighted};
        const Literal want = literal(c, projections, weighted);
        // A begin and an end index for each of x, y and z, the end being one past the last voxel.
        const VoxelBox whole{0, static_cast<std::int32_t>(c.volume.x), 0, static_cast<std::int32_t>(c.volume.y),
                             0, static_cast<std::int32_t>(c.volume.z)};
        Volume portable = zeros(c.volume);
        // Only the portable path is measured against the literal result. The others must equal it
        // bit for bit, so they inherit its accuracy without a tolerance of their own.
        backprojectVoxelsPortable(batch, portable.pixels(), c.volume.x, c.volume.y, whole);
        expectNearLiteral(portable, want, std::string("portable, weighted ") + (weighted ? "yes" : "no"));
        for (const VoxelPath path : kVoxelPaths) {
            // Paths this CPU cannot run are skipped without a failure, so how much the test covers
            // depends on the machine.
            if (!voxelPathAvailable(path)) {
                continue;
            }
            Volume volume = zeros(c.volume);
            voxelKernel(path)(batch, volume.pixels(), c.volume.x, c.volume.y, whole);
            EXPECT_TRUE(sameBits(volume, portable)) << voxelPathName(path);
            for (const int threads : {1, 2, 7}) {
                Volume boxed = zeros(c.volume);
                // The arena limits how many threads work on the boxes. Float addition depends on
                // its order, so equal bits require that each voxel gets its terms in the same
                // order however the volume is split and whichever thread takes a box.
                tbb::task_arena(threads).execute([&] {
                    backprojectBoxes(batch, boxed.pixels(), c.volume.x, c.volume.y, c.volume.z, voxelKernel(path));
                });
                EXPECT_TRUE(sameBits(boxed, portable)) << voxelPathName(path) << " on " << threads << " threads";
            }
        }
    }
}

// Maps whose column and weight change along z (a detector tilted about its rows): the vector
// paths take their other loop, along x. Against the maps evaluated in double precision, and
// bit for bit against the portable path.
TEST(VoxelPathsOfTiltedMaps, MatchTheMapsInDoublePrecisionAndEachOtherBitForBit)
{
    using namespace vantrics::detail;
    const ScanCase& c = kCases[0];
    const Volume projections = randomProjections(c.detector, c.angles.size(), 5);
    std::vector<float> framed;
    frameProjections(projections.pixels(), c.detector.columns, c.detector.rows, c.angles.size(), framed);
    std::vector<VoxelMap> maps = circularVoxelMaps(geometryOf(c));
    // Row 0 of a map yields the column's numerator, row 1 the detector row's and row 2 their
    // common denominator. Adding multiples of row 1, which varies with z, makes the other two vary
    // with z as well. A point at column 15, row 10 moves to column (15 + 0.02 * 10) / (1 + 0.001 *
    // 10) = 15.05 and row 10 / 1.01 = 9.90.
    for (VoxelMap& map : maps) {
        for (int k = 0; k < 4; ++k) {
            map.m[0][k] += 0.02f * map.m[1][k];
            map.m[2][k] += 0.001f * map.m[1][k];
        }
    }
    // Guards the purpose of the test: if the changed maps still counted as constant along z, the
    // kernels would take the loop that the scans above already cover, and the test would pass
    // without reaching the other one.
    ASSERT_FALSE(
        voxelMapsAlongZ({framed.data(), 0, 0, 0, maps.data(), static_cast<std::int32_t>(maps.size()), true}));
    const VoxelProjections batch{framed.data(),
                                 voxelProjectionSize(static_cast<std::int32_t>(c.detector.columns),
                                                     static_cast<std::int32_t>(c.detector.rows)),
                                 static_cast<std::int32_t>(c.detector.columns),
                                 static_cast<std::int32_t>(c.detector.rows),
                                 maps.data(),
                                 static_cast<std::int32_t>(maps.size()),
                                 true};
    Literal want;
    want.values.assign(c.volume.x * c.volume.y * c.volume.z, 0.0);
    // Copies the zeros just assigned, which gives the magnitudes their size too.
    want.magnitudes = want.values;
    const auto& d = c.detector;
    for (std::size_t i = 0; i < maps.size(); ++i) {
        // The expectation starts from the kernels' own single-precision coefficients, widened to
        // double below. The difference measured is therefore that of evaluating the maps, not of
        // rounding their entries.
        const auto& m = maps[i].m;
        for (std::uint64_t z = 0; z < c.volume.z; ++z) {
            for (std::uint64_t y = 0; y < c.volume.y; ++y) {
                for (std::uint64_t x = 0; x < c.volume.x; ++x) {
                    // Voxel indices, not positions: voxel size, centring and offsets are already
                    // part of the maps, and the trailing 1 picks up their constant column.
                    const double p[4] = {double(x), double(y), double(z), 1.0};
                    double n[3] = {0, 0, 0};
                    for (int row = 0; row < 3; ++row) {
                        for (int k = 0; k < 4; ++k) {
                            n[row] += double(m[row][k]) * p[k];
                        }
                    }
                    const double column = n[0] / n[2];
                    const double detectorRow = n[1] / n[2];
                    const double c0 = std::floor(column);
                    const double r0 = std::floor(detectorRow);
                    // Takes whole numbers held as doubles and tests the bounds before converting,
                    // since converting a negative double to an unsigned type is undefined.
                    auto at = [&](double r, double col) -> double {
                        if (r < 0 || col < 0 || r >= double(d.rows) || col >= double(d.columns)) {
                            return 0.0;
                        }
                        return projections
                            .pixels()[(i * d.rows + std::uint64_t(r)) * d.columns + std::uint64_t(col)];
                    };
                    const double fc = column - c0;
                    const double fr = detectorRow - r0;
                    const double value = (1 - fr) * ((1 - fc) * at(r0, c0) + fc * at(r0, c0 + 1)) +
                                         fr * ((1 - fc) * at(r0 + 1, c0) + fc * at(r0 + 1, c0 + 1));
                    const std::size_t k = (z * c.volume.y + y) * c.volume.x + x;
                    // The inverse square of the denominator plays the part of (R / U)^2 in
                    // `literal`: a denominator of 0.5, as for a point halfway to the source when
                    // it is scaled to 1 on the axis, gives the weight 4.
                    want.values[k] += value / (n[2] * n[2]);
                    want.magnitudes[k] += std::abs(value / (n[2] * n[2]));
                }
            }
        }
    }
    const VoxelBox whole{0, static_cast<std::int32_t>(c.volume.x), 0, static_cast<std::int32_t>(c.volume.y),
                         0, static_cast<std::int32_t>(c.volume.z)};
    Volume portable = zeros(c.volume);
    backprojectVoxelsPortable(batch, portable.pixels(), c.volume.x, c.volume.y, whole);
    expectNearLiteral(portable, want, "portable");
    for (const VoxelPath path : kVoxelPaths) {
        if (voxelPathAvailable(path)) {
            Volume volume = zeros(c.volume);
            voxelKernel(path)(batch, volume.pixels(), c.volume.x, c.volume.y, whole);
            EXPECT_TRUE(sameBits(volume, portable)) << voxelPathName(path);
        }
    }
}

// The last argument turns the case's name into the test's suffix. GoogleTest accepts only letters,
// digits and underscores there and needs the names to be unique, which binds any case added to
// kCases.
INSTANTIATE_TEST_SUITE_P(Scans, VoxelPaths, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ScanCase>& info) {
                             return std::string(info.param.name);
                         });

// The class: batches in order give the bits of the whole scan at once, and both match the
// literal back projection, with the distance weight.
TEST(VoxelBackProjector, BatchesAddUpToTheWholeScanBitForBit)
{
    const ScanCase& c = kCases[1];
    const ConeGeometry geometry = geometryOf(c);
    // The second argument switches the distance weight on, matching the `true` given to `literal`
    // below.
    const vantrics::VoxelBackProjector backProjector(geometry, true);
    const Volume projections = randomProjections(c.detector, c.angles.size(), 11);
    // Left empty on purpose: `backproject` gives the volume its size, whereas `add` below needs
    // one that already matches the geometry.
    Volume whole;
    backProjector.backproject(projections, whole);
    // These stop the test on a wrong size before the comparison, which indexes the volume by the
    // expected voxel count.
    ASSERT_EQ(whole.dims()[0], c.volume.x);
    ASSERT_EQ(whole.dims()[2], c.volume.z);
    expectNearLiteral(whole, literal(c, projections, true), "whole scan");

    Volume batched = zeros(c.volume);
    const std::uint64_t pixels = c.detector.columns * c.detector.rows;
    // Seven angles in steps of 3 give batches starting at 0, 3 and 6 with 3, 3 and 1 projections,
    // so a short last batch is covered. `first` tells `add` which angles the batch belongs to.
    for (std::uint64_t first = 0; first < c.angles.size(); first += 3) {
        const std::uint64_t count = std::min<std::uint64_t>(3, c.angles.size() - first);
        Volume batch(std::vector<std::uint64_t>{c.detector.columns, c.detector.rows, count});
        // Projections lie one after another, 27 * 16 = 432 pixels each, so the second batch starts
        // at element 3 * 432 = 1296.
        std::copy(projections.pixels() + first * pixels, projections.pixels() + (first + count) * pixels,
                  batch.pixels());
        backProjector.add(batch, first, batched);
    }
    EXPECT_TRUE(sameBits(batched, whole));
}

TEST(VoxelBackProjector, RefusesMismatchedSizesAndLeavesTheVolumeUntouched)
{
    const ScanCase& c = kCases[0];
    const vantrics::VoxelBackProjector backProjector(geometryOf(c));
    Volume volume = zeros(c.volume);
    // A value other than 0 makes a refusal that cleared the volume visible, not just one that had
    // begun to add to it.
    volume.pixels()[5] = 3.0f;
    // A separate volume filled pixel by pixel, so nothing written to `volume` later can reach the
    // state it is compared with.
    const Volume before = [&] {
        Volume copy(std::vector<std::uint64_t>{c.volume.x, c.volume.y, c.volume.z});
        std::copy(volume.pixels(), volume.pixels() + volume.elementCount(), copy.pixels());
        return copy;
    }();
    DetectorGeometry2 narrow = c.detector;
    narrow.columns -= 1;
    Volume smallVolume = zeros({c.volume.x, c.volume.y, c.volume.z - 1, 1.0, 0, 0, 0});
    // The calls capture the locals of this test by reference, so they must run before it returns.
    // `message` need only be a part of the exception's text.
    struct Refusal {
        const char* what;
        std::function<void()> call;
        const char* message;
    };
    // Two projections fit the detector but not every request: starting at 8 they would end at 10
    // in a scan of 9, and for `backproject` they are fewer than the whole scan.
    const Volume two = randomProjections(c.detector, 2, 1);
    const Refusal refusals[] = {
        {"narrow projections", [&] { backProjector.add(randomProjections(narrow, 2, 1), 0, volume); },
         "the projections are 29 x 20 pixels; the detector has 30 x 20"},
        {"beyond the scan", [&] { backProjector.add(two, c.angles.size() - 1, volume); },
         "projections 8 to 10 lie beyond the scan's 9"},
        {"another volume", [&] { backProjector.add(two, 0, smallVolume); },
         "the volume is 37 x 18 x 10 voxels; the geometry's is 37 x 18 x 11"},
        {"too few projections", [&] { backProjector.backproject(two, volume); },
         "the scan has 9 projections; 2 given"},
    };
    for (const Refusal& refusal : refusals) {
        try {
            refusal.call();
            ADD_FAILURE() << refusal.what << ": no exception";
        } catch (const vantrics::ConeException& error) {
            EXPECT_NE(std::string(error.what()).find(refusal.message), std::string::npos)
                << refusal.what << ": " << error.what();
        }
        // Checked after every refusal, not once at the end, so a change is blamed on the call that
        // made it.
        EXPECT_TRUE(sameBits(volume, before)) << refusal.what;
    }
}

// A voxel on the source's circle would be divided by a distance of 0: the volume's corners
// must lie strictly inside it, offsets included; the voxel-driven back projection and FDK refuse
// anything else before they allocate.
TEST(VoxelBackProjector, RefusesAVolumeThatReachesTheSource)
{
    const DetectorGeometry2 detector{16, 8, 1.0, 1.0, 0.0, 0.0};
    const std::vector<float> angles{0.0f, 90.0f, 180.0f, 270.0f};
    struct Case {
        const char* what;
        VolumeGeometry3 volume;
        bool accepted;
    };
    // The outer edges of 8 unit voxels, centred on voxel 4, lie at -4.5 and 3.5: the corners of
    // an 8 x 8 square reach 4.5 sqrt(2) = 6.36 from the axis.
    const Case cases[] = {
        {"inside", {8, 8, 4, 1.0, 0.0, 0.0, 0.0}, true},
        {"corner beyond the source", {8, 8, 4, 1.5, 0.0, 0.0, 0.0}, false},
        {"pushed out by its offset", {8, 8, 4, 1.0, 0.0, 2.5, 0.0}, false},
    };
    // With the source 7 from the axis, the first volume fits at 6.36. Voxels of 1.5 put the edge
    // at 6.75 but the corner at 6.75 sqrt(2) = 9.55. The offset of 2.5 along y moves the edges to
    // -2 and 6, and the corner (-4.5, 6) lies at 7.5. In both refused cases the faces alone stay
    // within 7, so a test of the edges without the corners would let them pass.
    for (const Case& c : cases) {
        // Built outside the try block: the geometry itself has to accept all three volumes, and
        // the refusal is expected from the two constructors below.
        const ConeGeometry geometry = ConeGeometry::circular(c.volume, detector, angles, 7.0, 7.0);
        // Both classes are constructed for every case, each through its own callable, so one that
        // refuses does not keep the other from being tried.
        for (const auto& make :
             std::vector<std::function<void()>>{[&] { vantrics::VoxelBackProjector projector(geometry); },
                                                [&] { vantrics::Fdk fdk(geometry); }}) {
            if (c.accepted) {
                EXPECT_NO_THROW(make()) << c.what;
                continue;
            }
            try {
                make();
                ADD_FAILURE() << c.what << ": no exception";
            } catch (const vantrics::ConeException& error) {
                EXPECT_NE(std::string(error.what()).find("the volume reaches the source's circle"),
                          std::string::npos)
                    << c.what << ": " << error.what();
            }
        }
    }
}

} // namespace
