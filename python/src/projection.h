#ifndef VANTRICS_PYTHON_PROJECTION_H
#define VANTRICS_PYTHON_PROJECTION_H

#include <pybind11/pybind11.h>

namespace vantrics::python {

// Adds project, support_mask and check_square to the module.
void addProjection(pybind11::module_& module);

} // namespace vantrics::python

#endif
