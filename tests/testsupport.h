#ifndef VANTRICS_TESTS_TESTSUPPORT_H
#define VANTRICS_TESTS_TESTSUPPORT_H

// The helpers every test program shares: images made from values, the one comparison of
// floats by their bits, the one snapshot of an image, and the one check of a thrown exception.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <list>
#include <ostream>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include "base/core/timage.h"
#include "base/veskexception.h"

namespace vantrics::test {

using Image = vesk::base::TImage<float, 2>;

// A columns x rows image whose pixels are given row by row.
inline Image makeImage(std::uint64_t columns, std::uint64_t rows, const std::vector<float>& pixels)
{
    Image image({columns, rows});
    std::copy(pixels.begin(), pixels.end(), image.pixels());
    return image;
}

// The 4 x 4 slice holding 1 to 16 row by row.
inline Image oneToSixteen()
{
    std::vector<float> pixels(16);
    for (int i = 0; i < 16; ++i) {
        pixels[i] = static_cast<float>(i + 1);
    }
    return makeImage(4, 4, pixels);
}

inline std::vector<float> row(const Image& image, std::uint64_t r)
{
    const float* first = image.pixels() + r * image.dims()[0];
    return std::vector<float>(first, first + image.dims()[0]);
}

template <class T, std::size_t N>
std::vector<T> allPixels(const vesk::base::TImage<T, N>& image)
{
    return std::vector<T>(image.pixels(), image.pixels() + image.elementCount());
}

inline std::uint32_t bitsOf(float value)
{
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// How NaNs compare. Which NaN a computation yields is not part of any result we define, so
// computed values use anyNaN; a file written and read back must keep every bit.
enum class NaNs { anyMatchesAny, exactBits };

// Same bits, so -0.0 differs from +0.0 and a changed last bit counts.
inline bool sameBits(float a, float b, NaNs nans = NaNs::anyMatchesAny)
{
    return (nans == NaNs::anyMatchesAny && std::isnan(a) && std::isnan(b)) || bitsOf(a) == bitsOf(b);
}

// The index of the first of `count` floats where the two differ in their bits, or `count`.
inline std::size_t firstDifferentBits(const float* a, const float* b, std::size_t count,
                                      NaNs nans = NaNs::anyMatchesAny)
{
    std::size_t i = 0;
    while (i < count && sameBits(a[i], b[i], nans)) {
        ++i;
    }
    return i;
}

// Everything a caller can observe of an image: its sizes and pixel count, the buffer it holds
// and how many images share it, where its pixels lie, and every byte of them. Two snapshots
// compare equal when nothing observable changed between them.
template <class T, std::size_t N>
struct ImageSnapshot {
    explicit ImageSnapshot(const vesk::base::TImage<T, N>& image)
        : dims(image.dims(), image.dims() + N),
          elementCount(image.elementCount()),
          buffer(&image.buffer()),
          bufferSize(image.buffer().size),
          pixels(image.pixels()),
          referenceCount(image.referenceCount()),
          bytes(image.buffer().size * sizeof(T))
    {
        if (!bytes.empty()) {
            std::memcpy(bytes.data(), image.pixels(), bytes.size());
        }
    }

    bool operator==(const ImageSnapshot& other) const
    {
        return dims == other.dims && elementCount == other.elementCount && buffer == other.buffer &&
               bufferSize == other.bufferSize && pixels == other.pixels &&
               referenceCount == other.referenceCount && bytes == other.bytes;
    }
    bool operator!=(const ImageSnapshot& other) const { return !(*this == other); }

    friend void PrintTo(const ImageSnapshot& snapshot, std::ostream* out)
    {
        *out << "{dims";
        for (const std::uint64_t size : snapshot.dims) {
            *out << ' ' << size;
        }
        *out << ", " << snapshot.elementCount << " elements, buffer " << snapshot.buffer << " of "
             << snapshot.bufferSize << " held " << snapshot.referenceCount << " times, pixels at "
             << static_cast<const void*>(snapshot.pixels) << "}";
    }

    std::vector<std::uint64_t> dims;
    std::uint64_t elementCount;
    const void* buffer;
    std::uint64_t bufferSize;
    const T* pixels;
    std::int32_t referenceCount;
    std::vector<unsigned char> bytes;
};

template <class T, std::size_t N>
ImageSnapshot(const vesk::base::TImage<T, N>&) -> ImageSnapshot<T, N>;

inline std::string messageOf(const vesk::base::VeskException& error)
{
    return error.message();
}

inline std::string messageOf(const std::exception& error)
{
    return error.what();
}

// Expects `call` to throw an Exception, or a class derived from it, whose message (the
// VeskException's own message, otherwise what()) is `message`, or matches it when a matcher
// such as ::testing::HasSubstr is given; `inspect` then checks more of it. Returning normally,
// or throwing anything else, fails the test.
template <class Exception, class Call, class Inspect>
void expectThrowWithMessage(Call&& call, const ::testing::Matcher<const std::string&>& message, Inspect&& inspect)
{
    const auto expected = [&message] {
        return std::string(typeid(Exception).name()) + " whose message " +
               ::testing::DescribeMatcher<const std::string&>(message);
    };
    try {
        std::forward<Call>(call)();
    } catch (const Exception& error) {
        EXPECT_THAT(messageOf(error), message);
        std::forward<Inspect>(inspect)(error);
        return;
    } catch (const std::exception& other) {
        ADD_FAILURE() << "expected " << expected() << "; caught " << typeid(other).name() << ": " << other.what();
        return;
    } catch (...) {
        ADD_FAILURE() << "expected " << expected() << "; caught something that is no std::exception";
        return;
    }
    ADD_FAILURE() << "no exception; expected " << expected();
}

template <class Exception, class Call>
void expectThrowWithMessage(Call&& call, const ::testing::Matcher<const std::string&>& message)
{
    expectThrowWithMessage<Exception>(std::forward<Call>(call), message, [](const Exception&) {});
}

} // namespace vantrics::test

#endif
