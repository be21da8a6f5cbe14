#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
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

// What an image looks like from outside, to check that a failed call changed nothing.
struct Snapshot {
    explicit Snapshot(const Image& image)
        : buffer(&image.buffer()),
          pixels(image.pixels()),
          columns(image.dims()[0]),
          rows(image.dims()[1]),
          elementCount(image.elementCount()),
          referenceCount(image.referenceCount()),
          values(vantrics::test::allPixels(image))
    {
    }

    bool operator==(const Snapshot& other) const
    {
        return buffer == other.buffer && pixels == other.pixels && columns == other.columns &&
               rows == other.rows && elementCount == other.elementCount &&
               referenceCount == other.referenceCount && values == other.values;
    }

    const void* buffer;
    const float* pixels;
    std::uint64_t columns;
    std::uint64_t rows;
    std::uint64_t elementCount;
    std::int32_t referenceCount;
    std::vector<float> values;
};

// Expects `call` to throw VeskException with the given message, thrown from `file`.
template <class Call>
void expectVeskException(Call call, const std::string& message, const std::string& file)
{
    try {
        call();
        FAIL() << "no exception; expected: " << message;
    } catch (const VeskException& error) {
        EXPECT_EQ(error.message(), message);
        EXPECT_EQ(error.name(), "VeskException");
        EXPECT_TRUE(error.hasLocation());
        EXPECT_EQ(error.file(), file);
        EXPECT_GT(error.line(), 0u);
    }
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
        const Snapshot before(image);
        expectVeskException([&] { image.resize(shortSizes); }, "Too short dims vector in resize",
                            "base/core/timage.h");
        EXPECT_TRUE(Snapshot(image) == before);
    }
}

struct RefusedSize {
    const char* label;
    Sizes sizes;
    const char* message;
};

class ImageResizeRefusal : public ::testing::TestWithParam<RefusedSize> {};

// Sizes the system cannot allocate, and sizes whose pixel or byte count does not even fit
// in 64 bits: all refused with the exact byte count, leaving the image and its sharers as
// they were.
TEST_P(ImageResizeRefusal, ReportsTheByteCountAndKeepsTheImage)
{
    Image image({4, 4});
    image.fill(3.0f);
    Image sharer(image);
    const Snapshot before(image);

    expectVeskException([&] { image.resize(GetParam().sizes); }, GetParam().message,
                        "base/core/sharedbuffer.h");
    EXPECT_TRUE(Snapshot(image) == before);
    EXPECT_EQ(&sharer.buffer(), &image.buffer());
    EXPECT_EQ(sharer.referenceCount(), 2);

    // Still fully usable afterwards.
    image.resize({2, 3});
    EXPECT_EQ(image.elementCount(), 6u);
    EXPECT_EQ(sharer.referenceCount(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, ImageResizeRefusal,
    ::testing::Values(
        // 2^20 x 2^20 pixels: 4 TiB, more than any test machine has.
        RefusedSize{"FourTebibytes", {1u << 20, 1u << 20}, "Failed to allocate 4398046511168 bytes"},
        // n * 4 + 64 just past 2^64.
        RefusedSize{"ByteCountOverflows", {1u << 31, 1u << 31}, "Failed to allocate 18446744073709551680 bytes"},
        // (2^64 - 1)^2 * 4 + 64, far past 64 bits.
        RefusedSize{"PixelCountOverflows", {kMax, kMax},
                    "Failed to allocate 1361129467683753853705924477137396432964 bytes"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(ImageFill, SetsEveryPixelOfTheBuffer)
{
    Image image({7, 3});
    image.fill(-1.5f);
    EXPECT_EQ(vantrics::test::allPixels(image), std::vector<float>(21, -1.5f));
}

} // namespace
