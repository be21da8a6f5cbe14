// A stack projected by any number of workers gives, slice for slice, the sinogram the
// library gives for that slice alone.
#include <gtest/gtest.h>

#include <cstring>
#include <list>
#include <string>
#include <vector>

#include "base/core/timage.h"
#include "projection/linearforwardprojector.h"
#include "projection/nnforwardprojector.h"
#include "stackprojector.h"
#include "testfiles.h"
#include "toolerror.h"

namespace vantrics::tool::test {
namespace {

// Runs one slice through a fresh projector, giving the reference that the stack's results are held
// against. The width serves for both sides of the image, so the slices must be square: the copy
// moves slicePixels() floats into room for width x width. The angles come by value, so project
// works on a list of its own.
template <class Projector>
std::vector<float> projectAlone(const ImageStack& slices, std::uint64_t index, std::list<float> angles)
{
    const std::uint64_t width = slices.columns();
    vesk::base::TImage<float, 2> slice({width, width});
    std::memcpy(slice.pixels(), slices.slice(index), slices.slicePixels() * sizeof(float));
    vesk::base::TImage<float, 2> sinogram;
    Projector projector;
    projector.project(slice, angles, sinogram);
    return std::vector<float>(sinogram.pixels(), sinogram.pixels() + sinogram.elementCount());
}

struct StackCase {
    ProjectorKind kind;
    unsigned threads;
};

class StackProjectorThreads : public ::testing::TestWithParam<StackCase> {};

TEST_P(StackProjectorThreads, EverySinogramEqualsTheOneOfItsSliceAlone)
{
    const StackCase& c = GetParam();
    // 33 columns against 47 angles keep the two sides of a sinogram different, so swapped
    // dimensions would fail the size checks below.
    const ImageStack slices = patternStack(33, 9, true);
    const std::list<float> angles = StackProjector::evenAngles(47, 0.0, 180.0);
    // The callback appends without a lock, which works only while project never makes two reports
    // at once.
    std::vector<std::uint64_t> reported;
    const ImageStack sinograms =
        StackProjector(c.kind, angles, c.threads).project(slices, [&](std::uint64_t done, std::uint64_t total) {
            EXPECT_EQ(total, 9u);
            reported.push_back(done);
        });
    ASSERT_EQ(sinograms.columns(), 33u);
    ASSERT_EQ(sinograms.rows(), 47u);
    ASSERT_EQ(sinograms.count(), 9u);
    EXPECT_TRUE(sinograms.stacked());
    for (std::uint64_t s = 0; s < slices.count(); ++s) {
        const std::vector<float> alone = c.kind == ProjectorKind::Nearest
                                             ? projectAlone<NNForwardProjector>(slices, s, angles)
                                             : projectAlone<LinearForwardProjector>(slices, s, angles);
        // Ends the test on a size mismatch, since the comparison below reads alone.size() floats
        // from both buffers.
        ASSERT_EQ(alone.size(), sinograms.slicePixels());
        // Compares bits and not values, so another rounding, or -0.0 in place of 0.0, counts as a
        // difference.
        EXPECT_EQ(std::memcmp(alone.data(), sinograms.slice(s), alone.size() * sizeof(float)), 0) << "slice " << s;
    }
    // One report per slice, counting up, made one at a time.
    std::vector<std::uint64_t> expected;
    for (std::uint64_t i = 1; i <= 9; ++i) {
        expected.push_back(i);
    }
    EXPECT_EQ(reported, expected);
}

// Four workers cannot share nine slices evenly, three can. Kind and thread count form the test
// name, which must be unique, so no pair may be listed twice.
INSTANTIATE_TEST_SUITE_P(Workers, StackProjectorThreads,
                         ::testing::Values(StackCase{ProjectorKind::Nearest, 1},
                                           StackCase{ProjectorKind::Nearest, 4},
                                           StackCase{ProjectorKind::Linear, 1},
                                           StackCase{ProjectorKind::Linear, 3},
                                           // More workers than slices.
                                           StackCase{ProjectorKind::Linear, 16}),
                         [](const auto& info) {
                             return std::string(StackProjector::name(info.param.kind)) + "_" +
                                    std::to_string(info.param.threads) + "threads";
                         });

TEST(StackProjector, RefusesANonSquareSlice)
{
    const ImageStack slices(4, 5, 1, false);
    EXPECT_THROW(StackProjector(ProjectorKind::Linear, {0.0f}, 1).project(slices), ToolError);
}

TEST(StackProjector, AWorkerFailureReachesTheCaller)
{
    // A failure in one worker stops the others and is rethrown once all have stopped.
    const ImageStack slices = patternStack(8, 6, true);
    // The callback throws on the second report, when four of the six slices are still unreported,
    // so the failure comes before the stack is complete.
    EXPECT_THROW(StackProjector(ProjectorKind::Nearest, {0.0f, 90.0f}, 3)
                     .project(slices,
                              [](std::uint64_t done, std::uint64_t) {
                                  if (done == 2) {
                                      throw ToolError("stop");
                                  }
                              }),
                 ToolError);
}

TEST(StackProjector, EvenAnglesCoverTheHalfOpenRange)
{
    // The step is the span divided by the count, 180 / 4 = 45, and the end is left out. A falling
    // range gives a negative step: (-90 - 90) / 3 = -60 leads from 90 to 30 and -30.
    EXPECT_EQ(StackProjector::evenAngles(4, 0.0, 180.0), (std::list<float>{0.0f, 45.0f, 90.0f, 135.0f}));
    EXPECT_EQ(StackProjector::evenAngles(3, 90.0, -90.0), (std::list<float>{90.0f, 30.0f, -30.0f}));
    EXPECT_EQ(StackProjector::evenAngles(1, 10.0, 20.0), (std::list<float>{10.0f}));
    const std::list<float> many = StackProjector::evenAngles(360, 0.0, 180.0);
    EXPECT_EQ(many.size(), 360u);
    // The last of 360 angles lies 359 steps of 0.5 after the start; 179.5 has an exact float form,
    // so plain equality works.
    EXPECT_EQ(many.back(), 179.5f);
}

} // namespace
} // namespace vantrics::tool::test
