#ifndef VANTRICS_PYTHON_BORROWEDIMAGE_H
#define VANTRICS_PYTHON_BORROWEDIMAGE_H

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "base/core/sharedbuffer.h"
#include "base/core/timage.h"

namespace vantrics::python {

// An image whose pixels are memory the library does not own, such as a NumPy array's: its
// buffer has no allocation, so the last image to give it up frees the record but never the
// pixels. The caller keeps the memory alive, and unchanged by others, while any image holds
// the buffer. `pixels` need only be aligned for a float and hold exactly the product of
// `dims` floats: the operators read and write no further, and need no wider alignment
// (python/tests/borrowed_images_test.cpp checks every CPU path against guard pages).
//
// An operator that resizes such an image to another pixel count gives it a buffer of the
// library's own instead: a caller that wants the result in its memory checks pixels().
template <std::size_t N>
vesk::base::TImage<float, N> borrowedImage(float* pixels, const std::vector<std::uint64_t>& dims)
{
    vesk::base::TImage<float, N> image; // a buffer of 0 pixels, of its own
    std::uint64_t count = 0;
    if (!vesk::base::SharedBuffer<float>::pixelCount(dims.data(), N, count) || count == 0 || pixels == nullptr) {
        image.resize(dims);
        return image;
    }
    // The record was made by new, not as a constant: it may be changed through the image's
    // const view of it. Its allocation of 0 pixels is given back at once.
    auto& buffer = const_cast<vesk::base::SharedBuffer<float>&>(image.buffer());
    std::free(buffer.allocation);
    buffer.allocation = nullptr;
    buffer.data = pixels;
    buffer.size = count;
    image.resize(dims); // the same pixel count: keeps the buffer
    return image;
}

} // namespace vantrics::python

#endif
