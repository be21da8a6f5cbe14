#ifndef VESK_BASE_CORE_SHAREDBUFFER_H
#define VESK_BASE_CORE_SHAREDBUFFER_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "base/veskexception.h"

namespace vesk::base {

/// The reference-counted pixel buffer behind one or more images. The count is a plain
/// integer: images that share a buffer are resized and released by one thread at a time.
template <typename T>
struct SharedBuffer {
    /// Pixels start on a 32-byte boundary, and every allocation carries this many bytes
    /// beyond the last pixel, so vector loads that run past the end stay inside it.
    static constexpr std::size_t kAlignment = 32;
    static constexpr std::uint64_t kPaddingBytes = 64;

    std::int32_t referenceCount = 1;
    T* data = nullptr;
    std::uint64_t size = 0;
    void* allocation = nullptr;
    bool flag = false;

    /// The number of pixels of an image of the given sizes. Returns false when the product
    /// does not fit in 64 bits (a zero size makes it 0 whatever the others are).
    static bool pixelCount(const std::uint64_t* sizes, std::size_t count, std::uint64_t& pixels) noexcept
    {
        pixels = 1;
        bool fits = true;
        for (std::size_t i = 0; i < count; ++i) {
            if (sizes[i] == 0) {
                pixels = 0;
                return true;
            }
            fits = !__builtin_mul_overflow(pixels, sizes[i], &pixels) && fits;
        }
        return fits;
    }

    /// A new buffer, with one holder, for an image of the given sizes. A size whose byte
    /// count does not fit in 64 bits is refused like one the system cannot allocate, and the
    /// message then gives the exact count all the same.
    static SharedBuffer* create(const std::uint64_t* sizes, std::size_t count)
    {
        auto* buffer = new SharedBuffer;
        std::uint64_t pixels = 0;
        std::uint64_t bytes = 0;
        if (pixelCount(sizes, count, pixels) &&
            !__builtin_mul_overflow(pixels, std::uint64_t{sizeof(T)}, &bytes) &&
            !__builtin_add_overflow(bytes, kPaddingBytes, &bytes) &&
            posix_memalign(&buffer->allocation, kAlignment, bytes) == 0 && buffer->allocation != nullptr) {
            buffer->data = static_cast<T*>(buffer->allocation);
            buffer->size = pixels;
            return buffer;
        }
        delete buffer;
        throw VeskException("Failed to allocate " + byteCountText(sizes, count) + " bytes",
                            "base/core/sharedbuffer.h", __LINE__, "VeskException");
    }

    /// Gives up one hold; the last holder frees the pixels and the record.
    static void release(SharedBuffer* buffer) noexcept
    {
        if (--buffer->referenceCount == 0) {
            destroy(buffer);
        }
    }

    /// Kept out of line: inlined into a holder's destructor, the free lets the compiler
    /// imagine a use of the buffer after it, in code where the count shows another holder.
    __attribute__((noinline)) static void destroy(SharedBuffer* buffer) noexcept
    {
        if (buffer->allocation != nullptr) {
            std::free(buffer->allocation);
        }
        delete buffer;
    }

    /// Exact decimal text of product(sizes) * sizeof(T) + kPaddingBytes, in arbitrary
    /// precision: the sizes may be far beyond what 64 bits hold.
    static std::string byteCountText(const std::uint64_t* sizes, std::size_t count)
    {
        std::vector<std::uint32_t> digits{1}; // base 10^9, least significant first
        auto multiply = [&digits](std::uint64_t factor) {
            const std::uint64_t low = factor % 1000000000u;
            const std::uint64_t mid = (factor / 1000000000u) % 1000000000u;
            const std::uint64_t high = factor / 1000000000000000000u;
            std::vector<std::uint32_t> result(digits.size() + 3, 0);
            const std::uint64_t parts[3] = {low, mid, high};
            for (std::size_t p = 0; p < 3; ++p) {
                std::uint64_t carry = 0;
                for (std::size_t i = 0; i < digits.size() || carry != 0; ++i) {
                    const std::uint64_t cell =
                        result[i + p] + carry + (i < digits.size() ? digits[i] * parts[p] : 0);
                    result[i + p] = static_cast<std::uint32_t>(cell % 1000000000u);
                    carry = cell / 1000000000u;
                }
            }
            while (result.size() > 1 && result.back() == 0) {
                result.pop_back();
            }
            digits.swap(result);
        };
        for (std::size_t i = 0; i < count; ++i) {
            multiply(sizes[i]);
        }
        multiply(sizeof(T));
        std::uint64_t carry = kPaddingBytes;
        for (std::size_t i = 0; carry != 0; ++i) {
            if (i == digits.size()) {
                digits.push_back(0);
            }
            const std::uint64_t cell = digits[i] + carry;
            digits[i] = static_cast<std::uint32_t>(cell % 1000000000u);
            carry = cell / 1000000000u;
        }
        std::string text = std::to_string(digits.back());
        for (std::size_t i = digits.size() - 1; i-- > 0;) {
            const std::string group = std::to_string(digits[i]);
            text += std::string(9 - group.size(), '0') + group;
        }
        return text;
    }
};

} // namespace vesk::base

#endif
