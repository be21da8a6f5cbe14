#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "base/core/timage.h"
#include "base/veskexception.h"
#include "testsupport.h"

// A resize the system refuses, or whose size does not fit in 64 bits, must leave the image
// holding the buffer it had, with every pixel, and give up no hold. Whether anything leaks
// on the way is measured by the runs of this program under ASan (LeakSanitizer) and under
// valgrind's memcheck, which fail on any leaked block; here the image's state is checked.

namespace {

using vantrics::test::Image;
using Sizes = std::vector<std::uint64_t>;

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

struct Refusal {
    const char* label;
    Sizes sizes;
    const char* message;
};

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

class RefusedResize : public ::testing::TestWithParam<Refusal> {};

// Allocating before giving up the old buffer is what keeps the only holder's pixels: with
// the other order, the failed call would already have freed them.
TEST_P(RefusedResize, KeepsTheBufferEveryPixelAndEveryHold)
{
    for (const Holding holding :
         {Holding::EmptyBufferOfItsOwn, Holding::OnlyHolder, Holding::SharedByThree}) {
        SCOPED_TRACE(describe(holding));
        Image image;
        if (holding != Holding::EmptyBufferOfItsOwn) {
            image.resize({64, 48});
            for (int i = 0; i < 64 * 48; ++i) {
                image.pixels()[i] = static_cast<float>(i) * 0.5f;
            }
        }
        Image second;
        Image third;
        if (holding == Holding::SharedByThree) {
            second = image;
            third = image;
        }
        const auto* buffer = &image.buffer();
        const std::int32_t holders = image.referenceCount();
        const std::uint64_t columns = image.dims()[0];
        const std::uint64_t rows = image.dims()[1];
        const std::vector<float> pixels = vantrics::test::allPixels(image);

        // Twice: a second refusal must not give up a hold the first one kept.
        for (int attempt = 0; attempt < 2; ++attempt) {
            try {
                image.resize(GetParam().sizes);
                FAIL() << "resize accepted " << GetParam().label;
            } catch (const vesk::base::VeskException& error) {
                EXPECT_EQ(error.message(), GetParam().message);
            }
            EXPECT_EQ(&image.buffer(), buffer);
            EXPECT_EQ(image.referenceCount(), holders);
            EXPECT_EQ(image.dims()[0], columns);
            EXPECT_EQ(image.dims()[1], rows);
            EXPECT_EQ(image.elementCount(), pixels.size());
            EXPECT_EQ(image.buffer().size, pixels.size());
            EXPECT_EQ(vantrics::test::allPixels(image), pixels);
        }

        // The kept buffer is whole: every pixel can be written (a freed or shrunken one
        // shows up under the sanitizers) and the sharers see the writes.
        image.fill(-3.0f);
        if (holding == Holding::SharedByThree) {
            EXPECT_EQ(vantrics::test::allPixels(second), std::vector<float>(pixels.size(), -3.0f));
            EXPECT_EQ(&third.buffer(), buffer);
        }

        // And the image moves on normally, giving up its hold exactly once.
        image.resize({5, 7});
        EXPECT_EQ(image.referenceCount(), 1);
        EXPECT_EQ(image.elementCount(), 35u);
        if (holding == Holding::SharedByThree) {
            EXPECT_EQ(second.referenceCount(), 2);
            EXPECT_EQ(&second.buffer(), buffer);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, RefusedResize,
    ::testing::Values(
        // 2^46 pixels, 256 TiB: more than the x86-64 user address space, so every system
        // refuses it, with or without overcommit, and the sanitizer allocators too.
        Refusal{"BeyondTheAddressSpace", {1u << 23, 1u << 23}, "Failed to allocate 281474976710720 bytes"},
        // The pixel count fits in 64 bits, the byte count does not.
        Refusal{"ByteCountJustOverflows", {kMax, 1}, "Failed to allocate 73786976294838206524 bytes"},
        // The product is exactly 2^64. The third entry is ignored: counted, its 0 would make
        // this an empty image.
        Refusal{"PixelCountIsTwoToThe64", {std::uint64_t{1} << 32, std::uint64_t{1} << 32, 0},
                "Failed to allocate 73786976294838206528 bytes"}),
    [](const auto& info) { return std::string(info.param.label); });

} // namespace
