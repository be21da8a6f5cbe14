/*
 * Checks the estimated shift of the rotation axis on sinograms computed from ellipses with a known
 * offset. Each sinogram goes to mirroredEstimate(), which reports whether it had opposite
 * directions to compare, and then to find(), which must come closer or manage without such pairs.
 * The last test covers options and inputs that must throw.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <list>

#include "analyticsinogram.h"
#include "reconstruction/centrefinder.h"
#include "reconstruction/reconstructionexception.h"

namespace {

using vantrics::CentreFinder;
using vantrics::CentreSearchOptions;
using vantrics::ReconstructionException;
using vantrics::test::AnalyticSinogram;
using vantrics::test::evenAngles;
using Image = vesk::base::TImage<float, 2>;

TEST(CentreFinder, FindsAxisShiftsOfFractionsOfABin)
{
    const std::uint64_t width = 128;
    const auto phantom = AnalyticSinogram::sheppLogan();
    struct Set {
        const char* name;
        std::list<float> angles;
        double mirrorError; // how close the first estimate alone comes
        double error;       // and the refined one
    };
    // With 180 angles the nearest thing to a mirror of 0 is 179 degrees, one degree off, hence the
    // loose 0.5. The full turn steps by 1.5 degrees, so angle 120 is exactly 180 degrees.
    const Set sets[] = {
        {"half turn (0 and 179 degrees mirror)", evenAngles(180), 0.5, 0.15},
        {"full turn", evenAngles(240, 0.0, 360.0), 0.2, 0.02},
    };
    for (const Set& set : sets) {
        SCOPED_TRACE(set.name);
        for (const double offset : {0.0, 0.25, -1.5, 3.7, -0.6}) {
            SCOPED_TRACE(offset);
            const auto sinogram = AnalyticSinogram::of(phantom, width, set.angles, offset);
            const CentreFinder finder;
            // Starts far from every offset, so returning true without writing the estimate fails.
            double estimate = 100.0;
            ASSERT_TRUE(finder.mirroredEstimate(sinogram, set.angles, estimate));
            EXPECT_NEAR(estimate, offset, set.mirrorError);
            EXPECT_NEAR(finder.find(sinogram, set.angles), offset, set.error);
        }
    }
}

TEST(CentreFinder, WithoutAMirroredPairFitsTheCentresOfMass)
{
    const std::uint64_t width = 96;
    const std::list<float> angles = evenAngles(100, 0.0, 150.0); // nothing half a turn apart
    const CentreFinder finder;
    for (const double offset : {-2.3, 0.4, 1.0}) {
        SCOPED_TRACE(offset);
        const auto sinogram = AnalyticSinogram::of(AnalyticSinogram::sheppLogan(), width, angles, offset);
        // Kept to show that a false return leaves the caller's value alone.
        double estimate = 7.0;
        EXPECT_FALSE(finder.mirroredEstimate(sinogram, angles, estimate));
        EXPECT_EQ(estimate, 7.0);
        EXPECT_NEAR(finder.find(sinogram, angles), offset, 0.1);
    }
    // Too few directions for the fit, and a row with no mass.
    const std::list<float> two = {0.0f, 10.0f};
    EXPECT_THROW(finder.find(AnalyticSinogram::of(AnalyticSinogram::sheppLogan(), width, two), two),
                 ReconstructionException);
    // With a total of 0 in each row, a centre of mass would be 0 / 0.
    Image empty({width, angles.size()});
    empty.fill(0.0f);
    EXPECT_THROW(finder.find(empty, angles), ReconstructionException);
}

TEST(CentreFinder, Refusals)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Each set departs from {2.0, 0.01, 180, 5.0} in one field.
    for (const CentreSearchOptions& bad :
         {CentreSearchOptions{0.0, 0.01, 180, 5.0}, CentreSearchOptions{2.0, -1.0, 180, 5.0},
          CentreSearchOptions{2.0, 0.01, 0, 5.0}, CentreSearchOptions{std::nan(""), 0.01, 180, 5.0}}) {
        // Braces matter: CentreFinder(bad) as a statement would declare a variable.
        EXPECT_THROW(CentreFinder{bad}, ReconstructionException);
    }
    const std::list<float> angles = evenAngles(10);
    const auto sinogram = AnalyticSinogram::of(AnalyticSinogram::disk(4.0, 16), 16, angles);
    const CentreFinder finder;
    EXPECT_THROW(finder.find(sinogram, evenAngles(11)), ReconstructionException);
    // Ten entries for ten rows, so the count is not what is refused.
    EXPECT_THROW(finder.find(sinogram, {0, 1, 2, 3, nan, 5, 6, 7, 8, 9}), ReconstructionException);
}

} // namespace
