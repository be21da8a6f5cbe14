// Results of the two working projectors: the values they define on small slices, and
// checks against analytic line integrals.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <list>
#include <random>
#include <string>
#include <vector>

#include "base/core/timage.h"
#include "projection/linearforwardprojector.h"
#include "projection/nnforwardprojector.h"
#include "testsupport.h"

namespace {

using vantrics::test::Image;
using vantrics::test::makeImage;
using vantrics::test::oneToSixteen;
using vantrics::test::row;

template <class Projector>
std::vector<float> projectAt(Image& slice, float angle)
{
    Projector projector;
    std::list<float> angles{angle};
    Image sinogram;
    projector.project(slice, angles, sinogram);
    return row(sinogram, 0);
}

struct AngleRow {
    float angle;
    std::vector<float> nearest;
};

// On the 4 x 4 slice holding 1 to 16 row by row. At 0 degrees bin b is column b. Near 90
// and -90 degrees the single-precision angle lies just off the axis: the crossing
// coordinate starts just below whole numbers and creeps over them, so the first steps
// still read the row below; that is the defined result, not the plain row sums
// 10, 26, 42, 58. At 270 degrees the rays run the other way round: bin b reads row 4 - b.
TEST(NearestValues, FourByFourSlice)
{
    const std::vector<AngleRow> cases = {
        {0.0f, {28, 32, 36, 40}},
        {90.0f, {4, 18, 26, 58}},
        {270.0f, {0, 58, 42, 26}},
        {-90.0f, {0, 58, 42, 14}},
    };
    for (const AngleRow& expected : cases) {
        Image slice = oneToSixteen();
        EXPECT_EQ(projectAt<NNForwardProjector>(slice, expected.angle), expected.nearest)
            << "angle " << expected.angle;
    }
}

TEST(NearestValues, OnePixelSliceIsThePixelTimesTheStepLength)
{
    Image slice = makeImage(1, 1, {3.0f});
    EXPECT_EQ(projectAt<NNForwardProjector>(slice, 0.0f), std::vector<float>{3.0f});
    EXPECT_EQ(projectAt<NNForwardProjector>(slice, 90.0f), std::vector<float>{3.0f});
    // At 45 degrees the step length is 1 / |cos|: within one rounding of 3 / sin(45).
    const float diagonal = projectAt<NNForwardProjector>(slice, 45.0f)[0];
    EXPECT_NEAR(diagonal, 3.0f / std::sin(0.017453292f * 45.0f), 4.8e-7f);
}

TEST(LinearValues, FourByFourSliceAtZeroDegrees)
{
    // The last bin's crossing coordinate, W - 1, has no right-hand neighbour to blend with.
    Image slice = oneToSixteen();
    EXPECT_EQ(projectAt<LinearForwardProjector>(slice, 0.0f), (std::vector<float>{28, 32, 36, 0}));
}

TEST(LinearValues, OnePixelSliceNeverSamples)
{
    Image slice = makeImage(1, 1, {3.0f});
    for (const float angle : {0.0f, 30.0f, 45.0f, 90.0f, 180.0f, -1000.0f}) {
        EXPECT_EQ(projectAt<LinearForwardProjector>(slice, angle), std::vector<float>{0.0f}) << "angle " << angle;
    }
}

TEST(LinearValues, TwoPixelSliceBlendsIndexZeroWithIndexOne)
{
    // Columns 0 and 1 hold 1 and 3 in every row.
    Image slice = makeImage(2, 2, {1.0f, 3.0f, 1.0f, 3.0f});
    // At 0 degrees each crossing sits on index 0 of a row: bin 0 is column 0 over both rows.
    EXPECT_EQ(projectAt<LinearForwardProjector>(slice, 0.0f), (std::vector<float>{2.0f, 0.0f}));
    // Off the axis every sample lies between the two columns.
    for (const float angle : {10.0f, 20.0f, 40.0f}) {
        const std::vector<float> bins = projectAt<LinearForwardProjector>(slice, angle);
        for (const float value : bins) {
            const float stepLength = 1.0f / std::cos(0.017453292f * angle);
            EXPECT_GE(value, 0.0f);
            EXPECT_LE(value, 2.0f * 3.0f * stepLength) << "angle " << angle;
        }
        EXPECT_GT(bins[0] + bins[1], 0.0f) << "angle " << angle;
    }
}

TEST(LinearValues, CrossingOnAPixelIndexTakesThatPixel)
{
    // At 0 degrees the fraction is 0: a finite neighbour does not leak into the sample,
    // however large; an infinite one makes it NaN, as (inf - a) * 0 is.
    const float huge = std::numeric_limits<float>::max();
    Image finite = makeImage(3, 3, {1, huge, 0, 2, huge, 0, 4, huge, 0});
    const std::vector<float> bins = projectAt<LinearForwardProjector>(finite, 0.0f);
    EXPECT_EQ(bins[0], 7.0f);

    const float inf = std::numeric_limits<float>::infinity();
    Image infinite = makeImage(3, 3, {1, inf, 0, 2, inf, 0, 4, inf, 0});
    EXPECT_TRUE(std::isnan(projectAt<LinearForwardProjector>(infinite, 0.0f)[0]));
}

// At 0 degrees every pixel of the slice is summed exactly once by the nearest-neighbour
// projector (integer values keep the float sums exact); the linear projector drops the last
// column, which has no neighbour to blend with.
TEST(MassConservation, ZeroDegreeRowHoldsTheSliceMass)
{
    std::mt19937 generator(11);
    std::uniform_int_distribution<int> value(-50, 50);
    for (const std::uint64_t width : {2u, 5u, 16u, 33u}) {
        Image slice({width, width});
        double total = 0.0;
        double lastColumn = 0.0;
        for (std::uint64_t i = 0; i < slice.elementCount(); ++i) {
            slice.pixels()[i] = static_cast<float>(value(generator));
            total += slice.pixels()[i];
            if (i % width == width - 1) {
                lastColumn += slice.pixels()[i];
            }
        }
        auto sum = [](const std::vector<float>& bins) {
            double s = 0.0;
            for (const float b : bins) {
                s += b;
            }
            return s;
        };
        EXPECT_EQ(sum(projectAt<NNForwardProjector>(slice, 0.0f)), total) << "width " << width;
        EXPECT_EQ(sum(projectAt<LinearForwardProjector>(slice, 0.0f)), total - lastColumn) << "width " << width;
    }
}

// With a slope just past the flat threshold, the step positions where a ray enters and
// leaves a wide slice lie beyond the 32-bit range. They must still give the full walk:
// every inner bin of a slice of ones sums one pixel per row.
TEST(NearlyFlatRays, WideSliceIsWalkedFromEdgeToEdge)
{
    const float angle = -6.3025e-5f;
    float s = 0.0f;
    float c = 0.0f;
    ::sincosf(0.017453292f * angle, &s, &c);
    const float slope = (-s) / c;
    ASSERT_GT(slope, 1e-6f);
    ASSERT_LT(slope, 1.2e-6f); // entry and exit beyond 2^31 steps for widths near 3000
    ASSERT_EQ(c, 1.0f);

    const std::uint64_t width = 3000;
    Image slice({width, width});
    slice.fill(1.0f);
    Image sinogram;
    std::list<float> angles{angle};
    NNForwardProjector nearest;
    nearest.project(slice, angles, sinogram);
    for (std::uint64_t b = 1; b + 1 < width; ++b) {
        ASSERT_EQ(sinogram.pixels()[b], 3000.0f) << "nearest neighbour, bin " << b;
    }
    LinearForwardProjector linear;
    linear.project(slice, angles, sinogram);
    for (std::uint64_t b = 1; b + 2 < width; ++b) {
        ASSERT_EQ(sinogram.pixels()[b], 3000.0f) << "linear, bin " << b;
    }
}

// A disk of radius R centred on the centre of rotation projects to the chord length
// 2 sqrt(R^2 - p^2) at every angle. Returns the root-mean-square error over the bins whose
// ray passes at least two pixels inside the rim, and the largest error there.
template <class Projector>
std::pair<double, double> diskErrors(int width, double radius, const std::vector<float>& angles)
{
    const int centre = width / 2; // pixel (centre, centre) sits at the origin
    Image slice({static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(width)});
    for (int r = 0; r < width; ++r) {
        for (int k = 0; k < width; ++k) {
            const double x = k - centre;
            const double y = r - centre;
            slice.pixels()[r * width + k] = x * x + y * y <= radius * radius ? 1.0f : 0.0f;
        }
    }
    Projector projector;
    std::list<float> angleList(angles.begin(), angles.end());
    Image sinogram;
    projector.project(slice, angleList, sinogram);

    double squares = 0.0;
    double largest = 0.0;
    int count = 0;
    for (std::size_t i = 0; i < angles.size(); ++i) {
        for (int b = 0; b < width; ++b) {
            const double p = b - width / 2;
            if (std::fabs(p) > radius - 2.0) {
                continue;
            }
            const double error = sinogram.pixels()[i * width + b] - 2.0 * std::sqrt(radius * radius - p * p);
            squares += error * error;
            largest = std::max(largest, std::fabs(error));
            ++count;
        }
    }
    return {std::sqrt(squares / count), largest};
}

std::vector<float> spreadAngles(int count)
{
    std::vector<float> angles;
    for (int i = 0; i < count; ++i) {
        angles.push_back(360.0f * static_cast<float>(i) / static_cast<float>(count));
    }
    return angles;
}

TEST(AnalyticDisk, BothProjectorsFollowTheChordLength)
{
    const std::vector<float> angles = spreadAngles(73);
    const auto [nearestRms, nearestMax] = diskErrors<NNForwardProjector>(128, 40.0, angles);
    const auto [linearRms, linearMax] = diskErrors<LinearForwardProjector>(128, 40.0, angles);
    // The rim of a pixelated disk is ragged: a chord can gain or lose about a pixel at each
    // end. Truncating the crossing coordinate moves the nearest-neighbour samples by up to
    // a pixel, so its chords err by more, most where the ray runs close to the rim.
    EXPECT_LT(nearestRms, 1.5) << "nearest neighbour: largest error " << nearestMax;
    EXPECT_LT(nearestMax, 6.0) << "nearest neighbour: RMS error " << nearestRms;
    EXPECT_LT(linearRms, 0.6) << "linear: largest error " << linearMax;
    EXPECT_LT(linearMax, 2.0) << "linear: RMS error " << linearRms;
}

TEST(AnalyticDisk, InterpolationComesCloserThanNearestNeighbour)
{
    const std::vector<float> angles = spreadAngles(90);
    const auto nearest = diskErrors<NNForwardProjector>(160, 55.0, angles);
    const auto linear = diskErrors<LinearForwardProjector>(160, 55.0, angles);
    EXPECT_LT(linear.first, nearest.first)
        << "RMS chord error: linear " << linear.first << ", nearest neighbour " << nearest.first;
}

} // namespace
