// The filtered reconstruction of a circular cone-beam scan from projections in closed form:
// a centred ball on a full scan, an off-centre one on a short scan, and the head phantom, with
// bounds that each of the weights (cosine, distance, Parker, the ramp's scale) is needed to
// meet; Parker's weights on their own; batches and thread counts; refusals.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "cone/fdk.h"
#include "conephantom.h"
#include "cone/coneexception.h"
#include "reconstruction/reconstructionexception.h"

namespace {

using vantrics::ConeGeometry;
using vantrics::Fdk;
using vantrics::FdkOptions;
using vantrics::FdkScan;
using Volume = vesk::base::TImage<float, 3>;
namespace test = vantrics::test;

constexpr double kPi = 3.14159265358979323846;

std::vector<float> evenAngles(int count, double span)
{
    std::vector<float> angles;
    for (int i = 0; i < count; ++i) {
        angles.push_back(static_cast<float>(span * i / count));
    }
    return angles;
}

// A 40^3 volume of unit voxels, a 48 x 40 detector of pixels 1.5 at magnification 1.5
// (R = 50, A = 25): fan and cone half angles of about 25 and 21 degrees, large enough that a
// dropped cosine or distance weight shows.
ConeGeometry smallScan(std::vector<float> angles)
{
    return ConeGeometry::circular({40, 40, 40, 1.0, 0, 0, 0}, {48, 40, 1.5, 1.5, 0, 0}, std::move(angles), 50.0,
                                  25.0);
}

struct Score {
    double mean; // over the voxels at least `margin` inside the phantom's flat parts
    double rms;  // of the error there
    double bias; // mean error there
};

// The error where the phantom is flat: voxels at least `margin` from every surface, within
// `height` of the central plane.
Score score(const Volume& volume, const std::vector<test::Ellipsoid>& phantom, const ConeGeometry& geometry,
            double margin, double height)
{
    const vantrics::VolumeGeometry3& v = geometry.volume();
    double sum = 0.0;
    double sumSquares = 0.0;
    double sumValues = 0.0;
    std::size_t count = 0;
    for (std::uint64_t z = 0; z < v.z; ++z) {
        for (std::uint64_t y = 0; y < v.y; ++y) {
            for (std::uint64_t x = 0; x < v.x; ++x) {
                const std::array<double, 3> p = {static_cast<double>(x) - static_cast<double>(v.x / 2),
                                                 static_cast<double>(y) - static_cast<double>(v.y / 2),
                                                 static_cast<double>(z) - static_cast<double>(v.z / 2)};
                const double want = test::density(phantom, p);
                if (std::abs(p[2]) > height || want == 0.0 || test::edgeDistance(phantom, p) < margin) {
                    continue;
                }
                const double got = volume.pixels()[(z * v.y + y) * v.x + x];
                sum += got - want;
                sumSquares += (got - want) * (got - want);
                sumValues += got;
                ++count;
            }
        }
    }
    EXPECT_GT(count, 100u);
    return {sumValues / count, std::sqrt(sumSquares / count), sum / count};
}

Volume reconstruct(const ConeGeometry& geometry, const std::vector<test::Ellipsoid>& phantom,
                   const FdkOptions& options = FdkOptions())
{
    Fdk fdk(geometry, options);
    Volume volume;
    fdk.reconstruct(test::coneProjections(phantom, geometry), volume);
    return volume;
}

bool sameBits(const Volume& a, const Volume& b)
{
    return a.elementCount() == b.elementCount() &&
           std::memcmp(a.pixels(), b.pixels(), a.elementCount() * sizeof(float)) == 0;
}

// A centred ball of density 1 on a full scan: the plateau at 1 (the ramp's scale and the
// full-scan weight), flat over its whole height (the distance and cosine weights: without
// them, its outer parts, which rays far from the central one cross, lose or gain several
// per cent).
TEST(Fdk, ReconstructsACentredBallOnAFullScan)
{
    const ConeGeometry geometry = smallScan(evenAngles(120, 360.0));
    const std::vector<test::Ellipsoid> phantom = test::ball(13.0);
    const Volume volume = reconstruct(geometry, phantom);
    const Score central = score(volume, phantom, geometry, 2.5, 3.0);
    const Score whole = score(volume, phantom, geometry, 2.5, 40.0);
    // Without the cosine weight the central RMS doubles, to 0.0098.
    EXPECT_NEAR(central.mean, 1.0, 0.01);
    EXPECT_LT(central.rms, 0.0075);
    EXPECT_NEAR(whole.mean, 1.0, 0.02);
    EXPECT_LT(whole.rms, 0.025);
    EXPECT_FALSE(Fdk(geometry).shortScan());
}

// An off-centre ball on half a turn plus the fan: Parker's weights give every ray the weight
// 1 with its opposite; without them, the rays measured twice count twice.
TEST(Fdk, ReconstructsAnOffCentreBallOnAShortScan)
{
    const std::vector<test::Ellipsoid> phantom = test::ball(8.0, {7.0, -4.0, 2.0});
    // The outermost column centre lies 36 from the middle: a fan half angle of 25.6 degrees
    // at D = 75, so 231.3 degrees at least.
    std::vector<float> angles;
    for (int i = 0; i <= 160; ++i) {
        angles.push_back(static_cast<float>(1.5 * i));
    }
    const ConeGeometry geometry = smallScan(angles);
    ASSERT_TRUE(Fdk(geometry).shortScan());
    const Volume volume = reconstruct(geometry, phantom);
    const Score result = score(volume, phantom, geometry, 2.0, 40.0);
    EXPECT_NEAR(result.mean, 1.0, 0.015);
    EXPECT_LT(result.rms, 0.03);

    // The angles run the other way round: the opposite rays lie on the other side.
    std::vector<float> backwards;
    for (const float angle : angles) {
        backwards.push_back(-angle);
    }
    const ConeGeometry reversed = smallScan(backwards);
    const Score other = score(reconstruct(reversed, phantom), phantom, reversed, 2.0, 40.0);
    EXPECT_NEAR(other.mean, 1.0, 0.015);
    EXPECT_LT(other.rms, 0.03);
}

// Parker's weights: a ray and its opposite (beta + pi + 2 gamma, -gamma) weigh 1 together,
// each ends at 0 at its end of the scan, and the middle of the scan weighs 1.
TEST(Fdk, ParkerWeightsOfARayAndItsOppositeAddUpToOne)
{
    const double delta = 0.2;
    for (const double gamma : {-0.19, -0.13, 0.0, 0.05, 0.19}) {
        for (double beta = 0.0; beta <= kPi + 2.0 * delta; beta += 0.01) {
            const double opposite = beta + kPi + 2.0 * gamma;
            const double other = opposite <= kPi + 2.0 * delta ? opposite : beta - kPi + 2.0 * gamma;
            if (other < 0.0 || other > kPi + 2.0 * delta) {
                continue;
            }
            EXPECT_NEAR(Fdk::parkerWeight(beta, gamma, delta) + Fdk::parkerWeight(other, -gamma, delta), 1.0,
                        1e-12)
                << "beta " << beta << ", gamma " << gamma;
        }
        EXPECT_EQ(Fdk::parkerWeight(0.0, gamma, delta), 0.0);
        EXPECT_NEAR(Fdk::parkerWeight(kPi + 2.0 * delta, gamma, delta), 0.0, 1e-12);
        EXPECT_EQ(Fdk::parkerWeight(0.5 * kPi, gamma, delta), 1.0);
    }
}

// The head phantom, within a slice of the central plane at a cone half angle of 21
// degrees, on a full scan.
TEST(Fdk, ReconstructsTheHeadPhantom)
{
    const ConeGeometry geometry = smallScan(evenAngles(120, 360.0));
    const std::vector<test::Ellipsoid> phantom = test::headPhantom(19.0);
    const Volume volume = reconstruct(geometry, phantom, FdkOptions{vantrics::FilterKind::Hann, 1.0});
    const Score central = score(volume, phantom, geometry, 2.5, 1.0);
    EXPECT_LT(std::abs(central.bias), 0.003);
    EXPECT_LT(central.rms, 0.0025);
}

// Batches of one, of seven and of the whole scan, and 1, 2 and 7 threads: the same bits.
TEST(Fdk, BatchesAndThreadsGiveTheSameBits)
{
    const ConeGeometry geometry = smallScan(evenAngles(30, 360.0));
    const Volume projections = test::coneProjections(test::headPhantom(19.0), geometry);
    Volume reference;
    FdkOptions whole;
    whole.batch = 30;
    Fdk(geometry, whole).reconstruct(projections, reference);
    for (const std::uint64_t batch : {1u, 7u}) {
        for (const int threads : {1, 2, 7}) {
            FdkOptions options;
            options.batch = batch;
            options.threads = static_cast<unsigned>(threads);
            Fdk fdk(geometry, options);
            EXPECT_EQ(fdk.batchSize(), batch);
            Volume volume;
            fdk.reconstruct(projections, volume);
            EXPECT_TRUE(sameBits(volume, reference)) << "batch " << batch << ", " << threads << " threads";
        }
    }
}

TEST(Fdk, RefusalsLeaveTheVolumeUntouched)
{
    const ConeGeometry full = smallScan(evenAngles(30, 360.0));
    EXPECT_THROW(Fdk(full, FdkOptions{vantrics::FilterKind::RamLak, 0.0}), vantrics::ReconstructionException);

    // Half a turn plus less than the fan, and angles that turn back.
    FdkOptions shortScan;
    shortScan.scan = FdkScan::Short;
    struct Case {
        std::vector<float> angles;
        const char* message;
    };
    const Case cases[] = {
        {evenAngles(100, 230.0), "a short scan must cover 180 degrees plus the fan angle, 231.282 degrees; "
                                 "these angles cover 227.7"},
        {{0.0f, 50.0f, 40.0f, 230.0f},
         "the angles of a short scan must go one way: angle 2 does not follow on from "
         "angle 1"},
    };
    for (const Case& c : cases) {
        try {
            Fdk fdk(smallScan(c.angles), shortScan);
            ADD_FAILURE() << "no exception for " << c.message;
        } catch (const vantrics::ConeException& error) {
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
        }
    }

    // A value that is not finite, and a reader that fails: the volume keeps what it held.
    Fdk fdk(full);
    Volume volume(std::vector<std::uint64_t>{2, 2, 2});
    volume.fill(5.0f);
    Volume projections = test::coneProjections(test::ball(10.0), full);
    projections.pixels()[(17 * 40 + 3) * 48 + 11] = NAN;
    try {
        fdk.reconstruct(projections, volume);
        ADD_FAILURE() << "no exception";
    } catch (const vantrics::ConeException& error) {
        EXPECT_NE(std::string(error.what()).find("projection 17, row 3, column 11 is not finite"),
                  std::string::npos)
            << error.what();
    }
    EXPECT_THROW(
        fdk.reconstruct([](std::uint64_t, std::uint64_t, float*) { throw std::runtime_error("no file"); }, volume),
        std::runtime_error);
    EXPECT_EQ(volume.dims()[0], 2u);
    EXPECT_EQ(volume.pixels()[7], 5.0f);
    Volume wrong(std::vector<std::uint64_t>{48, 40, 29});
    wrong.fill(0.0f);
    EXPECT_THROW(fdk.reconstruct(wrong, volume), vantrics::ConeException);
}

} // namespace
