#ifndef VANTRICS_PYTHON_RECONSTRUCTION_H
#define VANTRICS_PYTHON_RECONSTRUCTION_H

#include <pybind11/pybind11.h>

namespace vantrics::python {

// Adds backproject, fbp, the iterative methods and find_center to the module.
void addReconstruction(pybind11::module_& module);

} // namespace vantrics::python

#endif
