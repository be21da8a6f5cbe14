#ifndef VANTRICS_PYTHON_ARRAYS_H
#define VANTRICS_PYTHON_ARRAYS_H

#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

namespace vantrics::python {

using FloatArray = pybind11::array_t<float, pybind11::array::c_style>;

// The NumPy arrays the module's functions take have been converted by the Python layer to
// float32, C order, aligned and in native byte order; these checks make sure of it and give
// the caller a clear message when the module is called directly.
//
// Throws ValueError unless `array` has one of `dimensions` dimension counts; `what` names it.
void requireDimensions(const pybind11::array& array, const std::vector<pybind11::ssize_t>& dimensions,
                       const char* what);

// `array` viewed as float32 in C order without a copy: throws TypeError for another dtype and
// ValueError for an array that is not C-contiguous, aligned and in native byte order.
FloatArray requireFloat32(const pybind11::array& array, const char* what);

// `array` as requireFloat32 takes it, except that only its rows need be contiguous: the
// last axis contiguous, the others at any positive strides (a stack of projections viewed as
// sinograms, its first two axes swapped). For the functions that read and write through
// Planes (slicemap.h); TypeError and ValueError as requireFloat32.
pybind11::array requireFloat32Rows(const pybind11::array& array, const char* what);

// The angles of a 1-D float32 array, in order.
std::list<float> angleList(const pybind11::array& theta);

// The array a result is written into: `out` if given, after checking that it is a writable
// float32 C-contiguous ndarray of exactly `shape` that shares no memory with `input`
// (TypeError or ValueError otherwise, before anything is written); else a new array.
FloatArray resultArray(const pybind11::object& out, const std::vector<pybind11::ssize_t>& shape,
                       const pybind11::array& input);
// resultArray for the functions that write through Planes: `out` need only have contiguous
// rows, as requireFloat32Rows takes them.
pybind11::array resultRows(const pybind11::object& out, const std::vector<pybind11::ssize_t>& shape,
                           const pybind11::array& input);

// "(2, 3, 4)", as NumPy prints a shape.
std::string shapeText(const std::vector<pybind11::ssize_t>& shape);

} // namespace vantrics::python

#endif
