/*
 * Checks the iterative reconstructions Cgls and Sirt by running them on small sinograms and
 * measuring what comes back. A sinogram is projected from a known image, taken from an analytic
 * phantom, or filled with random numbers; it goes through a method together with its angles and
 * options, and the resulting slice and residual history are compared with the truth, with a direct
 * solution or with a second run. The helpers at the top project an image, set up common options
 * and run either method, and the tests build their cases from them. Random engines have fixed
 * seeds, and the tests share no mutable state.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <list>
#include <memory>
#include <random>
#include <vector>

#include "analyticsinogram.h"
#include "projection/linearforwardprojector.h"
#include "projection/nnforwardprojector.h"
#include "reconstruction/cgls.h"
#include "reconstruction/projectionpair.h"
#include "reconstruction/reconstructionexception.h"
#include "reconstruction/sirt.h"

namespace {

using vantrics::Cgls;
using vantrics::IterativeOptions;
using vantrics::ProjectorKind;
using vantrics::ReconstructionException;
using vantrics::Sirt;
using vantrics::test::AnalyticSinogram;
using vantrics::test::evenAngles;
using vantrics::test::relativeRms;
using Image = vesk::base::TImage<float, 2>;

// Any kind other than Linear falls to the nearest-neighbour projector, so a kind added later would
// be projected as Nearest here without notice.
Image project(ProjectorKind kind, Image slice, std::list<float> angles)
{
    Image sinogram;
    if (kind == ProjectorKind::Linear) {
        LinearForwardProjector().project(slice, angles, sinogram);
    } else {
        NNForwardProjector().project(slice, angles, sinogram);
    }
    return sinogram;
}

// Fields not set here keep the defaults of IterativeOptions. Tests change single fields on the
// returned copy, so one case cannot leak into the next.
IterativeOptions options(ProjectorKind kind, int iterations)
{
    IterativeOptions o;
    o.projector = kind;
    o.iterations = iterations;
    o.supportCircle = false; // SIRT on the whole square, as the explicit matrices below
    return o;
}

// Method is Cgls or Sirt. The method object lives only for this call, so its residual history is
// returned as a separate vector while the image goes out through slice. Some callers drop the
// history and want just the slice.
template <class Method>
std::vector<double> residualsOf(const IterativeOptions& o, const Image& sinogram, const std::list<float>& angles,
                                Image& slice)
{
    Method method(o);
    method.reconstruct(sinogram, angles, slice);
    return method.residuals();
}

TEST(Iterative, ResidualsFallMonotonicallyOnAConsistentSystem)
{
    const std::uint64_t width = 64;
    const std::list<float> angles = evenAngles(90);
    const Image truth = AnalyticSinogram::render(AnalyticSinogram::sheppLogan(), width);
    for (const ProjectorKind kind : {ProjectorKind::Linear, ProjectorKind::Nearest}) {
        SCOPED_TRACE(kind == ProjectorKind::Linear ? "linear" : "nearest");
        // Projecting the truth with the same kind that the method uses makes the system
        // consistent: the truth itself explains the data, so the residual can fall towards zero
        // rather than level off at a misfit.
        const Image sinogram = project(kind, truth, angles);
        struct Case {
            const char* name;
            int iterations;
            bool cgls;
            float relaxation;
            double reduction; // final residual / initial, at most
        };
        // The bounds differ because the methods converge at different speeds. Plain SIRT must
        // bring the residual below 8% of its start in 60 iterations, relaxation 1.8 below 5% in
        // the same number, and CGLS below 2% in only 30.
        for (const Case& c : {Case{"sirt", 60, false, 1.0f, 0.08}, Case{"sirt relaxed", 60, false, 1.8f, 0.05},
                              Case{"cgls", 30, true, 1.0f, 0.02}}) {
            SCOPED_TRACE(c.name);
            Image slice;
            IterativeOptions o = options(kind, c.iterations);
            o.relaxation = c.relaxation;
            const std::vector<double> residuals = c.cgls ? residualsOf<Cgls>(o, sinogram, angles, slice)
                                                         : residualsOf<Sirt>(o, sinogram, angles, slice);
            // The history holds the residual before the first step and then one per iteration, so
            // 60 iterations give 61 entries. This is an ASSERT because the loop and the front and
            // back reads below rely on the entries being there.
            ASSERT_EQ(residuals.size(), static_cast<std::size_t>(c.iterations) + 1);
            for (std::size_t k = 1; k < residuals.size(); ++k) {
                // Equal neighbours are accepted, so a residual that has stalled at float precision
                // does not fail the test. The check on the total reduction below rules out a run
                // that stalls early.
                EXPECT_LE(residuals[k], residuals[k - 1]) << "iteration " << k;
            }
            EXPECT_LT(residuals.back(), c.reduction * residuals.front());
            EXPECT_EQ(slice.dims()[0], width);
            EXPECT_EQ(slice.dims()[1], width);
            const std::vector<std::uint8_t> all =
                AnalyticSinogram::region(AnalyticSinogram::sheppLogan(), width, 0.0);
            EXPECT_LT(relativeRms(slice, truth, all), 0.45);
        }
    }
}

// A x for the explicit matrix: column j is the projection of the unit image of pixel j.
std::vector<std::vector<double>> explicitMatrix(ProjectorKind kind, std::uint64_t width,
                                                const std::list<float>& angles)
{
    // The matrix grows quickly: width 6 with 20 angles and 6 bins per angle gives 36 columns of
    // 120 entries, and one projection is run for each column. Keep the width small.
    const std::uint64_t pixels = width * width;
    std::vector<std::vector<double>> columns;
    for (std::uint64_t j = 0; j < pixels; ++j) {
        Image unit({width, width});
        unit.fill(0.0f);
        unit.pixels()[j] = 1.0f;
        const Image column = project(kind, unit, angles);
        // Entries are stored in the memory order of the sinogram, so entry k of a column belongs
        // to sample k of the right-hand side built from a sinogram's pixels.
        columns.emplace_back(column.pixels(), column.pixels() + column.elementCount());
    }
    return columns;
}

// The least-squares solution of min ||A x - b|| from the normal equations, by Gaussian
// elimination with partial pivoting in double. Fails the test if A^T A is singular.
std::vector<double> leastSquares(const std::vector<std::vector<double>>& columns, const std::vector<double>& b)
{
    // Each row of m holds one row of A^T A followed by the matching entry of A^T b, which makes it
    // n by n + 1. Each column must have at least as many entries as b, since b.size() sets the
    // range of the sums.
    const std::size_t n = columns.size();
    std::vector<std::vector<double>> m(n, std::vector<double>(n + 1, 0.0));
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < n; ++j) {
            for (std::size_t k = 0; k < b.size(); ++k) {
                m[i][j] += columns[i][k] * columns[j][k];
            }
        }
        for (std::size_t k = 0; k < b.size(); ++k) {
            m[i][n] += columns[i][k] * b[k];
        }
    }
    // This is the Gauss-Jordan form: column c is cleared above the pivot as well as below it. At
    // the end each row has just its diagonal and its right-hand side left, so no back substitution
    // is needed.
    for (std::size_t c = 0; c < n; ++c) {
        std::size_t pivot = c;
        for (std::size_t r = c + 1; r < n; ++r) {
            if (std::fabs(m[r][c]) > std::fabs(m[pivot][c])) {
                pivot = r;
            }
        }
        // Whole rows are swapped, right-hand side included. That reorders equations but not
        // unknowns, so x[i] still belongs to pixel i.
        std::swap(m[c], m[pivot]);
        // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function
        // returning void. The elimination therefore runs on after a failure, with the test already
        // marked as failed.
        EXPECT_GT(std::fabs(m[c][c]), 1e-9) << "singular normal equations";
        for (std::size_t r = 0; r < n; ++r) {
            if (r != c) {
                // The factor must be taken before the inner loop, whose first pass, k = c,
                // overwrites m[r][c]. Starting at c is enough because the pivot row is already
                // zero to the left of it.
                const double f = m[r][c] / m[c][c];
                for (std::size_t k = c; k <= n; ++k) {
                    m[r][k] -= f * m[c][k];
                }
            }
        }
    }
    std::vector<double> x(n);
    for (std::size_t i = 0; i < n; ++i) {
        x[i] = m[i][n] / m[i][i];
    }
    return x;
}

TEST(Iterative, CglsMatchesTheDirectLeastSquaresSolution)
{
    // 36 unknowns against 120 samples: an overdetermined system, small enough to solve directly in
    // double.
    const std::uint64_t width = 6;
    const std::list<float> angles = evenAngles(20, 3.0, 183.0);
    // The engine stands outside the loop over the kinds, so the second kind gets different data
    // from the first. Swapping the kinds changes both problems.
    std::mt19937 random(11);
    std::uniform_real_distribution<float> value(0.0f, 4.0f);
    for (const ProjectorKind kind : {ProjectorKind::Linear, ProjectorKind::Nearest}) {
        SCOPED_TRACE(kind == ProjectorKind::Linear ? "linear" : "nearest");
        const auto columns = explicitMatrix(kind, width, angles);
        // Random data: no image fits it, so the least-squares property itself is tested.
        Image sinogram({width, angles.size()});
        std::vector<double> b;
        for (std::uint64_t i = 0; i < sinogram.elementCount(); ++i) {
            sinogram.pixels()[i] = value(random);
            // The right-hand side is read back from the float pixel, so the direct solution and
            // CGLS work on exactly the same numbers.
            b.push_back(sinogram.pixels()[i]);
        }
        const std::vector<double> expected = leastSquares(columns, b);
        Image slice;
        // In exact arithmetic conjugate gradients need at most as many steps as there are
        // unknowns, here 36. The 100 iterations leave room for what rounding costs in float.
        Cgls cgls(options(kind, 100));
        cgls.reconstruct(sinogram, angles, slice);
        double error = 0.0;
        double norm = 0.0;
        for (std::size_t j = 0; j < expected.size(); ++j) {
            error += (slice.pixels()[j] - expected[j]) * (slice.pixels()[j] - expected[j]);
            norm += expected[j] * expected[j];
        }
        // The error is relative to the norm of the direct solution, so the bound does not depend
        // on the scale of the random data.
        EXPECT_LT(std::sqrt(error / norm), 1e-3);
    }
}

TEST(Iterative, SirtKeepsToItsBox)
{
    const std::uint64_t width = 48;
    const std::list<float> angles = evenAngles(60);
    Image sinogram = AnalyticSinogram::of(AnalyticSinogram::sheppLogan(), width, angles);
    std::mt19937 random(5);
    std::normal_distribution<float> noise(0.0f, 1.5f);
    // The noise pushes the solution out of the boxes tested below. It also makes the data
    // inconsistent, so the limits have to hold without an exact fit.
    for (std::uint64_t i = 0; i < sinogram.elementCount(); ++i) {
        sinogram.pixels()[i] += noise(random);
    }
    struct Case {
        const char* name;
        bool nonNegative;
        float lower;
        float upper;
        float low; // smallest value the result may hold
        float high;
    };
    const float inf = std::numeric_limits<float>::infinity();
    // Where nonNegative and lower are both given, the tighter limit counts. In the last case lower
    // is -1 but the result must stay at or above 0, with 0.8 as its top.
    const Case cases[] = {
        {"non-negative", true, -inf, inf, 0.0f, inf},
        {"box", false, 0.1f, 0.5f, 0.1f, 0.5f},
        {"non-negative with a negative lower bound", true, -1.0f, 0.8f, 0.0f, 0.8f},
    };
    // The unbounded run shows that the limits have work to do: it falls below 0 and rises above
    // 0.8, outside each finite limit in the table. Without it the cases could pass on data that
    // never touch their box.
    Image free;
    Sirt(options(ProjectorKind::Linear, 30)).reconstruct(sinogram, angles, free);
    EXPECT_LT(*std::min_element(free.pixels(), free.pixels() + free.elementCount()), 0.0f);
    EXPECT_GT(*std::max_element(free.pixels(), free.pixels() + free.elementCount()), 0.8f);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IterativeOptions o = options(ProjectorKind::Linear, 30);
        o.nonNegative = c.nonNegative;
        o.lower = c.lower;
        o.upper = c.upper;
        Image slice;
        Sirt(o).reconstruct(sinogram, angles, slice);
        EXPECT_GE(*std::min_element(slice.pixels(), slice.pixels() + slice.elementCount()), c.low);
        EXPECT_LE(*std::max_element(slice.pixels(), slice.pixels() + slice.elementCount()), c.high);
    }
}

TEST(Iterative, SirtOnTheSupportCircleLeavesTheCornersAtZero)
{
    const std::uint64_t width = 64;
    const std::list<float> angles = evenAngles(90);
    const auto phantom = AnalyticSinogram::sheppLogan();
    const Image sinogram = AnalyticSinogram::of(phantom, width, angles);
    const Image truth = AnalyticSinogram::render(phantom, width);
    const auto circle = AnalyticSinogram::region(phantom, width, 0.0);
    Image plain;
    Sirt(options(ProjectorKind::Linear, 25)).reconstruct(sinogram, angles, plain);
    // With a lower bound of 0.05 a zero lies outside the box. The corners must still be exactly 0,
    // so clamping must not reach pixels outside the circle.
    for (const float lower : {-std::numeric_limits<float>::infinity(), 0.05f}) {
        SCOPED_TRACE(lower);
        IterativeOptions o = options(ProjectorKind::Linear, 25);
        o.supportCircle = true;
        o.lower = lower;
        Image slice;
        Sirt(o).reconstruct(sinogram, angles, slice);
        // Signed, so that k - half can go negative. For width 64, half is 32: pixel (0, 0) gives
        // 2048 > 1024 and is outside, while row 32, column 0 gives exactly 1024 and counts as
        // inside.
        const std::int64_t half = width / 2;
        for (std::int64_t r = 0; r < static_cast<std::int64_t>(width); ++r) {
            for (std::int64_t k = 0; k < static_cast<std::int64_t>(width); ++k) {
                const float v = slice.pixels()[r * static_cast<std::int64_t>(width) + k];
                if ((k - half) * (k - half) + (r - half) * (r - half) > half * half) {
                    ASSERT_EQ(v, 0.0f) << r << "," << k;
                } else {
                    // With an infinite lower bound this still fails on NaN, which compares false
                    // with everything.
                    ASSERT_GE(v, lower) << r << "," << k;
                }
            }
        }
        // Fewer unknowns, none of them in the corners that few rays cross: it converges
        // faster (here 0.448 against 0.474 at 25 iterations).
        if (lower < 0.0f) {
            // Compared only for the unbounded run, because plain has no lower bound either and the
            // circle is then the one difference. The figures above give a ratio of about 0.945,
            // inside the limit of 0.97.
            EXPECT_LT(relativeRms(slice, truth, circle), 0.97 * relativeRms(plain, truth, circle));
        }
    }
}

TEST(Iterative, CallbackSeesEachIterationAndCanStop)
{
    const std::uint64_t width = 32;
    const std::list<float> angles = evenAngles(30);
    const Image sinogram = AnalyticSinogram::of(AnalyticSinogram::sheppLogan(), width, angles);
    for (const bool cgls : {false, true}) {
        SCOPED_TRACE(cgls ? "cgls" : "sirt");
        std::vector<std::pair<int, double>> seen;
        IterativeOptions o = options(ProjectorKind::Linear, 10);
        // Returning false asks the method to stop. Iterations are numbered from 1, so this lets 1
        // and 2 go on and stops after 3 of the 10 allowed.
        o.callback = [&seen](int iteration, double residual) {
            seen.emplace_back(iteration, residual);
            return iteration < 3;
        };
        Image stopped;
        std::vector<double> residuals = cgls ? residualsOf<Cgls>(o, sinogram, angles, stopped)
                                             : residualsOf<Sirt>(o, sinogram, angles, stopped);
        ASSERT_EQ(seen.size(), 3u);
        // One more than the callback saw: the residual before the first step is in the history but
        // is not reported. Hence call k is matched with entry k + 1 below.
        ASSERT_EQ(residuals.size(), 4u);
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(seen[static_cast<std::size_t>(k)].first, k + 1);
            EXPECT_EQ(seen[static_cast<std::size_t>(k)].second, residuals[static_cast<std::size_t>(k) + 1]);
        }
        // The same bits as three iterations without a callback.
        Image three;
        // The residuals are dropped here; the run is made for its slice. Stopping early must leave
        // the image as of the last finished iteration, and having a callback must not change the
        // arithmetic.
        if (cgls) {
            residualsOf<Cgls>(options(ProjectorKind::Linear, 3), sinogram, angles, three);
        } else {
            residualsOf<Sirt>(options(ProjectorKind::Linear, 3), sinogram, angles, three);
        }
        EXPECT_EQ(std::memcmp(three.pixels(), stopped.pixels(), width * width * sizeof(float)), 0);
    }
}

TEST(Iterative, CentreOffsetIsTakenOutOfTheSinogram)
{
    const std::uint64_t width = 64;
    const auto phantom = AnalyticSinogram::sheppLogan();
    const std::list<float> angles = evenAngles(90);
    const Image truth = AnalyticSinogram::render(phantom, width);
    const std::vector<std::uint8_t> circle = AnalyticSinogram::region(phantom, width, 0.0);
    Image centred;
    residualsOf<Sirt>(options(ProjectorKind::Linear, 40), AnalyticSinogram::of(phantom, width, angles), angles,
                      centred);
    const double reference = relativeRms(centred, truth, circle);
    // The same -2.4 is given to the generator here and to centreOffset below, so the test also
    // fixes the sign convention: a correction in the wrong direction would double the shift to 4.8
    // bins.
    const Image shifted = AnalyticSinogram::of(phantom, width, angles, -2.4);
    IterativeOptions o = options(ProjectorKind::Linear, 40);
    Image ignored;
    residualsOf<Sirt>(o, shifted, angles, ignored);
    // Set only after the uncorrected run, which must use the same options apart from this field.
    o.centreOffset = -2.4;
    Image corrected;
    residualsOf<Sirt>(o, shifted, angles, corrected);
    // Resampling the exact data by a fraction of a bin costs a little accuracy at the edges.
    EXPECT_LT(relativeRms(corrected, truth, circle), reference * 1.1);
    // Shows that the shift does real damage when ignored. If it hardly mattered, the bound on the
    // corrected image would prove nothing.
    EXPECT_GT(relativeRms(ignored, truth, circle), reference * 1.3);
}

// A pair of the caller's: the methods run on it, not on their own. Here the library's own
// pair behind a counter, so the result must be the default one, bit for bit.
TEST(Iterative, RunOnTheCallersPair)
{
    // Both directions add to one counter and pass their arguments on unchanged, so the arithmetic
    // is the library's own.
    class CountingPair final : public vantrics::ProjectionPair {
    public:
        void forward(const Image& slice, const std::list<float>& angles, Image& projection) override
        {
            ++calls;
            inner_->forward(slice, angles, projection);
        }
        void back(const Image& projection, const std::list<float>& angles, Image& slice) override
        {
            ++calls;
            inner_->back(projection, angles, slice);
        }
        int calls = 0;

    private:
        std::unique_ptr<vantrics::ProjectionPair> inner_ =
            vantrics::ProjectionPair::matched(ProjectorKind::Linear);
    };
    const std::list<float> angles = evenAngles(30);
    const Image sinogram = AnalyticSinogram::of(AnalyticSinogram::sheppLogan(), 31, angles);
    for (const bool cgls : {false, true}) {
        SCOPED_TRACE(cgls ? "cgls" : "sirt");
        // Plain defaults rather than options(), with only the iteration count set. The bitwise
        // comparison needs the default projector to be Linear, the kind the inner pair is built
        // with.
        IterativeOptions o;
        o.iterations = 5;
        // The test keeps its own share of the pair, so the counter can be read after the temporary
        // method is gone. A new pair per pass starts the count at 0 for each method.
        const auto pair = std::make_shared<CountingPair>();
        Image expected;
        Image slice;
        if (cgls) {
            Cgls(o).reconstruct(sinogram, angles, expected);
            Cgls(o, pair).reconstruct(sinogram, angles, slice);
        } else {
            Sirt(o).reconstruct(sinogram, angles, expected);
            Sirt(o, pair).reconstruct(sinogram, angles, slice);
        }
        EXPECT_GT(pair->calls, 0);
        // Must come before memcmp, which reads the same number of bytes from both images.
        ASSERT_EQ(slice.elementCount(), expected.elementCount());
        EXPECT_EQ(std::memcmp(slice.pixels(), expected.pixels(), slice.elementCount() * sizeof(float)), 0);
    }
}

TEST(Iterative, RefusalsLeaveTheSliceUntouched)
{
    // These are refused on construction, or by the factory, before any data are seen. The cases in
    // the table further down construct normally and are refused by reconstruct, or by either step,
    // since both stand inside one EXPECT_THROW.
    EXPECT_THROW(Sirt(options(ProjectorKind::Linear, 0)), ReconstructionException);
    EXPECT_THROW(Cgls(options(ProjectorKind::Linear, -3)), ReconstructionException);
    EXPECT_THROW(Sirt(options(ProjectorKind::Linear, 2), nullptr), ReconstructionException);
    EXPECT_THROW(Cgls(options(ProjectorKind::Linear, 2), nullptr), ReconstructionException);
    EXPECT_THROW(vantrics::ProjectionPair::matched(static_cast<ProjectorKind>(7)), ReconstructionException);
    const std::list<float> angles = evenAngles(8);
    const Image sinogram = AnalyticSinogram::of(AnalyticSinogram::disk(4.0, 16), 16, angles);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        Image sinogram;
        std::list<float> angles;
        IterativeOptions options;
        // Set for the bounds and the relaxation, which are tested with Sirt alone; the loop skips
        // Cgls for them.
        bool sirtOnly;
    };
    IterativeOptions plain = options(ProjectorKind::Linear, 2);
    IterativeOptions nanBound = plain;
    nanBound.upper = nan;
    IterativeOptions emptyBox = plain;
    emptyBox.lower = 1.0f;
    emptyBox.upper = 0.5f;
    IterativeOptions negativeBox = plain;
    negativeBox.nonNegative = true;
    // Together with nonNegative this leaves no value allowed, although lower and upper alone would
    // still form a valid range.
    negativeBox.upper = -1.0f;
    IterativeOptions noStep = plain;
    noStep.relaxation = 0.0f;
    IterativeOptions overStep = plain;
    // The two relaxation cases sit on the ends of the range, so 0 and 2 themselves are refused,
    // while 1.8 is accepted in the residual test.
    overStep.relaxation = 2.0f;
    IterativeOptions farOffset = plain;
    // As large as the detector is wide, 16 bins, so the limit itself is tested and not just values
    // far past it.
    farOffset.centreOffset = -16.0;
    IterativeOptions nanOffset = plain;
    nanOffset.centreOffset = std::nan("");
    // Each entry spoils one thing and keeps the rest valid, so a refusal can be traced to its
    // cause. The first has 9 angles for 8 sinogram rows; the infinite angle keeps the count at 8
    // so that only its value is wrong.
    const Case cases[] = {
        {"more angles than rows", sinogram, evenAngles(9), plain, false},
        {"no bins", Image({0, 8}), angles, plain, false},
        {"infinite angle", sinogram, {0, 1, 2, 3, std::numeric_limits<float>::infinity(), 5, 6, 7}, plain, false},
        {"offset beyond the detector", sinogram, angles, farOffset, false},
        {"NaN offset", sinogram, angles, nanOffset, false},
        {"NaN bound", sinogram, angles, nanBound, true},
        {"empty box", sinogram, angles, emptyBox, true},
        {"non-negative below zero", sinogram, angles, negativeBox, true},
        {"relaxation 0", sinogram, angles, noStep, true},
        {"relaxation 2", sinogram, angles, overStep, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool cgls : {false, true}) {
            if (cgls && c.sirtOnly) {
                continue;
            }
            // A 3 by 2 shape cannot be mistaken for the 16 by 16 result, so an early resize would
            // show.
            Image slice({3, 2});
            slice.fill(5.0f);
            const float* before = slice.pixels();
            if (cgls) {
                EXPECT_THROW(Cgls(c.options).reconstruct(c.sinogram, c.angles, slice), ReconstructionException);
            } else {
                EXPECT_THROW(Sirt(c.options).reconstruct(c.sinogram, c.angles, slice), ReconstructionException);
            }
            // The address catches a buffer that was reallocated, even with equal contents. The
            // last of the six pixels then stands for the values.
            EXPECT_EQ(slice.pixels(), before);
            EXPECT_EQ(slice.dims()[0], 3u);
            EXPECT_EQ(slice.pixels()[5], 5.0f);
        }
    }
}

} // namespace
