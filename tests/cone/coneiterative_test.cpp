// ConeSirt and ConeCgls: their iterations against the definitions written here in double
// precision on the explicit matrix of a small scan, convergence on consistent data, the same bits
// at any thread count, and the refusals.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cone/conecgls.h"
#include "cone/coneexception.h"
#include "cone/coneprojector.h"
#include "cone/conesirt.h"

namespace vantrics {
namespace {

using Image3 = vesk::base::TImage<float, 3>;
using Matrix = std::vector<std::vector<double>>; // [pixel][voxel]

// Five views of a 7 x 5 detector over a 5 x 4 x 3 volume give 175 equations in 60 unknowns, small
// enough to hold the whole matrix in double precision. The static is built on the first call, and
// the tests share it read-only.
const ConeGeometry& smallScan()
{
    static const ConeGeometry g =
        ConeGeometry::circular({5, 4, 3, 1.0, 0.0, 0.0, 0.0}, {7, 5, 1.0, 1.0, 0.25, 0.0},
                               {0.0f, 50.0f, 100.0f, 150.0f, 230.0f}, 12.0, 8.0);
    return g;
}

// Copies all values without comparing counts, so the caller must pass exactly size[0] * size[1] *
// size[2] of them; more would run past the end of the pixels.
Image3 image(const std::array<std::uint64_t, 3>& size, const std::vector<float>& values)
{
    Image3 out(std::vector<std::uint64_t>{size[0], size[1], size[2]});
    std::copy(values.begin(), values.end(), out.pixels());
    return out;
}

// The pair's matrix, column by column from unit volumes.
Matrix matrixOf(const ConeGeometry& g)
{
    const auto vs = g.volumeSize();
    const std::size_t voxels = vs[0] * vs[1] * vs[2];
    // The operator is linear, so projecting a volume with a single 1 at voxel j yields column j of
    // the matrix.
    const ConeProjector projector(g, 1);
    Matrix a;
    for (std::size_t j = 0; j < voxels; ++j) {
        std::vector<float> unit(voxels, 0.0f);
        unit[j] = 1.0f;
        Image3 column;
        projector.forward(image(vs, unit), column);
        // The pixel count is known only once forward has sized the column. The first pass creates
        // the rows, 175 of 60 zeros for the small scan; later passes ask for the same size and
        // change nothing.
        a.resize(column.elementCount(), std::vector<double>(voxels));
        for (std::size_t i = 0; i < column.elementCount(); ++i) {
            a[i][j] = column.pixels()[i];
        }
    }
    return a;
}

std::vector<double> times(const Matrix& a, const std::vector<double>& x)
{
    std::vector<double> out(a.size(), 0.0);
    for (std::size_t i = 0; i < a.size(); ++i) {
        for (std::size_t j = 0; j < x.size(); ++j) {
            out[i] += a[i][j] * x[j];
        }
    }
    return out;
}

// Works from the explicit matrix and not from the projector's back, so the reference iterations do
// not depend on the code under test. It reads a[0], hence the matrix needs at least one row.
std::vector<double> transposeTimes(const Matrix& a, const std::vector<double>& y)
{
    std::vector<double> out(a[0].size(), 0.0);
    for (std::size_t i = 0; i < a.size(); ++i) {
        for (std::size_t j = 0; j < out.size(); ++j) {
            out[j] += a[i][j] * y[i];
        }
    }
    return out;
}

// The fixed seed repeats the same volume within a build. Its values lie in [0, 2), so some can
// exceed the upper bound of 1.2 that the SIRT test sets.
std::vector<float> phantom(std::size_t count)
{
    std::mt19937 generator(3);
    std::uniform_real_distribution<float> value(0.0f, 2.0f);
    std::vector<float> out(count);
    for (float& v : out) {
        v = value(generator);
    }
    return out;
}

struct Data {
    Matrix a;
    std::vector<float> truth;
    Image3 projections;
};

// Built once, on first use, because the matrix costs one forward projection per voxel. The
// projections come from the truth through the same operator, so the system A x = b is consistent
// up to single-precision rounding.
const Data& data()
{
    static const Data d = [] {
        Data out;
        out.a = matrixOf(smallScan());
        const auto vs = smallScan().volumeSize();
        out.truth = phantom(vs[0] * vs[1] * vs[2]);
        ConeProjector(smallScan(), 1).forward(image(vs, out.truth), out.projections);
        return out;
    }();
    return d;
}

std::vector<double> measured()
{
    const Image3& p = data().projections;
    return std::vector<double>(p.pixels(), p.pixels() + p.elementCount());
}

double largestDifference(const Image3& actual, const std::vector<double>& expected)
{
    double largest = 0.0;
    for (std::size_t j = 0; j < expected.size(); ++j) {
        largest = std::max(largest, std::fabs(actual.pixels()[j] - expected[j]));
    }
    return largest;
}

TEST(ConeIterative, SirtMakesTheDefinedWeightedRelaxedClampedSteps)
{
    const Matrix& a = data().a;
    const std::vector<double> b = measured();
    const std::size_t voxels = a[0].size();
    // The sums of the matrix's rows and columns, had by applying A and its transpose to vectors of
    // ones, are the weights of the SIRT step.
    const std::vector<double> rowSums = times(a, std::vector<double>(voxels, 1.0));
    const std::vector<double> columnSums = transposeTimes(a, std::vector<double>(a.size(), 1.0));
    ConeIterativeOptions options;
    options.iterations = 6;
    options.relaxation = 1.5f;
    options.upper = 1.2f; // the clamp acts on this phantom
    std::vector<double> x(voxels, 0.0);
    for (int k = 0; k < options.iterations; ++k) {
        const std::vector<double> ax = times(a, x);
        std::vector<double> r(a.size());
        for (std::size_t i = 0; i < r.size(); ++i) {
            // A ray that misses the volume has a row sum of 0; its residual is dropped, where a
            // division would bring in a NaN or an infinity.
            r[i] = rowSums[i] > 0.0 ? (b[i] - ax[i]) / rowSums[i] : 0.0;
        }
        const std::vector<double> u = transposeTimes(a, r);
        for (std::size_t j = 0; j < voxels; ++j) {
            // The factor 1.5 must stay equal to options.relaxation, as 1.2 below must to
            // options.upper. As a float 1.2 is off by about 5e-8, far under the tolerance of 1e-4.
            const double step = columnSums[j] > 0.0 ? 1.5 * u[j] / columnSums[j] : 0.0;
            x[j] = std::min(1.2, x[j] + step);
        }
    }
    ConeSirt sirt(smallScan(), options, 2);
    Image3 volume;
    sirt.reconstruct(data().projections, volume);
    EXPECT_LT(largestDifference(volume, x), 1e-4);
    // Six iterations leave seven residuals, one more than the steps made. Truth values above 1.2
    // lie outside the box, so the residual need not approach 0 and is only asked to halve.
    ASSERT_EQ(sirt.residuals().size(), 7u);
    EXPECT_LT(sirt.residuals().back(), 0.5 * sirt.residuals().front());
}

TEST(ConeIterative, CglsMakesTheConjugateGradientStepsAndConverges)
{
    const Matrix& a = data().a;
    const std::vector<double> b = measured();
    const int iterations = 5;
    // Starting from x = 0 the residual is b itself, and the first search direction is the gradient
    // A^T b.
    std::vector<double> x(a[0].size(), 0.0), r = b, s = transposeTimes(a, r), p = s;
    double gamma = 0.0;
    for (double v : s) {
        gamma += v * v;
    }
    for (int k = 0; k < iterations; ++k) {
        const std::vector<double> q = times(a, p);
        double qq = 0.0;
        for (double v : q) {
            qq += v * v;
        }
        // This step length, |s|^2 / |A p|^2, minimises the residual along p.
        const double alpha = gamma / qq;
        for (std::size_t j = 0; j < x.size(); ++j) {
            x[j] += alpha * p[j];
        }
        for (std::size_t i = 0; i < r.size(); ++i) {
            r[i] -= alpha * q[i];
        }
        s = transposeTimes(a, r);
        double next = 0.0;
        for (double v : s) {
            next += v * v;
        }
        for (std::size_t j = 0; j < p.size(); ++j) {
            // Evaluated left to right as (next / gamma) * p[j]. It needs the gamma of the previous
            // step, so gamma may be replaced only after this loop.
            p[j] = s[j] + next / gamma * p[j];
        }
        gamma = next;
    }
    ConeIterativeOptions options;
    options.iterations = iterations;
    ConeCgls cgls(smallScan(), options, 1);
    Image3 volume;
    cgls.reconstruct(data().projections, volume);
    EXPECT_LT(largestDifference(volume, x), 2e-3);
    const std::vector<double>& residuals = cgls.residuals();
    ASSERT_EQ(residuals.size(), static_cast<std::size_t>(iterations + 1));
    for (std::size_t k = 1; k < residuals.size(); ++k) {
        // Each CGLS step minimises the residual norm over a larger subspace, so it falls at each
        // step until the solution is reached.
        EXPECT_LT(residuals[k], residuals[k - 1]);
    }
    EXPECT_LT(residuals.back(), 0.05 * residuals.front());
}

TEST(ConeIterative, ResultsAreTheSameBitsAtAnyThreadCountAndTheCallbackStopsThem)
{
    ConeIterativeOptions options;
    options.iterations = 3;
    int calls = 0;
    // The count passed in starts at 1. Returning false ends the run: iteration 1 gives true and
    // iteration 2 false, so two of the three allowed iterations are made.
    options.callback = [&](int iteration, double) {
        ++calls;
        EXPECT_EQ(iteration, calls);
        return iteration < 2; // stop after the second
    };
    Image3 one, seven;
    ConeSirt(smallScan(), options, 1).reconstruct(data().projections, one);
    EXPECT_EQ(calls, 2);
    // The callback holds a reference to this counter, so it has to go back to 0 before the second
    // run for the numbering check to hold.
    calls = 0;
    ConeSirt(smallScan(), options, 7).reconstruct(data().projections, seven);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(0, std::memcmp(one.pixels(), seven.pixels(), one.elementCount() * sizeof(float)));
    // Without a callback CGLS runs all three iterations.
    options.callback = nullptr;
    ConeCgls(smallScan(), options, 1).reconstruct(data().projections, one);
    ConeCgls(smallScan(), options, 7).reconstruct(data().projections, seven);
    EXPECT_EQ(0, std::memcmp(one.pixels(), seven.pixels(), one.elementCount() * sizeof(float)));
}

TEST(ConeIterative, RefusesUnsoundOptionsAndProjections)
{
    ConeIterativeOptions noIterations;
    noIterations.iterations = 0;
    ConeIterativeOptions relaxation;
    relaxation.relaxation = 2.0f;
    ConeIterativeOptions box;
    box.lower = 1.0f;
    box.upper = 0.0f;
    Image3 wrong(std::vector<std::uint64_t>{7, 5, 4});
    Image3 nonFinite(std::vector<std::uint64_t>{7, 5, 5});
    // Valid data fills the image first, so the one NaN set below is the only thing left to refuse.
    std::copy(data().projections.pixels(), data().projections.pixels() + nonFinite.elementCount(),
              nonFinite.pixels());
    // Index 7 * 5 * 2 + 7 + 3 = 80 is projection 2, row 1, column 3, the position the expected
    // message must name.
    nonFinite.pixels()[7 * 5 * 2 + 7 + 3] = std::nanf("");
    const struct {
        const char* name;
        std::function<void()> call;
        const char* message;
    } cases[] = {
        {"sirt iterations", [&] { ConeSirt(smallScan(), noIterations); },
         "ConeSirt: the iteration count must be at least 1, not 0"},
        {"cgls iterations", [&] { ConeCgls(smallScan(), noIterations); },
         "ConeCgls: the iteration count must be at least 1, not 0"},
        {"relaxation", [&] { ConeSirt(smallScan(), relaxation); },
         "ConeSirt: the relaxation must lie in (0, 2), not 2"},
        {"box", [&] { ConeSirt(smallScan(), box); }, "ConeSirt: the box [lower, upper] must not be empty"},
        {"size",
         [&] {
             Image3 v;
             ConeSirt(smallScan()).reconstruct(wrong, v);
         },
         "the projections are 7 x 5 x 4 pixels, the geometry's 7 x 5 x 5"},
        {"nan",
         [&] {
             Image3 v;
             ConeCgls(smallScan()).reconstruct(nonFinite, v);
         },
         "ConeCgls: pixel (projection 2, row 1, column 3) is not finite"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.call();
            ADD_FAILURE() << "accepted";
        } catch (const ConeException& e) {
            // A substring search, since the expected text need not be the whole message. An
            // exception of another type is not caught here and fails the test.
            EXPECT_NE(e.message().find(c.message), std::string::npos) << e.message();
        }
    }
}

} // namespace
} // namespace vantrics
