/*
 * Tests expectation-maximisation reconstruction, plain and with ordered subsets, against a
 * double-precision evaluation on an explicit system matrix. An analytic phantom sinogram is given
 * Poisson noise, literalEm and Mlem both reconstruct it, and their slices, and for one subset
 * their divergences, must agree within tolerances. The other tests need no such reference: the
 * divergence must fall, a run split by a warm start must give the bits of an unbroken one, and
 * impossible subset counts must throw.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <list>
#include <numeric>
#include <random>
#include <vector>

#include "analyticsinogram.h"
#include "explicitmatrix.h"
#include "reconstruction/mlem.h"
#include "reconstruction/reconstructionexception.h"

namespace {

using vantrics::IterativeOptions;
using vantrics::Mlem;
using vantrics::ReconstructionException;
using vantrics::test::AnalyticSinogram;
using vantrics::test::evenAngles;
using vantrics::test::ExplicitMatrix;
using vantrics::test::subsetOrder;
using vantrics::test::subsetRows;
using Image = vesk::base::TImage<float, 2>;

// OS-EM in double from its definition, with the divergence of each pass's result.
std::vector<double> literalEm(const ExplicitMatrix& m, std::vector<double> b, std::uint64_t angles,
                              std::uint64_t count, int passes, const std::vector<double>& unknowns,
                              std::vector<double>* divergences)
{
    // Clipping comes before the passes, so the divergence is measured against the clipped data
    // too.
    for (double& v : b) {
        v = std::max(0.0, v);
    }
    std::vector<double> x = unknowns;
    for (int pass = 0; pass < passes; ++pass) {
        for (const std::uint64_t s : subsetOrder(count)) {
            const std::vector<bool> use = subsetRows(angles, count, s);
            const std::vector<double> ax = m.times(x);
            // The ratio is formed for all bins, and `use` then keeps the other subsets' rows out
            // of the back projection. A bin whose projection is practically 0 gets ratio 0 instead
            // of a division by zero.
            std::vector<double> ratio(m.bins, 0.0);
            for (std::uint64_t i = 0; i < m.bins; ++i) {
                ratio[i] = ax[i] > 1e-30 ? b[i] / ax[i] : 0.0;
            }
            const std::vector<double> back = m.transposeTimes(ratio, use);
            const std::vector<double> sensitivity = m.transposeTimes(std::vector<double>(m.bins, 1.0), use);
            for (std::size_t j = 0; j < x.size(); ++j) {
                // A pixel outside the unknowns is held at 0. One that the subset's rays hardly
                // touch keeps its value, since dividing by its sensitivity would blow up.
                if (unknowns[j] == 0.0) {
                    x[j] = 0.0;
                } else if (sensitivity[j] > 1e-6) {
                    x[j] = x[j] / sensitivity[j] * back[j];
                }
            }
        }
        if (divergences != nullptr) {
            const std::vector<double> ax = m.times(x);
            double kl = 0.0;
            for (std::uint64_t i = 0; i < m.bins; ++i) {
                // For b = 0 the term is its limit, ax. Computed directly it would be 0 times minus
                // infinity, a NaN.
                kl += b[i] > 0.0 ? b[i] * std::log(b[i] / ax[i]) - b[i] + ax[i] : ax[i];
            }
            divergences->push_back(kl);
        }
    }
    return x;
}

// Counts of a Poisson scan of `truth`'s line integrals, as line integrals again (-log of the
// counts over the flat), some negative.
Image noisy(const Image& sinogram, double flat, double attenuation, unsigned seed)
{
    std::mt19937 random(seed);
    Image out({sinogram.dims()[0], sinogram.dims()[1]});
    for (std::uint64_t i = 0; i < sinogram.elementCount(); ++i) {
        std::poisson_distribution<int> counts(flat * std::exp(-attenuation * sinogram.pixels()[i]));
        // At least one count keeps the logarithm finite. With flat 200 and attenuation 0.2, 220
        // counts give -log(1.1) / 0.2, about -0.48, and a bin without counts gives log(200) / 0.2,
        // about 26.5.
        out.pixels()[i] = static_cast<float>(-std::log(std::max(1, counts(random)) / flat) / attenuation);
    }
    return out;
}

TEST(Mlem, MatchesItsDefinitionInDouble)
{
    const std::uint64_t width = 10;
    const std::list<float> angles = evenAngles(12, 5.0, 185.0);
    const ExplicitMatrix m(width, angles);
    const Image sinogram =
        noisy(AnalyticSinogram::of(AnalyticSinogram::sheppLogan(), width, angles), 200.0, 0.2, 3);
    const std::vector<double> b(sinogram.pixels(), sinogram.pixels() + sinogram.elementCount());
    ASSERT_LT(*std::min_element(b.begin(), b.end()), 0.0); // negative data are taken as 0
    // `subsets` is the option Mlem gets and `count` the number of subsets literalEm uses: option 0
    // stands for a single subset, which is plain MLEM.
    const struct {
        const char* name;
        int subsets;
        std::uint64_t count;
        bool circle;
    } cases[] = {{"mlem", 0, 1, true}, {"os-em 4", 4, 4, true}, {"os-em 3, whole square", 3, 3, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        IterativeOptions o;
        o.iterations = 5;
        o.subsets = c.subsets;
        o.supportCircle = c.circle;
        const std::vector<double> unknowns =
            c.circle ? vantrics::test::supportCircle(width) : std::vector<double>(width * width, 1.0);
        std::vector<double> divergences;
        const std::vector<double> expected = literalEm(m, b, angles.size(), c.count, 5, unknowns, &divergences);
        Mlem mlem(o);
        Image slice;
        mlem.reconstruct(sinogram, angles, slice);
        EXPECT_LT(vantrics::test::relativeDifference(slice, expected), 2e-5);
        EXPECT_GE(*std::min_element(slice.pixels(), slice.pixels() + slice.elementCount()), 0.0f);
        if (c.count == 1) {
            // Five iterations give six objectives. Entry 0 belongs to the start, so divergences[k]
            // is compared with entry k + 1.
            ASSERT_EQ(mlem.objectives().size(), 6u);
            for (std::size_t k = 0; k < divergences.size(); ++k) {
                EXPECT_NEAR(mlem.objectives()[k + 1], divergences[k], 1e-4 * divergences[k]) << k;
            }
        }
    }
}

// The divergence differs from the negative log-likelihood only by a constant of the data, so the
// likelihood rises exactly when the divergence falls.
TEST(Mlem, LikelihoodRisesAtEveryIteration)
{
    const std::uint64_t width = 48;
    const std::list<float> angles = evenAngles(60);
    const Image sinogram =
        noisy(AnalyticSinogram::of(AnalyticSinogram::sheppLogan(), width, angles), 2000.0, 0.05, 7);
    IterativeOptions o;
    o.iterations = 30;
    Mlem mlem(o);
    Image slice;
    mlem.reconstruct(sinogram, angles, slice);
    const std::vector<double>& kl = mlem.objectives();
    ASSERT_EQ(kl.size(), 31u);
    for (std::size_t k = 1; k < kl.size(); ++k) {
        EXPECT_LT(kl[k], kl[k - 1]) << "iteration " << k;
    }
    EXPECT_LT(mlem.residuals().back(), 0.5 * mlem.residuals()[1]);
}

// Two iterations and then three from the stored slice must equal five in one go. This needs the
// slice to be the only state carried between passes, and the subset order not to depend on how
// many passes came before.
TEST(Mlem, WarmStartContinuesBitForBit)
{
    const std::uint64_t width = 32;
    const std::list<float> angles = evenAngles(40);
    const Image sinogram = AnalyticSinogram::of(AnalyticSinogram::sheppLogan(), width, angles);
    for (const int subsets : {0, 5}) {
        SCOPED_TRACE(subsets);
        IterativeOptions o;
        o.subsets = subsets;
        o.iterations = 5;
        Image straight;
        Mlem(o).reconstruct(sinogram, angles, straight);
        o.iterations = 2;
        Image slice;
        Mlem(o).reconstruct(sinogram, angles, slice);
        o.iterations = 3;
        o.warmStart = true;
        Mlem(o).reconstruct(sinogram, angles, slice);
        EXPECT_EQ(std::memcmp(straight.pixels(), slice.pixels(), width * width * sizeof(float)), 0);
    }
    // A negative start pixel starts at 0, and so stays there.
    IterativeOptions o;
    o.warmStart = true;
    o.iterations = 2;
    Image start({width, width});
    start.fill(1.0f);
    // Pixel 16, 16 of the 32 by 32 slice is at the centre, well inside the support circle, so its
    // 0 comes from the multiplicative update and not from a mask.
    start.pixels()[width * 16 + 16] = -1.0f;
    Mlem(o).reconstruct(sinogram, angles, start);
    EXPECT_EQ(start.pixels()[width * 16 + 16], 0.0f);
    EXPECT_GT(start.pixels()[width * 16 + 17], 0.0f);
}

TEST(Mlem, RefusesSubsetsItCannotMake)
{
    const std::list<float> angles = evenAngles(8);
    for (const int subsets : {-1, 9}) {
        IterativeOptions o;
        o.subsets = subsets;
        Image slice({3, 3});
        slice.fill(2.0f);
        // A finite sinogram, so that the subset count is what is refused.
        Image sinogram({16, 8});
        sinogram.fill(1.0f);
        EXPECT_THROW(Mlem(o).reconstruct(sinogram, angles, slice), ReconstructionException) << subsets;
        // A result would be 16 pixels wide, so a width of 3 shows that the slice was not replaced.
        EXPECT_EQ(slice.dims()[0], 3u);
    }
}

} // namespace
