#include "reconstruction.h"

#include <cstdint>
#include <cstring>
#include <list>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include <pybind11/numpy.h>

#include "arrays.h"
#include "parallel/parallelprojector.h"
#include "parallel/parallelreconstructor.h"
#include "projection.h"
#include "projection/nnbackprojector.h"
#include "projection/vantricexception.h"
#include "reconstruction/cgls.h"
#include "reconstruction/filteredbackprojection.h"
#include "reconstruction/iterativeoptions.h"
#include "reconstruction/rampfilter.h"
#include "reconstruction/reconstructionexception.h"
#include "reconstruction/sirt.h"
#include "slicemap.h"

namespace py = pybind11;

namespace vantrics::python {

namespace {

// The slices of a sinogram (A x W) or a stack of them (S x A x W): W x W each.
std::vector<py::ssize_t> sliceShape(const FloatArray& sinogram)
{
    const py::ssize_t width = sinogram.shape(sinogram.ndim() - 1);
    std::vector<py::ssize_t> shape{width, width};
    if (sinogram.ndim() == 3) {
        shape.insert(shape.begin(), sinogram.shape(0));
    }
    return shape;
}

// Back projection of one sinogram (its rows in bands over the threads) or of a stack (its
// sinograms over the threads), streamed straight from and into the NumPy arrays, with the GIL
// released. The parallel layer gives, for every sinogram, the bits of the one-slice operator.
void backprojectArray(const FloatArray& sinogram, float scale, const std::list<float>& angles,
                      ParallelProjector::Model model, unsigned threads, FloatArray& result)
{
    const auto width = static_cast<std::uint64_t>(sinogram.shape(sinogram.ndim() - 1));
    const auto rows = static_cast<std::uint64_t>(sinogram.shape(sinogram.ndim() - 2));
    const std::uint64_t sinogramPixels = width * rows;
    const std::uint64_t slicePixels = width * width;
    const float* source = sinogram.data();
    float* target = result.mutable_data();

    py::gil_scoped_release release;
    if (rows != angles.size()) {
        // The stream takes every sinogram as one row per angle: refuse a mismatch first, by
        // the back projector's own check, which comes before anything else it does (here on
        // a sinogram of no columns).
        vesk::base::TImage<float, 2> probe({0, rows});
        vesk::base::TImage<float, 2> slice;
        std::list<float> probeAngles = angles;
        NNBackProjector().backproject(probe, scale, probeAngles, slice);
        throw std::logic_error("the back projector accepted a sinogram of the wrong row count");
    }
    const ParallelProjector projector(model, threads);
    if (sinogram.ndim() == 2) {
        vesk::base::TImage<float, 2> in({width, rows});
        if (sinogramPixels > 0) {
            std::memcpy(in.pixels(), source, sinogramPixels * sizeof(float));
        }
        vesk::base::TImage<float, 2> slice;
        projector.backproject(in, scale, angles, slice);
        if (slicePixels > 0) {
            std::memcpy(target, slice.pixels(), slicePixels * sizeof(float));
        }
        return;
    }
    projector.backprojectStream(
        static_cast<std::uint64_t>(sinogram.shape(0)), width, scale, angles,
        [&](std::uint64_t index, float* pixels) {
            if (sinogramPixels > 0) {
                std::memcpy(pixels, source + index * sinogramPixels, sinogramPixels * sizeof(float));
            }
        },
        [&](std::uint64_t index, const float* pixels) {
            if (slicePixels > 0) {
                std::memcpy(target + index * slicePixels, pixels, slicePixels * sizeof(float));
            }
        });
}

py::array backproject(const py::array& sinogramArgument, const py::array& theta, const std::string& method,
                      float scale, unsigned threads, const py::object& out)
{
    requireDimensions(sinogramArgument, {2, 3}, "sinogram");
    const FloatArray sinogram = requireFloat32(sinogramArgument, "sinogram");
    const std::list<float> angles = angleList(theta);
    const ParallelProjector::Model model = modelOf(method);
    FloatArray result = resultArray(out, sliceShape(sinogram), sinogram);
    try {
        backprojectArray(sinogram, scale, angles, model, threads, result);
    } catch (const VantricException& error) {
        // The back projectors refuse their arguments (a theta whose length is not the
        // sinogram's row count) before anything is written.
        throw py::value_error(error.message());
    }
    return std::move(result);
}

BackProjectionKind backProjectionOf(const std::string& name)
{
    if (name == "pixel") {
        return BackProjectionKind::PixelDriven;
    }
    if (name == "linear") {
        return BackProjectionKind::MatchedLinear;
    }
    if (name == "nearest") {
        return BackProjectionKind::MatchedNearest;
    }
    throw py::value_error("backprojector must be \"pixel\", \"linear\" or \"nearest\", not \"" + name + "\"");
}

// Streams every sinogram of `sinogram` (one, A x W, or a stack, S x A x W) through
// `stream(count, width, read, write)` of the parallel layer, straight from and into the
// NumPy arrays, with the GIL released. The stream takes each item as one row per angle, so a
// sinogram of another row count is refused first, by the single-threaded class's own check:
// `refuse(probe)` runs it on a zero sinogram of the same size, which throws before writing.
template <class Stream, class Refuse>
void streamSinograms(const FloatArray& sinogram, const std::list<float>& angles, FloatArray& result,
                     Stream&& stream, Refuse&& refuse)
{
    const auto width = static_cast<std::uint64_t>(sinogram.shape(sinogram.ndim() - 1));
    const auto rows = static_cast<std::uint64_t>(sinogram.shape(sinogram.ndim() - 2));
    const std::uint64_t count = sinogram.ndim() == 3 ? static_cast<std::uint64_t>(sinogram.shape(0)) : 1;
    const std::uint64_t sinogramPixels = width * rows;
    const std::uint64_t slicePixels = width * width;
    const float* source = sinogram.data();
    float* target = result.mutable_data();

    py::gil_scoped_release release;
    if (rows != angles.size()) {
        vesk::base::TImage<float, 2> probe({width, rows});
        probe.fill(0.0f);
        vesk::base::TImage<float, 2> slice;
        refuse(probe, slice);
        throw std::logic_error("a reconstruction accepted a sinogram of the wrong row count");
    }
    stream(
        count, width,
        [&](std::uint64_t index, float* pixels) {
            if (sinogramPixels > 0) {
                std::memcpy(pixels, source + index * sinogramPixels, sinogramPixels * sizeof(float));
            }
        },
        [&](std::uint64_t index, const float* pixels) {
            if (slicePixels > 0) {
                std::memcpy(target + index * slicePixels, pixels, slicePixels * sizeof(float));
            }
        });
}

py::array fbp(const py::array& sinogramArgument, const py::array& theta, const std::string& filter,
              const std::string& backprojector, double center, double cutoff, bool circle, unsigned threads,
              const py::object& out)
{
    requireDimensions(sinogramArgument, {2, 3}, "sinogram");
    const FloatArray sinogram = requireFloat32(sinogramArgument, "sinogram");
    const std::list<float> angles = angleList(theta);
    FbpOptions options;
    options.backProjection = backProjectionOf(backprojector);
    options.centreOffset = center;
    options.cutoff = cutoff;
    options.circleMask = circle;
    try {
        options.filter = RampFilter::parse(filter);
        FilteredBackProjection single(options); // refuses a bad cut-off or centre here
        FloatArray result = resultArray(out, sliceShape(sinogram), sinogram);
        const ParallelReconstructor reconstructor(threads);
        if (sinogram.ndim() == 2) {
            // One slice: bands of its rows over the threads.
            mapSlices(sinogram, result, [&](vesk::base::TImage<float, 2>& in, vesk::base::TImage<float, 2>& slice) {
                reconstructor.filteredBackProjection(in, angles, slice, options);
            });
        } else {
            streamSinograms(
                sinogram, angles, result,
                [&](std::uint64_t count, std::uint64_t width, const auto& read, const auto& write) {
                    reconstructor.filteredBackProjectionStream(count, width, angles, read, write, options);
                },
                [&](auto& probe, auto& slice) { single.reconstruct(probe, angles, slice); });
        }
        return std::move(result);
    } catch (const ReconstructionException& error) {
        // The reconstruction layer's refusals of its arguments, made before anything is written.
        throw py::value_error(error.message());
    }
}

// SIRT or CGLS of every sinogram, slices at once over the threads; `Method` is Sirt or Cgls.
template <class Method>
py::array iterate(const py::array& sinogramArgument, const py::array& theta, const IterativeOptions& options,
                  unsigned threads, const py::object& out)
{
    requireDimensions(sinogramArgument, {2, 3}, "sinogram");
    const FloatArray sinogram = requireFloat32(sinogramArgument, "sinogram");
    const std::list<float> angles = angleList(theta);
    try {
        Method single(options); // refuses an iteration count below 1 here
        FloatArray result = resultArray(out, sliceShape(sinogram), sinogram);
        const ParallelReconstructor reconstructor(threads);
        streamSinograms(
            sinogram, angles, result,
            [&](std::uint64_t count, std::uint64_t width, const auto& read, const auto& write) {
                if constexpr (std::is_same_v<Method, Sirt>) {
                    reconstructor.sirtStream(count, width, angles, read, write, options);
                } else {
                    reconstructor.cglsStream(count, width, angles, read, write, options);
                }
            },
            [&](auto& probe, auto& slice) { single.reconstruct(probe, angles, slice); });
        return std::move(result);
    } catch (const ReconstructionException& error) {
        throw py::value_error(error.message());
    }
}

ProjectorKind projectorOf(const std::string& name)
{
    if (name == "linear") {
        return ProjectorKind::Linear;
    }
    if (name == "nearest") {
        return ProjectorKind::Nearest;
    }
    throw py::value_error("method must be \"linear\" or \"nearest\", not \"" + name + "\"");
}

py::array sirt(const py::array& sinogram, const py::array& theta, int iterations, const std::string& method,
               double center, bool nonNegative, float lower, float upper, float relaxation, unsigned threads,
               const py::object& out)
{
    IterativeOptions options;
    options.projector = projectorOf(method);
    options.iterations = iterations;
    options.centreOffset = center;
    options.nonNegative = nonNegative;
    options.lower = lower;
    options.upper = upper;
    options.relaxation = relaxation;
    return iterate<Sirt>(sinogram, theta, options, threads, out);
}

py::array cgls(const py::array& sinogram, const py::array& theta, int iterations, const std::string& method,
               double center, unsigned threads, const py::object& out)
{
    IterativeOptions options;
    options.projector = projectorOf(method);
    options.iterations = iterations;
    options.centreOffset = center;
    return iterate<Cgls>(sinogram, theta, options, threads, out);
}

} // namespace

void addReconstruction(py::module_& module)
{
    module.def("backproject", &backproject, py::arg("sinogram"), py::arg("theta"), py::arg("method"),
               py::arg("scale"), py::arg("threads"), py::arg("out"));
    module.def("fbp", &fbp, py::arg("sinogram"), py::arg("theta"), py::arg("filter"),
               py::arg("backprojector"), py::arg("center"), py::arg("cutoff"), py::arg("circle"),
               py::arg("threads"), py::arg("out"));
    module.def("sirt", &sirt, py::arg("sinogram"), py::arg("theta"), py::arg("iterations"), py::arg("method"),
               py::arg("center"), py::arg("nonnegative"), py::arg("lower"), py::arg("upper"),
               py::arg("relaxation"), py::arg("threads"), py::arg("out"));
    module.def("cgls", &cgls, py::arg("sinogram"), py::arg("theta"), py::arg("iterations"), py::arg("method"),
               py::arg("center"), py::arg("threads"), py::arg("out"));
}

} // namespace vantrics::python
