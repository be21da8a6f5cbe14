#ifndef VESK_BASE_CORE_TIMAGE_H
#define VESK_BASE_CORE_TIMAGE_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/core/sharedbuffer.h"
#include "base/veskexception.h"

namespace vesk::base {

/// An N-dimensional image of T pixels. dims()[0] is the number of columns, the fastest
/// varying index; pixel (row r, column k) of a 2-D image is element r * dims()[0] + k.
/// Copies share the pixel buffer; every image holds a buffer at all times, if need be one
/// of 0 pixels.
template <typename T, std::size_t N>
class TImage {
    static_assert(N >= 1, "an image has at least one dimension");

public:
    using Buffer = SharedBuffer<T>;

    /// All sizes 0, with a buffer of 0 pixels.
    TImage() : buffer_(Buffer::create(dims_, N)) {}

    /// Allocates as resize() does; the pixels have no defined value until written.
    explicit TImage(const std::vector<std::uint64_t>& dimensions) : TImage() { resize(dimensions); }

    TImage(const TImage& other) noexcept : elementCount_(other.elementCount_), buffer_(other.buffer_)
    {
        std::copy(other.dims_, other.dims_ + N, dims_);
        ++buffer_->referenceCount;
    }

    /// The new image takes over the hold; the source is left empty, with a buffer of its own.
    TImage(TImage&& other) : TImage() { swap(other); }

    TImage& operator=(const TImage& other) noexcept
    {
        if (this != &other) {
            ++other.buffer_->referenceCount;
            Buffer::release(buffer_);
            buffer_ = other.buffer_;
            std::copy(other.dims_, other.dims_ + N, dims_);
            elementCount_ = other.elementCount_;
        }
        return *this;
    }

    /// Swaps holds: the source takes over what this image held.
    TImage& operator=(TImage&& other) noexcept
    {
        swap(other);
        return *this;
    }

    ~TImage() { Buffer::release(buffer_); }

    void swap(TImage& other) noexcept
    {
        std::swap_ranges(dims_, dims_ + N, other.dims_);
        std::swap(elementCount_, other.elementCount_);
        std::swap(buffer_, other.buffer_);
    }

    const std::uint64_t* dims() const noexcept { return dims_; }
    std::uint64_t elementCount() const noexcept { return elementCount_; }
    T* pixels() noexcept { return buffer_->data; }
    const T* pixels() const noexcept { return buffer_->data; }
    const Buffer& buffer() const noexcept { return *buffer_; }
    std::int32_t referenceCount() const noexcept { return buffer_->referenceCount; }

    void fill(T value) noexcept { std::fill(buffer_->data, buffer_->data + buffer_->size, value); }

    /// Gives the image the sizes of the first N entries of `v`. A resize that keeps the
    /// number of pixels keeps the buffer, its pixels and its sharing; otherwise the image
    /// moves to a new buffer of its own. The new buffer is allocated before the old one is
    /// given up, so a refused size leaves the image exactly as it was.
    void resize(const std::vector<std::uint64_t>& v)
    {
        if (v.size() < N) {
            throw VeskException("Too short dims vector in resize", "base/core/timage.h", __LINE__,
                                "VeskException");
        }
        std::uint64_t pixels = 0;
        const bool fits = Buffer::pixelCount(v.data(), N, pixels);
        if (!fits || pixels != buffer_->size) {
            Buffer* fresh = Buffer::create(v.data(), N);
            Buffer::release(buffer_);
            buffer_ = fresh;
        }
        std::copy(v.begin(), v.begin() + N, dims_);
        elementCount_ = buffer_->size;
    }

private:
    std::uint64_t dims_[N] = {};
    std::uint64_t elementCount_ = 0;
    Buffer* buffer_;
};

} // namespace vesk::base

#endif
