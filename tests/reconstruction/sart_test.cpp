/*
 * Tests the additive, subset-by-subset reconstruction against literalSart, which works the same
 * update in double on an explicit matrix, and against Sirt, which it must equal when one subset
 * holds all the angles. Further tests follow the residual on data that an image can reproduce,
 * split a run with a warm start and compare the bits, and pass bad options or start slices that
 * must throw. The residual list has an entry for the start before those of the passes, so it is
 * one longer than the number of iterations.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <list>
#include <numeric>
#include <vector>

#include "analyticsinogram.h"
#include "explicitmatrix.h"
#include "reconstruction/reconstructionexception.h"
#include "reconstruction/sart.h"
#include "reconstruction/sirt.h"

namespace {

using vantrics::IterativeOptions;
using vantrics::ReconstructionException;
using vantrics::Sart;
using vantrics::test::AnalyticSinogram;
using vantrics::test::evenAngles;
using vantrics::test::ExplicitMatrix;
using vantrics::test::subsetOrder;
using vantrics::test::subsetRows;
using Image = vesk::base::TImage<float, 2>;

// SART in double from its definition, on an explicit matrix.
std::vector<double> literalSart(const ExplicitMatrix& m, const std::vector<double>& b, std::uint64_t angles,
                                std::uint64_t count, double relaxation, double lower, int passes,
                                const std::vector<double>& unknowns, std::vector<double> x,
                                std::vector<double>* residuals)
{
    const std::uint64_t width = m.width;
    // Projecting the unknowns instead of an image of ones leaves the pixels fixed at 0 out of the
    // row sums, so a ray is normalised only by pixels that can change.
    const std::vector<double> rowSums = m.times(unknowns);
    for (int pass = 0; pass < passes; ++pass) {
        for (const std::uint64_t s : subsetOrder(count)) {
            const std::vector<bool> use = subsetRows(angles, count, s);
            const std::vector<double> ax = m.times(x);
            std::vector<double> weighted(m.bins, 0.0);
            for (std::uint64_t i = 0; i < m.bins; ++i) {
                // A ray that misses the unknowns has a row sum near 0. No pixel on it can reduce
                // its residual, so it gets 0 instead of a huge quotient.
                weighted[i] = rowSums[i] > 1e-6 ? (b[i] - ax[i]) / rowSums[i] : 0.0;
            }
            const std::vector<double> update = m.transposeTimes(weighted, use);
            // The column sums take the same rows as `update`, so the step is scaled to the rays of
            // this subset alone.
            const std::vector<double> columnSums = m.transposeTimes(std::vector<double>(m.bins, 1.0), use);
            for (std::uint64_t j = 0; j < width * width; ++j) {
                // A pixel that no ray of the subset reaches gets step 0 and keeps its value, apart
                // from the clipping below.
                const double c =
                    columnSums[j] > 1e-6 ? unknowns[j] * Sart::kStepScale * relaxation / columnSums[j] : 0.0;
                // The bound is applied after each subset, not once a pass, so the next subset's
                // projection already sees the clipped pixels. A `lower` of minus infinity switches
                // it off.
                x[j] = unknowns[j] != 0.0 ? std::max(lower, x[j] + c * update[j]) : 0.0;
            }
        }
        if (residuals != nullptr) {
            // The residual needs a fresh projection, over the bins of all angles: the one in the
            // subset loop was taken before the last update.
            const std::vector<double> ax = m.times(x);
            double squares = 0.0;
            for (std::uint64_t i = 0; i < m.bins; ++i) {
                squares += (b[i] - ax[i]) * (b[i] - ax[i]);
            }
            residuals->push_back(std::sqrt(squares));
        }
    }
    return x;
}

TEST(Sart, MatchesItsDefinitionInDouble)
{
    const std::uint64_t width = 10;
    const std::list<float> angles = evenAngles(12, 5.0, 185.0);
    const ExplicitMatrix m(width, angles);
    const Image sinogram = AnalyticSinogram::of(AnalyticSinogram::sheppLogan(), width, angles);
    const std::vector<double> b(sinogram.pixels(), sinogram.pixels() + sinogram.elementCount());
    const double inf = std::numeric_limits<double>::infinity();
    // Option 0 gives each angle a subset of its own, hence a count of 12 for the 12 angles. The
    // other options equal their count.
    const struct Case {
        const char* name;
        int subsets; // as the option
        std::uint64_t count;
        // A float, so that literalSart widens the very value the option holds: 0.15f, not the
        // double 0.15.
        float relaxation;
        bool circle;
        bool nonNegative;
    } cases[] = {
        {"sart", 0, 12, 0.15f, true, false},
        {"os-sart 5", 5, 5, 0.4f, true, false},
        {"one subset", 1, 1, 0.8f, false, false},
        {"os-sart 3, non-negative, whole square", 3, 3, 0.3f, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IterativeOptions o;
        o.iterations = 4;
        o.subsets = c.subsets;
        o.sartRelaxation = c.relaxation;
        o.supportCircle = c.circle;
        o.nonNegative = c.nonNegative;
        const std::vector<double> unknowns =
            c.circle ? vantrics::test::supportCircle(width) : std::vector<double>(width * width, 1.0);
        const std::vector<double> expected =
            literalSart(m, b, angles.size(), c.count, c.relaxation, c.nonNegative ? 0.0 : -inf, 4, unknowns,
                        std::vector<double>(width * width, 0.0), nullptr);
        Image slice;
        Sart(o).reconstruct(sinogram, angles, slice);
        EXPECT_LT(vantrics::test::relativeDifference(slice, expected), 2e-5);
        if (c.nonNegative) {
            EXPECT_GE(*std::min_element(slice.pixels(), slice.pixels() + slice.elementCount()), 0.0f);
        }
    }
}

TEST(Sart, OneSubsetIsSirtAndTheResidualIsExact)
{
    const std::uint64_t width = 24;
    const std::list<float> angles = evenAngles(30);
    const Image sinogram = AnalyticSinogram::of(AnalyticSinogram::sheppLogan(), width, angles);
    IterativeOptions o;
    o.iterations = 6;
    o.subsets = 1;
    o.sartRelaxation = 0.5f;
    // Sart multiplies its relaxation by kStepScale, so Sirt has to be given the product to take
    // the same step.
    o.relaxation = Sart::kStepScale * 0.5f;
    Image sart;
    Image sirt;
    Sart one(o);
    one.reconstruct(sinogram, angles, sart);
    vantrics::Sirt(o).reconstruct(sinogram, angles, sirt);
    // The same update, rounded the same way, bar the order of the residual's sum.
    for (std::uint64_t i = 0; i < sart.elementCount(); ++i) {
        ASSERT_EQ(sart.pixels()[i], sirt.pixels()[i]) << i;
    }
    const ExplicitMatrix m(width, angles);
    const std::vector<double> b(sinogram.pixels(), sinogram.pixels() + sinogram.elementCount());
    std::vector<double> residuals;
    // The support circle and the missing lower bound must match the defaults of the options, since
    // this test sets neither.
    literalSart(m, b, angles.size(), 1, 0.5, -std::numeric_limits<double>::infinity(), 6,
                vantrics::test::supportCircle(width), std::vector<double>(width * width, 0.0), &residuals);
    ASSERT_EQ(one.residuals().size(), 7u);
    for (std::size_t k = 0; k < residuals.size(); ++k) {
        EXPECT_NEAR(one.residuals()[k + 1], residuals[k], 1e-4 * residuals[k]) << "pass " << k + 1;
    }
}

TEST(Sart, ResidualFallsOnAConsistentSystem)
{
    const std::uint64_t width = 48;
    const std::list<float> angles = evenAngles(60);
    Image truth = AnalyticSinogram::render(AnalyticSinogram::sheppLogan(), width);
    Image sinogram;
    {
        std::list<float> list = angles;
        // Data projected from a pixel image can be reproduced by that image, so the residual can
        // go on falling. An analytic sinogram would leave a mismatch with the pixel model that no
        // pass removes.
        LinearForwardProjector().project(truth, list, sinogram);
    }
    // The limits follow the number of updates. With 60 angles, option 0 makes 60 updates a pass,
    // 900 in 15 passes, while a single subset makes 15 in all and need only get below 30 percent
    // of the starting residual.
    const struct {
        int subsets;
        double reduction; // after 15 passes, at most
    } cases[] = {{0, 0.05}, {10, 0.05}, {1, 0.3}};
    for (const auto& [subsets, reduction] : cases) {
        SCOPED_TRACE(subsets);
        IterativeOptions o;
        o.iterations = 15;
        o.subsets = subsets;
        o.sartRelaxation = 0.3f;
        // With the whole square unknown, no pixel of `truth` is forced to 0, which keeps the exact
        // solution within reach.
        o.supportCircle = false;
        Sart sart(o);
        Image slice;
        sart.reconstruct(sinogram, angles, slice);
        const std::vector<double>& r = sart.residuals();
        ASSERT_EQ(r.size(), 16u);
        for (std::size_t k = 1; k < r.size(); ++k) {
            EXPECT_LT(r[k], r[k - 1]) << "pass " << k;
        }
        EXPECT_LT(r.back(), reduction * r.front());
    }
}

// The second run reads its start from the slice it then overwrites. Seven subsets do not divide 40
// angles, so subsets of unequal size are covered too.
TEST(Sart, WarmStartContinuesThePassesBitForBit)
{
    const std::uint64_t width = 32;
    const std::list<float> angles = evenAngles(40);
    const Image sinogram = AnalyticSinogram::of(AnalyticSinogram::sheppLogan(), width, angles);
    for (const int subsets : {0, 7, 1}) {
        SCOPED_TRACE(subsets);
        IterativeOptions o;
        o.subsets = subsets;
        o.nonNegative = true;
        o.iterations = 5;
        Image straight;
        Sart(o).reconstruct(sinogram, angles, straight);
        o.iterations = 2;
        Image slice;
        Sart(o).reconstruct(sinogram, angles, slice);
        o.iterations = 3;
        o.warmStart = true;
        Sart rest(o);
        rest.reconstruct(sinogram, angles, slice);
        EXPECT_EQ(std::memcmp(straight.pixels(), slice.pixels(), width * width * sizeof(float)), 0);
    }
}

TEST(Sart, RefusalsLeaveTheSliceUntouched)
{
    const std::list<float> angles = evenAngles(8);
    // A finite sinogram, so that each case's option or slice is what is refused.
    const Image sinogram = [] {
        Image image({16, 8});
        image.fill(1.0f);
        return image;
    }();
    // The first five cases start cold, where a slice of 3 columns is no error, so the option alone
    // is refused. A relaxation of 2 / kStepScale makes the scaled step 2, so that limit is itself
    // excluded. The last two start warm and need a finite slice of 16 by 16: one is a column
    // short, the other has the right size but holds a NaN.
    const struct Case {
        const char* name;
        void (*set)(IterativeOptions&);
        std::uint64_t columns; // of the slice given
        bool nan;              // its pixel 1 NaN
    } cases[] = {
        {"relaxation 0", [](IterativeOptions& o) { o.sartRelaxation = 0.0f; }, 3, false},
        {"relaxation of a step of 2", [](IterativeOptions& o) { o.sartRelaxation = 2.0f / Sart::kStepScale; }, 3,
         false},
        {"more subsets than angles", [](IterativeOptions& o) { o.subsets = 9; }, 3, false},
        {"negative subsets", [](IterativeOptions& o) { o.subsets = -1; }, 3, false},
        {"empty box",
         [](IterativeOptions& o) {
             o.lower = 1.0f;
             o.upper = 0.0f;
         },
         3, false},
        {"warm start of the wrong size", [](IterativeOptions& o) { o.warmStart = true; }, 15, false},
        {"warm start from NaN", [](IterativeOptions& o) { o.warmStart = true; }, 16, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IterativeOptions o;
        c.set(o);
        Image slice({c.columns, 16});
        slice.fill(2.0f);
        // The NaN goes into pixel 1 so that pixel 0 can still be compared below: a NaN is not
        // equal even to itself.
        slice.pixels()[1] = c.nan ? std::numeric_limits<float>::quiet_NaN() : 2.0f;
        EXPECT_THROW(Sart(o).reconstruct(sinogram, angles, slice), ReconstructionException);
        EXPECT_EQ(slice.dims()[0], c.columns);
        EXPECT_EQ(slice.pixels()[0], 2.0f);
    }
}

} // namespace
