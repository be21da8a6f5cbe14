// The scan geometries and the general projectors for the Python layer (vantrics/geometry.py).
// A refused geometry raises ValueError with the library's message, as every bad argument does.
#include "geometry.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include "arrays.h"
#include "geometry/geometry.h"
#include "geometry/geometryexception.h"
#include "geometry/geometryprojector.h"

namespace py = pybind11;

namespace vantrics::python {

namespace {

using Image = vesk::base::TImage<float, 2>;

// The angles are copied, so the geometry does not depend on the caller's array. A wrong dtype,
// layout or number of dimensions raises its Python error here, before any geometry is made.
std::vector<float> anglesOf(const py::array& theta)
{
    requireDimensions(theta, {1}, "theta");
    const FloatArray angles = requireFloat32(theta, "theta");
    return {angles.data(), angles.data() + angles.size()};
}

// The fields are set by name, which keeps the two counts and the three lengths apart whatever
// order the struct declares them in.
VolumeGeometry volumeOf(std::uint64_t columns, std::uint64_t rows, double pixelSize, double offsetX,
                        double offsetY)
{
    VolumeGeometry volume;
    volume.columns = columns;
    volume.rows = rows;
    volume.pixelSize = pixelSize;
    volume.offsetX = offsetX;
    volume.offsetY = offsetY;
    return volume;
}

DetectorGeometry detectorOf(std::uint64_t bins, double binWidth, double axisOffset)
{
    DetectorGeometry detector;
    detector.bins = bins;
    detector.binWidth = binWidth;
    detector.axisOffset = axisOffset;
    return detector;
}

// Runs make inside the try block, so that a refusal thrown while the geometry is being built is
// translated. Passing a finished Geometry instead would let the exception escape before this
// function was entered. Other exceptions pass through unchanged.
template <class Make>
Geometry made(Make make)
{
    try {
        return make();
    } catch (const GeometryException& error) {
        throw py::value_error(error.message());
    }
}

// Names are matched exactly, including case. "nn" is accepted as a second name for "nearest",
// though the message does not list it.
ProjectorModel geometryModelOf(const std::string& name)
{
    if (name == "linear") {
        return ProjectorModel::Linear;
    }
    if (name == "nearest" || name == "nn") {
        return ProjectorModel::Nearest;
    }
    throw py::value_error("method must be \"linear\" or \"nearest\", not \"" + name + "\"");
}

// A slice (rows, columns) or a stack of them into sinograms (angles, bins), or back.
py::array apply(const py::array& argument, const Geometry& geometry, const std::string& method, unsigned threads,
                bool forward)
{
    // One body serves both directions: forward decides which of the geometry's two sizes is taken
    // and which is given, and the word used in the messages.
    requireDimensions(argument, {2, 3}, forward ? "image" : "sinogram");
    const FloatArray input = requireFloat32(argument, forward ? "image" : "sinogram");
    // Both sizes have the fastest axis first. For 180 angles of 256 bins the sinogram size is
    // {256, 180}, and the array's last two axes must be (180, 256).
    const auto takes = forward ? geometry.sliceSize() : geometry.sinogramSize();
    const auto gives = forward ? geometry.sinogramSize() : geometry.sliceSize();
    const py::ssize_t dims = input.ndim();
    // A single slice is treated as a stack of one. A stack of none is allowed too: the loop does
    // not run and the result has 0 as its first dimension.
    const py::ssize_t count = dims == 3 ? input.shape(0) : 1;
    const std::vector<py::ssize_t> expected{static_cast<py::ssize_t>(takes[1]),
                                            static_cast<py::ssize_t>(takes[0])};
    // Counting from the end makes the same test fit two and three dimensions.
    if (input.shape(dims - 2) != expected[0] || input.shape(dims - 1) != expected[1]) {
        std::vector<py::ssize_t> shape(input.shape(), input.shape() + dims);
        throw py::value_error(std::string(forward ? "image" : "sinogram") + " has shape " + shapeText(shape) +
                              ", the geometry's " + (forward ? "slices" : "sinograms") + " have shape " +
                              shapeText(expected));
    }
    std::vector<py::ssize_t> shape{static_cast<py::ssize_t>(gives[1]), static_cast<py::ssize_t>(gives[0])};
    if (dims == 3) {
        // The result has as many dimensions as the argument: a stack stays a stack, even one of a
        // single slice.
        shape.insert(shape.begin(), count);
    }
    FloatArray result(shape);
    // An unknown method is refused here, while the GIL is still held.
    const ProjectorModel model = geometryModelOf(method);
    // The raw pointers are fetched before the release, so the loop touches no Python object. input
    // and result keep the memory alive until the function returns.
    const float* source = input.data();
    float* target = result.mutable_data();
    // These are pixels per slice and also the step from one slice to the next, since both arrays
    // are C-contiguous. With slices of 256 x 256 = 65536 pixels, slice 2 starts at float 131072.
    const std::uint64_t takesPixels = takes[0] * takes[1];
    const std::uint64_t givesPixels = gives[0] * gives[1];
    {
        py::gil_scoped_release release;
        // One projector serves the whole stack, so what it sets up from the geometry is not built
        // again for each slice.
        const GeometryProjector projector(geometry, model, threads);
        Image in({takes[0], takes[1]});
        // Starts empty and is sized by the projector. Both images are reused from slice to slice;
        // the data goes through them by copy, unlike the borrowed images in cone.cpp.
        Image out;
        for (py::ssize_t s = 0; s < count; ++s) {
            std::memcpy(in.pixels(), source + static_cast<std::uint64_t>(s) * takesPixels,
                        takesPixels * sizeof(float));
            if (forward) {
                projector.forward(in, out);
            } else {
                projector.back(in, out);
            }
            // Copies a fixed count, so the projector must have left out with exactly the size that
            // gives states.
            std::memcpy(target + static_cast<std::uint64_t>(s) * givesPixels, out.pixels(),
                        givesPixels * sizeof(float));
        }
    }
    return std::move(result);
}

} // namespace

void addGeometry(py::module_& module)
{
    // No init is defined, so Python can make a Geometry only through parallel and fan, which both
    // go through made. The class is registered before the functions that take it, so that their
    // generated signatures can show its Python name.
    py::class_<Geometry>(module, "Geometry")
        .def_static(
            "parallel",
            [](std::uint64_t columns, std::uint64_t rows, double pixelSize, double offsetX, double offsetY,
               std::uint64_t bins, double binWidth, double axisOffset, const py::array& theta) {
                // Done outside made, since a bad theta already raises the right Python error.
                std::vector<float> angles = anglesOf(theta);
                // Capturing by reference is sound because made calls the lambda at once, while the
                // arguments and angles still exist.
                return made([&] {
                    return Geometry::parallel(volumeOf(columns, rows, pixelSize, offsetX, offsetY),
                                              detectorOf(bins, binWidth, axisOffset), angles);
                });
            },
            py::arg("columns"), py::arg("rows"), py::arg("pixel_size"), py::arg("offset_x"), py::arg("offset_y"),
            py::arg("bins"), py::arg("bin_width"), py::arg("axis_offset"), py::arg("theta"))
        .def_static(
            "fan",
            [](std::uint64_t columns, std::uint64_t rows, double pixelSize, double offsetX, double offsetY,
               std::uint64_t bins, double binWidth, double axisOffset, const py::array& theta, double sourceToAxis,
               double axisToDetector, bool arc) {
                std::vector<float> angles = anglesOf(theta);
                return made([&] {
                    // arc picks the detector's shape; both shapes take the same distances and
                    // bins.
                    return Geometry::fan(volumeOf(columns, rows, pixelSize, offsetX, offsetY),
                                         detectorOf(bins, binWidth, axisOffset), angles, sourceToAxis,
                                         axisToDetector, arc ? FanDetector::Arc : FanDetector::Flat);
                });
            },
            py::arg("columns"), py::arg("rows"), py::arg("pixel_size"), py::arg("offset_x"), py::arg("offset_y"),
            py::arg("bins"), py::arg("bin_width"), py::arg("axis_offset"), py::arg("theta"),
            py::arg("source_to_axis"), py::arg("axis_to_detector"), py::arg("arc"))
        .def_property_readonly("columns", [](const Geometry& g) { return g.volume().columns; })
        .def_property_readonly("rows", [](const Geometry& g) { return g.volume().rows; })
        .def_property_readonly("pixel_size", [](const Geometry& g) { return g.volume().pixelSize; })
        .def_property_readonly("offset_x", [](const Geometry& g) { return g.volume().offsetX; })
        .def_property_readonly("offset_y", [](const Geometry& g) { return g.volume().offsetY; })
        .def_property_readonly("bins", [](const Geometry& g) { return g.detector().bins; })
        .def_property_readonly("bin_width", [](const Geometry& g) { return g.detector().binWidth; })
        .def_property_readonly("axis_offset", [](const Geometry& g) { return g.detector().axisOffset; })
        .def_property_readonly("is_fan", [](const Geometry& g) { return g.beam() == Beam::Fan; })
        .def_property_readonly("is_arc", [](const Geometry& g) { return g.fanDetector() == FanDetector::Arc; })
        .def_property_readonly("source_to_axis", &Geometry::sourceToAxis)
        .def_property_readonly("axis_to_detector", &Geometry::axisToDetector)
        .def_property_readonly("fan_half_angle", &Geometry::fanHalfAngle)
        .def_property_readonly("theta", [](const Geometry& g) {
            // Each read returns a new array, so changing it in Python leaves the geometry as it
            // was.
            const std::vector<float>& angles = g.angles();
            FloatArray result(static_cast<py::ssize_t>(angles.size()));
            std::copy(angles.begin(), angles.end(), result.mutable_data());
            return result;
        });
    // Images go in and sinograms come out; the geometry alone fixes both shapes, so no size is
    // passed.
    module.def(
        "geometry_project",
        [](const py::array& image, const Geometry& geometry, const std::string& method, unsigned threads) {
            return apply(image, geometry, method, threads, true);
        },
        py::arg("image"), py::arg("geometry"), py::arg("method"), py::arg("threads"));
    // The same path with the two sizes exchanged: the argument must match the sinogram and the
    // result has the shape of the slice.
    module.def(
        "geometry_backproject",
        [](const py::array& sinogram, const Geometry& geometry, const std::string& method, unsigned threads) {
            return apply(sinogram, geometry, method, threads, false);
        },
        py::arg("sinogram"), py::arg("geometry"), py::arg("method"), py::arg("threads"));
}

} // namespace vantrics::python
