#ifndef VANTRICS_PYTHON_GEOMETRYRECONSTRUCTION_H
#define VANTRICS_PYTHON_GEOMETRYRECONSTRUCTION_H

#include <pybind11/pybind11.h>

namespace vantrics::python {

// Adds geometry_fbp, geometry_sirt and geometry_cgls (vantrics/geometryreconstruction.py) to
// the module: reconstruction on a Geometry (GeometryFbp, GeometrySirt, GeometryCgls).
void addGeometryReconstruction(pybind11::module_& module);

} // namespace vantrics::python

#endif
