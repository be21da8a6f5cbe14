/*
 * Binds the preprocessing of projection and sinogram stacks to Python. An entry point turns names
 * into enums, wraps the caller's array as a block over its own memory, gathers the options and
 * runs one step of a Preprocessor made for that call. Pixels are changed in place, so what goes
 * back to Python is at most counts. Flat and dark frames are first combined into a FlatField,
 * which also supplies counts for the report. All Python objects must be read before the library
 * work starts, because that work runs without the GIL. The last entry point runs a chain of steps
 * in one call, steered by a dict of settings.
 */
#include "preprocessing.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include "arrays.h"
#include "borrowedimage.h"
#include "preprocessing/flatfield.h"
#include "preprocessing/preprocessingexception.h"
#include "preprocessing/preprocessor.h"
#include "slicemap.h"

namespace py = pybind11;

namespace vantrics::python {

namespace {

using Block = vesk::base::TImage<float, 3>;

// The entry points that take an axes name call this first, so a wrong name is refused before the
// array is looked at.
StackAxes axesOf(const std::string& name)
{
    if (name == "projections") {
        return StackAxes::Projections;
    }
    if (name == "sinograms") {
        return StackAxes::Sinograms;
    }
    throw py::value_error("axes must be \"projections\" or \"sinograms\", not \"" + name + "\"");
}

// The array's memory as a block: (angles, rows, columns) or (rows, angles, columns) become
// {columns, rows, angles} or {columns, angles, rows}; a 2-D array is one projection or one
// sinogram.
Block blockOf(const FloatArray& array)
{
    // The axes are reversed because the block counts from the fastest one: shape (180, 64, 512)
    // becomes {512, 64, 180}, and (64, 512) becomes {512, 64, 1}.
    const auto ndim = array.ndim();
    const auto size = [&](py::ssize_t axis) { return static_cast<std::uint64_t>(array.shape(axis)); };
    const std::vector<std::uint64_t> dims = ndim == 3 ? std::vector<std::uint64_t>{size(2), size(1), size(0)}
                                                      : std::vector<std::uint64_t>{size(1), size(0), 1};
    // The const is cast away because the steps write into this memory. Only the pointer is handed
    // on, not the array object, so the block cannot keep the array alive; the caller's argument
    // has to outlive it.
    return borrowedImage<3>(const_cast<float*>(array.data()), dims);
}

FloatArray stackArgument(const py::array& array, const char* what)
{
    // Both shapes pass here, and blockOf gives a 2-D array a third extent of 1, so the steps need
    // no separate case for a single image.
    requireDimensions(array, {2, 3}, what);
    return requireFloat32(array, what);
}

// Frames in the Data Exchange order, (frames, rows, columns).
Block framesOf(const py::array& array, const char* what)
{
    // Unlike the data, frames must have three dimensions: a single one comes as (1, rows, columns)
    // and gives the block {columns, rows, 1}.
    requireDimensions(array, {3}, what);
    return blockOf(requireFloat32(array, what));
}

// `what` is the Python name of the argument, so the message tells whether flat_combine or
// dark_combine was refused.
Combine combineOf(const std::string& name, const char* what)
{
    if (name == "median") {
        return Combine::Median;
    }
    if (name == "mean") {
        return Combine::Mean;
    }
    throw py::value_error(std::string(what) + " must be \"median\" or \"mean\", not \"" + name + "\"");
}

// "none" is a value like the others, which lets preprocess pass its "stripes" setting straight
// through without a separate switch.
StripeMethod methodOf(const std::string& name)
{
    if (name == "none") {
        return StripeMethod::None;
    }
    if (name == "sorting") {
        return StripeMethod::Sorting;
    }
    if (name == "large") {
        return StripeMethod::LargeStripes;
    }
    if (name == "wavelet-fourier") {
        return StripeMethod::WaveletFourier;
    }
    if (name == "combined") {
        return StripeMethod::Combined;
    }
    throw py::value_error(
        "method must be \"sorting\", \"large\", \"wavelet-fourier\", \"combined\" or \"none\", not \"" + name +
        "\"");
}

// Runs `work` with the GIL released; the layer's refusals become ValueError.
template <class Work>
auto released(Work&& work)
{
    // The guard is destroyed before the handler runs, so the GIL is held again when the ValueError
    // is made. `work` itself runs without it and must neither read nor create Python objects. Its
    // result is passed on, and work that returns nothing is accepted too.
    try {
        py::gil_scoped_release release;
        return work();
    } catch (const PreprocessingException& error) {
        throw py::value_error(error.message());
    }
}

// Returns null when flats is None, and then looks at neither the darks nor the later flats.
// `angles` matters only when flats from after the scan are given as well.
std::unique_ptr<FlatField> flatFieldOf(const py::object& flats, const py::object& darks, const py::object& after,
                                       std::uint64_t angles, const FlatFieldOptions& options)
{
    if (flats.is_none()) {
        return nullptr;
    }
    const Block flatFrames = framesOf(flats.cast<py::array>(), "flats");
    const Block darkFrames = framesOf(darks.cast<py::array>(), "darks");
    if (after.is_none()) {
        // The frames are unpacked above with the GIL held; only the construction of the field runs
        // without it.
        return released([&] { return std::make_unique<FlatField>(flatFrames, darkFrames, options); });
    }
    const Block afterFrames = framesOf(after.cast<py::array>(), "flats_after");
    // Takes the total number of angles besides the two sets of flats, which the constructor with a
    // single set does not need.
    return released(
        [&] { return std::make_unique<FlatField>(flatFrames, afterFrames, darkFrames, angles, options); });
}

// Shared by normalize and preprocess. Only the two names are checked here; the numbers are passed
// on as they came.
FlatFieldOptions flatOptions(const std::string& flatCombine, const std::string& darkCombine, float floor,
                             float deadFraction, unsigned deadWindow)
{
    FlatFieldOptions options;
    options.flats = combineOf(flatCombine, "flat_combine");
    options.darks = combineOf(darkCombine, "dark_combine");
    options.denominatorFloor = floor;
    options.deadFraction = deadFraction;
    options.deadWindow = deadWindow;
    return options;
}

// `angles` and the two offsets come from the caller and are not derived from the shape of the
// data, whereas preprocess reads the angle count from its block and leaves the offsets at their
// defaults.
py::dict normalize(const py::array& data, const py::object& flats, const py::object& darks,
                   const py::object& flatsAfter, const std::string& axesName, const std::string& flatCombine,
                   const std::string& darkCombine, float floor, float deadFraction, unsigned deadWindow,
                   std::uint64_t firstRow, std::uint64_t firstAngle, std::uint64_t angles, unsigned threads)
{
    const StackAxes axes = axesOf(axesName);
    Block block = blockOf(stackArgument(data, "data"));
    // Built before the data are touched, so refused flats or darks leave the caller's array
    // unchanged.
    const auto field = flatFieldOf(flats, darks, flatsAfter, angles,
                                   flatOptions(flatCombine, darkCombine, floor, deadFraction, deadWindow));
    StackBlock where;
    where.axes = axes;
    where.firstRow = firstRow;
    where.firstAngle = firstAngle;
    const std::uint64_t floored =
        released([&] { return Preprocessor(threadCount(threads)).normalise(block, where, *field); });
    // The dict is made only now, after released has returned, because creating Python objects
    // needs the GIL.
    py::dict report;
    report["floored"] = floored;
    report["non_positive"] = field->nonPositivePixels();
    report["dead"] = field->deadPixels();
    return report;
}

// Takes no axes name: the step is given the block without being told which axis holds the angles.
// The count returned is the library's own.
std::uint64_t minusLog(const py::array& data, float floor, unsigned threads)
{
    Block block = blockOf(stackArgument(data, "data"));
    MinusLogOptions options;
    options.floor = floor;
    return released([&] { return Preprocessor(threadCount(threads)).minusLog(block, options); });
}

std::uint64_t removeNonFinite(const py::array& data, unsigned threads)
{
    Block block = blockOf(stackArgument(data, "data"));
    return released([&] { return Preprocessor(threadCount(threads)).removeNonFinite(block); });
}

// Shared by remove_outliers and preprocess, so a new option has to be added here and in both
// callers.
OutlierOptions outlierOptions(unsigned size, float threshold, bool relative, bool bothSigns)
{
    OutlierOptions options;
    options.size = size;
    options.threshold = threshold;
    options.relative = relative;
    options.bothSigns = bothSigns;
    return options;
}

std::uint64_t removeOutliers(const py::array& data, const std::string& axesName, unsigned size, float threshold,
                             bool relative, bool bothSigns, unsigned threads)
{
    const StackAxes axes = axesOf(axesName);
    Block block = blockOf(stackArgument(data, "data"));
    const OutlierOptions options = outlierOptions(size, threshold, relative, bothSigns);
    // Block and options are complete before the GIL is released; the lambda captures them by
    // reference, which holds because released returns only when the work is done.
    return released([&] { return Preprocessor(threadCount(threads)).removeOutliers(block, axes, options); });
}

// Fills the fields for every method, whichever one is chosen. `normalise` goes to largeNormalise
// and `order` to waveletOrder. An unknown method name is refused here, before any pixel changes.
StripeOptions stripeOptions(const std::string& method, unsigned sortingSize, unsigned largeSize, float snr,
                            float dropRatio, bool normalise, unsigned levels, unsigned order, float sigma)
{
    StripeOptions options;
    options.method = methodOf(method);
    options.sortingSize = sortingSize;
    options.largeSize = largeSize;
    options.snr = snr;
    options.dropRatio = dropRatio;
    options.largeNormalise = normalise;
    options.levels = levels;
    options.waveletOrder = order;
    options.sigma = sigma;
    return options;
}

void removeStripes(const py::array& data, const std::string& axesName, const std::string& method,
                   unsigned sortingSize, unsigned largeSize, float snr, float dropRatio, bool normalise,
                   unsigned levels, unsigned order, float sigma, unsigned threads)
{
    const StackAxes axes = axesOf(axesName);
    Block block = blockOf(stackArgument(data, "data"));
    const StripeOptions options =
        stripeOptions(method, sortingSize, largeSize, snr, dropRatio, normalise, levels, order, sigma);
    released([&] { Preprocessor(threadCount(threads)).removeStripes(block, axes, options); });
}

// The energy goes into a field in keV. Nothing is converted here, so distance and pixel size must
// already be in the units the library expects.
PhaseOptions phaseOptions(float energy, float distance, float pixelSize, float deltaOverBeta, bool pad)
{
    PhaseOptions options;
    options.energyKeV = energy;
    options.distance = distance;
    options.pixelSize = pixelSize;
    options.deltaOverBeta = deltaOverBeta;
    options.pad = pad;
    return options;
}

// Returns nothing to Python; the result is found in the array that was passed in.
void retrievePhase(const py::array& data, const std::string& axesName, float energy, float distance,
                   float pixelSize, float deltaOverBeta, bool pad, unsigned threads)
{
    const StackAxes axes = axesOf(axesName);
    Block block = blockOf(stackArgument(data, "data"));
    const PhaseOptions options = phaseOptions(energy, distance, pixelSize, deltaOverBeta, pad);
    released([&] { Preprocessor(threadCount(threads)).retrievePhase(block, axes, options); });
}

// Every setting is read and converted before the work starts, so a missing key or an unknown name
// raises while the data are still untouched.
py::dict preprocess(const py::array& data, const py::object& flats, const py::object& darks,
                    const py::object& flatsAfter, const std::string& axesName, const py::dict& settings,
                    unsigned threads)
{
    const StackAxes axes = axesOf(axesName);
    Block block = blockOf(stackArgument(data, "data"));
    // The lookup takes place when the value is cast, and a key that is not in the dict raises
    // KeyError there.
    const auto get = [&settings](const char* key) { return settings[key]; };
    // With projections of shape (180, 64, 512) the block is {512, 64, 180} and the angles are
    // dims()[2]; as sinograms, (64, 180, 512) becomes {512, 180, 64} and they are dims()[1]. Both
    // give 180.
    const std::uint64_t angles = axes == StackAxes::Projections ? block.dims()[2] : block.dims()[1];
    const auto field =
        flatFieldOf(flats, darks, flatsAfter, angles,
                    flatOptions(get("flat_combine").cast<std::string>(), get("dark_combine").cast<std::string>(),
                                get("floor").cast<float>(), get("dead_fraction").cast<float>(),
                                get("dead_window").cast<unsigned>()));
    PreprocessOptions options;
    options.repairDead = get("dead").cast<bool>();
    options.repairNonFinite = get("nonfinite").cast<bool>();
    options.removeOutliers = get("outliers").cast<bool>();
    options.outliers =
        outlierOptions(get("outlier_size").cast<unsigned>(), get("outlier_threshold").cast<float>(),
                       get("outlier_relative").cast<bool>(), get("outlier_both_signs").cast<bool>());
    options.minusLog = get("minus_log").cast<bool>();
    options.log.floor = get("log_floor").cast<float>();
    // The keys differ from the field names in places: "stripes" holds the method name, and
    // "stripe_normalize" ends up in largeNormalise.
    options.stripes = stripeOptions(get("stripes").cast<std::string>(), get("sorting_size").cast<unsigned>(),
                                    get("large_size").cast<unsigned>(), get("snr").cast<float>(),
                                    get("drop_ratio").cast<float>(), get("stripe_normalize").cast<bool>(),
                                    get("levels").cast<unsigned>(), get("wavelet_order").cast<unsigned>(),
                                    get("sigma").cast<float>());
    // None or a mapping with five entries of its own. With None, the phase options and their
    // switch keep their defaults.
    const py::object phase = get("phase");
    if (!phase.is_none()) {
        options.retrievePhase = true;
        options.phase = phaseOptions(phase["energy"].cast<float>(), phase["distance"].cast<float>(),
                                     phase["pixel_size"].cast<float>(), phase["delta_over_beta"].cast<float>(),
                                     phase["pad"].cast<bool>());
    }
    StackBlock where;
    where.axes = axes;
    // A null field tells the library that there is no flat-field data; `field` keeps ownership, as
    // its counts are read below.
    const PreprocessReport result = released(
        [&] { return Preprocessor(threadCount(threads)).preprocess(block, where, field.get(), options); });
    py::dict report;
    report["floored"] = result.flooredDenominators;
    report["dead_filled"] = result.deadFilled;
    report["nonfinite_repaired"] = result.nonFiniteRepaired;
    report["outliers_replaced"] = result.outliersReplaced;
    report["log_floored"] = result.logFloored;
    // Without flats there is no field to ask, and both counts are reported as 0.
    report["non_positive"] = field ? field->nonPositivePixels() : 0;
    report["dead"] = field ? field->deadPixels() : 0;
    return report;
}

} // namespace

void addPreprocessing(py::module_& module)
{
    // The argument names are part of the interface to the Python layer, and none has a default, so
    // a change here needs the same change there.
    module.def("normalize", &normalize, py::arg("data"), py::arg("flats"), py::arg("darks"),
               py::arg("flats_after"), py::arg("axes"), py::arg("flat_combine"), py::arg("dark_combine"),
               py::arg("floor"), py::arg("dead_fraction"), py::arg("dead_window"), py::arg("first_row"),
               py::arg("first_angle"), py::arg("angles"), py::arg("threads"));
    module.def("minus_log", &minusLog, py::arg("data"), py::arg("floor"), py::arg("threads"));
    module.def("remove_nonfinite", &removeNonFinite, py::arg("data"), py::arg("threads"));
    module.def("remove_outliers", &removeOutliers, py::arg("data"), py::arg("axes"), py::arg("size"),
               py::arg("threshold"), py::arg("relative"), py::arg("both_signs"), py::arg("threads"));
    module.def("remove_stripes", &removeStripes, py::arg("data"), py::arg("axes"), py::arg("method"),
               py::arg("sorting_size"), py::arg("large_size"), py::arg("snr"), py::arg("drop_ratio"),
               py::arg("normalize"), py::arg("levels"), py::arg("wavelet_order"), py::arg("sigma"),
               py::arg("threads"));
    // Hands the library's own values for the combined method to Python, so they need not be
    // repeated there. "size" is the large-stripe size, and the wavelet is given as text: order 5
    // becomes "db5", while remove_stripes takes the bare number as wavelet_order.
    module.def("combined_stripe_defaults", [] {
        const StripeOptions o = vantrics::combinedStripeOptions();
        py::dict d;
        d["size"] = o.largeSize;
        d["snr"] = o.snr;
        d["drop_ratio"] = o.dropRatio;
        d["normalize"] = o.largeNormalise;
        d["levels"] = o.levels;
        d["wavelet"] = "db" + std::to_string(o.waveletOrder);
        d["sigma"] = o.sigma;
        return d;
    });
    module.def("retrieve_phase", &retrievePhase, py::arg("data"), py::arg("axes"), py::arg("energy"),
               py::arg("distance"), py::arg("pixel_size"), py::arg("delta_over_beta"), py::arg("pad"),
               py::arg("threads"));
    module.def("preprocess", &preprocess, py::arg("data"), py::arg("flats"), py::arg("darks"),
               py::arg("flats_after"), py::arg("axes"), py::arg("settings"), py::arg("threads"));
}

} // namespace vantrics::python
