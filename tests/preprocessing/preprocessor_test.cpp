// The preprocessing steps against literal double-precision implementations of their
// definitions on small stacks; the same bits in either order of the axes, for any cut into
// blocks and any number of threads; the refusals, which leave the block as it was.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "../testsupport.h"
#include "preprocessing/flatfield.h"
#include "preprocessing/preprocessingexception.h"
#include "preprocessing/preprocessor.h"
#include "stacks.h"

namespace {

using vantrics::FlatField;
using vantrics::MinusLogOptions;
using vantrics::OutlierOptions;
using vantrics::PreprocessingException;
using vantrics::PreprocessOptions;
using vantrics::Preprocessor;
using vantrics::StackAxes;
using vantrics::StackBlock;
using vantrics::test::at;
using vantrics::test::ImageSnapshot;
using vantrics::test::planes;
using vantrics::test::putPlanes;
using vantrics::test::randomStack;
using vantrics::test::sameStackBits;
using vantrics::test::Stack;
using vantrics::test::swapOrder;

// Runs the preprocessing steps on a small random scan and compares them with plain
// double-precision loops that follow each step's definition. Scan supplies the counts, flats and
// darks, placed says where a block lies in the scan, and median and frameMedian serve the
// reference loops. Steps that work in place get a copy or a snapshot of their input first, so the
// definition is evaluated on values the step has not changed. The result is then recomputed on
// blocks, in the other axis order or with another thread count, and compared bit for bit.
constexpr float kInf = std::numeric_limits<float>::infinity();

// The extent of the block is not given here; it comes from the stack passed along with it. Both
// offsets default to 0, which suits a block that starts where the scan starts.
StackBlock placed(StackAxes axes, std::uint64_t firstRow = 0, std::uint64_t firstAngle = 0)
{
    StackBlock where;
    where.axes = axes;
    where.firstRow = firstRow;
    where.firstAngle = firstAngle;
    return where;
}

// A scan of 11 columns, 6 rows, 9 angles: counts in projection order, flats before and after
// (5 and 4 frames), darks (3), and a dead pixel.
struct Scan {
    // The four seeds differ, so the stacks are independent of each other. Flats fall from about
    // 1000 before the scan to about 900 after it and darks lie near 100, so the denominator runs
    // from about 900 down to about 800.
    Stack counts = randomStack(11, 6, 9, 200.0f, 900.0f, 11);
    Stack before = randomStack(11, 6, 5, 950.0f, 1050.0f, 12);
    Stack after = randomStack(11, 6, 4, 850.0f, 950.0f, 13);
    Stack darks = randomStack(11, 6, 3, 90.0f, 110.0f, 14);

    Scan()
    {
        for (std::uint64_t f = 0; f < 5; ++f) {
            // A frame holds 11 x 6 = 66 pixels, so this is pixel 26 of each frame. Setting it in
            // all five makes the median exactly 100, at the level of the darks. The frames after
            // the scan keep their random values, so there the pixel does respond.
            before.pixels()[f * 66 + 2 * 11 + 4] = 100.0f; // row 2, column 4 does not respond
        }
    }
};

// Takes its values by copy because it sorts them. An even count averages the middle two: of the 4
// frames after the scan, those at sorted positions 1 and 2. The vector must not be empty, or both
// indices fall outside it.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

// Collects one pixel through all the frames, one plane apart, so the median is taken over time and
// not over neighbouring pixels.
double frameMedian(const Stack& frames, std::uint64_t pixel)
{
    const std::uint64_t plane = frames.dims()[0] * frames.dims()[1];
    std::vector<double> values;
    for (std::uint64_t f = 0; f < frames.dims()[2]; ++f) {
        values.push_back(frames.pixels()[f * plane + pixel]);
    }
    return median(values);
}

TEST(Normalise, DividesByTheInterpolatedFlatInEitherOrderAndAnyBlocks)
{
    const Scan scan;
    const FlatField field(scan.before, scan.after, scan.darks, 9);
    // The pixel counts as dead although it fails in the flats before the scan only. The count
    // returned by normalise below relies on this, hence the assertion that stops the test.
    ASSERT_EQ(field.deadPixels(), 1u);
    // Two swaps restore the order, so this is a separate copy. normalise overwrites it while
    // scan.counts stays intact for the definition and for the later runs.
    Stack projections = swapOrder(swapOrder(scan.counts));
    const Preprocessor preprocessor(3);
    // The dead pixel's denominator rises from 0 before the scan: only its first projection is
    // divided by the floor.
    EXPECT_EQ(preprocessor.normalise(projections, placed(StackAxes::Projections), field), 1u);

    // The definition, in double precision.
    for (std::uint64_t a = 0; a < 9; ++a) {
        for (std::uint64_t r = 0; r < 6; ++r) {
            for (std::uint64_t c = 0; c < 11; ++c) {
                const std::uint64_t p = r * 11 + c;
                const double dark = frameMedian(scan.darks, p);
                const double d0 = frameMedian(scan.before, p) - dark;
                const double d1 = frameMedian(scan.after, p) - dark;
                // The 9 projections span the interval between the two sets of flats, so the weight
                // is 0 at the first and 1 at the last. With d0 = 900 and d1 = 800, projection 4
                // has weight 0.5 and divides by 850.
                double d = d0 + (a / 8.0) * (d1 - d0);
                d = d > 1.0 ? d : 1.0;
                const double expected = (at(scan.counts, StackAxes::Projections, a, r, c) - dark) / d;
                // A relative tolerance works because the numerator cannot come near 0: counts
                // start at 200 and darks stay below about 110.
                EXPECT_NEAR(at(projections, StackAxes::Projections, a, r, c), expected, 2e-6 * std::fabs(expected))
                    << a << " " << r << " " << c;
            }
        }
    }

    // The same scan as sinograms, normalised two rows at a time, gives the same bits; so do
    // blocks of projections.
    Stack sinograms = swapOrder(scan.counts);
    for (std::uint64_t first = 0; first < 6; first += 2) {
        Stack block = planes(sinograms, first, 2);
        // The first row of the block picks the rows of the flat field. Without it the second and
        // third blocks would be divided by the flats of rows 0 and 1, and the dead pixel of row 2
        // would be missed.
        Preprocessor(1).normalise(block, placed(StackAxes::Sinograms, first), field);
        putPlanes(sinograms, block, first);
    }
    EXPECT_TRUE(sameStackBits(swapOrder(sinograms), projections));
    Stack pieces = swapOrder(swapOrder(scan.counts));
    for (const std::uint64_t first : {0u, 4u, 5u}) {
        // The cuts are uneven on purpose: projections 0 to 3, then 4 alone, then 5 to 8, which
        // together cover all 9.
        const std::uint64_t count = first == 0 ? 4 : first == 4 ? 1 : 4;
        Stack block = planes(pieces, first, count);
        // The first angle sets the interpolation weight, so the block that starts at projection 5
        // must begin with weight 5/8 and not 0.
        Preprocessor(2).normalise(block, placed(StackAxes::Projections, 0, first), field);
        putPlanes(pieces, block, first);
    }
    EXPECT_TRUE(sameStackBits(pieces, projections));
}

TEST(Normalise, ReadsIntegerCountsAsTheirFloatValues)
{
    const Scan scan;
    // Without flats after the scan there is nothing to interpolate towards, so one denominator
    // serves all the projections.
    const FlatField field(scan.before, scan.darks);
    vesk::base::TImage<std::uint16_t, 3> counts({11, 9, 6});
    Stack asFloat({11, 9, 6});
    for (std::uint64_t i = 0; i < counts.elementCount(); ++i) {
        // The largest value is 593 * 37 = 21941, so the remainder changes nothing at this size.
        // Any 16-bit integer is exact as a float, so both stacks hold equal numbers.
        counts.pixels()[i] = static_cast<std::uint16_t>(i * 37 % 65536);
        asFloat.pixels()[i] = static_cast<float>(counts.pixels()[i]);
    }
    const Preprocessor preprocessor(2);
    Stack out;
    // The dead pixel's denominator stays at the floor for the whole scan, so it is counted once in
    // each of the 9 projections, against a single time in the test above.
    EXPECT_EQ(preprocessor.normalise(counts, placed(StackAxes::Sinograms), field, out), 9u);
    preprocessor.normalise(asFloat, placed(StackAxes::Sinograms), field);
    // The comparison includes the dimensions, so the call must also have given the
    // default-constructed output the shape of the counts.
    EXPECT_TRUE(sameStackBits(out, asFloat));
}

TEST(MinusLog, IsTheNaturalLogarithmWithAFloor)
{
    Stack block({8, 1, 1});
    const std::vector<float> in = {1.0f, 0.5f, 2.0f, 1e-7f, 0.0f, -3.0f, NAN, kInf};
    std::copy(in.begin(), in.end(), block.pixels());
    MinusLogOptions options;
    // The three counted values are 1e-7, 0 and -3. The NaN is not counted as floored.
    EXPECT_EQ(Preprocessor(1).minusLog(block, options), 3u);
    const float* out = block.pixels();
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_NEAR(out[i], -std::log(static_cast<double>(in[i])), 1e-7);
    }
    for (std::size_t i = 3; i < 6; ++i) {
        // The tolerance is wider than above because the result is about 13.8, where neighbouring
        // floats are already about 1e-6 apart.
        EXPECT_NEAR(out[i], -std::log(1e-6), 1e-5);
    }
    // Non-finite input is passed through and not hidden by the floor: NaN stays NaN, and infinity
    // gives minus infinity.
    EXPECT_TRUE(std::isnan(out[6]));
    EXPECT_EQ(out[7], -kInf);

    Stack floored({2, 1, 1});
    floored.pixels()[0] = 0.01f;
    floored.pixels()[1] = 0.5f;
    options.floor = 0.1f;
    // Only 0.01 lies below the floor of 0.1, and it becomes -ln 0.1, about 2.303.
    EXPECT_EQ(Preprocessor(1).minusLog(floored, options), 1u);
    EXPECT_NEAR(floored.pixels()[0], -std::log(0.1), 1e-6);
}

TEST(RemoveNonFinite, InterpolatesAlongTheRowAndNeverSpreads)
{
    struct Case {
        std::vector<float> in;
        std::vector<double> expected;
    };
    // A gap between two finite values is filled on a straight line: from 0.1 to 20 over four steps
    // the increment is 4.975, giving 5.075, 10.05 and 15.025. A gap at an end repeats the nearest
    // finite value, and a line with no finite value becomes 0.
    const std::vector<Case> cases = {
        {{1, NAN, 3, 4}, {1, 2, 3, 4}},
        {{0, NAN, kInf, -kInf, 8}, {0, 2, 4, 6, 8}},
        {{NAN, NAN, 5, 7}, {5, 5, 5, 7}},
        {{2, 9, kInf}, {2, 9, 9}},
        {{NAN, -kInf, NAN}, {0, 0, 0}},
        {{1.5f, 2.5f, 3.5f}, {1.5, 2.5, 3.5}},
        {{10, NAN, 0.1f, NAN, NAN, NAN, 20}, {10, 5.05, 0.1, 5.075, 10.05, 15.025, 20}},
    };
    for (const Case& c : cases) {
        Stack block({c.in.size(), 1, 1});
        std::copy(c.in.begin(), c.in.end(), block.pixels());
        std::size_t bad = 0;
        for (const float v : c.in) {
            bad += std::isfinite(v) ? 0 : 1;
        }
        EXPECT_EQ(Preprocessor(1).removeNonFinite(block), bad);
        for (std::size_t i = 0; i < c.in.size(); ++i) {
            // The added 1 keeps the tolerance above zero where the expected value is 0.
            EXPECT_NEAR(block.pixels()[i], c.expected[i], 1e-6 * (1.0 + std::fabs(c.expected[i]))) << i;
            if (std::isfinite(c.in[i])) {
                // Finite values must come back exactly, not merely close, even those between two
                // gaps.
                EXPECT_EQ(block.pixels()[i], c.in[i]);
            }
        }
    }
    // Lines are repaired on their own: a NaN beside a line boundary takes nothing of the next line.
    Stack lines({3, 2, 1});
    // Two lines of three values. Were the gap filled across the boundary, it would become (2 +
    // 100) / 2 = 51.
    const std::vector<float> in = {1, 2, NAN, 100, 200, 300};
    std::copy(in.begin(), in.end(), lines.pixels());
    Preprocessor(2).removeNonFinite(lines);
    EXPECT_EQ(lines.pixels()[2], 2.0f);
}

TEST(RemoveDeadPixels, FillsTheFlatFieldsDeadPixelsAndNonFiniteValues)
{
    const Scan scan;
    const FlatField field(scan.before, scan.after, scan.darks, 9);
    Stack block = randomStack(11, 9, 6, 0.2f, 0.9f, 21); // sinograms
    at(block, StackAxes::Sinograms, 3, 0, 7) = NAN;
    at(block, StackAxes::Sinograms, 4, 0, 8) = kInf;
    // Taken after the two bad values are planted but before any repair, so the neighbours read
    // below are the untouched ones.
    Stack original = swapOrder(swapOrder(block));
    // Rows 1 to 4 of the scan: the dead pixel is row 2 of the scan, row 1 of the block.
    Stack rows = planes(block, 1, 4);
    // The dead pixel is filled at each of the 9 angles. The NaN and the infinity are in row 0,
    // outside this block, so they add nothing here and 2 in the call on the whole scan.
    EXPECT_EQ(Preprocessor(2).removeDeadPixels(rows, placed(StackAxes::Sinograms, 1), field), 9u);
    EXPECT_EQ(Preprocessor(2).removeDeadPixels(block, placed(StackAxes::Sinograms), field), 9u + 2u);
    for (std::uint64_t a = 0; a < 9; ++a) {
        const double left = at(original, StackAxes::Sinograms, a, 2, 3);
        const double right = at(original, StackAxes::Sinograms, a, 2, 5);
        EXPECT_NEAR(at(block, StackAxes::Sinograms, a, 2, 4), 0.5 * (left + right), 1e-6);
        EXPECT_EQ(at(rows, StackAxes::Sinograms, a, 1, 4), at(block, StackAxes::Sinograms, a, 2, 4));
    }
    EXPECT_NEAR(at(block, StackAxes::Sinograms, 3, 0, 7),
                0.5 * (at(original, StackAxes::Sinograms, 3, 0, 6) + at(original, StackAxes::Sinograms, 3, 0, 8)),
                1e-6);
    EXPECT_NEAR(at(block, StackAxes::Sinograms, 4, 0, 8),
                0.5 * (at(original, StackAxes::Sinograms, 4, 0, 7) + at(original, StackAxes::Sinograms, 4, 0, 9)),
                1e-6);
}

// The outlier filter written from its definition, in double precision, on one row's sinogram.
std::vector<double> referenceOutliers(const std::vector<float>& sinogram, std::uint64_t columns,
                                      std::uint64_t angles, const OutlierOptions& options, std::uint64_t& replaced)
{
    // The windows read the input and not this copy, so a replaced pixel has no influence on the
    // medians of its neighbours.
    std::vector<double> out(sinogram.begin(), sinogram.end());
    const long half = static_cast<long>(options.size / 2);
    for (long a = 0; a < static_cast<long>(angles); ++a) {
        for (long c = 0; c < static_cast<long>(columns); ++c) {
            const float v = sinogram[a * columns + c];
            // A non-finite pixel is neither judged nor replaced; it keeps its value in the output.
            if (!std::isfinite(v)) {
                continue;
            }
            std::vector<double> window;
            for (long aa = a - half; aa <= a + half; ++aa) {
                for (long cc = c - half; cc <= c + half; ++cc) {
                    // The window is cut at the borders, not reflected: with size 3 a corner has 4
                    // values, and the median averages the middle two. It is never empty, since the
                    // centre itself is finite.
                    if (aa >= 0 && aa < static_cast<long>(angles) && cc >= 0 && cc < static_cast<long>(columns) &&
                        std::isfinite(sinogram[aa * columns + cc])) {
                        window.push_back(sinogram[aa * columns + cc]);
                    }
                }
            }
            const double m = median(window);
            // A relative limit grows with the local level, an absolute one does not: with
            // threshold 0.04 and a median of 0.5 the limits are 0.02 and 0.04.
            const double limit = options.relative ? options.threshold * std::fabs(m) : options.threshold;
            if ((options.bothSigns ? std::fabs(v - m) : v - m) > limit) {
                out[a * columns + c] = m;
                // Adds to the caller's count, which therefore has to start at 0 and can run over
                // several rows.
                ++replaced;
            }
        }
    }
    return out;
}

TEST(RemoveOutliers, ReplacesZingersByTheLocalMedianOfTheSinogram)
{
    const std::uint64_t columns = 9;
    const std::uint64_t angles = 7;
    const std::uint64_t rows = 3;
    Stack sinograms = randomStack(columns, angles, rows, 0.5f, 0.6f, 31);
    // Zingers inside, at an edge and in a corner; a NaN that must not enter the medians.
    at(sinograms, StackAxes::Sinograms, 3, 1, 4) = 3.0f;
    at(sinograms, StackAxes::Sinograms, 0, 1, 8) = 2.0f;
    // This one is too dark, so a filter that looks at positive deviations only leaves it. That is
    // why the lower bound at the end of the loop is 3 with both signs and 2 without.
    at(sinograms, StackAxes::Sinograms, 6, 2, 0) = 0.01f;
    at(sinograms, StackAxes::Sinograms, 2, 0, 2) = NAN;
    OutlierOptions absolute;
    absolute.relative = false;
    // The noise spans 0.1, so a limit of 0.04 can catch ordinary pixels too. The exact count is
    // therefore taken from the reference.
    absolute.threshold = 0.04f;
    absolute.bothSigns = true;
    OutlierOptions wide;
    wide.size = 5;
    OutlierOptions both;
    both.bothSigns = true;
    for (const OutlierOptions& options : {OutlierOptions(), absolute, wide, both}) {
        SCOPED_TRACE(testing::Message() << "size " << options.size << " threshold " << options.threshold);
        Stack block = swapOrder(swapOrder(sinograms));
        // In this order the neighbouring angles of a pixel lie a whole projection apart, yet the
        // window must cover the same pixels.
        Stack projections = swapOrder(sinograms);
        const std::uint64_t replaced = Preprocessor(2).removeOutliers(block, StackAxes::Sinograms, options);
        EXPECT_EQ(Preprocessor(3).removeOutliers(projections, StackAxes::Projections, options), replaced);
        EXPECT_TRUE(sameStackBits(swapOrder(projections), block));
        std::uint64_t expectedCount = 0;
        for (std::uint64_t r = 0; r < rows; ++r) {
            const std::vector<float> row(sinograms.pixels() + r * columns * angles,
                                         sinograms.pixels() + (r + 1) * columns * angles);
            const std::vector<double> expected = referenceOutliers(row, columns, angles, options, expectedCount);
            for (std::uint64_t i = 0; i < row.size(); ++i) {
                const float got = block.pixels()[r * columns * angles + i];
                if (std::isnan(expected[i])) {
                    EXPECT_TRUE(std::isnan(got));
                } else {
                    EXPECT_NEAR(got, expected[i], 1e-7) << "row " << r << " pixel " << i;
                }
            }
        }
        EXPECT_EQ(replaced, expectedCount);
        EXPECT_GE(replaced, options.bothSigns ? 3u : 2u);
    }
    // The default threshold leaves noise of a few per cent alone.
    Stack quiet = randomStack(columns, angles, rows, 0.5f, 0.6f, 32);
    EXPECT_EQ(Preprocessor(1).removeOutliers(quiet, StackAxes::Sinograms), 0u);
}

// The chain on a stack of counts: bit for bit the same at every thread count, in either
// order and cut into blocks of rows; the line integrals of a uniform attenuation are those
// of the definition.
TEST(Preprocess, SameBitsAtAnyThreadCountOrderAndBlocks)
{
    const Scan scan;
    const FlatField field(scan.before, scan.after, scan.darks, 9);
    Stack projections = swapOrder(swapOrder(scan.counts));
    at(projections, StackAxes::Projections, 4, 3, 3) = 60000.0f; // a zinger
    at(projections, StackAxes::Projections, 5, 0, 0) = NAN;
    at(projections, StackAxes::Projections, 6, 5, 10) = -kInf;
    // Copied before the first call, which overwrites projections; the later runs all start from
    // this copy.
    const Stack input = swapOrder(swapOrder(projections));
    const vantrics::PreprocessReport report =
        Preprocessor(1).preprocess(projections, placed(StackAxes::Projections), &field);
    // The dead pixel at 9 angles plus the NaN and the minus infinity. The zinger is finite and
    // belongs to the outlier count.
    EXPECT_EQ(report.deadFilled, 9u + 2u);
    EXPECT_GE(report.outliersReplaced, 1u);
    for (std::uint64_t i = 0; i < projections.elementCount(); ++i) {
        ASSERT_TRUE(std::isfinite(projections.pixels()[i])) << i;
    }
    for (const unsigned threads : {2u, 3u, 8u}) {
        Stack again = swapOrder(swapOrder(input));
        Preprocessor(threads).preprocess(again, placed(StackAxes::Projections), &field);
        EXPECT_TRUE(sameStackBits(again, projections)) << threads << " threads";
    }
    Stack sinograms = swapOrder(input);
    // The blocks are cut along the rows because the outlier window reaches over neighbouring
    // angles; each block holds all 9.
    for (std::uint64_t first = 0; first < 6; first += 3) {
        Stack block = planes(sinograms, first, 3);
        Preprocessor(2).preprocess(block, placed(StackAxes::Sinograms, first), &field);
        putPlanes(sinograms, block, first);
    }
    EXPECT_TRUE(sameStackBits(swapOrder(sinograms), projections));

    // Counts of dark + e^-2 (flat − dark) give line integrals of 2.
    Stack flats({5, 2, 3});
    Stack darks({5, 2, 2});
    flats.fill(10100.0f);
    darks.fill(100.0f);
    Stack uniform({5, 4, 2});
    // The count is about 100 + 1353.4 = 1453.4. Less the dark and divided by 10000 it is 0.13534,
    // whose negative logarithm is 2.
    uniform.fill(static_cast<float>(100.0 + 10000.0 * std::exp(-2.0)));
    const FlatField plain(flats, darks);
    Preprocessor(2).preprocess(uniform, placed(StackAxes::Sinograms), &plain);
    for (std::uint64_t i = 0; i < uniform.elementCount(); ++i) {
        EXPECT_NEAR(uniform.pixels()[i], 2.0, 1e-5);
    }
}

TEST(Preprocessor, RefusesBlocksOutsideTheFlatFieldAndBadOptionsLeavingTheBlock)
{
    const Scan scan;
    const FlatField field(scan.before, scan.after, scan.darks, 9);
    const Preprocessor preprocessor(2);
    using testing::HasSubstr;
    using vantrics::test::expectThrowWithMessage;
    struct Bad {
        std::vector<std::uint64_t> dims;
        StackBlock where;
        const char* message;
    };
    // The ranges in the messages exclude their end: 3 rows from row 4 give 4 to 7, past the 6
    // there are. The last case puts 7 rows on the second axis, which holds the rows in projection
    // order.
    const std::vector<Bad> bads = {
        {{10, 9, 6}, placed(StackAxes::Sinograms), "the block has 10 columns, the flat field 11"},
        {{11, 9, 3},
         placed(StackAxes::Sinograms, 4),
         "the block's rows 4 to 7 lie outside the flat field's 6 rows"},
        {{11, 6, 3},
         placed(StackAxes::Projections, 0, 7),
         "the block's projections 7 to 10 lie outside the flat field's 9 projections"},
        {{11, 7, 6}, placed(StackAxes::Projections), "the block's rows 0 to 7"},
    };
    for (const Bad& bad : bads) {
        Stack block = randomStack(bad.dims[0], bad.dims[1], bad.dims[2], 0, 1, 41);
        const ImageSnapshot before(block);
        expectThrowWithMessage<PreprocessingException>([&] { preprocessor.normalise(block, bad.where, field); },
                                                       HasSubstr(bad.message));
        expectThrowWithMessage<PreprocessingException>(
            [&] { preprocessor.removeDeadPixels(block, bad.where, field); }, HasSubstr(bad.message));
        expectThrowWithMessage<PreprocessingException>([&] { preprocessor.preprocess(block, bad.where, &field); },
                                                       HasSubstr(bad.message));
        EXPECT_EQ(ImageSnapshot(block), before);
    }
    Stack block = randomStack(11, 9, 6, 0, 1, 42);
    const ImageSnapshot before(block);
    // An even window has no centre pixel.
    OutlierOptions even;
    even.size = 4;
    OutlierOptions negative;
    negative.threshold = -1.0f;
    for (const OutlierOptions& options : {even, negative}) {
        expectThrowWithMessage<PreprocessingException>(
            [&] { preprocessor.removeOutliers(block, StackAxes::Sinograms, options); },
            HasSubstr("removeOutliers"));
        // In the chain the outlier step has the bad options, yet the block must not have been
        // normalised by then. The snapshot comparison at the end of the test covers this.
        PreprocessOptions chain;
        chain.outliers = options;
        expectThrowWithMessage<PreprocessingException>(
            [&] { preprocessor.preprocess(block, placed(StackAxes::Sinograms), &field, chain); },
            HasSubstr("removeOutliers"));
    }
    MinusLogOptions zero;
    zero.floor = 0.0f;
    expectThrowWithMessage<PreprocessingException>([&] { preprocessor.minusLog(block, zero); },
                                                   HasSubstr("the floor must be finite and positive"));
    EXPECT_EQ(ImageSnapshot(block), before);
}

} // namespace
