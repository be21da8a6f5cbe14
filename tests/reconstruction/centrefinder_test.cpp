#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <list>

#include "analyticsinogram.h"
#include "reconstruction/centrefinder.h"
#include "reconstruction/filteredbackprojection.h"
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

// A sinogram without a centre: nothing to correlate or to sharpen. Each gave a confident offset
// (-30 bins at W 128 for zeros, W - 1 for no rows) before it was refused.
TEST(CentreFinder, RefusesWhatHasNoCentre)
{
    const std::uint64_t width = 32;
    const std::list<float> half = evenAngles(40);
    const std::list<float> full = evenAngles(40, 0.0, 360.0);
    const Image sinogram = AnalyticSinogram::of(AnalyticSinogram::sheppLogan(), width, full);
    Image zeros({width, 40});
    zeros.fill(0.0f);
    // The pair the mirrored estimate takes (the last two angles half a turn apart, rows 19 and
    // 39 of the full turn), one of them dark: the rows overlap at no shift.
    Image darkPair({width, 40});
    std::copy(sinogram.pixels(), sinogram.pixels() + sinogram.elementCount(), darkPair.pixels());
    std::fill(darkPair.pixels() + 39 * width, darkPair.pixels() + 40 * width, 0.0f);
    const struct {
        const char* name;
        Image sinogram;
        std::list<float> angles;
        const char* message;
    } cases[] = {
        {"zeros over a half turn", zeros, half, "the sinogram's rows are zero: no centre to find"},
        {"zeros over a full turn", zeros, full, "the sinogram's rows are zero: no centre to find"},
        {"no rows", Image({width, 0}), {}, "the sinogram has no rows: no centre to find"},
        {"one of the mirrored rows dark", darkPair, full,
         "the rows half a turn apart do not overlap at any shift: no centre to find"},
    };
    const CentreFinder finder;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            const double offset = finder.find(c.sinogram, c.angles);
            ADD_FAILURE() << "found " << offset;
        } catch (const ReconstructionException& error) {
            EXPECT_EQ(error.message(), c.message);
        }
    }
    // The same sinogram with a dark row elsewhere still has its centre.
    Image darkRow({width, 40});
    std::copy(sinogram.pixels(), sinogram.pixels() + sinogram.elementCount(), darkRow.pixels());
    std::fill(darkRow.pixels() + 5 * width, darkRow.pixels() + 6 * width, 0.0f);
    EXPECT_NEAR(finder.find(darkRow, full), 0.0, 0.1);
}

TEST(CentreFinder, RefinesOnEveryKthAngleWithKRoundedUp)
{
    // 400 angles over a full turn with at most 180 for the refinement: every 3rd angle (134 of
    // them), where every 2nd would keep 200. The rows the rounding down would add (2, 8, 14, ...:
    // even, not multiples of 3) come from an axis 1.5 bins away and weigh a hundred times more;
    // the mirrored estimate's rows (199 and 399) are from the true axis.
    const std::uint64_t width = 64;
    const std::list<float> angles = evenAngles(400, 0.0, 360.0);
    const double offset = 0.7;
    const Image truth = AnalyticSinogram::of(AnalyticSinogram::sheppLogan(), width, angles, offset);
    const Image decoy = AnalyticSinogram::of(AnalyticSinogram::sheppLogan(), width, angles, offset + 1.5);
    Image sinogram({width, 400});
    for (std::uint64_t row = 0; row < 400; ++row) {
        const bool fromDecoy = row % 6 == 2;
        const float* source = (fromDecoy ? decoy : truth).pixels() + row * width;
        for (std::uint64_t b = 0; b < width; ++b) {
            sinogram.pixels()[row * width + b] = fromDecoy ? 100.0f * source[b] : source[b];
        }
    }
    CentreSearchOptions options;
    options.maxAngles = 180;
    EXPECT_NEAR(CentreFinder(options).find(sinogram, angles), offset, 0.1);
}

TEST(CentreFinder, OffsetsStayWithinWhatFilteredBackProjectionAccepts)
{
    // A search radius far beyond the detector: the search is bounded by +-(W - 1), the offsets
    // that the reconstruction of the slice accepts, and the result lies within them.
    for (const std::uint64_t width : {1, 2, 3, 4}) {
        SCOPED_TRACE(width);
        const std::list<float> angles = evenAngles(8, 0.0, 360.0);
        Image sinogram({width, 8});
        for (std::uint64_t i = 0; i < sinogram.elementCount(); ++i) {
            sinogram.pixels()[i] = static_cast<float>(1 + (i * 7) % 5);
        }
        CentreSearchOptions options;
        options.radius = 100.0;
        const double offset = CentreFinder(options).find(sinogram, angles);
        EXPECT_LE(std::fabs(offset), static_cast<double>(width) - 1.0);
        vantrics::FbpOptions fbpOptions;
        fbpOptions.centreOffset = offset;
        Image slice;
        EXPECT_NO_THROW(vantrics::FilteredBackProjection(fbpOptions).reconstruct(sinogram, angles, slice));
    }
}

} // namespace
