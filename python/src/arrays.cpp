/*
 * Checks NumPy arrays where they pass from Python to the C++ operators and hands them on as views
 * of the same memory. Input and output checks share the helpers for dtype, shape and layout, and a
 * failed check raises a Python TypeError or ValueError that says what was given. A result array is
 * also compared with the input, so the input must be at hand before the result is asked for. All
 * of this works on Python objects and needs the GIL. Angles are the exception to the views: they
 * are copied into a list.
 */
#include "arrays.h"

#include <algorithm>
#include <utility>

namespace py = pybind11;

namespace vantrics::python {

namespace {

std::vector<py::ssize_t> shapeOf(const py::array& array)
{
    return std::vector<py::ssize_t>(array.shape(), array.shape() + array.ndim());
}

bool nativeFloat32(const py::array& array)
{
    // Equal to the native float32 dtype: a byte-swapped float32 is not.
    return array.dtype().equal(py::dtype::of<float>());
}

// Whether the last axis is contiguous and every other stride a positive whole number of
// floats: rows that the planes of slicemap.h can read and write.
bool rowsContiguous(const py::array& array)
{
    // A float stack of shape (5, 3, 4) has byte strides (48, 16, 4). With its first two axes
    // swapped it is (3, 5, 4) with strides (16, 48, 4) and still passes, because the last axis
    // steps by 4.
    const py::ssize_t ndim = array.ndim();
    if (array.size() == 0) {
        return true; // no element is ever read or written
    }
    for (py::ssize_t axis = 0; axis < ndim; ++axis) {
        if (array.shape(axis) <= 1) {
            continue; // a stride that is never taken does not matter
        }
        const py::ssize_t stride = array.strides(axis);
        const bool last = axis == ndim - 1;
        // This refuses the zero strides of a broadcast array, where several indices share one
        // element, and the negative strides of a reversed axis.
        if (last ? stride != static_cast<py::ssize_t>(sizeof(float))
                 : stride <= 0 || stride % static_cast<py::ssize_t>(sizeof(float)) != 0) {
            return false;
        }
    }
    return true;
}

// The bytes from the array's lowest element to one past its highest.
std::pair<const char*, const char*> extentOf(const py::array& array)
{
    const auto* begin = static_cast<const char*>(array.data());
    if (array.size() == 0) {
        return {begin, begin};
    }
    // Shape (2, 3, 4) with strides (48, 16, 4) gives 48 + 32 + 12 = 92, the offset of the last
    // element; its own 4 bytes make the extent 96. The sum relies on strides that are not
    // negative.
    py::ssize_t last = 0;
    for (py::ssize_t axis = 0; axis < array.ndim(); ++axis) {
        last += (array.shape(axis) - 1) * array.strides(axis);
    }
    return {begin, begin + last + array.itemsize()};
}

FloatArray checkedResult(const py::object& out, const std::vector<py::ssize_t>& shape, const py::array& input,
                         bool rowsOnly)
{
    if (out.is_none()) {
        // A new array is in C order, which satisfies both layouts, and its elements are not
        // initialised: the caller must write each one.
        return FloatArray(shape);
    }
    if (!py::isinstance<py::array>(out)) {
        throw py::type_error("out must be a numpy.ndarray, not " +
                             py::str(py::type::of(out).attr("__name__")).cast<std::string>());
    }
    const auto array = py::reinterpret_borrow<py::array>(out);
    if (!nativeFloat32(array)) {
        throw py::type_error("out must be a float32 array, not " + py::str(array.dtype()).cast<std::string>());
    }
    // The shape must match exactly; nothing is broadcast or reshaped.
    if (shapeOf(array) != shape) {
        throw py::value_error("out has shape " + shapeText(shapeOf(array)) + ", the result has shape " +
                              shapeText(shape));
    }
    const int flags = array.flags();
    const bool contiguous =
        rowsOnly ? rowsContiguous(array) : (flags & py::detail::npy_api::NPY_ARRAY_C_CONTIGUOUS_) != 0;
    if (!contiguous || (flags & py::detail::npy_api::NPY_ARRAY_ALIGNED_) == 0) {
        throw py::value_error(rowsOnly ? "out must have C-contiguous rows and be aligned"
                                       : "out must be C-contiguous and aligned");
    }
    if (!array.writeable()) {
        throw py::value_error("out is read-only");
    }
    // The input is read slice by slice while results are written: the two must not overlap.
    const auto inputSpan = extentOf(input);
    const auto outSpan = extentOf(array);
    // The spans are half open, so an out that starts right where the input ends passes. Extents
    // are compared, not elements: two interleaved views are refused even if they have no element
    // in common.
    if (outSpan.first < inputSpan.second && inputSpan.first < outSpan.second) {
        throw py::value_error("out shares memory with the input");
    }
    // Borrowing adds a reference and converts nothing. With rowsOnly the array may have gaps
    // between its rows in spite of the type's c_style, which is why resultRows returns a plain
    // py::array whose strides must be followed.
    return py::reinterpret_borrow<FloatArray>(array);
}

} // namespace

std::string shapeText(const std::vector<py::ssize_t>& shape)
{
    std::string text = "(";
    for (std::size_t i = 0; i < shape.size(); ++i) {
        text += (i == 0 ? "" : ", ") + std::to_string(shape[i]);
    }
    // One dimension gives "(3,)" and none gives "()".
    return text + (shape.size() == 1 ? ",)" : ")");
}

void requireDimensions(const py::array& array, const std::vector<py::ssize_t>& dimensions, const char* what)
{
    if (std::find(dimensions.begin(), dimensions.end(), array.ndim()) != dimensions.end()) {
        return;
    }
    std::string expected;
    for (std::size_t i = 0; i < dimensions.size(); ++i) {
        expected += (i == 0 ? "" : " or ") + std::to_string(dimensions[i]);
    }
    throw py::value_error(std::string(what) + " must have " + expected + " dimensions, not " +
                          std::to_string(array.ndim()) + " (shape " + shapeText(shapeOf(array)) + ")");
}

FloatArray requireFloat32(const py::array& array, const char* what)
{
    if (!nativeFloat32(array)) {
        throw py::type_error(std::string(what) + " must be a float32 array, not " +
                             py::str(array.dtype()).cast<std::string>());
    }
    const int flags = array.flags();
    const bool aligned = (flags & py::detail::npy_api::NPY_ARRAY_ALIGNED_) != 0;
    const bool contiguous = (flags & py::detail::npy_api::NPY_ARRAY_C_CONTIGUOUS_) != 0;
    if (!aligned || !contiguous) {
        throw py::value_error(std::string(what) + " must be C-contiguous and aligned");
    }
    // The converting constructor of FloatArray could copy; borrowing keeps the caller's memory.
    return py::reinterpret_borrow<FloatArray>(array);
}

std::list<float> angleList(const py::array& theta)
{
    // The dimension check comes first, so that size() below is the number of angles.
    requireDimensions(theta, {1}, "theta");
    const FloatArray angles = requireFloat32(theta, "theta");
    return std::list<float>(angles.data(), angles.data() + angles.size());
}

FloatArray resultArray(const py::object& out, const std::vector<py::ssize_t>& shape, const py::array& input)
{
    return checkedResult(out, shape, input, false);
}

py::array resultRows(const py::object& out, const std::vector<py::ssize_t>& shape, const py::array& input)
{
    return checkedResult(out, shape, input, true);
}

py::array requireFloat32Rows(const py::array& array, const char* what)
{
    if (!nativeFloat32(array)) {
        throw py::type_error(std::string(what) + " must be a float32 array, not " +
                             py::str(array.dtype()).cast<std::string>());
    }
    const bool aligned = (array.flags() & py::detail::npy_api::NPY_ARRAY_ALIGNED_) != 0;
    if (!aligned || !rowsContiguous(array)) {
        throw py::value_error(std::string(what) + " must have C-contiguous rows and be aligned");
    }
    return array;
}

} // namespace vantrics::python
