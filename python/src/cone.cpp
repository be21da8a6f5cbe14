// The cone-beam layer for the package: vantrics/cone.py builds a geometry's description (a
// tuple) and converts the arrays; here the ConeGeometry is made from that description and the
// operators run on the arrays' memory, without the GIL. A volume is an array [z, y, x], the
// projections [projection, row, column]: the libraries' layouts, element for element.

#include "cone.h"

#include <cstdint>
#include <string>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include "arrays.h"
#include "base/veskexception.h"
#include "borrowedimage.h"
#include "cone/conecgls.h"
#include "cone/coneprojector.h"
#include "cone/conesirt.h"
#include "geometry/conegeometry.h"

namespace py = pybind11;

namespace vantrics::python {

namespace {

using Image3 = vesk::base::TImage<float, 3>;

// (kind, (x, y, z, voxel size, offset x, y, z), (columns, rows, pixel width, height, offset u,
// v), angles in degrees, source to axis, axis to detector, views (n, 4, 3) of float64)
// kind: "cone", "parallel", "views-cone" or "views-parallel". The library's refusals become
// ValueError.
ConeGeometry geometryFrom(const py::tuple& description)
{
    // The casts up to the try block fail with pybind11's own cast error, not with the ValueError
    // made below.
    const auto kind = description[0].cast<std::string>();
    const auto v = description[1].cast<py::tuple>();
    const auto d = description[2].cast<py::tuple>();
    // The tuple is read by position into the fields in their declared order. Most of the values
    // are plain doubles, so an exchange of two of them would compile and go unnoticed; cone.py and
    // circularFrom in fdk.cpp have to keep the same order.
    VolumeGeometry3 volume{v[0].cast<std::uint64_t>(), v[1].cast<std::uint64_t>(), v[2].cast<std::uint64_t>(),
                           v[3].cast<double>(),        v[4].cast<double>(),        v[5].cast<double>(),
                           v[6].cast<double>()};
    DetectorGeometry2 detector{d[0].cast<std::uint64_t>(), d[1].cast<std::uint64_t>(), d[2].cast<double>(),
                               d[3].cast<double>(),        d[4].cast<double>(),        d[5].cast<double>()};
    try {
        if (kind == "cone" || kind == "parallel") {
            // Entry 3 is read for these two kinds alone, and the distances in entries 4 and 5 for
            // "cone" alone, so the other kinds may leave them empty.
            const auto angles = description[3].cast<std::vector<float>>();
            if (kind == "cone") {
                return ConeGeometry::circular(volume, detector, angles, description[4].cast<double>(),
                                              description[5].cast<double>());
            }
            return ConeGeometry::parallel(volume, detector, angles);
        }
        // forcecast turns any numeric dtype or layout into doubles in C order, copying if it must.
        // The pointer walk below depends on that order.
        const auto views = py::array_t<double, py::array::c_style | py::array::forcecast>(description[6]);
        if (views.ndim() != 3 || views.shape(1) != 4 || views.shape(2) != 3) {
            // This is not a VeskException, so it passes the handler below unchanged.
            throw py::value_error("views must have shape (n, 4, 3)");
        }
        // Each view takes 4 x 3 = 12 consecutive doubles: view 2 of an array (5, 4, 3) starts at
        // element 24.
        std::vector<ConeView> list(static_cast<std::size_t>(views.shape(0)));
        const double* p = views.data();
        for (auto& view : list) {
            // The order of the four vectors is the order of the rows in the array. viewsOf writes
            // them in the same order, so its result can be passed back as a description's views;
            // change both together.
            for (std::array<double, 3>* vector : {&view.source, &view.detectorCentre, &view.u, &view.v}) {
                for (double& component : *vector) {
                    component = *p++;
                }
            }
        }
        return ConeGeometry::fromViews(volume, detector, list,
                                       kind == "views-parallel" ? Beam3::Parallel : Beam3::Cone);
    } catch (const vesk::base::VeskException& e) {
        throw py::value_error(e.message());
    }
}

// Every kind of description goes through the library's geometry and comes back as explicit views,
// so Python sees the vectors that the operators work with.
py::array viewsOf(const py::tuple& description)
{
    const ConeGeometry geometry = geometryFrom(description);
    py::array_t<double, py::array::c_style> out(
        {static_cast<py::ssize_t>(geometry.views().size()), py::ssize_t{4}, py::ssize_t{3}});
    double* p = out.mutable_data();
    for (const ConeView& view : geometry.views()) {
        for (const std::array<double, 3>* vector : {&view.source, &view.detectorCentre, &view.u, &view.v}) {
            for (double component : *vector) {
                *p++ = component;
            }
        }
    }
    // The move hands the reference over to the base type; the elements stay where they are.
    return std::move(out);
}

// The library names the fastest axis first and NumPy the slowest, so the sizes are reversed while
// the elements stay in place: {256, 128, 64} becomes (64, 128, 256).
std::vector<py::ssize_t> shapeOf(const std::array<std::uint64_t, 3>& size)
{
    return {static_cast<py::ssize_t>(size[2]), static_cast<py::ssize_t>(size[1]),
            static_cast<py::ssize_t>(size[0])};
}

// `array` as float32, C order, of exactly the shape of `size` (dims order), else ValueError.
FloatArray inputOf(const py::array& array, const std::array<std::uint64_t, 3>& size, const char* what)
{
    FloatArray in = requireFloat32(array, what);
    const std::vector<py::ssize_t> shape = shapeOf(size);
    // The count of dimensions is compared first, since shape(1) and shape(2) would raise an error
    // of their own on an array with fewer axes.
    if (in.ndim() != 3 || in.shape(0) != shape[0] || in.shape(1) != shape[1] || in.shape(2) != shape[2]) {
        std::string given;
        for (py::ssize_t i = 0; i < in.ndim(); ++i) {
            given += (i > 0 ? ", " : "") + std::to_string(in.shape(i));
        }
        throw py::value_error(std::string(what) + " has shape (" + given + "), the geometry's is (" +
                              std::to_string(shape[0]) + ", " + std::to_string(shape[1]) + ", " +
                              std::to_string(shape[2]) + ")");
    }
    return in;
}

// The image does not hold a reference to the array, so the array must outlive it. The const_cast
// is there because one function serves inputs and results: inputs are to be bound to a const
// image, and only a new result array may be bound to a writable one.
Image3 borrowed(const FloatArray& array, const std::array<std::uint64_t, 3>& size)
{
    return borrowedImage<3>(const_cast<float*>(array.data()), {size[0], size[1], size[2]});
}

py::array project(const py::array& volume, const py::tuple& description, unsigned threads)
{
    // Everything that needs Python happens before the release below: reading the tuple, checking
    // the input and allocating the result.
    const ConeGeometry geometry = geometryFrom(description);
    const FloatArray in = inputOf(volume, geometry.volumeSize(), "volume");
    FloatArray out(shapeOf(geometry.projectionSize()));
    {
        // The inner block ends before the return, so the GIL is held again when references to the
        // arrays change hands. No Python object may be created, copied or dropped inside it.
        py::gil_scoped_release release;
        const Image3 source = borrowed(in, geometry.volumeSize());
        // The image has the pixel count of the projections, so a resize to that size keeps this
        // buffer and the operator writes straight into the NumPy array.
        Image3 target = borrowed(out, geometry.projectionSize());
        ConeProjector(geometry, threads).forward(source, target);
    }
    return std::move(out);
}

py::array backproject(const py::array& projections, const py::tuple& description, unsigned threads)
{
    // The mirror image of project: the input is checked against the projections' size and the
    // result takes the volume's.
    const ConeGeometry geometry = geometryFrom(description);
    const FloatArray in = inputOf(projections, geometry.projectionSize(), "projections");
    FloatArray out(shapeOf(geometry.volumeSize()));
    {
        py::gil_scoped_release release;
        const Image3 source = borrowed(in, geometry.projectionSize());
        Image3 target = borrowed(out, geometry.volumeSize());
        ConeProjector(geometry, threads).back(source, target);
    }
    return std::move(out);
}

// Method is a solver class: it needs a constructor from geometry, options and threads, a
// reconstruct from source to result, and residuals() to be read after the run.
template <class Method>
py::tuple iterate(const py::array& projections, const py::tuple& description, const ConeIterativeOptions& options,
                  unsigned threads)
{
    const ConeGeometry geometry = geometryFrom(description);
    const FloatArray in = inputOf(projections, geometry.projectionSize(), "projections");
    FloatArray out(shapeOf(geometry.volumeSize()));
    std::vector<double> residuals;
    {
        py::gil_scoped_release release;
        const Image3 source = borrowed(in, geometry.projectionSize());
        // Unlike the target in project, this image starts with a buffer of its own, and its pixels
        // are copied to the array afterwards.
        Image3 result;
        try {
            Method method(geometry, options, threads);
            method.reconstruct(source, result);
            residuals = method.residuals();
        } catch (const vesk::base::VeskException& e) {
            // The handler runs inside the block that released the GIL, so it takes the lock back.
            // As the new exception leaves, this guard is undone first and the outer release after
            // it, which keeps the two properly nested.
            py::gil_scoped_acquire acquire;
            throw py::value_error(e.message());
        }
        // The copy is as long as the result, not as the array: it relies on the solver leaving
        // exactly the volume's pixel count.
        std::copy(result.pixels(), result.pixels() + result.elementCount(), out.mutable_data());
    }
    // Built without a base object, the residual array copies the values, so the local vector may
    // go.
    return py::make_tuple(std::move(out),
                          py::array_t<double>(static_cast<py::ssize_t>(residuals.size()), residuals.data()));
}

py::tuple sirt(const py::array& projections, const py::tuple& description, int iterations, float relaxation,
               bool nonNegative, float lower, float upper, unsigned threads)
{
    ConeIterativeOptions options;
    options.iterations = iterations;
    options.relaxation = relaxation;
    options.nonNegative = nonNegative;
    options.lower = lower;
    options.upper = upper;
    return iterate<ConeSirt>(projections, description, options, threads);
}

py::tuple cgls(const py::array& projections, const py::tuple& description, int iterations, unsigned threads)
{
    // The fields left alone keep the defaults of ConeIterativeOptions.
    ConeIterativeOptions options;
    options.iterations = iterations;
    return iterate<ConeCgls>(projections, description, options, threads);
}

} // namespace

// The names are attached to the parameters by position, so they must follow the order of the C++
// signatures. None has a default: the Python layer passes every argument.
void addCone(py::module_& module)
{
    module.def("cone_views", &viewsOf, py::arg("description"));
    module.def("cone_project", &project, py::arg("volume"), py::arg("description"), py::arg("threads"));
    module.def("cone_backproject", &backproject, py::arg("projections"), py::arg("description"),
               py::arg("threads"));
    module.def("cone_sirt", &sirt, py::arg("projections"), py::arg("description"), py::arg("iterations"),
               py::arg("relaxation"), py::arg("nonnegative"), py::arg("lower"), py::arg("upper"),
               py::arg("threads"));
    module.def("cone_cgls", &cgls, py::arg("projections"), py::arg("description"), py::arg("iterations"),
               py::arg("threads"));
}

} // namespace vantrics::python
