// Filtered back projection, SIRT and CGLS on a Geometry for the Python layer
// (vantrics/geometryreconstruction.py): sinograms (angles, bins) or a stack of them in, slices
// (rows, columns) out. A refused argument raises ValueError with the library's message.
#include "geometryreconstruction.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>
#include <pybind11/numpy.h>

#include "arrays.h"
#include "geometry/geometry.h"
#include "geometry/geometryprojector.h"
#include "parallel/parallelprojector.h"
#include "reconstruction/geometrycgls.h"
#include "reconstruction/geometryfbp.h"
#include "reconstruction/geometrysirt.h"
#include "reconstruction/reconstructionexception.h"
#include "reconstruction.h"

namespace py = pybind11;

namespace vantrics::python {

namespace {

using Image = vesk::base::TImage<float, 2>;
using DoubleArray = py::array_t<double, py::array::c_style>;

// The sinograms of `argument`, (angles, bins) or (count, angles, bins), checked against the
// geometry; and the result's shape.
struct Stack {
    // Owning the array here keeps its buffer alive while forEach reads it through a raw pointer
    // with the GIL released.
    FloatArray input;
    py::ssize_t count;
    // (rows, columns), with the count in front only for a 3-D argument, so a stack of one sinogram
    // still gives a 3-D result.
    std::vector<py::ssize_t> sliceShape;
};

// The geometry gives its sizes with the fastest axis first, {bins, angles} and {columns, rows},
// and numpy the other way round, so both are swapped here: a sinogramSize() of {512, 180} asks for
// arrays ending in (180, 512).
Stack stackOf(const py::array& argument, const Geometry& geometry)
{
    requireDimensions(argument, {2, 3}, "sinogram");
    Stack stack{requireFloat32(argument, "sinogram"), 1, {}};
    const py::ssize_t dims = stack.input.ndim();
    const auto sinogram = geometry.sinogramSize();
    const std::vector<py::ssize_t> expected{static_cast<py::ssize_t>(sinogram[1]),
                                            static_cast<py::ssize_t>(sinogram[0])};
    // Counting from the last axis serves 2-D and 3-D input alike. The check has to come before
    // forEach, whose memcpy takes its length from the geometry and not from the array.
    if (stack.input.shape(dims - 2) != expected[0] || stack.input.shape(dims - 1) != expected[1]) {
        throw py::value_error(
            "sinogram has shape " +
            shapeText(std::vector<py::ssize_t>(stack.input.shape(), stack.input.shape() + dims)) +
            ", the geometry's sinograms have shape " + shapeText(expected));
    }
    const auto slice = geometry.sliceSize();
    stack.sliceShape = {static_cast<py::ssize_t>(slice[1]), static_cast<py::ssize_t>(slice[0])};
    if (dims == 3) {
        stack.count = stack.input.shape(0);
        // Five sinograms and slices of 200 rows by 256 columns give {5, 200, 256}.
        stack.sliceShape.insert(stack.sliceShape.begin(), stack.count);
    }
    return stack;
}

// Runs `each(s, sinogram, slice)` for the stack's sinograms in order, GIL released, copying each
// in and its slice out.
template <class Each>
FloatArray forEach(const Stack& stack, const Geometry& geometry, const Each& each)
{
    // The result and both raw pointers are made while the GIL is held. In the released block below
    // no Python object may be touched, and that binds `each` as well.
    FloatArray result(stack.sliceShape);
    const auto sinogramSize = geometry.sinogramSize();
    const auto sliceSize = geometry.sliceSize();
    // Pixels per sinogram and per slice, which are also the strides in the two arrays: 180 angles
    // of 512 bins make 92160, so sinogram 2 starts at float 184320.
    const std::uint64_t in = sinogramSize[0] * sinogramSize[1];
    const std::uint64_t out = sliceSize[0] * sliceSize[1];
    const float* source = stack.input.data();
    float* target = result.mutable_data();
    // Unwinding destroys `release` before the handler runs, so the GIL is held again when the
    // ValueError is made.
    try {
        py::gil_scoped_release release;
        // One pair of images serves the whole stack. `each` has to give the slice the geometry's
        // size, because `out` floats are read from it afterwards.
        Image sinogram({sinogramSize[0], sinogramSize[1]});
        Image slice;
        for (py::ssize_t s = 0; s < stack.count; ++s) {
            std::memcpy(sinogram.pixels(), source + static_cast<std::uint64_t>(s) * in, in * sizeof(float));
            each(s, sinogram, slice);
            std::memcpy(target + static_cast<std::uint64_t>(s) * out, slice.pixels(), out * sizeof(float));
        }
    } catch (const ReconstructionException& e) {
        throw py::value_error(e.message());
    }
    return result;
}

FanScan scanOf(const std::string& name)
{
    if (name == "auto") {
        return FanScan::Automatic;
    }
    if (name == "full") {
        return FanScan::Full;
    }
    if (name == "short") {
        return FanScan::Short;
    }
    throw py::value_error("scan must be \"auto\", \"full\" or \"short\", not \"" + name + "\"");
}

// Accepts the same names as modelOf in projection.cpp, "nn" included, but yields the enum that
// GeometryProjector takes.
ProjectorModel modelNamed(const std::string& name)
{
    if (name == "linear") {
        return ProjectorModel::Linear;
    }
    if (name == "nearest" || name == "nn") {
        return ProjectorModel::Nearest;
    }
    throw py::value_error("method must be \"linear\" or \"nearest\", not \"" + name + "\"");
}

// All arguments are checked and the operator is built before forEach starts. Each sinogram is then
// filtered whole, and only after that back-projected, since every slice row reads the filtered
// image.
py::array fbp(const py::array& sinogram, const Geometry& geometry, const std::string& filter, double cutoff,
              const std::string& interpolation, const std::string& scan, unsigned threads)
{
    const Stack stack = stackOf(sinogram, geometry);
    GeometryFbpOptions options;
    options.interpolation = interpolationNamed(interpolation);
    options.scan = scanOf(scan);
    options.cutoff = cutoff;
    try {
        options.filter = RampFilter::parse(filter);
    } catch (const ReconstructionException& e) {
        throw py::value_error(e.message());
    }
    // Held by pointer so that construction can sit inside the try block and the object still be
    // used after it; the handler in forEach does not cover this part.
    std::unique_ptr<GeometryFbp> made;
    try {
        made = std::make_unique<GeometryFbp>(geometry, options);
    } catch (const ReconstructionException& e) {
        throw py::value_error(e.message());
    }
    GeometryFbp& reconstruction = *made;
    const auto filteredSize = reconstruction.filteredSize();
    const auto sliceSize = geometry.sliceSize();
    // Reused for each sinogram of the stack; filterRows writes it again before backprojectRows
    // reads it.
    Image filtered({filteredSize[0], filteredSize[1]});
    // 0: what the process may use (its affinity mask and CPU quota).
    const unsigned count = threads == 0 ? ParallelProjector::hardwareThreads() : threads;
    // Limits the parallel loop to `count` threads, the calling one included. It is made once and
    // entered again for each sinogram.
    tbb::task_arena arena(static_cast<int>(count));
    return forEach(stack, geometry, [&](py::ssize_t, const Image& in, Image& slice) {
        reconstruction.filterRows(in, filtered, 0, filteredSize[1]);
        // The size must be set before the bands start, as they write their rows into this one
        // image at the same time.
        slice.resize({sliceSize[0], sliceSize[1]});
        // Bands of rows on the threads: each pixel's sum is the same whatever the split.
        arena.execute([&] {
            // 8 is the grain size: a range is split only while it is longer than that, so 20 rows
            // may become 10 and 10, then four bands of 5.
            tbb::parallel_for(tbb::blocked_range<std::uint64_t>(0, sliceSize[1], 8),
                              [&](const tbb::blocked_range<std::uint64_t>& rows) {
                                  reconstruction.backprojectRows(filtered, slice, rows.begin(), rows.end());
                              });
        });
    });
}

// `Method` needs a constructor from a projector and options, reconstruct() and residuals(). One
// object handles the stack sinogram by sinogram, so the residuals must be fetched after each
// reconstruct() and before the next.
template <class Method>
py::tuple iterate(const py::array& sinogram, const Geometry& geometry, const std::string& method,
                  const IterativeOptions& options, unsigned threads)
{
    const Stack stack = stackOf(sinogram, geometry);
    const ProjectorModel model = modelNamed(method);
    std::unique_ptr<Method> made;
    try {
        made = std::make_unique<Method>(GeometryProjector(geometry, model, threads), options);
    } catch (const ReconstructionException& e) {
        throw py::value_error(e.message());
    }
    // Ten iterations give rows of 11 values. The NaN fill stays in the tail of a row whose history
    // is shorter; a history must not be longer than a row.
    const auto columns = static_cast<py::ssize_t>(options.iterations) + 1;
    std::vector<double> residuals(static_cast<std::size_t>(stack.count * columns), std::nan(""));
    FloatArray slices = forEach(stack, geometry, [&](py::ssize_t s, const Image& in, Image& slice) {
        made->reconstruct(in, slice);
        const std::vector<double>& history = made->residuals();
        // Row s starts at s * columns, so with 11 columns sinogram 2 fills from index 22. A plain
        // vector is the target because the GIL is released here.
        std::copy(history.begin(), history.end(), residuals.begin() + s * columns);
    });
    // Made after forEach has returned, when the GIL is held again; the count axis is present only
    // for 3-D input, as in the slices.
    DoubleArray norms(stack.input.ndim() == 3 ? std::vector<py::ssize_t>{stack.count, columns}
                                              : std::vector<py::ssize_t>{columns});
    std::copy(residuals.begin(), residuals.end(), norms.mutable_data());
    return py::make_tuple(std::move(slices), std::move(norms));
}

py::tuple sirt(const py::array& sinogram, const Geometry& geometry, int iterations, const std::string& method,
               float relaxation, bool nonNegative, float lower, float upper, unsigned threads)
{
    IterativeOptions options;
    options.iterations = iterations;
    options.relaxation = relaxation;
    options.nonNegative = nonNegative;
    options.lower = lower;
    options.upper = upper;
    return iterate<GeometrySirt>(sinogram, geometry, method, options, threads);
}

// Sets the iteration count alone; the other fields keep the defaults of IterativeOptions.
py::tuple cgls(const py::array& sinogram, const Geometry& geometry, int iterations, const std::string& method,
               unsigned threads)
{
    IterativeOptions options;
    options.iterations = iterations;
    return iterate<GeometryCgls>(sinogram, geometry, method, options, threads);
}

} // namespace

void addGeometryReconstruction(py::module_& module)
{
    // No argument has a default here, so the Python layer has to pass every one.
    module.def("geometry_fbp", &fbp, py::arg("sinogram"), py::arg("geometry"), py::arg("filter"),
               py::arg("cutoff"), py::arg("interpolation"), py::arg("scan"), py::arg("threads"));
    module.def("geometry_sirt", &sirt, py::arg("sinogram"), py::arg("geometry"), py::arg("iterations"),
               py::arg("method"), py::arg("relaxation"), py::arg("nonnegative"), py::arg("lower"),
               py::arg("upper"), py::arg("threads"));
    module.def("geometry_cgls", &cgls, py::arg("sinogram"), py::arg("geometry"), py::arg("iterations"),
               py::arg("method"), py::arg("threads"));
}

} // namespace vantrics::python
