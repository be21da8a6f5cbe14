#ifndef VANTRICS_PYTHON_SLICEMAP_H
#define VANTRICS_PYTHON_SLICEMAP_H

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <list>
#include <memory>
#include <stdexcept>
#include <vector>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/enumerable_thread_specific.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/partitioner.h>
#include <oneapi/tbb/task_arena.h>

#include "arrays.h"
#include "base/core/timage.h"
#include "borrowedimage.h"
#include "parallel/parallelprojector.h"

namespace vantrics::python {

using Image = vesk::base::TImage<float, 2>;

// The 2-D planes of a float32 array whose rows are contiguous: one for a 2-D array,
// shape(0) for a 3-D one. The planes and their rows may lie apart in memory: a stack of
// projections (angle, row, column) viewed as sinograms with its first two axes swapped has
// the rows of one sinogram a whole projection apart.
struct Planes {
    float* data;
    std::uint64_t count;
    std::uint64_t columns;
    std::uint64_t rows;
    std::uint64_t planeStride; // floats from a plane to the next
    std::uint64_t rowStride;   // floats from a row of a plane to the next

    std::uint64_t pixels() const noexcept { return columns * rows; }
    // Whether the rows of every plane follow each other, so that a plane is an image as it lies.
    bool rowsAdjacent() const noexcept { return rowStride == columns || rows <= 1; }

    // Plane s as an image: on the array's own memory (borrowedImage), or, when its rows lie
    // apart, a copy of that one plane gathered row by row.
    Image image(std::uint64_t s) const
    {
        float* plane = data + s * planeStride;
        if (rowsAdjacent()) {
            return borrowedImage<2>(plane, {columns, rows});
        }
        Image copy({columns, rows});
        for (std::uint64_t r = 0; r < rows; ++r) {
            std::memcpy(copy.pixels() + r * columns, plane + r * rowStride, columns * sizeof(float));
        }
        return copy;
    }

    // An image for an operator to write plane s into before store(): the plane itself, or an
    // image of its own when the plane's rows lie apart.
    Image target(std::uint64_t s) const
    {
        return rowsAdjacent() ? borrowedImage<2>(data + s * planeStride, {columns, rows}) : Image({columns, rows});
    }

    // Puts the result an operator left in `image` into plane s. The operators write the image
    // they are given; one that moved it to a buffer of its own is copied from there, and so
    // is every image of a plane whose rows lie apart, row by row.
    void store(std::uint64_t s, const Image& image) const
    {
        float* plane = data + s * planeStride;
        if (pixels() == 0 || image.pixels() == plane) {
            return;
        }
        if (rowsAdjacent()) {
            std::memcpy(plane, image.pixels(), pixels() * sizeof(float));
            return;
        }
        for (std::uint64_t r = 0; r < rows; ++r) {
            std::memcpy(plane + r * rowStride, image.pixels() + r * columns, columns * sizeof(float));
        }
    }
};

// The planes of a float32 array of 2 or 3 dimensions whose rows are contiguous
// (requireFloat32 or requireFloat32Rows).
inline Planes planesOf(const pybind11::array& array)
{
    const auto ndim = array.ndim();
    const auto floats = [&](pybind11::ssize_t axis) {
        return static_cast<std::uint64_t>(array.strides(axis)) / sizeof(float);
    };
    const std::uint64_t columns = static_cast<std::uint64_t>(array.shape(ndim - 1));
    const std::uint64_t rows = static_cast<std::uint64_t>(array.shape(ndim - 2));
    const std::uint64_t rowStride = rows > 1 ? floats(ndim - 2) : columns;
    return Planes{static_cast<float*>(const_cast<void*>(array.data())),
                  ndim == 3 ? static_cast<std::uint64_t>(array.shape(0)) : 1,
                  columns,
                  rows,
                  ndim == 3 && array.shape(0) > 1 ? floats(0) : rows * rowStride,
                  rowStride};
}

// The thread count a `threads` argument stands for: 0 is every thread the process may use
// (ParallelProjector::hardwareThreads), and no count is more than that.
inline unsigned threadCount(unsigned threads) noexcept
{
    const unsigned usable = ParallelProjector::hardwareThreads();
    return threads != 0 ? std::min(threads, usable) : usable;
}

// Runs `work(worker, s)` for s = 0 .. count - 1, on `threads` threads (0: one per hardware
// thread) of an arena of the task library, items handed out one at a time so that faster
// threads take more. Each thread makes one worker with `makeWorker()` (a std::unique_ptr)
// and keeps it for its items. With one thread or one item everything runs on the calling
// thread. The first exception is rethrown once the running items have returned; items not
// yet started are not run. Call it with the GIL released.
template <class MakeWorker, class Work>
void forEachItem(std::uint64_t count, unsigned threads, MakeWorker&& makeWorker, Work&& work)
{
    const unsigned n = threadCount(threads);
    if (n == 1 || count <= 1) {
        auto worker = makeWorker();
        for (std::uint64_t s = 0; s < count; ++s) {
            work(*worker, s);
        }
        return;
    }
    using Worker = decltype(makeWorker());
    tbb::enumerable_thread_specific<Worker> workers(makeWorker);
    tbb::task_arena arena(static_cast<int>(n));
    arena.execute([&] {
        tbb::parallel_for(
            tbb::blocked_range<std::uint64_t>(0, count, 1),
            [&](const tbb::blocked_range<std::uint64_t>& range) {
                auto& worker = *workers.local();
                for (std::uint64_t s = range.begin(); s != range.end(); ++s) {
                    work(worker, s);
                }
            },
            tbb::simple_partitioner());
    });
}

// Runs `operation(worker, in, out, s)` on every plane s of `input` into the same plane of
// `result`, as forEachItem shares them out: `in` and `out` are images on the arrays' own
// memory, so nothing is copied when the operator writes `out` in place (the library's
// one-slice operators do). Call it with the GIL released.
template <class MakeWorker, class Operation>
void mapPlanes(const Planes& input, const Planes& result, unsigned threads, MakeWorker&& makeWorker,
               Operation&& operation)
{
    forEachItem(input.count, threads, makeWorker, [&](auto& worker, std::uint64_t s) {
        Image in = input.image(s);
        Image out = result.target(s);
        operation(worker, in, out, s);
        result.store(s, out);
    });
}

// mapPlanes with a one-slice operator of either sampling for each thread: `Nearest` where
// `nearest` holds, else `Linear`. Runs `call(op, angles, in, out)` on every plane, with the
// thread's own copy of `angles` (the operators take their angles by reference).
template <class Nearest, class Linear, class Call>
void mapPlanesWith(const Planes& input, const Planes& result, unsigned threads, bool nearest,
                   const std::list<float>& angles, Call&& call)
{
    struct Worker {
        explicit Worker(const std::list<float>& list) : angles(list) {}
        std::list<float> angles;
        Nearest nearest;
        Linear linear;
    };
    mapPlanes(
        input, result, threads, [&] { return std::make_unique<Worker>(angles); },
        [&](Worker& worker, Image& in, Image& out, std::uint64_t) {
            if (nearest) {
                call(worker.nearest, worker.angles, in, out);
            } else {
                call(worker.linear, worker.angles, in, out);
            }
        });
}

// A new NumPy array of `shape` on the pixels of `image`, which it keeps alive: a result the
// library made in an image of its own reaches Python without a copy.
inline pybind11::array arrayOn(Image&& image, const std::vector<pybind11::ssize_t>& shape)
{
    std::uint64_t pixels = 1;
    for (const pybind11::ssize_t size : shape) {
        pixels *= static_cast<std::uint64_t>(size);
    }
    if (image.elementCount() != pixels) {
        throw std::logic_error("an operation wrote a result of an unexpected size");
    }
    auto* held = new Image(std::move(image));
    const pybind11::capsule owner(held, [](void* pointer) { delete static_cast<Image*>(pointer); });
    return pybind11::array_t<float>(shape, held->pixels(), owner);
}

// Whether a call on `count` planes shares out the planes (each on one thread, in place), or
// runs plane after plane over all the threads of the parallel layer's one-slice split: the
// latter only when there are fewer planes than threads.
inline bool planesOverThreads(std::uint64_t count, unsigned threads) noexcept
{
    const unsigned n = threadCount(threads);
    return n == 1 || count >= n;
}

} // namespace vantrics::python

#endif
