// The whole chain on a small scan made from known line integrals: counts with a detector gain,
// a column whose gain drifts between the flats and the scan, a dead pixel, a zinger, NaN and
// inf. The chain gives the line integrals back within a bound that each step, left out on its
// own, breaks.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "preprocessing/flatfield.h"
#include "preprocessing/preprocessor.h"
#include "stacks.h"

namespace {

using vantrics::FlatField;
using vantrics::PreprocessOptions;
using vantrics::Preprocessor;
using vantrics::StackAxes;
using vantrics::StackBlock;
using vantrics::StripeMethod;
using vantrics::test::at;
using vantrics::test::Stack;

constexpr std::uint64_t kColumns = 256;
constexpr std::uint64_t kRows = 4;
constexpr std::uint64_t kAngles = 90;

// The line integrals of a Gaussian blob off the centre, a little different in each row.
double lineIntegral(std::uint64_t angle, std::uint64_t row, std::uint64_t column)
{
    const double theta = M_PI * static_cast<double>(angle) / static_cast<double>(kAngles);
    const double x = (static_cast<double>(column) + 0.5) / static_cast<double>(kColumns) - 0.5;
    const double centre = 0.15 * std::cos(theta) + 0.02 * static_cast<double>(row);
    return std::exp(-(x - centre) * (x - centre) / 0.08);
}

struct RawScan {
    Stack counts{{kColumns, kRows, kAngles}}; // projections
    Stack flats{{kColumns, kRows, 5}};
    Stack darks{{kColumns, kRows, 3}};

    RawScan()
    {
        const auto gain = [](std::uint64_t row, std::uint64_t column) {
            return 20000.0 * (1.0 + 0.1 * std::sin(0.3 * static_cast<double>(column + 7 * row)));
        };
        for (std::uint64_t f = 0; f < 5; ++f) {
            for (std::uint64_t r = 0; r < kRows; ++r) {
                for (std::uint64_t c = 0; c < kColumns; ++c) {
                    at(flats, StackAxes::Projections, f, r, c) = static_cast<float>(100.0 + gain(r, c));
                }
            }
        }
        darks.fill(100.0f);
        for (std::uint64_t a = 0; a < kAngles; ++a) {
            for (std::uint64_t r = 0; r < kRows; ++r) {
                for (std::uint64_t c = 0; c < kColumns; ++c) {
                    // Column 160 responds 2 % more during the scan than in the flats.
                    const double drift = c == 160 ? 1.02 : 1.0;
                    at(counts, StackAxes::Projections, a, r, c) =
                        static_cast<float>(100.0 + drift * gain(r, c) * std::exp(-lineIntegral(a, r, c)));
                }
            }
        }
        // Row 1, column 20 does not respond at all.
        for (std::uint64_t f = 0; f < 5; ++f) {
            at(flats, StackAxes::Projections, f, 1, 20) = 100.0f;
        }
        for (std::uint64_t a = 0; a < kAngles; ++a) {
            at(counts, StackAxes::Projections, a, 1, 20) = 100.0f;
        }
        at(counts, StackAxes::Projections, 33, 2, 30) = 60000.0f; // a zinger
        at(counts, StackAxes::Projections, 50, 3, 10) = std::numeric_limits<float>::quiet_NaN();
        at(counts, StackAxes::Projections, 51, 0, 45) = std::numeric_limits<float>::infinity();
    }
};

double error(const Stack& projections, std::uint64_t a, std::uint64_t r, std::uint64_t c)
{
    return at(projections, StackAxes::Projections, a, r, c) - lineIntegral(a, r, c);
}

// What each step is there for, measured on its own pixels, and the error of the whole.
struct Errors {
    double rms = 0;    // over the scan; infinite when a value is not finite
    double dead = 0;   // the largest at the dead pixel
    double zinger = 0; // at the zinger
    double stripe = 0; // the mean over the drifting column
    bool operator<(const Errors& o) const = delete;
};

Errors measure(const Stack& projections)
{
    Errors e;
    double sum = 0;
    double stripe = 0;
    for (std::uint64_t a = 0; a < kAngles; ++a) {
        for (std::uint64_t r = 0; r < kRows; ++r) {
            for (std::uint64_t c = 0; c < kColumns; ++c) {
                const double d = error(projections, a, r, c);
                sum += std::isfinite(d) ? d * d : INFINITY;
            }
            stripe += error(projections, a, r, 160);
        }
        e.dead = std::max(e.dead, std::fabs(error(projections, a, 1, 20)));
    }
    e.rms = std::sqrt(sum / static_cast<double>(kAngles * kRows * kColumns));
    e.zinger = std::fabs(error(projections, 33, 2, 30));
    e.stripe = std::fabs(stripe / static_cast<double>(kAngles * kRows));
    return e;
}

TEST(Chain, GivesTheLineIntegralsBackAndEveryStepCounts)
{
    const RawScan scan;
    const FlatField field(scan.flats, scan.darks);
    ASSERT_EQ(field.deadPixels(), 1u);
    StackBlock where;
    where.axes = StackAxes::Projections;
    PreprocessOptions options;
    options.stripes.method = StripeMethod::Sorting;
    options.stripes.sortingSize = 5;
    const auto run = [&](const PreprocessOptions& chosen, const FlatField* flatField) {
        Stack result = vantrics::test::swapOrder(vantrics::test::swapOrder(scan.counts));
        Preprocessor(2).preprocess(result, where, flatField, chosen);
        return measure(result);
    };

    Stack result = vantrics::test::swapOrder(vantrics::test::swapOrder(scan.counts));
    const vantrics::PreprocessReport report = Preprocessor(2).preprocess(result, where, &field, options);
    EXPECT_EQ(report.flooredDenominators, kAngles);
    EXPECT_EQ(report.deadFilled, kAngles + 2);
    EXPECT_GE(report.outliersReplaced, 1u);
    const Errors chain = measure(result);
    EXPECT_LT(chain.rms, 0.01);
    // Filled from its neighbours.
    EXPECT_LT(chain.dead, 0.02);
    EXPECT_LT(chain.zinger, 0.02);
    // ln 1.02 = 0.0198 without the stripe filter, which leaves about a third of it on so
    // narrow an object.
    EXPECT_LT(chain.stripe, 0.5 * std::log(1.02));

    // The stripe filter and the outlier filter mend some of the others' faults: each fault is
    // seen without them.
    PreprocessOptions o = options;
    o.stripes.method = StripeMethod::None;
    o.repairDead = false;
    o.removeOutliers = false;
    EXPECT_GT(run(o, &field).dead, 5.0) << "without the dead pixels filled";
    o.repairNonFinite = false;
    EXPECT_FALSE(std::isfinite(run(o, &field).rms)) << "without non-finite values repaired";
    o = options;
    o.stripes.method = StripeMethod::None;
    o.removeOutliers = false;
    EXPECT_GT(run(o, &field).zinger, 1.0) << "without outliers removed";
    o = options;
    o.stripes.method = StripeMethod::None;
    EXPECT_GT(run(o, &field).stripe, 0.018) << "without stripes removed";
    o = options;
    o.minusLog = false;
    EXPECT_GT(run(o, &field).rms, 0.3) << "without the -log";
    EXPECT_GT(run(options, nullptr).rms, 1.0) << "without the flat field";
}

} // namespace
