// The public projectors, on the path this processor gets, against the walk written out from
// the definition in definedwalk.h, which shares no code with the library; and against the
// known sinograms kept in knownanswers/. tests/cpupaths/ runs the same cases on every path by
// name, the reference path included.

#include <gtest/gtest.h>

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
