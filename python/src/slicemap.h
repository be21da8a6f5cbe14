#ifndef VANTRICS_PYTHON_SLICEMAP_H
#define VANTRICS_PYTHON_SLICEMAP_H

#include <cstdint>
#include <cstring>
#include <list>
#include <stdexcept>

#include <pybind11/pybind11.h>

#include "arrays.h"
#include "base/core/timage.h"

namespace vantrics::python {

// Runs `operation(in, out)` on each 2-D plane of `input` (rows x columns, or S of them along
// the first axis) in turn and copies each `out` into the matching plane of `result`, with the
// GIL released. Each plane is first copied into an image of the library's own, whose buffer
// is aligned and padded as its vector code requires. The operation must leave `out` with the
// pixel count of one plane of `result`. Planes are written in order, each once its operation
// has returned: when the operation on the first plane throws, `result` is untouched.
template <class Operation>
void mapSlices(const FloatArray& input, FloatArray& result, Operation&& operation)
{
    const auto ndim = input.ndim();
    const auto columns = static_cast<std::uint64_t>(input.shape(ndim - 1));
    const auto rows = static_cast<std::uint64_t>(input.shape(ndim - 2));
    const std::uint64_t count = ndim == 3 ? static_cast<std::uint64_t>(input.shape(0)) : 1;
    const std::uint64_t planePixels = columns * rows;
    const std::uint64_t resultPixels = count == 0 ? 0 : static_cast<std::uint64_t>(result.size()) / count;
    const float* source = input.data();
    float* target = result.mutable_data();

    pybind11::gil_scoped_release release;
    vesk::base::TImage<float, 2> plane({columns, rows});
    vesk::base::TImage<float, 2> output;
    for (std::uint64_t s = 0; s < count; ++s) {
        if (planePixels > 0) {
            std::memcpy(plane.pixels(), source + s * planePixels, planePixels * sizeof(float));
        }
        operation(plane, output);
        if (output.elementCount() != resultPixels) {
            throw std::logic_error("an operation wrote a result of an unexpected size");
        }
        if (resultPixels > 0) {
            std::memcpy(target + s * resultPixels, output.pixels(), resultPixels * sizeof(float));
        }
    }
}

// Streams every sinogram of `sinogram` (one, A x W, or a stack, S x A x W) through
// `stream(count, width, read, write)` of the parallel layer, straight from and into the
// NumPy arrays, with the GIL released. The stream takes each item as one row per angle, so a
// sinogram of another row count is refused first, by the single-threaded class's own check:
// `refuse(probe)` runs it on a zero sinogram of the same size, which throws before writing.
template <class Stream, class Refuse>
void streamSinograms(const FloatArray& sinogram, const std::list<float>& angles, FloatArray& result,
                     Stream&& stream, Refuse&& refuse)
{
    const auto width = static_cast<std::uint64_t>(sinogram.shape(sinogram.ndim() - 1));
    const auto rows = static_cast<std::uint64_t>(sinogram.shape(sinogram.ndim() - 2));
    const std::uint64_t count = sinogram.ndim() == 3 ? static_cast<std::uint64_t>(sinogram.shape(0)) : 1;
    const std::uint64_t sinogramPixels = width * rows;
    const std::uint64_t slicePixels = width * width;
    const float* source = sinogram.data();
    float* target = result.mutable_data();

    pybind11::gil_scoped_release release;
    if (rows != angles.size()) {
        vesk::base::TImage<float, 2> probe({width, rows});
        probe.fill(0.0f);
        vesk::base::TImage<float, 2> slice;
        refuse(probe, slice);
        throw std::logic_error("a reconstruction accepted a sinogram of the wrong row count");
    }
    stream(
        count, width,
        [&](std::uint64_t index, float* pixels) {
            if (sinogramPixels > 0) {
                std::memcpy(pixels, source + index * sinogramPixels, sinogramPixels * sizeof(float));
            }
        },
        [&](std::uint64_t index, const float* pixels) {
            if (slicePixels > 0) {
                std::memcpy(target + index * slicePixels, pixels, slicePixels * sizeof(float));
            }
        });
}

} // namespace vantrics::python

#endif
