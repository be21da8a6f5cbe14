#ifndef VANTRICS_PYTHON_PREPROCESSING_H
#define VANTRICS_PYTHON_PREPROCESSING_H

#include <pybind11/pybind11.h>

namespace vantrics::python {

// Adds the preprocessing steps (normalize, minus_log, remove_nonfinite, remove_outliers,
// remove_stripes, retrieve_phase, preprocess) to the module. Each works in place on a float32
// C-ordered array the Python layer (vantrics/preprocessing.py) has copied and checked.
void addPreprocessing(pybind11::module_& module);

} // namespace vantrics::python

#endif
