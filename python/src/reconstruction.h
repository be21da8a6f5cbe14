#ifndef VANTRICS_PYTHON_RECONSTRUCTION_H
#define VANTRICS_PYTHON_RECONSTRUCTION_H

#include <pybind11/pybind11.h>

#include <string>

#include "reconstruction/filteredbackprojection.h"

namespace vantrics::python {

// Adds backproject, fbp, the iterative methods and find_center to the module.
void addReconstruction(pybind11::module_& module);
// The rows' interpolation that fbp's interpolation= names ("auto", "bins" or "half-bins"), for
// the square and the general-geometry fbp alike; ValueError for any other name.
RowInterpolation interpolationNamed(const std::string& name);

} // namespace vantrics::python

#endif
