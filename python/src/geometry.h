#ifndef VANTRICS_PYTHON_GEOMETRY_H
#define VANTRICS_PYTHON_GEOMETRY_H

#include <pybind11/pybind11.h>

namespace vantrics::python {

// Adds the class Geometry (made by the Python layer's vantrics.Geometry) and the functions
// geometry_project and geometry_backproject to the module.
void addGeometry(pybind11::module_& module);

} // namespace vantrics::python

#endif
