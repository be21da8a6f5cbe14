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

// Back projection of one sinogram (bands of its rows over the threads) or of a stack (its
// sinograms over the threads). The parallel layer gives, for every sinogram, the bits of the
// one-slice operator.
void backprojectArray(const FloatArray& sinogram, float scale, const std::list<float>& angles,
                      ParallelProjector::Model model, unsigned threads, FloatArray& result)
{
    const ParallelProjector projector(model, threads);
    if (sinogram.ndim() == 2) {
        mapSlices(sinogram, result, [&](vesk::base::TImage<float, 2>& in, vesk::base::TImage<float, 2>& slice) {
            projector.backproject(in, scale, angles, slice);
        });
        return;
    }
    streamSinograms(
        sinogram, angles, result,
        [&](std::uint64_t count, std::uint64_t width, const auto& read, const auto& write) {
            projector.backprojectStream(count, width, scale, angles, read, write);
        },
        [&](auto& probe, auto& slice) {
            std::list<float> probeAngles = angles;
            NNBackProjector().backproject(probe, scale, probeAngles, slice);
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
            mapSlices(sinogram, result,
                      [&](vesk::base::TImage<float, 2>& in, vesk::base::TImage<float, 2>& slice) {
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
    module.def("fbp", &fbp, py::arg("sinogram"), py::arg("theta"), py::arg("filter"), py::arg("backprojector"),
               py::arg("center"), py::arg("cutoff"), py::arg("circle"), py::arg("threads"), py::arg("out"));
    module.def("sirt", &sirt, py::arg("sinogram"), py::arg("theta"), py::arg("iterations"), py::arg("method"),
               py::arg("center"), py::arg("nonnegative"), py::arg("lower"), py::arg("upper"),
               py::arg("relaxation"), py::arg("threads"), py::arg("out"));
    module.def("cgls", &cgls, py::arg("sinogram"), py::arg("theta"), py::arg("iterations"), py::arg("method"),
               py::arg("center"), py::arg("threads"), py::arg("out"));
}

} // namespace vantrics::python
