// The public projectors, on the path this processor gets, against the walk written out from
// the definition in definedwalk.h, which shares no code with the library; and against the
// known sinograms kept in knownanswers/. tests/cpupaths/ runs the same cases on every path by
// name, the reference path included.

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <list>
#include <vector>

#include "definedwalk.h"
#include "definedwalkcases.h"
#include "projection/linearforwardprojector.h"
#include "projection/nnforwardprojector.h"
#include "testsupport.h"

namespace {

using vantrics::test::Image;
using namespace vantrics::test::defined;

void projectWithClasses(Sampling sampling, Image& slice, std::list<float>& angles, Image& sinogram)
{
    if (sampling == Sampling::nearest) {
        NNForwardProjector projector;
        ASSERT_EQ(projector.project(slice, angles, sinogram), 0);
    } else {
        LinearForwardProjector projector;
        ASSERT_EQ(projector.project(slice, angles, sinogram), 0);
    }
}

TEST(DefinedWalk, RandomSlicesAndAngles)
{
    expectDefinedResults(projectWithClasses, randomCases());
}

TEST(DefinedWalk, EdgeAnglesOnOddAndEvenWidths)
{
    expectDefinedResults(projectWithClasses, edgeCases());
}

TEST(DefinedWalk, KnownSinograms)
{
    expectKnownAnswers(projectWithClasses);
}

// The walk written out gives the values its definition states by hand: on the 4 x 4 slice holding
// 1 to 16 row by row, the column sums at 0 degrees (the linear walk's last bin crosses at W - 1
// and takes nothing); on a one-pixel slice, the pixel times the step length, or nothing for the
// linear walk; and NaN for a NaN angle.
TEST(DefinedWalk, GivesTheValuesItsDefinitionStates)
{
    const std::vector<float> oneToSixteen = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        Sampling sampling;
        std::int32_t width;
        std::vector<float> slice;
        float angle;
        std::vector<float> row;
    } cases[] = {
        {Sampling::nearest, 4, oneToSixteen, 0.0f, {28, 32, 36, 40}},
        {Sampling::linear, 4, oneToSixteen, 0.0f, {28, 32, 36, 0}},
        {Sampling::nearest, 1, {3.0f}, 0.0f, {3.0f}},
        {Sampling::nearest, 1, {3.0f}, 90.0f, {3.0f}},
        {Sampling::nearest, 1, {3.0f}, 45.0f, {3.0f * (1.0f / std::fabs(std::cos(0.017453292f * 45.0f)))}},
        {Sampling::linear, 1, {3.0f}, 30.0f, {0.0f}},
        {Sampling::nearest, 4, oneToSixteen, nan, {nan, nan, nan, nan}},
        {Sampling::linear, 4, oneToSixteen, nan, {nan, nan, nan, nan}},
    };
    for (const auto& c : cases) {
        const std::vector<float> row = project(c.slice, c.width, {c.angle}, c.sampling);
        ASSERT_EQ(row.size(), c.row.size());
        for (std::size_t b = 0; b < row.size(); ++b) {
            EXPECT_TRUE(vantrics::test::sameBits(row[b], c.row[b]))
                << samplingName(c.sampling) << ", width " << c.width << ", angle " << c.angle << ", bin " << b
                << ": " << describeFloat(row[b]) << ", stated " << describeFloat(c.row[b]);
        }
    }
}

// The edge cases reach every rule of the step range that they are there to pin: both stepping
// axes, the flat slopes that walk every step, and ranges that start at W, moved to W - 1. The
// nearest sampling takes a pixel at that one step; the linear one cannot, since such a step
// crosses beyond W - 1 - 0.5.
TEST(DefinedWalk, EdgeCasesReachEveryRuleOfTheStepRange)
{
    for (const Sampling sampling : {Sampling::nearest, Sampling::linear}) {
        Events events;
        for (const Case& c : edgeCases()) {
            project(c.slice, c.width, c.angles, sampling, &events);
        }
        EXPECT_GT(events.columnStepping, 0u);
        EXPECT_GT(events.rowStepping, 0u);
        EXPECT_GT(events.flat, 0u);
        EXPECT_GT(events.startsAtWidth, 0u);
        if (sampling == Sampling::nearest) {
            EXPECT_GT(events.startsAtWidthAndSamples, 0u);
        }
    }
}

} // namespace
