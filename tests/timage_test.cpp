#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include "base/core/timage.h"
#include "base/veskexception.h"
#include "testsupport.h"

namespace {

using vantrics::test::Image;
using vesk::base::VeskException;
using Sizes = std::vector<std::uint64_t>;

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

using vantrics::test::ImageSnapshot;

// Expects `call` to throw VeskException itself with the given message, located in `file`.
template <class Call>
void expectVeskException(Call&& call, const std::string& message, const std::string& file)
{
    vantrics::test::expectThrowWithMessage<VeskException>(std::forward<Call>(call), message,
                                                          [&file](const VeskException& error) {
                                                              EXPECT_EQ(typeid(error), typeid(VeskException));
                                                              EXPECT_EQ(error.name(), "VeskException");
                                                              EXPECT_TRUE(error.hasLocation());
                                                              EXPECT_EQ(error.file(), file);
                                                              EXPECT_GT(error.line(), 0u);
                                                          });
}

TEST(ImageConstruction, DefaultImageHoldsAnEmptyBufferOfItsOwn)
{
    Image image;
    EXPECT_EQ(image.dims()[0], 0u);
    EXPECT_EQ(image.dims()[1], 0u);
    EXPECT_EQ(image.elementCount(), 0u);
    EXPECT_EQ(image.buffer().size, 0u);
    EXPECT_EQ(image.referenceCount(), 1);
    EXPECT_NE(image.pixels(), nullptr);
    image.fill(7.0f); // nothing to fill
}

TEST(ImageConstruction, SizedImageAllocatesAsResizeDoes)
{
    Image image({16, 12});
    EXPECT_EQ(image.dims()[0], 16u);
    EXPECT_EQ(image.dims()[1], 12u);
    EXPECT_EQ(image.elementCount(), 192u);
    EXPECT_EQ(image.buffer().size, 192u);
    EXPECT_FALSE(image.buffer().flag);
    EXPECT_EQ(image.buffer().data, image.buffer().allocation);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(image.pixels()) % 32, 0u);
}

TEST(ImageSharing, CopiesShareTheBufferAndSeeEachOthersWrites)
{
    Image a({3, 2});
    a.fill(1.0f);
    {
        Image b(a);
        EXPECT_EQ(&b.buffer(), &a.buffer());
        EXPECT_EQ(a.referenceCount(), 2);
        b.pixels()[4] = 9.0f;
        EXPECT_EQ(a.pixels()[4], 9.0f);
        EXPECT_EQ(b.dims()[0], 3u);
        EXPECT_EQ(b.dims()[1], 2u);
    }
    EXPECT_EQ(a.referenceCount(), 1);
}

TEST(ImageSharing, AssignmentGivesUpTheOldHold)
{
    Image a({2, 2});
    Image b({5, 5});
    Image keepsB(b);
    EXPECT_EQ(b.referenceCount(), 2);

    b = a;
    EXPECT_EQ(&b.buffer(), &a.buffer());
    EXPECT_EQ(a.referenceCount(), 2);
    EXPECT_EQ(keepsB.referenceCount(), 1);
    EXPECT_EQ(b.dims()[0], 2u);
    EXPECT_EQ(b.elementCount(), 4u);

    Image& alias = b;
    b = alias; // self-assignment keeps the hold
    EXPECT_EQ(a.referenceCount(), 2);
}

TEST(ImageSharing, MovingHandsTheHoldOver)
{
    Image a({4, 3});
    const void* buffer = &a.buffer();

    Image b(std::move(a));
    EXPECT_EQ(&b.buffer(), buffer);
    EXPECT_EQ(b.referenceCount(), 1);
    EXPECT_EQ(b.elementCount(), 12u);
    // The source is left as a sound empty image with a buffer of its own.
    EXPECT_NE(&a.buffer(), buffer);
    EXPECT_EQ(a.elementCount(), 0u);
    EXPECT_EQ(a.referenceCount(), 1);

    Image c({2, 2});
    c = std::move(b);
    EXPECT_EQ(&c.buffer(), buffer);
    EXPECT_EQ(c.referenceCount(), 1);
    EXPECT_EQ(c.dims()[0], 4u);
}

TEST(ImageResize, SamePixelCountKeepsBufferValuesAndSharing)
{
    Image image({6, 4});
    for (int i = 0; i < 24; ++i) {
        image.pixels()[i] = static_cast<float>(i);
    }
    Image other(image);
    const auto before = vantrics::test::allPixels(image);

    image.resize({4, 6});
    EXPECT_EQ(&image.buffer(), &other.buffer());
    EXPECT_EQ(image.referenceCount(), 2);
    EXPECT_EQ(image.dims()[0], 4u);
    EXPECT_EQ(image.dims()[1], 6u);
    EXPECT_EQ(image.elementCount(), 24u);
    EXPECT_EQ(vantrics::test::allPixels(image), before);
    // Only the resized image's sizes changed.
    EXPECT_EQ(other.dims()[0], 6u);
    EXPECT_EQ(other.dims()[1], 4u);
}

TEST(ImageResize, OtherPixelCountMovesToANewBufferAndLeavesSharersAlone)
{
    Image image({6, 4});
    image.fill(2.5f);
    Image other(image);

    image.resize({16, 12});
    EXPECT_NE(&image.buffer(), &other.buffer());
    EXPECT_EQ(image.referenceCount(), 1);
    EXPECT_EQ(other.referenceCount(), 1);
    EXPECT_EQ(image.elementCount(), 192u);
    EXPECT_EQ(image.buffer().size, 192u);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(image.pixels()) % 32, 0u);
    EXPECT_EQ(other.dims()[0], 6u);
    EXPECT_EQ(other.elementCount(), 24u);
    EXPECT_EQ(vantrics::test::allPixels(other), std::vector<float>(24, 2.5f));
}

TEST(ImageResize, ExtraEntriesAreIgnoredAndZeroSizesGiveAnEmptyBuffer)
{
    Image image({5, 5});
    image.resize({3, 4, 9});
    EXPECT_EQ(image.dims()[0], 3u);
    EXPECT_EQ(image.dims()[1], 4u);
    EXPECT_EQ(image.elementCount(), 12u);

    for (const Sizes& empty : {Sizes{0, 12}, Sizes{16, 0}}) {
        image.resize(empty);
        EXPECT_EQ(image.elementCount(), 0u);
        EXPECT_EQ(image.buffer().size, 0u);
        EXPECT_EQ(image.dims()[0], empty[0]);
        EXPECT_EQ(image.dims()[1], empty[1]);
        image.fill(1.0f);
    }
}

TEST(ImageResize, TooShortVectorIsRefusedAndChangesNothing)
{
    Image image({3, 3});
    image.fill(4.0f);
    for (const Sizes& shortSizes : {Sizes{}, Sizes{7}}) {
        const ImageSnapshot before(image);
        expectVeskException([&] { image.resize(shortSizes); }, "Too short dims vector in resize",
                            "base/core/timage.h");
        EXPECT_EQ(ImageSnapshot(image), before);
    }
}

// Sizes the system cannot allocate, and sizes whose pixel or byte count does not fit in 64
// bits, on two- and three-dimensional images. Whether anything leaks on the way is measured by
// the runs of this program under ASan (LeakSanitizer) and valgrind's memcheck, which fail on
// any leaked block; here the image's state is checked.
struct RefusedResize {
    const char* label;
    std::size_t dimensions; // of the image resized
    Sizes sizes;
    const char* message;
};

void PrintTo(const RefusedResize& refused, std::ostream* out)
{
    *out << refused.label;
}

// How the image stands before the refused resize.
enum class Holding { EmptyBufferOfItsOwn, OnlyHolder, SharedByThree };

const char* describe(Holding holding)
{
    switch (holding) {
    case Holding::EmptyBufferOfItsOwn:
        return "empty buffer of its own";
    case Holding::OnlyHolder:
        return "only holder";
    case Holding::SharedByThree:
        return "shared by three images";
    }
    return "?";
}

// Allocating before giving up the old buffer is what keeps the only holder's pixels: with the
// other order, the failed call would already have freed them.
template <std::size_t N>
void expectRefusalKeepsTheImage(const RefusedResize& refused)
{
    using ImageN = vesk::base::TImage<float, N>;
    const Sizes start = N == 2 ? Sizes{64, 48} : Sizes{16, 12, 4};
    const Sizes after = N == 2 ? Sizes{5, 7} : Sizes{5, 7, 1};
    for (const Holding holding : {Holding::EmptyBufferOfItsOwn, Holding::OnlyHolder, Holding::SharedByThree}) {
        SCOPED_TRACE(describe(holding));
        ImageN image;
        if (holding != Holding::EmptyBufferOfItsOwn) {
            image.resize(start);
            for (std::uint64_t i = 0; i < image.elementCount(); ++i) {
                image.pixels()[i] = static_cast<float>(i) * 0.5f;
            }
        }
        ImageN second;
        ImageN third;
        if (holding == Holding::SharedByThree) {
            second = image;
            third = image;
        }
        const ImageSnapshot before(image);

        // Twice: a second refusal must not give up a hold the first one kept.
        for (int attempt = 0; attempt < 2; ++attempt) {
            expectVeskException([&] { image.resize(refused.sizes); }, refused.message, "base/core/sharedbuffer.h");
            EXPECT_EQ(ImageSnapshot(image), before);
        }

        // The kept buffer is whole: every pixel can be written (a freed or shrunken one shows
        // up under the sanitizers) and the sharers see the writes.
        image.fill(-3.0f);
        if (holding == Holding::SharedByThree) {
            EXPECT_EQ(vantrics::test::allPixels(second), std::vector<float>(image.elementCount(), -3.0f));
            EXPECT_EQ(&third.buffer(), &image.buffer());
        }

        // And the image moves on normally, giving up its hold exactly once.
        const void* kept = &image.buffer();
        image.resize(after);
        EXPECT_EQ(image.referenceCount(), 1);
        EXPECT_EQ(image.elementCount(), 35u);
        if (holding == Holding::SharedByThree) {
            EXPECT_EQ(second.referenceCount(), 2);
            EXPECT_EQ(&second.buffer(), kept);
        }
    }
}

class ImageResizeRefusal : public ::testing::TestWithParam<RefusedResize> {};

TEST_P(ImageResizeRefusal, ReportsTheByteCountAndKeepsTheBufferEveryPixelAndEveryHold)
{
    if (GetParam().dimensions == 2) {
        expectRefusalKeepsTheImage<2>(GetParam());
    } else {
        expectRefusalKeepsTheImage<3>(GetParam());
    }
}

constexpr std::uint64_t kTwoTo32 = std::uint64_t{1} << 32;

INSTANTIATE_TEST_SUITE_P(
    Sizes, ImageResizeRefusal,
    ::testing::Values(
        // 2^20 x 2^20 pixels: 4 TiB, more than any test machine has.
        RefusedResize{"FourTebibytes", 2, {1u << 20, 1u << 20}, "Failed to allocate 4398046511168 bytes"},
        // 2^46 pixels, 256 TiB: more than the x86-64 user address space, so every system
        // refuses it, with or without overcommit, and the sanitizer allocators too.
        RefusedResize{
            "BeyondTheAddressSpace", 2, {1u << 23, 1u << 23}, "Failed to allocate 281474976710720 bytes"},
        // The pixel count fits in 64 bits, the byte count does not: n * 4 + 64 just past 2^64,
        // and (2^64 - 1) * 4 + 64.
        RefusedResize{
            "ByteCountOverflows", 2, {1u << 31, 1u << 31}, "Failed to allocate 18446744073709551680 bytes"},
        RefusedResize{"ByteCountJustOverflows", 2, {kMax, 1}, "Failed to allocate 73786976294838206524 bytes"},
        // The product is exactly 2^64. The third entry is ignored: counted, its 0 would make
        // this an empty image.
        RefusedResize{
            "PixelCountIsTwoToThe64", 2, {kTwoTo32, kTwoTo32, 0}, "Failed to allocate 73786976294838206528 bytes"},
        // (2^64 - 1)^2 * 4 + 64, far past 64 bits.
        RefusedResize{"PixelCountOverflows",
                      2,
                      {kMax, kMax},
                      "Failed to allocate 1361129467683753853705924477137396432964 bytes"},
        // The product overflows before a last factor of 1, wrapped to 4 and to 0 pixels: the
        // overflow must be remembered past the last multiplication, which alone does not
        // overflow.
        RefusedResize{"PixelCountWrapsToFourBeforeAFactorOfOne",
                      3,
                      {(std::uint64_t{1} << 62) + 1, 4, 1},
                      "Failed to allocate 73786976294838206544 bytes"},
        RefusedResize{"PixelCountWrapsToZeroBeforeAFactorOfOne",
                      3,
                      {kTwoTo32, kTwoTo32, 1},
                      "Failed to allocate 73786976294838206528 bytes"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(ImageFill, SetsEveryPixelOfTheBuffer)
{
    Image image({7, 3});
    image.fill(-1.5f);
    EXPECT_EQ(vantrics::test::allPixels(image), std::vector<float>(21, -1.5f));
}

} // namespace
