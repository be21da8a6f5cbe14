#ifndef VANTRICS_PYTHON_PROJECTION_H
#define VANTRICS_PYTHON_PROJECTION_H

#include <string>

#include <pybind11/pybind11.h>

#include "parallel/parallelprojector.h"

namespace vantrics::python {

// Adds project, support_mask, check_square and hardware_threads to the module.
void addProjection(pybind11::module_& module);

// Throws ValueError, with the library's message, unless rows == columns. The check is
// buildMask's, made before a slice ever reaches an operator.
void requireSquare(pybind11::ssize_t rows, pybind11::ssize_t columns);

// "linear" or "nearest" (also "nn", as the tools spell it); ValueError for any other name.
ParallelProjector::Model modelOf(const std::string& name);

} // namespace vantrics::python

#endif
