// The extension module behind the package vantrics. Its functions take arrays that the
// Python layer (vantrics/__init__.py) has already converted; the documented interface is
// that layer's.
#include <cstdint>
#include <cstring>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "base/veskexception.h"
#include "cone.h"
#include "fdk.h"
#include "geometry.h"
#include "geometryreconstruction.h"
#include "preprocessing.h"
#include "projection.h"
#include "reconstruction.h"
#include "shepplogan.h"

namespace py = pybind11;

namespace {

py::array sheppLogan(py::ssize_t size)
{
    if (size < 0) {
        throw py::value_error("size must not be negative, not " + std::to_string(size));
    }
    py::array_t<float, py::array::c_style> result({size, size});
    float* target = result.mutable_data();
    {
        py::gil_scoped_release release;
        const vantrics::tool::ImageStack phantom =
            vantrics::tool::SheppLoganPhantom::render(static_cast<std::uint64_t>(size));
        if (size > 0) {
            std::memcpy(target, phantom.slice(0), phantom.slicePixels() * sizeof(float));
        }
    }
    return std::move(result);
}

} // namespace

PYBIND11_MODULE(_vantrics, module)
{
    module.doc() = "Vantrics projection operators (internal module; use the package vantrics)";
    module.attr("__version__") = VANTRICS_VERSION;

    // Every exception of the libraries derives from VeskException; what() carries its name,
    // message and, where given, the source location of the throw.
    static py::exception<vesk::base::VeskException> error(module, "Error", PyExc_RuntimeError);
    py::register_exception_translator([](std::exception_ptr pointer) {
        try {
            if (pointer) {
                std::rethrow_exception(pointer);
            }
        } catch (const vesk::base::VeskException& exception) {
            error(exception.what());
        }
    });

    vantrics::python::addProjection(module);
    vantrics::python::addReconstruction(module);
    vantrics::python::addPreprocessing(module);
    vantrics::python::addCone(module);
    vantrics::python::addFdk(module);
    vantrics::python::addGeometry(module);
    vantrics::python::addGeometryReconstruction(module);
    module.def("shepp_logan", &sheppLogan, py::arg("size"));
}
