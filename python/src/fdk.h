#ifndef VANTRICS_PYTHON_FDK_H
#define VANTRICS_PYTHON_FDK_H

#include <pybind11/pybind11.h>

namespace vantrics::python {

// Adds the cone-beam filtered back projection, cone_fdk, to the module (vantrics/fdk.py is
// its interface).
void addFdk(pybind11::module_& module);

} // namespace vantrics::python

#endif
