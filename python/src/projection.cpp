#include "projection.h"

#include <cstdint>
#include <cstring>
#include <list>
#include <string>
#include <vector>

#include <pybind11/numpy.h>

#include "arrays.h"
#include "base/core/timage.h"
#include "projection/linearforwardprojector.h"
#include "projection/nnforwardprojector.h"
#include "projection/vantricexception.h"

namespace py = pybind11;

namespace vantrics::python {

namespace {

enum class Method { Linear, Nearest };

Method methodOf(const std::string& name)
{
    if (name == "linear") {
        return Method::Linear;
    }
    if (name == "nearest") {
        return Method::Nearest;
    }
    throw py::value_error("method must be \"linear\" or \"nearest\", not \"" + name + "\"");
}

// A slice of `rows` x `columns` pixels is refused, with the library's own message, unless it is
// square: buildMask performs that check first, before it changes anything.
void requireSquare(ForwardProjectorBase& projector, std::uint64_t rows, std::uint64_t columns)
{
    const std::uint64_t dims[2] = {columns, rows};
    try {
        projector.buildMask(dims);
    } catch (const VantricException& error) {
        throw py::value_error(error.message());
    }
}

// Projects every slice of `image` (S x W x W, or one W x W slice) into `result`
// (S x angles x W) through the library's two-dimensional project, one slice after the other,
// with the GIL released. Each slice is copied into an image of the library's own, whose
// buffer is aligned and padded as the vector walks require; each sinogram is copied out.
template <class Projector>
void projectSlices(const FloatArray& image, std::list<float>& angles, FloatArray& result)
{
    Projector projector;
    const auto width = static_cast<std::uint64_t>(image.shape(image.ndim() - 1));
    const auto rows = static_cast<std::uint64_t>(image.shape(image.ndim() - 2));
    requireSquare(projector, rows, width);
    const std::uint64_t count = image.ndim() == 3 ? static_cast<std::uint64_t>(image.shape(0)) : 1;
    const std::uint64_t slicePixels = width * width;
    const std::uint64_t sinogramPixels = width * angles.size();
    const float* source = image.data();
    float* target = result.mutable_data();

    py::gil_scoped_release release;
    vesk::base::TImage<float, 2> slice({width, width});
    vesk::base::TImage<float, 2> sinogram;
    for (std::uint64_t s = 0; s < count; ++s) {
        if (slicePixels > 0) {
            std::memcpy(slice.pixels(), source + s * slicePixels, slicePixels * sizeof(float));
        }
        projector.project(slice, angles, sinogram);
        if (sinogramPixels > 0) {
            std::memcpy(target + s * sinogramPixels, sinogram.pixels(), sinogramPixels * sizeof(float));
        }
    }
}

py::array project(const py::array& imageArgument, const py::array& theta, const std::string& methodName,
                  const py::object& out)
{
    requireDimensions(imageArgument, {2, 3}, "image");
    const FloatArray image = requireFloat32(imageArgument, "image");
    std::list<float> angles = angleList(theta);
    const Method method = methodOf(methodName);

    const py::ssize_t width = image.shape(image.ndim() - 1);
    const py::ssize_t rows = image.shape(image.ndim() - 2);
    std::vector<py::ssize_t> shape{static_cast<py::ssize_t>(angles.size()), width};
    if (image.ndim() == 3) {
        shape.insert(shape.begin(), image.shape(0));
    }
    if (rows != width) {
        // Refused before out= is looked at.
        NNForwardProjector projector;
        requireSquare(projector, static_cast<std::uint64_t>(rows), static_cast<std::uint64_t>(width));
    }
    FloatArray result = resultArray(out, shape, image);
    if (method == Method::Linear) {
        projectSlices<LinearForwardProjector>(image, angles, result);
    } else {
        projectSlices<NNForwardProjector>(image, angles, result);
    }
    return std::move(result);
}

py::array supportMask(py::ssize_t size)
{
    if (size < 0) {
        throw py::value_error("size must not be negative, not " + std::to_string(size));
    }
    NNForwardProjector projector;
    const std::uint64_t dims[2] = {static_cast<std::uint64_t>(size), static_cast<std::uint64_t>(size)};
    projector.buildMask(dims);
    py::array_t<bool, py::array::c_style> mask({size, size});
    bool* pixels = mask.mutable_data();
    std::fill(pixels, pixels + mask.size(), false);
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
    return std::move(mask);
}

void checkSquare(py::ssize_t rows, py::ssize_t columns)
{
    NNForwardProjector projector;
    requireSquare(projector, static_cast<std::uint64_t>(rows), static_cast<std::uint64_t>(columns));
}

} // namespace

void addProjection(py::module_& module)
{
    module.def("project", &project, py::arg("image"), py::arg("theta"), py::arg("method"),
               py::arg("out"));
    module.def("support_mask", &supportMask, py::arg("size"));
    module.def("check_square", &checkSquare, py::arg("rows"), py::arg("columns"));
}

} // namespace vantrics::python
