#ifndef VANTRICS_PYTHON_CONE_H
#define VANTRICS_PYTHON_CONE_H

#include <pybind11/pybind11.h>

namespace vantrics::python {

// Adds the cone-beam geometry's views and the cone-beam project, backproject, sirt and cgls to
// the module (vantrics/cone.py is their interface).
void addCone(pybind11::module_& module);

} // namespace vantrics::python

#endif
