#include "reconstruction.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <list>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include <pybind11/numpy.h>

#include "arrays.h"
#include "parallel/parallelprojectionpair.h"
#include "parallel/parallelprojector.h"
#include "parallel/parallelreconstructor.h"
#include "projection.h"
#include "projection/linearbackprojector.h"
#include "projection/nnbackprojector.h"
#include "projection/vantricexception.h"
#include "reconstruction/centrefinder.h"
#include "reconstruction/cgls.h"
#include "reconstruction/detail/finitesinogram.h"
#include "reconstruction/filteredbackprojection.h"
#include "reconstruction/iterativemethod.h"
#include "reconstruction/iterativeoptions.h"
#include "reconstruction/projectionpair.h"
#include "reconstruction/rampfilter.h"
#include "reconstruction/reconstructionexception.h"
#include "reconstruction/sirt.h"
#include "slicemap.h"

namespace py = pybind11;

namespace vantrics::python {

RowInterpolation interpolationNamed(const std::string& name)
{
    if (name == "auto") {
        return RowInterpolation::Automatic;
    }
    if (name == "bins") {
        return RowInterpolation::Bins;
    }
    if (name == "half-bins") {
        return RowInterpolation::HalfBins;
    }
    throw py::value_error("interpolation must be \"auto\", \"bins\" or \"half-bins\", not \"" + name + "\"");
}

namespace {

// The slices of a sinogram (A x W) or a stack of them (S x A x W): W x W each.
std::vector<py::ssize_t> sliceShape(const py::array& sinogram)
{
    const py::ssize_t width = sinogram.shape(sinogram.ndim() - 1);
    std::vector<py::ssize_t> shape{width, width};
    if (sinogram.ndim() == 3) {
        shape.insert(shape.begin(), sinogram.shape(0));
    }
    return shape;
}

// Refuses a sinogram, or a stack of them, that holds NaN or an infinity, naming the first
// (ReconstructionException, which the calls raise as ValueError): before anything is written,
// and for a stack before any sinogram, so that the first one is the one named.
void requireFinite(const py::array& sinogram)
{
    const Planes planes = planesOf(sinogram);
    py::gil_scoped_release release;
    for (std::uint64_t s = 0; s < planes.count; ++s) {
        vantrics::detail::requireFiniteRows(planes.data + s * planes.planeStride, planes.columns, 0, planes.rows,
                                            sinogram.ndim() == 3 ? static_cast<std::int64_t>(s) : -1,
                                            planes.rowStride);
    }
}

// Back projection of a sinogram or a stack, as projectArray in projection.cpp shares the work:
// sinograms over the threads, each by a one-slice operator straight into the result, or, with
// fewer sinograms than threads, sinogram after sinogram over bands of its rows.
void backprojectArray(const py::array& sinogram, float scale, const std::list<float>& angles,
                      ParallelProjector::Model model, unsigned threads, const py::array& result)
{
    const Planes input = planesOf(sinogram);
    const Planes output = planesOf(result);

    py::gil_scoped_release release;
    if (planesOverThreads(input.count, threads)) {
        mapPlanesWith<NNBackProjector, LinearBackProjector>(
            input, output, threads, model == ParallelProjector::Model::Nearest, angles,
            [&](auto& op, std::list<float>& list, Image& in, Image& out) {
                op.backproject(in, scale, list, out);
            });
        return;
    }
    const ParallelProjector projector(model, threads);
    for (std::uint64_t s = 0; s < input.count; ++s) {
        Image slice;
        projector.backproject(input.image(s), scale, angles, slice);
        output.store(s, slice);
    }
}

py::array backproject(const py::array& sinogramArgument, const py::array& theta, const std::string& method,
                      float scale, unsigned threads, const py::object& out)
{
    requireDimensions(sinogramArgument, {2, 3}, "sinogram");
    const py::array sinogram = requireFloat32Rows(sinogramArgument, "sinogram");
    const std::list<float> angles = angleList(theta);
    const ParallelProjector::Model model = modelOf(method);
    try {
        if (out.is_none() && sinogram.ndim() == 2 && !planesOverThreads(1, threads)) {
            // One sinogram over bands of rows: the parallel layer's own result becomes the array.
            Image slice;
            {
                py::gil_scoped_release release;
                ParallelProjector(model, threads).backproject(planesOf(sinogram).image(0), scale, angles, slice);
            }
            return arrayOn(std::move(slice), sliceShape(sinogram));
        }
        FloatArray result = resultArray(out, sliceShape(sinogram), sinogram);
        backprojectArray(sinogram, scale, angles, model, threads, result);
        return std::move(result);
    } catch (const VantricException& error) {
        // The back projectors refuse their arguments (a theta whose length is not the
        // sinogram's row count) before anything is written.
        throw py::value_error(error.message());
    }
}

BackProjectionKind backProjectionOf(const std::string& name)
{
    if (name == "pixel") {
        return BackProjectionKind::PixelDriven;
    }
    if (name == "linear") {
        return BackProjectionKind::MatchedLinear;
    }
    if (name == "nearest" || name == "nn") {
        return BackProjectionKind::MatchedNearest;
    }
    throw py::value_error("backprojector must be \"pixel\", \"linear\" or \"nearest\", not \"" + name + "\"");
}

py::array fbp(const py::array& sinogramArgument, const py::array& theta, const std::string& filter,
              const std::string& backprojector, double center, double cutoff, bool circle, unsigned threads,
              const py::object& out, const std::string& interpolation)
{
    requireDimensions(sinogramArgument, {2, 3}, "sinogram");
    const py::array sinogram = requireFloat32Rows(sinogramArgument, "sinogram");
    const std::list<float> angles = angleList(theta);
    FbpOptions options;
    options.backProjection = backProjectionOf(backprojector);
    options.interpolation = interpolationNamed(interpolation);
    options.centreOffset = center;
    options.cutoff = cutoff;
    options.circleMask = circle;
    try {
        options.filter = RampFilter::parse(filter);
        FilteredBackProjection single(options); // refuses a bad cut-off or centre here
        requireFinite(sinogram);
        if (out.is_none() && sinogram.ndim() == 2 && !planesOverThreads(1, threads)) {
            // One sinogram over bands of rows: the parallel layer's own result becomes the array.
            Image slice;
            {
                py::gil_scoped_release release;
                ParallelReconstructor(threads).filteredBackProjection(planesOf(sinogram).image(0), angles, slice,
                                                                      options);
            }
            return arrayOn(std::move(slice), sliceShape(sinogram));
        }
        FloatArray result = resultArray(out, sliceShape(sinogram), sinogram);
        const Planes input = planesOf(sinogram);
        const Planes output = planesOf(result);
        py::gil_scoped_release release;
        if (planesOverThreads(input.count, threads)) {
            mapPlanes(
                input, output, threads, [&] { return std::make_unique<FilteredBackProjection>(options); },
                [&](FilteredBackProjection& method, Image& in, Image& slice, std::uint64_t) {
                    method.reconstruct(in, angles, slice);
                });
        } else {
            // Fewer sinograms than threads: each over bands of its rows.
            const ParallelReconstructor reconstructor(threads);
            for (std::uint64_t s = 0; s < input.count; ++s) {
                Image slice;
                reconstructor.filteredBackProjection(input.image(s), angles, slice, options);
                output.store(s, slice);
            }
        }
        return std::move(result);
    } catch (const ReconstructionException& error) {
        // The reconstruction layer's refusals of its arguments, made before anything is written.
        throw py::value_error(error.message());
    }
}

// The iterative method `kind` of every sinogram straight into the result: each on one
// thread, or, with fewer sinograms than threads, one after another on every thread.
// With `returnResiduals`, row s of an (S, iterations + 1) float64 array receives the residual
// norms of sinogram s (IterativeMethod::residuals()), NaN after an early stop; for one
// sinogram, the norms alone; with `returnObjective` the objectives (objectives()) likewise,
// after them. A Python `callback` (one sinogram only) is called after each iteration with the
// GIL held; a false result (not None) stops the iterations, and its exception ends the call.
// `start`, when not None (a float32 array of the result's shape), is copied into each slice
// before its method runs, for options.warmStart.
py::object iterate(IterativeKind kind, const py::array& sinogramArgument, const py::array& theta,
                   IterativeOptions options, unsigned threads, const py::object& out, bool returnResiduals,
                   const py::object& callback, const py::object& start = py::none(), bool returnObjective = false)
{
    requireDimensions(sinogramArgument, {2, 3}, "sinogram");
    const py::array sinogram = requireFloat32Rows(sinogramArgument, "sinogram");
    const std::list<float> angles = angleList(theta);
    if (!callback.is_none()) {
        if (!PyCallable_Check(callback.ptr())) {
            throw py::type_error("callback must be callable, not " +
                                 py::str(py::type::of(callback).attr("__name__")).cast<std::string>());
        }
        if (sinogram.ndim() != 2) {
            throw py::value_error("callback takes the iterations of one sinogram; for a stack, pass "
                                  "return_residuals=True");
        }
        options.callback = [&callback](int iteration, double residual) {
            py::gil_scoped_acquire acquire;
            const py::object verdict = callback(iteration, residual);
            if (verdict.is_none()) {
                return true;
            }
            // The truth test of the result may raise: that exception, not a failed cast, ends the call.
            const int truth = PyObject_IsTrue(verdict.ptr());
            if (truth < 0) {
                throw py::error_already_set();
            }
            return truth != 0;
        };
    }
    const float* startPixels = nullptr;
    FloatArray startArray;
    if (!start.is_none()) {
        startArray = requireFloat32(py::reinterpret_borrow<py::array>(start), "image");
        if (std::vector<py::ssize_t>(startArray.shape(), startArray.shape() + startArray.ndim()) !=
            sliceShape(sinogram)) {
            throw py::value_error("image has shape " +
                                  shapeText({startArray.shape(), startArray.shape() + startArray.ndim()}) +
                                  ", the result has shape " + shapeText(sliceShape(sinogram)));
        }
        startPixels = startArray.data();
        options.warmStart = true;
    }
    try {
        IterativeMethod::create(kind, options); // refuses bad options here
        requireFinite(sinogram);
        FloatArray result = resultArray(out, sliceShape(sinogram), sinogram);
        const Planes input = planesOf(sinogram);
        const Planes output = planesOf(result);
        const auto columns = static_cast<py::ssize_t>(options.iterations) + 1;
        const std::uint64_t histories = returnObjective ? 2 : 1;
        py::array_t<double, py::array::c_style> residuals(std::vector<py::ssize_t>{
            static_cast<py::ssize_t>(histories * input.count), returnResiduals ? columns : 0});
        double* history = residuals.mutable_data();
        std::vector<std::size_t> lengths(input.count, 0);
        auto record = [&](const IterativeMethod& method, std::uint64_t s) {
            if (!returnResiduals) {
                return;
            }
            for (std::uint64_t h = 0; h < histories; ++h) {
                const std::vector<double>& values = h == 0 ? method.residuals() : method.objectives();
                if (h == 0) {
                    lengths[s] = values.size();
                }
                double* row = history + (h * input.count + s) * static_cast<std::uint64_t>(columns);
                for (py::ssize_t i = 0; i < columns; ++i) {
                    row[i] = static_cast<std::size_t>(i) < values.size()
                                 ? values[static_cast<std::size_t>(i)]
                                 : std::numeric_limits<double>::quiet_NaN();
                }
            }
        };
        const std::uint64_t slicePixels = output.pixels();
        auto begin = [&](Image& slice, std::uint64_t s) {
            if (startPixels != nullptr && slice.pixels() != startPixels + s * slicePixels) {
                std::memmove(slice.pixels(), startPixels + s * slicePixels, slicePixels * sizeof(float));
            }
        };
        {
            py::gil_scoped_release release;
            if (planesOverThreads(input.count, threads)) {
                mapPlanes(
                    input, output, threads, [&] { return IterativeMethod::create(kind, options); },
                    [&](IterativeMethod& method, Image& in, Image& slice, std::uint64_t s) {
                        begin(slice, s);
                        method.reconstruct(in, angles, slice);
                        record(method, s);
                    });
            } else {
                // Fewer sinograms than threads: each on every thread, its projections shared out.
                const ParallelProjector projector(options.projector == ProjectorKind::Nearest
                                                      ? ParallelProjector::Model::Nearest
                                                      : ParallelProjector::Model::Linear,
                                                  threads);
                const auto method =
                    IterativeMethod::create(kind, options, std::make_shared<ParallelProjectionPair>(projector));
                for (std::uint64_t s = 0; s < input.count; ++s) {
                    Image in = input.image(s);
                    Image slice = output.target(s);
                    begin(slice, s);
                    method->reconstruct(in, angles, slice);
                    output.store(s, slice);
                    record(*method, s);
                }
            }
        }
        if (!returnResiduals) {
            return std::move(result);
        }
        const auto count = static_cast<py::ssize_t>(input.count);
        if (sinogram.ndim() == 2) {
            // One sinogram: the values of the iterations run, no more.
            const auto length = static_cast<py::ssize_t>(std::min<std::size_t>(lengths[0], columns));
            const py::object norms = residuals[py::make_tuple(0, py::slice(0, length, 1))];
            if (!returnObjective) {
                return py::make_tuple(result, norms);
            }
            return py::make_tuple(result, norms, residuals[py::make_tuple(1, py::slice(0, length, 1))]);
        }
        if (!returnObjective) {
            return py::make_tuple(result, residuals);
        }
        return py::make_tuple(result, residuals[py::slice(0, count, 1)],
                              residuals[py::slice(count, 2 * count, 1)]);
    } catch (const ReconstructionException& error) {
        throw py::value_error(error.message());
    }
}

ProjectorKind projectorOf(const std::string& name)
{
    if (name == "linear") {
        return ProjectorKind::Linear;
    }
    if (name == "nearest" || name == "nn") {
        return ProjectorKind::Nearest;
    }
    throw py::value_error("method must be \"linear\" or \"nearest\", not \"" + name + "\"");
}

// The options every iterative method takes from Python: the projector, iterations and centre.
IterativeOptions methodOptions(const std::string& method, int iterations, double center)
{
    IterativeOptions options;
    options.projector = projectorOf(method);
    options.iterations = iterations;
    options.centreOffset = center;
    return options;
}

// Those and the bounds and support circle of the methods that take them (circle None: the
// library's default).
IterativeOptions boundedOptions(const std::string& method, int iterations, double center, bool nonNegative,
                                float lower, float upper, const py::object& circle)
{
    IterativeOptions options = methodOptions(method, iterations, center);
    options.nonNegative = nonNegative;
    options.lower = lower;
    options.upper = upper;
    if (!circle.is_none()) {
        options.supportCircle = circle.cast<bool>();
    }
    return options;
}

py::object sirt(const py::array& sinogram, const py::array& theta, int iterations, const std::string& method,
                double center, bool nonNegative, float lower, float upper, float relaxation,
                const py::object& circle, unsigned threads, const py::object& out, bool returnResiduals,
                const py::object& callback)
{
    IterativeOptions options = boundedOptions(method, iterations, center, nonNegative, lower, upper, circle);
    options.relaxation = relaxation;
    return iterate(IterativeKind::Sirt, sinogram, theta, options, threads, out, returnResiduals, callback);
}

py::object cgls(const py::array& sinogram, const py::array& theta, int iterations, const std::string& method,
                double center, unsigned threads, const py::object& out, bool returnResiduals,
                const py::object& callback)
{
    const IterativeOptions options = methodOptions(method, iterations, center);
    return iterate(IterativeKind::Cgls, sinogram, theta, options, threads, out, returnResiduals, callback);
}

// SART, MLEM, FISTA-TV or PDHG-TV (`name`, as IterativeKind), the options as the Python
// layer (vantrics/iterative.py) passes them.
py::object iterative(const std::string& name, const py::array& sinogram, const py::array& theta, int iterations,
                     const std::string& method, double center, bool nonNegative, float lower, float upper,
                     float relaxation, int subsets, float tvWeight, int tvIterations, const py::object& circle,
                     unsigned threads, const py::object& out, const py::object& image, bool returnResiduals,
                     bool returnObjective, const py::object& callback)
{
    IterativeKind kind = IterativeKind::Sart;
    if (name == "sart") {
        kind = IterativeKind::Sart;
    } else if (name == "mlem") {
        kind = IterativeKind::Mlem;
    } else if (name == "fista_tv") {
        kind = IterativeKind::FistaTv;
    } else if (name == "pdhg_tv") {
        kind = IterativeKind::PdhgTv;
    } else {
        throw py::value_error("unknown iterative method \"" + name + "\"");
    }
    IterativeOptions options = boundedOptions(method, iterations, center, nonNegative, lower, upper, circle);
    options.sartRelaxation = relaxation;
    options.subsets = subsets;
    options.tvWeight = tvWeight;
    options.tvIterations = tvIterations;
    return iterate(kind, sinogram, theta, options, threads, out, returnResiduals, callback, image,
                   returnObjective);
}

// The centre offset of every sinogram (CentreFinder::find), float64: a scalar for one
// sinogram, an array of S for a stack. Sinograms are shared out over the threads.
py::object findCentre(const py::array& sinogramArgument, const py::array& theta, double radius, double tolerance,
                      std::size_t maxAngles, double mirrorTolerance, unsigned threads)
{
    requireDimensions(sinogramArgument, {2, 3}, "sinogram");
    const py::array sinogram = requireFloat32Rows(sinogramArgument, "sinogram");
    const std::list<float> angles = angleList(theta);
    CentreSearchOptions options;
    options.radius = radius;
    options.tolerance = tolerance;
    options.maxAngles = maxAngles;
    options.mirrorTolerance = mirrorTolerance;
    try {
        const CentreFinder finder(options); // refuses bad options here
        requireFinite(sinogram);
        const Planes input = planesOf(sinogram);
        std::vector<double> offsets(input.count);
        {
            py::gil_scoped_release release;
            forEachItem(
                input.count, threads, [] { return std::make_unique<int>(0); },
                [&](int&, std::uint64_t s) { offsets[s] = finder.find(input.image(s), angles); });
        }
        if (sinogram.ndim() == 2) {
            return py::float_(offsets[0]);
        }
        py::array_t<double> result(static_cast<py::ssize_t>(offsets.size()));
        std::copy(offsets.begin(), offsets.end(), result.mutable_data());
        return std::move(result);
    } catch (const ReconstructionException& error) {
        throw py::value_error(error.message());
    }
}

} // namespace

void addReconstruction(py::module_& module)
{
    module.def("backproject", &backproject, py::arg("sinogram"), py::arg("theta"), py::arg("method"),
               py::arg("scale"), py::arg("threads"), py::arg("out"));
    module.def("fbp", &fbp, py::arg("sinogram"), py::arg("theta"), py::arg("filter"), py::arg("backprojector"),
               py::arg("center"), py::arg("cutoff"), py::arg("circle"), py::arg("threads"), py::arg("out"),
               py::arg("interpolation"));
    module.def("sirt", &sirt, py::arg("sinogram"), py::arg("theta"), py::arg("iterations"), py::arg("method"),
               py::arg("center"), py::arg("nonnegative"), py::arg("lower"), py::arg("upper"),
               py::arg("relaxation"), py::arg("circle"), py::arg("threads"), py::arg("out"),
               py::arg("return_residuals"), py::arg("callback"));
    module.def("cgls", &cgls, py::arg("sinogram"), py::arg("theta"), py::arg("iterations"), py::arg("method"),
               py::arg("center"), py::arg("threads"), py::arg("out"), py::arg("return_residuals"),
               py::arg("callback"));
    module.def("iterative", &iterative, py::arg("name"), py::arg("sinogram"), py::arg("theta"),
               py::arg("iterations"), py::arg("method"), py::arg("center"), py::arg("nonnegative"),
               py::arg("lower"), py::arg("upper"), py::arg("relaxation"), py::arg("subsets"), py::arg("tv_weight"),
               py::arg("tv_iterations"), py::arg("circle"), py::arg("threads"), py::arg("out"), py::arg("image"),
               py::arg("return_residuals"), py::arg("return_objective"), py::arg("callback"));
    module.def("find_center", &findCentre, py::arg("sinogram"), py::arg("theta"), py::arg("radius"),
               py::arg("tolerance"), py::arg("max_angles"), py::arg("mirror_tolerance"), py::arg("threads"));
}

} // namespace vantrics::python
