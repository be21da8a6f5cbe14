// Behaviour shared by the two working forward projectors, run over both.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <list>
#include <random>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/core/timage.h"
#include "projection/detail/angletable.h"
#include "projection/detail/forwardpasses.h"
#include "projection/linearforwardprojector.h"
#include "projection/nnforwardprojector.h"
#include "projection/vantricexception.h"
#include "testsupport.h"

namespace {

using vantrics::test::allPixels;
using vantrics::test::Image;
using vantrics::test::makeImage;
using Volume = vesk::base::TImage<float, 3>;

// Only declared, with no definition, so a projector added to Projectors without its own
// specialisation fails to compile where a test reads these strings. The strings are compared
// exactly and must change together with the projector's.
template <class Projector>
struct Traits;

template <>
struct Traits<NNForwardProjector> {
    // Compared with what name() returns on a default-constructed projector.
    static constexpr const char* name = "NNForwardProjector";
    static constexpr const char* volumeMessage = "NN Forward projection for multiple slices is not implemented";
    // Has no trailing slash, so expectLocatedRefusal compares the whole path and not just the
    // folder.
    static constexpr const char* file = "projection/nnforwardprojector.cpp";
};

template <>
struct Traits<LinearForwardProjector> {
    // The linear projector reports a name that differs from its class name, and the test holds it
    // to exactly this text.
    static constexpr const char* name = "ForwardProjectorBase";
    static constexpr const char* volumeMessage =
        "Linear forward projection for multiple slices is not implemented";
    static constexpr const char* file = "projection/linearforwardprojector.cpp";
};

// The seed fixes the generator's sequence, but the standard leaves the distribution's algorithm
// open, so pixel values may differ between standard libraries. Tests should compare results from
// such a slice with each other, not with stored numbers. All values are finite, which the NaN test
// relies on.
Image randomSlice(std::uint64_t columns, std::uint64_t rows, unsigned seed)
{
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> value(-4.0f, 4.0f);
    Image slice({columns, rows});
    for (std::uint64_t i = 0; i < slice.elementCount(); ++i) {
        slice.pixels()[i] = value(generator);
    }
    return slice;
}

// Expects `call` to throw a located VantricException with `message`, from `file`; a file
// ending in '/' names the folder, inside the source tree, that the throw site lies in.
template <class Call>
void expectLocatedRefusal(Call&& call, const std::string& message, const std::string& file)
{
    vantrics::test::expectThrowWithMessage<VantricException>(
        std::forward<Call>(call), message, [&file](const VantricException& error) {
            EXPECT_EQ(error.name(), "VantricException");
            EXPECT_TRUE(error.hasLocation());
            // back() has no defined result on an empty string, so callers must pass a non-empty
            // file.
            if (file.back() == '/') {
                // Searching backwards from position 0 can match only at the start, so this is a
                // prefix test: 0 means the path begins with the folder, and npos means it does
                // not.
                EXPECT_EQ(error.file().rfind(file, 0), 0u) << error.file();
            } else {
                EXPECT_EQ(error.file(), file);
            }
            EXPECT_GT(error.line(), 0u);
        });
}

// GoogleTest builds a new fixture for each test, so no projector state passes from one test to
// another. Within a test the same projector serves every call, so state kept between calls would
// show there.
template <class Projector>
class ForwardProjection : public ::testing::Test {
protected:
    Projector projector;
};

using Projectors = ::testing::Types<NNForwardProjector, LinearForwardProjector>;
TYPED_TEST_SUITE(ForwardProjection, Projectors);

TYPED_TEST(ForwardProjection, CarriesItsNameWithAnEmptyMask)
{
    // The fixture is a base class that depends on the type parameter, so its members are found
    // only through this->.
    EXPECT_EQ(this->projector.name(), Traits<TypeParam>::name);
    EXPECT_TRUE(this->projector.mask().empty());
}

TYPED_TEST(ForwardProjection, SinogramHasOneRowPerAngleAndOneColumnPerBin)
{
    Image slice = randomSlice(7, 7, 1);
    Image sinogram;
    std::list<float> angles{0.0f, 33.0f, 90.0f, 200.0f, -45.0f};
    EXPECT_EQ(this->projector.project(slice, angles, sinogram), 0);
    // dims()[0] is the row length, one bin per slice column, and dims()[1] is the number of
    // angles: 7 bins by 5 angles gives 35 pixels.
    EXPECT_EQ(sinogram.dims()[0], 7u);
    EXPECT_EQ(sinogram.dims()[1], 5u);
    EXPECT_EQ(sinogram.elementCount(), 35u);
    // The angle list is read, never changed.
    EXPECT_EQ(angles, (std::list<float>{0.0f, 33.0f, 90.0f, 200.0f, -45.0f}));

    // With no angles the earlier 7 by 5 sinogram must shrink to 7 by 0. The bin count still comes
    // from the slice, so only the row count falls to zero.
    std::list<float> none;
    EXPECT_EQ(this->projector.project(slice, none, sinogram), 0);
    EXPECT_EQ(sinogram.dims()[0], 7u);
    EXPECT_EQ(sinogram.dims()[1], 0u);
    EXPECT_EQ(sinogram.elementCount(), 0u);
}

TYPED_TEST(ForwardProjection, EachRowDependsOnItsOwnAngleOnly)
{
    // Projects three angles in one call, then each alone, and matches row i of the first result
    // with the only row of the second. Anything carried over from one angle to the next would make
    // a later row differ.
    Image slice = randomSlice(9, 9, 2);
    std::list<float> angles{12.5f, 91.0f, 300.0f};
    Image together;
    this->projector.project(slice, angles, together);
    std::uint64_t i = 0;
    for (const float angle : angles) {
        std::list<float> single{angle};
        Image alone;
        this->projector.project(slice, single, alone);
        EXPECT_EQ(vantrics::test::row(together, i), vantrics::test::row(alone, 0)) << "angle " << angle;
        ++i;
    }
}

TYPED_TEST(ForwardProjection, NanAngleGivesANanRowAndLeavesOtherRowsAlone)
{
    Image slice = randomSlice(6, 6, 3);
    // The NaN comes first so that, if it spread into state used for the following angle, the row
    // for 30 degrees would show it.
    std::list<float> angles{std::numeric_limits<float>::quiet_NaN(), 30.0f};
    Image sinogram;
    this->projector.project(slice, angles, sinogram);
    for (const float value : vantrics::test::row(sinogram, 0)) {
        EXPECT_TRUE(std::isnan(value));
    }
    for (const float value : vantrics::test::row(sinogram, 1)) {
        EXPECT_TRUE(std::isfinite(value));
    }
}

TYPED_TEST(ForwardProjection, ReusedSinogramKeepsItsBufferAndLosesEarlierContents)
{
    Image slice = randomSlice(8, 8, 4);
    std::list<float> angles{0.0f, 10.0f, 80.0f};
    Image fresh;
    this->projector.project(slice, angles, fresh);

    Image reused({3, 8}); // 24 pixels: the size of the result, in other dims
    // Infinity survives any finite addition, so a pixel that is accumulated onto without being
    // cleared, or not written at all, cannot match the fresh result.
    reused.fill(std::numeric_limits<float>::infinity());
    // The address of the buffer object is the evidence of reuse: an unchanged address after the
    // call means the image still holds the same buffer under its new dims.
    const void* buffer = &reused.buffer();
    EXPECT_EQ(this->projector.project(slice, angles, reused), 0);
    EXPECT_EQ(&reused.buffer(), buffer);
    EXPECT_EQ(reused.dims()[0], 8u);
    EXPECT_EQ(reused.dims()[1], 3u);
    EXPECT_EQ(allPixels(reused), allPixels(fresh));
}

TYPED_TEST(ForwardProjection, OnlyTheFirstWidthRowsOfATallSliceAreRead)
{
    Image tall = randomSlice(5, 8, 5);
    Image square({5, 5});
    // Pixels are stored row by row, so the first 25 of the 5 by 8 slice are its rows 0 to 4, which
    // make up the square slice.
    std::copy(tall.pixels(), tall.pixels() + 25, square.pixels());
    std::list<float> angles{0.0f, 27.0f, 45.0f, 90.0f, 135.0f, 250.0f};
    Image fromTall;
    Image fromSquare;
    this->projector.project(tall, angles, fromTall);
    this->projector.project(square, angles, fromSquare);
    EXPECT_EQ(allPixels(fromTall), allPixels(fromSquare));
}

TYPED_TEST(ForwardProjection, RefusesAWideSliceBeforeChangingAnything)
{
    Image wide = randomSlice(6, 5, 6);
    // The 2 by 2 size and the fill of 1 differ from any result for a slice 6 wide, so a resize or
    // a write before the refusal would be seen below.
    Image sinogram({2, 2});
    sinogram.fill(1.0f);
    std::list<float> angles{0.0f};
    expectLocatedRefusal([&] { this->projector.project(wide, angles, sinogram); },
                         "Input slice has fewer rows than columns", "projection/");
    EXPECT_EQ(sinogram.dims()[0], 2u);
    EXPECT_EQ(allPixels(sinogram), std::vector<float>(4, 1.0f));
}

// Writing the sinogram into the slice's own pixels would clear the slice while it is read.
TYPED_TEST(ForwardProjection, RefusesASinogramThatHoldsTheSlicePixels)
{
    Image slice = randomSlice(4, 4, 7);
    const std::vector<float> before = allPixels(slice);
    Image sharing(slice);
    std::list<float> angles{0.0f, 90.0f, 180.0f, 270.0f}; // would keep the size and the buffer
    // The output is once the slice object itself and once a second image holding the same pixels.
    // Comparing the addresses of the two image objects would catch only the first, so the check
    // has to look at the pixels they share.
    for (Image* output : {&slice, &sharing}) {
        expectLocatedRefusal([&] { this->projector.project(slice, angles, *output); },
                             "Output projection shares its pixels with the input slice", "projection/");
        EXPECT_EQ(allPixels(slice), before);
        // The two references are slice and sharing. A refused call must neither give one of them a
        // buffer of its own nor keep a further reference.
        EXPECT_EQ(slice.referenceCount(), 2);
    }
}

TYPED_TEST(ForwardProjection, VolumeProjectionIsRefusedAndTouchesNothing)
{
    Volume slice({2, 2, 2});
    slice.fill(1.0f);
    Volume projection({3, 1, 1});
    projection.fill(5.0f);
    // The empty list is included because the refusal must not depend on there being an angle to
    // project.
    for (std::list<float> angles : {std::list<float>{}, std::list<float>{0.0f, 45.0f}}) {
        expectLocatedRefusal([&] { this->projector.project(slice, angles, projection); },
                             Traits<TypeParam>::volumeMessage, Traits<TypeParam>::file);
        EXPECT_EQ(projection.dims()[0], 3u);
        EXPECT_EQ(projection.elementCount(), 3u);
        EXPECT_EQ(std::vector<float>(projection.pixels(), projection.pixels() + 3), std::vector<float>(3, 5.0f));
    }
}

// A slice whose width is zero has nothing to project, at any angle.
TYPED_TEST(ForwardProjection, EmptySliceGivesAnEmptySinogramRowPerAngle)
{
    Image slice({0, 0});
    // Starts at 4 by 4 so that the change to 0 by 3 can be seen: the row count still follows the
    // angles although no row holds a pixel.
    Image sinogram({4, 4});
    std::list<float> angles{0.0f, 45.0f, 90.0f};
    EXPECT_EQ(this->projector.project(slice, angles, sinogram), 0);
    EXPECT_EQ(sinogram.dims()[0], 0u);
    EXPECT_EQ(sinogram.dims()[1], 3u);
    EXPECT_EQ(sinogram.elementCount(), 0u);
}

} // namespace

// The entry the layers above project blocks of sinogram rows through: the rows of any run of an
// angle table are those rows of project's sinogram, bit for bit, for a table made once; a run
// outside the table, or a table made for another width, is refused before anything changes.
TYPED_TEST(ForwardProjection, RunsOfAnAngleTableGiveThoseRowsOfTheSinogram)
{
    // ForwardPasses takes its model as a run-time value, so the projector type is mapped to the
    // matching one. A third type in Projectors would fall through to Linear here.
    const vantrics::ProjectorModel model = std::is_same_v<TypeParam, NNForwardProjector>
                                               ? vantrics::ProjectorModel::Nearest
                                               : vantrics::ProjectorModel::Linear;
    const vantrics::sibling::ForwardPasses passes(model);
    std::mt19937 random(29);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    Image slice({7, 7});
    for (std::uint64_t i = 0; i < 49; ++i) {
        slice.pixels()[i] = value(random);
    }
    std::list<float> angles{0.0f, 17.5f, 45.0f, 90.0f, 133.0f, 179.9f, -30.0f, 400.0f};
    Image sinogram;
    this->projector.project(slice, angles, sinogram);
    // Made once for width 7 and used for every run below. The width belongs to the table, which is
    // why a table for width 8 is refused further down.
    const vantrics::sibling::AngleTable table(angles, 7);
    for (const std::pair<std::size_t, std::size_t>& run :
         std::vector<std::pair<std::size_t, std::size_t>>{{0, 8}, {0, 3}, {3, 4}, {7, 1}, {8, 0}}) {
        Image rows;
        // The runs cover the whole table, its start, its middle, its last row and an empty run at
        // its very end. {8, 0} is valid because 8 + 0 does not pass the 8 angles.
        passes.projectRows(slice, table, run.first, run.second, rows);
        ASSERT_EQ(rows.dims()[0], 7u);
        ASSERT_EQ(rows.dims()[1], run.second);
        // Run {3, 4} starts at pixel 3 * 7 = 21 of the sinogram and compares 28 floats. The
        // expected value is the full count, meaning that no earlier index differed.
        EXPECT_EQ(
            vantrics::test::firstDifferentBits(rows.pixels(), sinogram.pixels() + run.first * 7, run.second * 7),
            run.second * 7)
            << run.first << " + " << run.second;
    }
    Image rows({2, 2});
    rows.fill(5.0f);
    for (const std::pair<std::size_t, std::size_t>& run :
         std::vector<std::pair<std::size_t, std::size_t>>{{9, 0}, {7, 2}, {0, 9}}) {
        // {9, 0} is refused although it is empty, because it starts beyond the 8 angles. {7, 2}
        // starts inside but ends at 9, and {0, 9} is too long from the start.
        expectLocatedRefusal([&] { passes.projectRows(slice, table, run.first, run.second, rows); },
                             "Angles to project do not lie within the table", "projection/");
    }
    // Same angles and a run that fits them, so the width is the only thing wrong.
    const vantrics::sibling::AngleTable other(angles, 8);
    expectLocatedRefusal([&] { passes.projectRows(slice, other, 0, 8, rows); },
                         "Angle table was made for another width than the slice's", "projection/");
    // Checked once after all four refusals, since a change made by any of them would remain in
    // rows.
    EXPECT_EQ(vantrics::test::allPixels(rows), std::vector<float>(4, 5.0f));
}
