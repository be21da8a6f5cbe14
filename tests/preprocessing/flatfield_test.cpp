// The flat field against its definition: frames combined by the median or the mean, computed
// here in double precision from sorted copies; dead pixels and the non-positive count on a
// fixture that holds each kind once; the refusals.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "../testsupport.h"
#include "preprocessing/flatfield.h"
#include "preprocessing/preprocessingexception.h"
#include "stacks.h"

namespace {

using vantrics::Combine;
using vantrics::FlatField;
using vantrics::FlatFieldOptions;
using vantrics::PreprocessingException;
using vantrics::test::randomStack;
using vantrics::test::Stack;

// Pixel is row * columns + column within a frame, and the same pixel of the next frame lies one
// plane further on. The frame count must be at least one: an empty list would make the mean 0 / 0
// and the median an out-of-range read.
double referenceCombine(const Stack& frames, std::uint64_t pixel, Combine how)
{
    const std::uint64_t plane = frames.dims()[0] * frames.dims()[1];
    std::vector<double> values;
    for (std::uint64_t f = 0; f < frames.dims()[2]; ++f) {
        values.push_back(frames.pixels()[f * plane + pixel]);
    }
    if (how == Combine::Mean) {
        double sum = 0.0;
        for (const double v : values) {
            sum += v;
        }
        return sum / static_cast<double>(values.size());
    }
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    // With 5 frames the median is the sorted value at index 2. With 4 it is the mean of those at 1
    // and 2, and with a single frame it is that frame's own value.
    return n % 2 == 1 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

// The cases cover an odd and an even number of frames for the median, the mean, and the single
// frame where nothing is combined. Flats of 900 to 1100 and darks of 90 to 110 keep every
// difference between 790 and 1010, so no pixel can be non-positive or fall far below its
// neighbours, and both counts must be zero.
TEST(FlatField, CombinesFramesByTheMedianOrTheMean)
{
    struct Case {
        Combine how;
        std::uint64_t flats;
        std::uint64_t darks;
    };
    for (const Case c : {Case{Combine::Median, 5, 3}, Case{Combine::Median, 4, 2}, Case{Combine::Mean, 7, 4},
                         Case{Combine::Median, 1, 1}}) {
        SCOPED_TRACE(testing::Message() << "flats " << c.flats << " darks " << c.darks);
        // Flats and darks take different seeds, so that their patterns are not scaled copies of
        // each other and a mix-up between them would show.
        const Stack flats = randomStack(6, 5, c.flats, 900.0f, 1100.0f, 1);
        const Stack darks = randomStack(6, 5, c.darks, 90.0f, 110.0f, 2);
        FlatFieldOptions options;
        options.flats = c.how;
        options.darks = c.how;
        const FlatField field(flats, darks, options);
        ASSERT_EQ(field.columns(), 6u);
        ASSERT_EQ(field.rows(), 5u);
        EXPECT_FALSE(field.interpolated());
        for (std::uint64_t p = 0; p < 30; ++p) {
            const double dark = referenceCombine(darks, p, c.how);
            const double flat = referenceCombine(flats, p, c.how);
            EXPECT_NEAR(field.dark().pixels()[p], dark, 1e-4);
            // Two roundings: the combined flat, then the difference.
            EXPECT_NEAR(field.denominatorBefore().pixels()[p], flat - dark, 2e-4);
            // With one set of flats the projection index has no influence; 7 is an arbitrary one.
            // The comparison is exact because the positive difference must come through the floor
            // unchanged.
            EXPECT_EQ(field.denominator(7, p / 6, p % 6), field.denominatorBefore().pixels()[p]);
        }
        EXPECT_EQ(field.deadPixels(), 0u);
        EXPECT_EQ(field.nonPositivePixels(), 0u);
    }
}

// The middle pixel holds 1000, 60000 and 1000 over the three frames. The median gives 1000, while
// the mean gives 62000 / 3, about 20667, which shows that the option reaches the flats.
TEST(FlatField, MedianIgnoresAZingerInOneFlat)
{
    Stack flats({3, 1, 3});
    flats.fill(1000.0f);
    flats.pixels()[1 * 3 + 1] = 60000.0f; // the middle pixel of the second frame
    Stack darks({3, 1, 1});
    darks.fill(0.0f);
    EXPECT_EQ(FlatField(flats, darks).denominatorBefore().pixels()[1], 1000.0f);
    FlatFieldOptions mean;
    mean.flats = Combine::Mean;
    // Exact equality is possible because the sum 62000 is a whole number that float holds exactly,
    // and subtracting a dark of zero changes nothing.
    EXPECT_EQ(FlatField(flats, darks, mean).denominatorBefore().pixels()[1], 62000.0f / 3.0f);
}

// The two ranges of flats do not overlap: less the dark, the first set is at least 885 and the
// second at most 795. Taking the sets in the wrong order therefore cannot pass.
TEST(FlatField, InterpolatesFlatsBeforeAndAfterOverTheProjectionIndex)
{
    const Stack before = randomStack(4, 3, 3, 900.0f, 1100.0f, 3);
    const Stack after = randomStack(4, 3, 3, 700.0f, 800.0f, 4);
    const Stack darks = randomStack(4, 3, 2, 5.0f, 15.0f, 5);
    const std::uint64_t angles = 9;
    const FlatField field(before, after, darks, angles);
    EXPECT_TRUE(field.interpolated());
    EXPECT_EQ(field.angles(), angles);
    for (std::uint64_t i = 0; i < angles; ++i) {
        // The weight runs from 0 at the first projection to 1 at the last, hence angles - 1: with
        // 9 angles, index 2 has weight 0.25. The formula needs at least two angles.
        const double w = static_cast<double>(i) / static_cast<double>(angles - 1);
        for (std::uint64_t p = 0; p < 12; ++p) {
            const double dark = referenceCombine(darks, p, Combine::Median);
            const double d0 = referenceCombine(before, p, Combine::Median) - dark;
            const double d1 = referenceCombine(after, p, Combine::Median) - dark;
            // The tolerance is wider than for a single set, since the interpolation adds roundings
            // of its own to those of the two differences.
            EXPECT_NEAR(field.denominator(i, p / 4, p % 4), d0 + w * (d1 - d0), 3e-4) << "angle " << i;
        }
    }
    // The ends are the two sets exactly.
    EXPECT_EQ(field.denominator(0, 2, 3), field.denominatorBefore().pixels()[11]);
    // Row 2, column 3 of a frame 4 pixels wide is pixel 2 * 4 + 3 = 11.
    EXPECT_EQ(field.denominator(angles - 1, 2, 3), field.denominatorAfter().pixels()[11]);
}

// A 7 x 7 frame of flat − dark 1000 with a gain ramp across the columns, and one pixel of each
// kind: no response (flat = dark), a weak one at 10 %, a negative one, a NaN, and a column
// whose gain differs by 2 % (not dead).
TEST(FlatField, MarksPixelsThatDoNotRespondAndCountsTheNonPositiveOnes)
{
    // One frame in each stack, so the combined value is the frame itself and every expected number
    // can be read off the fixture.
    Stack flats({7, 7, 1});
    Stack darks({7, 7, 1});
    darks.fill(100.0f);
    for (std::uint64_t r = 0; r < 7; ++r) {
        for (std::uint64_t c = 0; c < 7; ++c) {
            flats.pixels()[r * 7 + c] =
                100.0f + 1000.0f * (1.0f + 0.05f * static_cast<float>(c)) * (c == 5 ? 1.02f : 1.0f);
        }
    }
    flats.pixels()[1 * 7 + 1] = 100.0f; // no response
    flats.pixels()[3 * 7 + 3] = 200.0f; // 10 % of its neighbours
    flats.pixels()[5 * 7 + 2] = 50.0f;  // below the dark
    flats.pixels()[0 * 7 + 6] = NAN;    // no value
    flats.pixels()[6 * 7 + 0] = 400.0f; // 30 %: alive at the default fraction
    // Flat less dark is 0 at (1, 1), -50 at (5, 2) and NaN at (0, 6): the three non-positive
    // pixels. At (3, 3) it is 100 among neighbours near 1150, which is dead although positive. At
    // (6, 0) it is 300 among neighbours of 1000 and more, which stays alive here.
    const FlatField field(flats, darks);
    std::vector<std::uint8_t> expected(49, 0);
    expected[1 * 7 + 1] = expected[3 * 7 + 3] = expected[5 * 7 + 2] = expected[0 * 7 + 6] = 1;
    EXPECT_EQ(field.deadMask(), expected);
    EXPECT_EQ(field.deadPixels(), 4u);
    EXPECT_EQ(field.nonPositivePixels(), 3u);
    // The normalisation divides by the floor where flat − dark is not positive.
    EXPECT_EQ(field.denominator(0, 1, 1), 1.0f);
    EXPECT_EQ(field.denominator(0, 5, 2), 1.0f);
    EXPECT_EQ(field.denominator(0, 0, 6), 1.0f);
    // A dead pixel keeps its own denominator as long as that is positive: 200 - 100 = 100. The
    // floor replaces only values that cannot be divided by.
    EXPECT_EQ(field.denominator(0, 3, 3), 100.0f);

    FlatFieldOptions stricter;
    // The pixel at (6, 0) responds at about 0.3 of its neighbours, so raising the fraction to 0.35
    // adds it as the fifth dead one. The new floor must show up at (1, 1) in the same run.
    stricter.deadFraction = 0.35f;
    stricter.denominatorFloor = 0.5f;
    const FlatField strict(flats, darks, stricter);
    EXPECT_EQ(strict.deadPixels(), 5u);
    EXPECT_EQ(strict.deadMask()[6 * 7 + 0], 1u);
    EXPECT_EQ(strict.denominator(0, 1, 1), 0.5f);

    FlatFieldOptions onlyNonPositive;
    // At a fraction of zero no positive pixel is too weak, so (3, 3) is alive again and only the
    // three non-positive ones remain dead.
    onlyNonPositive.deadFraction = 0.0f;
    EXPECT_EQ(FlatField(flats, darks, onlyNonPositive).deadPixels(), 3u);
}

// Pixel 0 is 0 before and -1 after, non-positive in both sets, yet it adds one to the count. Pixel
// 1 is 10 before and 0 after, and one bad set is enough to count it and mark it dead.
TEST(FlatField, CountsAPixelNonPositiveInEitherSetOnce)
{
    Stack before({2, 1, 1});
    Stack after({2, 1, 1});
    Stack darks({2, 1, 1});
    before.fill(10.0f);
    after.fill(10.0f);
    darks.fill(0.0f);
    before.pixels()[0] = 0.0f;
    after.pixels()[0] = -1.0f;
    after.pixels()[1] = 0.0f;
    const FlatField field(before, after, darks, 5);
    EXPECT_EQ(field.nonPositivePixels(), 2u);
    EXPECT_EQ(field.deadPixels(), 2u);
    // Half-way, d = 10 + 0.5 (0 − 10) = 5, above the floor.
    EXPECT_EQ(field.denominator(2, 0, 1), 5.0f);
    // The last projection has weight 1, so the difference is 0 and the floor of 1 takes its place.
    // The floor acts on the interpolated value: flooring each set first would have given 10 + 0.5
    // (1 - 10) = 5.5 half-way instead of 5.
    EXPECT_EQ(field.denominator(4, 0, 1), 1.0f);
}

TEST(FlatField, RefusesMismatchedFramesAndBadOptions)
{
    const Stack flats = randomStack(4, 3, 2, 900.0f, 1000.0f, 6);
    const Stack darks = randomStack(4, 3, 2, 0.0f, 10.0f, 7);
    using testing::HasSubstr;
    using vantrics::test::expectThrowWithMessage;
    // Stacks are built as columns, rows, frames, whereas the messages give rows x columns: a stack
    // of 4 by 2 is reported as 2 x 4.
    expectThrowWithMessage<PreprocessingException>(
        [&] { FlatField(flats, randomStack(4, 2, 2, 0, 1, 8)); },
        HasSubstr("the darks are frames of 2 x 4 pixels, the flats of 3 x 4"));
    expectThrowWithMessage<PreprocessingException>(
        [&] {
            // The frame size matches the darks, so only the missing frames can be the reason for
            // the refusal.
            FlatField(Stack({4, 3, 0}), darks);
        },
        HasSubstr("the flats hold no frame"));
    expectThrowWithMessage<PreprocessingException>([&] { FlatField(flats, flats, darks, 0); },
                                                   HasSubstr("no projection"));
    expectThrowWithMessage<PreprocessingException>(
        [&] { FlatField(flats, randomStack(5, 3, 2, 0, 1, 9), darks, 3); },
        HasSubstr("the flats after the scan are frames of 3 x 5 pixels"));
    struct Bad {
        FlatFieldOptions options;
        const char* message;
    };
    // Each set of options departs from the defaults in one field, so the word looked for in the
    // message tells which check refused it. NaN needs its own case because it compares false with
    // everything and would slip past a plain test for floor <= 0. A dead fraction of 1 is already
    // outside the range, and an even window has no middle pixel.
    FlatFieldOptions zeroFloor;
    zeroFloor.denominatorFloor = 0.0f;
    FlatFieldOptions nanFloor;
    nanFloor.denominatorFloor = NAN;
    FlatFieldOptions fraction;
    fraction.deadFraction = 1.0f;
    FlatFieldOptions evenWindow;
    evenWindow.deadWindow = 4;
    for (const Bad& bad : {Bad{zeroFloor, "floor"}, Bad{nanFloor, "floor"}, Bad{fraction, "dead fraction"},
                           Bad{evenWindow, "dead window"}}) {
        expectThrowWithMessage<PreprocessingException>([&] { FlatField(flats, darks, bad.options); },
                                                       HasSubstr(bad.message));
    }
}

} // namespace
