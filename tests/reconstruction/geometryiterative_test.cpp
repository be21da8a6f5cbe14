// SIRT and CGLS on a Geometry's matched pair: each against its iteration written here on the
// pair's explicit matrix in double, on the analytic phantom of a fan-beam scan, and the
// refusals.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "analyticsinogram.h"
#include "geometry/geometry.h"
#include "geometry/geometryprojector.h"
#include "reconstruction/geometrycgls.h"
#include "reconstruction/geometryfbp.h"
#include "reconstruction/geometrysirt.h"
#include "reconstruction/reconstructionexception.h"

namespace {

using vantrics::FanDetector;
using vantrics::Geometry;
using vantrics::GeometryCgls;
using vantrics::GeometryProjector;
using vantrics::GeometrySirt;
using vantrics::IterativeOptions;
using vantrics::ProjectorModel;
using vantrics::ReconstructionException;
using vantrics::test::AnalyticSinogram;
using vantrics::test::relativeRms;
using Image = vesk::base::TImage<float, 2>;
using Matrix = std::vector<std::vector<double>>; // rows: bins, columns: pixels

// Evenly spaced angles from 0 with `stop` itself left out: spread(6, 180.0) gives 0, 30, 60, 90,
// 120, 150. Leaving out the end matters for a full turn, where 360 would measure the direction of
// 0 a second time.
std::vector<float> spread(std::uint64_t count, double stop)
{
    std::vector<float> angles;
    for (std::uint64_t i = 0; i < count; ++i) {
        angles.push_back(static_cast<float>(stop * static_cast<double>(i) / static_cast<double>(count)));
    }
    return angles;
}

// A, column by column, from the forward projections of unit images.
Matrix explicitMatrix(const GeometryProjector& pair)
{
    // Projecting an image that is 1 at pixel j and 0 elsewhere yields column j of A, so the matrix
    // holds exactly what `forward` does, whatever the projector model. The cost is one projection
    // per pixel, which is why the callers keep the volume tiny: 7 x 6 pixels and 11 bins at 6
    // angles make 66 rows by 42 columns.
    const auto slice = pair.geometry().sliceSize();
    const auto sinogram = pair.geometry().sinogramSize();
    const std::uint64_t pixels = slice[0] * slice[1];
    Matrix a(sinogram[0] * sinogram[1], std::vector<double>(pixels, 0.0));
    Image unit({slice[0], slice[1]});
    Image column;
    for (std::uint64_t j = 0; j < pixels; ++j) {
        // The whole image is cleared each time, as the 1 left from pixel j - 1 would otherwise add
        // its column to this one.
        unit.fill(0.0f);
        unit.pixels()[j] = 1.0f;
        pair.forward(unit, column);
        for (std::uint64_t i = 0; i < a.size(); ++i) {
            a[i][j] = column.pixels()[i];
        }
    }
    return a;
}

std::vector<double> times(const Matrix& a, const std::vector<double>& x)
{
    std::vector<double> y(a.size(), 0.0);
    for (std::size_t i = 0; i < a.size(); ++i) {
        for (std::size_t j = 0; j < x.size(); ++j) {
            y[i] += a[i][j] * x[j];
        }
    }
    return y;
}

// The product with A transposed, accumulated row by row so that no transposed copy is needed. The
// result's length is read from the first row, so `a` must have at least one.
std::vector<double> transposedTimes(const Matrix& a, const std::vector<double>& y)
{
    std::vector<double> x(a[0].size(), 0.0);
    for (std::size_t i = 0; i < a.size(); ++i) {
        for (std::size_t j = 0; j < x.size(); ++j) {
            x[j] += a[i][j] * y[i];
        }
    }
    return x;
}

double dot(const std::vector<double>& a, const std::vector<double>& b)
{
    double sum = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        sum += a[i] * b[i];
    }
    return sum;
}

TEST(GeometryIterative, SirtAndCglsAreTheirIterationsOnThePairsMatrix)
{
    // Small, not square, the axis off a fraction of a bin, a detector narrower than the volume
    // for the fan (the corners are seen by no ray at some angles).
    const vantrics::VolumeGeometry volume{7, 6, 1.0, 0.3, -0.2};
    const Geometry geometries[] = {
        Geometry::parallel(volume, {11, 0.9, 0.25}, spread(6, 180.0)),
        Geometry::fan(volume, {9, 1.3, -0.4}, spread(7, 360.0), 12.0, 6.0, FanDetector::Arc),
    };
    const int iterations = 6;
    for (const Geometry& g : geometries) {
        const GeometryProjector pair(g, ProjectorModel::Linear, 1);
        const Matrix a = explicitMatrix(pair);
        const Image sinogram = AnalyticSinogram::of(AnalyticSinogram::sheppLogan(), 3.0, g);
        // The reference works in double on the very float values that the methods receive, so
        // rounding of the input cannot account for a difference.
        const std::vector<double> b(sinogram.pixels(), sinogram.pixels() + sinogram.elementCount());
        const std::size_t n = a[0].size();

        // SIRT, relaxation 1.5, clamped at 0.
        IterativeOptions options;
        options.iterations = iterations;
        options.relaxation = 1.5f;
        options.nonNegative = true;
        // Products with vectors of ones give the sums SIRT divides by: `rows` holds the sum of A
        // along each bin's row, `columns` the sum along each pixel's column.
        std::vector<double> rows = times(a, std::vector<double>(n, 1.0));
        std::vector<double> columns = transposedTimes(a, std::vector<double>(a.size(), 1.0));
        std::vector<double> x(n, 0.0);
        for (int k = 0; k < iterations; ++k) {
            const std::vector<double> ax = times(a, x);
            std::vector<double> weighted(a.size());
            for (std::size_t i = 0; i < a.size(); ++i) {
                // A bin whose ray misses the volume has a row sum of 0. It contributes nothing
                // here, where a division would spread infinities or NaN into the image through the
                // back projection.
                weighted[i] = rows[i] > 1e-6 ? (b[i] - ax[i]) / rows[i] : 0.0;
            }
            const std::vector<double> update = transposedTimes(a, weighted);
            for (std::size_t j = 0; j < n; ++j) {
                // A pixel that no ray meets keeps its value. The clamp belongs inside the
                // iteration, since the next residual is taken from the clamped image: with x = 0.2
                // and update / column = -0.4, the step gives 0.2 - 0.6 = -0.4, which is stored as
                // 0.
                x[j] = std::max(0.0, x[j] + (columns[j] > 1e-6 ? 1.5 * update[j] / columns[j] : 0.0));
            }
        }
        GeometrySirt sirt(pair, options);
        Image slice;
        sirt.reconstruct(sinogram, slice);
        // Fatal checks, because the loop below reads 7 * 6 = 42 pixels and would run past a
        // smaller slice.
        ASSERT_EQ(slice.dims()[0], 7u);
        ASSERT_EQ(slice.dims()[1], 6u);
        // One entry more than there are iterations, 7 for 6, as the residual of the starting image
        // counts too.
        EXPECT_EQ(sirt.residuals().size(), static_cast<std::size_t>(iterations + 1));
        for (std::size_t j = 0; j < n; ++j) {
            EXPECT_NEAR(slice.pixels()[j], x[j], 1e-4 * (1.0 + std::fabs(x[j]))) << "SIRT, pixel " << j;
        }

        // CGLS.
        std::vector<double> r = b;
        // The start is the zero image, so the first residual is b itself and the first direction
        // is its back projection.
        std::vector<double> s = transposedTimes(a, r);
        std::vector<double> p = s;
        std::vector<double> y(n, 0.0);
        double gamma = dot(s, s);
        for (int k = 0; k < iterations; ++k) {
            const std::vector<double> q = times(a, p);
            // The step length that minimises the residual norm along p.
            const double alpha = gamma / dot(q, q);
            for (std::size_t j = 0; j < n; ++j) {
                y[j] += alpha * p[j];
            }
            for (std::size_t i = 0; i < r.size(); ++i) {
                // The residual follows by recurrence from the q already computed, which spares a
                // second product with A per iteration.
                r[i] -= alpha * q[i];
            }
            s = transposedTimes(a, r);
            const double next = dot(s, s);
            for (std::size_t j = 0; j < n; ++j) {
                // Needs the new s together with the old gamma, so gamma may only be replaced
                // afterwards. With gamma = 4 and next = 1, a quarter of the old direction is kept.
                p[j] = s[j] + next / gamma * p[j];
            }
            gamma = next;
        }
        // These options still carry the relaxation of 1.5 and the clamp at 0, while the expected y
        // was computed with neither.
        GeometryCgls cgls(pair, options);
        cgls.reconstruct(sinogram, slice);
        for (std::size_t j = 0; j < n; ++j) {
            EXPECT_NEAR(slice.pixels()[j], y[j], 1e-3 * (1.0 + std::fabs(y[j]))) << "CGLS, pixel " << j;
        }
        // The tolerance scales with the norm of the data, not with the final residual, which
        // shrinks as the iterations proceed.
        EXPECT_NEAR(cgls.residuals().back(), std::sqrt(dot(r, r)), 1e-3 * std::sqrt(dot(b, b)));
    }
}

TEST(GeometryIterative, AFanBeamScanConvergesTowardsThePhantom)
{
    const std::uint64_t w = 64;
    const vantrics::VolumeGeometry volume{w, w, 1.0, 0.0, 0.0};
    const Geometry g = Geometry::fan(volume, {100, 1.5, 0.0}, spread(90, 360.0), 64.0, 32.0);
    const auto phantom = AnalyticSinogram::sheppLogan();
    const Image sinogram = AnalyticSinogram::of(phantom, w / 2.0, g);
    const Image truth = AnalyticSinogram::render(phantom, w / 2.0, volume);
    const auto circle = AnalyticSinogram::region(phantom, w / 2.0, volume, 0.0);
    const GeometryProjector pair(g, ProjectorModel::Linear);
    IterativeOptions options;
    options.iterations = 30;
    std::vector<double> errors;
    Image slice;
    for (const int iterations : {3, 30}) {
        options.iterations = iterations;
        // The iteration count is handed over at construction, so each count gets its own object.
        GeometrySirt sirt(pair, options);
        sirt.reconstruct(sinogram, slice);
        errors.push_back(relativeRms(slice, truth, circle));
    }
    EXPECT_LT(errors[1], 0.7 * errors[0]);
    EXPECT_LT(errors[1], 0.5);
    int calls = 0;
    // Returns true for calls 1 to 11 and false at the 12th, which ends the run well before the 30
    // iterations left in the options by the loop above.
    options.callback = [&calls](int, double) { return ++calls < 12; };
    GeometryCgls cgls(pair, options);
    cgls.reconstruct(sinogram, slice);
    EXPECT_EQ(calls, 12);
    const std::vector<double>& residuals = cgls.residuals();
    // The starting residual and one for each of the 12 iterations run.
    ASSERT_EQ(residuals.size(), 13u);
    for (std::size_t k = 1; k < residuals.size(); ++k) {
        // CGLS minimises over a search space that grows with every iteration, so its residual norm
        // cannot rise; equality is allowed.
        EXPECT_LE(residuals[k], residuals[k - 1]) << k;
    }
    EXPECT_LT(relativeRms(slice, truth, circle), 0.4);
}

TEST(GeometryIterative, RefusesBadOptionsAndSinograms)
{
    const GeometryProjector pair(Geometry::parallel({8, 6, 1.0, 0.0, 0.0}, {10, 1.0, 0.0}, spread(4, 180.0)),
                                 ProjectorModel::Nearest);
    // Starts from default options and changes only what a case sets, so that the refusal comes
    // from that setting.
    const auto with = [](const std::function<void(IterativeOptions&)>& set) {
        IterativeOptions options;
        set(options);
        return options;
    };
    Image nan({10, 4});
    nan.fill(0.0f);
    // Row 2, bin 7 of a sinogram 10 bins wide is element 27. The value is an infinity among zeros,
    // and the last case expects the message to name this position.
    nan.pixels()[2 * 10 + 7] = std::numeric_limits<float>::infinity();
    // Each call is stored as a function and run inside the try below, so nothing throws while the
    // table is being built. Bad options are given to a constructor, bad sinograms to
    // `reconstruct`.
    const struct {
        const char* name;
        std::function<void()> call;
        const char* message;
    } cases[] = {
        {"iterations", [&] { GeometrySirt(pair, with([](IterativeOptions& o) { o.iterations = 0; })); },
         "at least 1"},
        {"CGLS iterations", [&] { GeometryCgls(pair, with([](IterativeOptions& o) { o.iterations = 0; })); },
         "at least 1"},
        {"relaxation", [&] { GeometrySirt(pair, with([](IterativeOptions& o) { o.relaxation = 2.0f; })); },
         "(0, 2)"},
        {"bounds",
         [&] {
             GeometrySirt(pair, with([](IterativeOptions& o) {
                              o.lower = 1.0f;
                              o.upper = 0.0f;
                          }));
         },
         "lower <= upper"},
        {"size",
         [&] {
             Image slice;
             // Only the bin count is wrong, 8 instead of 10; the 4 rows match the 4 angles.
             GeometrySirt(pair).reconstruct(Image({8, 4}), slice);
         },
         "8 x 4 for a geometry of 10 bins and 4 angles"},
        {"non-finite",
         [&] {
             Image slice;
             GeometryCgls(pair).reconstruct(nan, slice);
         },
         "row 2, bin 7"},
    };
    for (const auto& c : cases) {
        try {
            c.call();
            // Records a failure without leaving the loop, so the remaining cases still run.
            ADD_FAILURE() << c.name << ": no exception";
        } catch (const ReconstructionException& e) {
            // Looks for a fragment only, so the wording around it can change without breaking the
            // test.
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.name << ": " << e.what();
        }
    }
}

} // namespace
