#include "projection.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <list>
#include <string>
#include <vector>

#include <pybind11/numpy.h>

#include "arrays.h"
#include "base/core/timage.h"
#include "projection/linearforwardprojector.h"
#include "parallel/parallelprojector.h"
#include "projection/nnforwardprojector.h"
#include "projection/vantricexception.h"
#include "slicemap.h"

namespace py = pybind11;

namespace vantrics::python {

ParallelProjector::Model modelOf(const std::string& name)
{
    if (name == "linear") {
        return ParallelProjector::Model::Linear;
    }
    if (name == "nearest" || name == "nn") {
        return ParallelProjector::Model::Nearest;
    }
    throw py::value_error("method must be \"linear\" or \"nearest\", not \"" + name + "\"");
}

namespace {

// Forward projection of a slice or a stack on the caller's arrays, with the GIL released.
// With as many slices as threads (or one thread), the slices are shared out and each is
// projected by a one-slice operator straight from the input array into the result: nothing is
// copied. With fewer, slice after slice is projected by the parallel layer over blocks of
// angles, from the input array, into an image of its own that is then copied into the result.
// Both give, for every slice, the bits of the one-slice operator.
void projectArray(const py::array& image, const std::list<float>& angles, ParallelProjector::Model model,
                  unsigned threads, const py::array& result)
{
    const Planes input = planesOf(image);
    const Planes output = planesOf(result);

    py::gil_scoped_release release;
    if (planesOverThreads(input.count, threads)) {
        mapPlanesWith<NNForwardProjector, LinearForwardProjector>(
            input, output, threads, model == ParallelProjector::Model::Nearest, angles,
            [&](auto& op, std::list<float>& list, Image& in, Image& out) { op.project(in, list, out); });
        return;
    }
    const ParallelProjector projector(model, threads);
    for (std::uint64_t s = 0; s < input.count; ++s) {
        Image sinogram;
        projector.project(input.image(s), angles, sinogram);
        output.store(s, sinogram);
    }
}

py::array project(const py::array& imageArgument, const py::array& theta, const std::string& method,
                  unsigned threads, const py::object& out)
{
    requireDimensions(imageArgument, {2, 3}, "image");
    const py::array image = requireFloat32Rows(imageArgument, "image");
    const std::list<float> angles = angleList(theta);
    const ParallelProjector::Model model = modelOf(method);

    const py::ssize_t width = image.shape(image.ndim() - 1);
    requireSquare(image.shape(image.ndim() - 2), width);
    std::vector<py::ssize_t> shape{static_cast<py::ssize_t>(angles.size()), width};
    if (image.ndim() == 3) {
        shape.insert(shape.begin(), image.shape(0));
    }
    if (out.is_none() && image.ndim() == 2 && !planesOverThreads(1, threads)) {
        // One slice over blocks of angles: the parallel layer's own result becomes the array.
        Image sinogram;
        {
            py::gil_scoped_release release;
            ParallelProjector(model, threads).project(planesOf(image).image(0), angles, sinogram);
        }
        return arrayOn(std::move(sinogram), shape);
    }
    py::array result = resultRows(out, shape, image); // a stack of projections: its view as sinograms
    projectArray(image, angles, model, threads, result);
    return result;
}

py::array supportMask(py::ssize_t size)
{
    if (size < 0) {
        throw py::value_error("size must not be negative, not " + std::to_string(size));
    }
    py::array_t<bool, py::array::c_style> mask({size, size});
    bool* pixels = mask.mutable_data();
    {
        py::gil_scoped_release release;
        NNForwardProjector projector;
        const std::uint64_t dims[2] = {static_cast<std::uint64_t>(size), static_cast<std::uint64_t>(size)};
        projector.buildMask(dims);
        std::fill(pixels, pixels + size * size, false);
        py::ssize_t row = 0;
        for (const ForwardProjectorBase::MaskRow& span : projector.mask()) {
            // The last column of the middle row of an even size is one past the slice.
            const py::ssize_t first = std::max<py::ssize_t>(span.first, 0);
            const py::ssize_t last = std::min<py::ssize_t>(span.second, size - 1);
            for (py::ssize_t k = first; k <= last; ++k) {
                pixels[row * size + k] = true;
            }
            ++row;
        }
    }
    return std::move(mask);
}

} // namespace

void requireSquare(py::ssize_t rows, py::ssize_t columns)
{
    // buildMask checks the shape first, before it changes anything, with the library's message.
    NNForwardProjector projector;
    const std::uint64_t dims[2] = {static_cast<std::uint64_t>(columns), static_cast<std::uint64_t>(rows)};
    try {
        projector.buildMask(dims);
    } catch (const VantricException& error) {
        throw py::value_error(error.message());
    }
}

void addProjection(py::module_& module)
{
    module.def("project", &project, py::arg("image"), py::arg("theta"), py::arg("method"), py::arg("threads"),
               py::arg("out"));
    module.def("support_mask", &supportMask, py::arg("size"));
    module.def("check_square", &requireSquare, py::arg("rows"), py::arg("columns"));
    module.def("hardware_threads", &ParallelProjector::hardwareThreads);
}

} // namespace vantrics::python
