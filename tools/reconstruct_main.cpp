// vantrics-reconstruct: reconstructs slices from parallel-beam sinograms with the
// reconstruction library (filtered back projection or an iterative method) and writes them.
//
// The sinogram file holds W bins per row and one row per angle (a stack: one sinogram per
// slice), as vantrics-project writes it; an HDF5 file may hold projections instead. Stacks
// stream through the parallel layer: sinograms are read as the threads need them and each
// slice is written once those before it are, bit for bit what the single-threaded classes
// give. Every failure is reported as one line on standard error with a non-zero exit status,
// and no output file is left behind, whole or partial.

#include <unistd.h>

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <new>
#include <string>

#include "atomicfile.h"
#include "centresearch.h"
#include "choiceoption.h"
#include "base/veskexception.h"
#include "commandline.h"
#include "integeroption.h"
#include "iterativechoice.h"
#include "parallel/parallelprojector.h"
#include "parallel/parallelreconstructor.h"
#include "progressbar.h"
#include "reconstructcone.h"
#include "reconstructgeometry.h"
#include "reconstructioninput.h"
#include "scanangles.h"
#include "reconstruction/centrefinder.h"
#include "reconstruction/cgls.h"
#include "reconstruction/filteredbackprojection.h"
#include "reconstruction/rampfilter.h"
#include "reconstruction/reconstructionexception.h"
#include "reconstruction/sirt.h"
#include "slicefiles.h"
#include "slicestream.h"
#include "slicereader.h"
#include "slicewriter.h"
#include "stackprojector.h"
#include "streamlayout.h"
#include "toolerror.h"
#include "usageerror.h"

namespace {

using vantrics::tool::AtomicFile;
using vantrics::tool::Axes;
using vantrics::tool::CentreSearch;
using vantrics::tool::ChoiceOption;
using vantrics::tool::IntegerOption;
using vantrics::tool::IterativeChoice;
using vantrics::tool::ProgressBar;
using vantrics::tool::ReconstructionInput;
using vantrics::tool::ScanAngles;
using vantrics::tool::SliceFiles;
using vantrics::tool::SliceReader;
using vantrics::tool::SliceWriter;
using vantrics::tool::StackProjector;
using vantrics::tool::StreamFormat;
using vantrics::tool::StreamShape;
using vantrics::tool::ToolError;
using vantrics::tool::UsageError;
using Image = vesk::base::TImage<float, 2>;

constexpr const char* kProgram = "vantrics-reconstruct";
// Stays far below the range of a 32-bit int, because run narrows the parsed count with
// static_cast<int> when it fills the iterative options.
constexpr std::int64_t kMaxIterations = 1000000;
constexpr std::int64_t kMaxThreads = 1024;
// 16384, the limit for --size and for the bins of the input alike. A slice of this width is 16384
// x 16384 floats, exactly 1 GiB, so each worker that holds one needs that much. The error text in
// run spells the number out and must change with it.
constexpr std::int64_t kMaxWidth = std::int64_t{1} << 14;

// The values of the options of choices, for the help and the checks alike.
const ChoiceOption kFilters(
    "--filter", {{"ramp", {"ram-lak"}}, {"shepp-logan", {}}, {"cosine", {}}, {"hamming", {}}, {"hann", {}}});
// Each entry is a name followed by its aliases. run compares the result of parse with the first
// names, such as "pixel" and "linear", so renaming an entry means changing those comparisons too.
const ChoiceOption kBackProjections("--backprojection", {{"pixel", {}}, {"linear", {}}, {"nn", {"nearest"}}});
const ChoiceOption kInterpolations("--interpolation", {{"auto", {}}, {"bins", {}}, {"half-bins", {}}});
const ChoiceOption kProjectors("--projector", {{"linear", {}}, {"nn", {"nearest"}}});
const ChoiceOption kCentrePer("--centre-per", {{"slice", {}}, {"stack", {}}});
// Leaves out "slices", which inputLayout catches beforehand to give it a message of its own.
const ChoiceOption kInputAxes("--input-axes", {{"sinograms", {}}, {"projections", {}}});

// The command line as typed, with the defaults in place. main binds these fields to the parser by
// reference, so the object has to outlive both parsing and run. Values are checked in run, not
// here. The ...Given flags are set after parsing, because a default such as start = 0 looks the
// same as a typed 0.
struct Options {
    std::string input;
    std::string output;
    std::string method = "fbp";
    std::string filter = "ramp";
    double cutoff = 1.0;
    std::string backProjection = "pixel";
    std::string interpolation = "auto";
    std::string projector = "linear";
    // Integers are kept as typed and read by IntegerOption: decimal only.
    std::string iterations = "100";
    std::string angles; // default: one per sinogram row
    bool anglesGiven = false;
    double start = 0.0;
    bool startGiven = false;
    double stop = 180.0;
    bool stopGiven = false;
    std::string size;
    bool sizeGiven = false;
    // Text rather than a number, since "auto" is also accepted; parseCentre tells the two apart.
    std::string centre = "0";
    bool centreGiven = false;
    std::string centrePer = "slice";
    bool lineIntegrals = false;
    std::string rows; // all of them
    std::string stripes = "none";
    vantrics::tool::StripeTuning stripeTuning;
    vantrics::tool::PhaseTuning phaseTuning;
    bool nonNegative = false;
    bool wholeSquare = false;
    bool mask = false;
    std::string threads;
    // The count is capped at the usable processors even when it is given, so asking for 64 on a
    // machine with 8 runs 8.
    bool threadsGiven = false; // otherwise one per usable processor
    std::string inputAxes;     // default: sinograms, projections from HDF5
    std::string dataset = "/exchange/data";
    std::string outputDataset = "/exchange/data";
    // For these three the empty string means not given; they go as text to IterativeChoice::apply,
    // together with the method they belong to.
    std::string subsets;    // "": the method's default
    std::string relaxation; // "": the method's default
    std::string tv;         // "": 0
    vantrics::tool::ReconstructGeometry geometry;
    vantrics::tool::ReconstructCone cone;
};

// Called before any range test, so that NaN and infinity get this message rather than one about
// the range.
void requireFinite(double value, const std::string& what)
{
    if (!std::isfinite(value)) {
        throw UsageError(what + " must be a finite number");
    }
}

// "auto", or a finite number of bins.
bool parseCentre(const std::string& text, double& offset)
{
    // The offset is left untouched here, so the caller's starting value of 0 stands until a search
    // replaces it.
    if (text == "auto") {
        return true;
    }
    // Counts the characters std::stod consumed, which is how trailing text is noticed: "12.5px"
    // gives 12.5 with used = 4 against a size of 6, and is refused.
    std::size_t used = 0;
    try {
        offset = std::stod(text, &used);
    } catch (const std::exception&) {
        // Text without a number ("abc", or nothing at all) and numbers out of range ("1e999") both
        // make stod throw. A used of 0 sends them to the same error as trailing text.
        used = 0;
    }
    // The isfinite test is still needed, because stod reads "inf" and "nan" as complete, valid
    // numbers.
    if (used == 0 || used != text.size() || !std::isfinite(offset)) {
        throw UsageError("--center must be a finite number of bins or 'auto', not '" + text + "'");
    }
    return false;
}

// Words a shape for error messages: 512 bins by 180 angles reads "512 x 180", and 20 of them in a
// stack "20 sinograms of 512 x 180". The stacked flag decides, not the count, so a stack of one
// still reads as a stack.
std::string describe(const StreamShape& image)
{
    std::string text = std::to_string(image.columns) + " x " + std::to_string(image.rows);
    if (image.stacked) {
        text = std::to_string(image.count) + " sinograms of " + text;
    }
    return text;
}

// Sinograms, one per slice, unless --input-axes says otherwise; an HDF5 file holds
// projections (angle x detector row x column), as this field keeps its scans, unless its
// dataset's axes attribute records another layout. --input-axes and the attribute must agree.
Axes inputLayout(const Options& options)
{
    Axes axes = SliceFiles::detect(options.input) == StreamFormat::Hdf5 ? Axes::Projections : Axes::Sinograms;
    if (!options.inputAxes.empty()) {
        // Tested before kInputAxes.parse, whose list does not hold this value, so that the user
        // reads why it cannot be an input layout.
        if (options.inputAxes == "slices") {
            throw UsageError("--input-axes slices: the input holds sinograms or projections");
        }
        axes = vantrics::tool::parseAxes(kInputAxes.parse(options.inputAxes), "--input-axes");
    }
    // Only HDF5 is opened to look for a recorded layout; for the other formats the option or the
    // default is final.
    if (SliceFiles::detect(options.input) != StreamFormat::Hdf5) {
        return axes;
    }
    // A temporary reader, opened only to ask for the attribute and destroyed at the end of this
    // statement. run opens the reader that does the work later, once the layout is settled,
    // because the layout decides how items are cut from the dataset.
    const std::optional<Axes> recorded =
        SliceFiles::openReader(options.input, axes, options.dataset)->recordedAxes();
    if (!recorded || *recorded == axes) {
        return axes;
    }
    const std::string holds = "'" + options.input + "' dataset '" + options.dataset + "' holds " +
                              vantrics::tool::axesName(*recorded) + " (its axes attribute is '" +
                              vantrics::tool::axesAttribute(*recorded) + "')";
    // An explicit option that contradicts the file is an error rather than an override. This comes
    // before the test for slices, so a wrong --input-axes is what gets reported when both apply.
    if (!options.inputAxes.empty()) {
        throw UsageError("--input-axes " + options.inputAxes + ": " + holds);
    }
    if (*recorded == Axes::Slices) {
        throw ToolError(holds + ", not sinograms or projections");
    }
    // Reached only when no option was given, so the attribute replaces nothing but the format's
    // default.
    return *recorded;
}

// Does the whole job in a fixed order: options that need no file, then the input and its layout,
// then the checks that depend on its shape, and only then the output file. Bad input is thus
// refused before any output exists. Three paths follow: cone beam, general geometry and plain
// parallel beam, the last with or without a centre search per slice.
int run(const Options& options)
{
    // Comes first, so none of the parallel-beam checks below apply to a cone-beam scan; its
    // options are handed on as they were typed.
    if (options.cone.given()) { // a cone-beam scan: reconstructcone.h
        // Threads and angles are passed as text, so an empty string can stand for not given. Start
        // and stop are numbers with no such spare value, so each travels with its flag. The list
        // is positional and must follow the order of the receiving fields.
        return options.cone.run({options.input, options.output, options.method, options.filter, options.cutoff,
                                 options.iterations, options.nonNegative, options.relaxation,
                                 options.threadsGiven ? options.threads : "", options.dataset,
                                 options.outputDataset, options.anglesGiven ? options.angles : "",
                                 options.startGiven, options.start, options.stopGiven, options.stop});
    }
    // Everything that can be checked without the file first.
    vantrics::IterativeKind kind = vantrics::IterativeKind::Sirt;
    // kind is filled in only for an iterative method. With fbp it keeps its starting value, which
    // is then never read, since every use of it sits behind the iterative test.
    if (options.method != "fbp" && !IterativeChoice::parse(options.method, kind)) {
        throw UsageError(std::string("--method must be ") + IterativeChoice::names() + ", not '" + options.method +
                         "'");
    }
    vantrics::IterativeOptions iterativeOptions;
    IterativeChoice::apply(options.method, options.subsets, options.relaxation, options.tv, iterativeOptions);
    const std::string& method = options.method;
    vantrics::FbpOptions fbpOptions;
    fbpOptions.filter = vantrics::RampFilter::parse(kFilters.parse(options.filter));
    requireFinite(options.cutoff, "--cutoff");
    // The range is open at 0 and closed at 1: 1 keeps the full band and is the default, while 0
    // would pass no frequency at all.
    if (!(options.cutoff > 0.0 && options.cutoff <= 1.0)) {
        throw UsageError("--cutoff must lie in (0, 1], as a fraction of the Nyquist frequency");
    }
    fbpOptions.cutoff = options.cutoff;
    fbpOptions.circleMask = options.mask;
    const std::string& backProjection = kBackProjections.parse(options.backProjection);
    // The last arm takes every value that is neither of the first two, so a new entry in
    // kBackProjections needs an arm of its own or it would silently run as the nearest-bin kind.
    // The interpolation below is chosen in the same way.
    fbpOptions.backProjection = backProjection == "pixel"    ? vantrics::BackProjectionKind::PixelDriven
                                : backProjection == "linear" ? vantrics::BackProjectionKind::MatchedLinear
                                                             : vantrics::BackProjectionKind::MatchedNearest;
    const std::string& interpolation = kInterpolations.parse(options.interpolation);
    fbpOptions.interpolation = interpolation == "auto"   ? vantrics::RowInterpolation::Automatic
                               : interpolation == "bins" ? vantrics::RowInterpolation::Bins
                                                         : vantrics::RowInterpolation::HalfBins;
    const std::string& projector = kProjectors.parse(options.projector);
    const std::int64_t iterations = IntegerOption::parse(options.iterations, "--iterations", 1, kMaxIterations);
    // The 0 is only a filler: ScanAngles is told through anglesGiven whether the number counts.
    const std::int64_t angleCount =
        options.anglesGiven ? IntegerOption::parse(options.angles, "--angles", 1,
                                                   static_cast<std::int64_t>(vantrics::tool::kMaxAngles))
                            : 0;
    const std::int64_t size = options.sizeGiven ? IntegerOption::parse(options.size, "--size", 1, kMaxWidth) : 0;
    requireFinite(options.start, "--start");
    requireFinite(options.stop, "--stop");
    // Called for its check alone; the result is dropped, and the text itself is compared with
    // "stack" further down.
    kCentrePer.parse(options.centrePer);
    double offset = 0.0;
    bool findCentre = parseCentre(options.centre, offset);

    if (options.input.empty()) {
        throw UsageError("--input is required: the sinogram file to reconstruct");
    }
    // The parsed value is at most kMaxThreads, so the cast to unsigned loses nothing, and the
    // minimum keeps a large request from starting more workers than there are processors.
    const unsigned threads =
        options.threadsGiven
            ? std::min(static_cast<unsigned>(IntegerOption::parse(options.threads, "--threads", 1, kMaxThreads)),
                       vantrics::ParallelProjector::hardwareThreads())
            : vantrics::ParallelProjector::hardwareThreads();
    ReconstructionInput::Choice input{
        options.input, inputLayout(options), options.dataset, options.lineIntegrals, {}, {}, threads, false, {}};
    // Stripes, phase and rows have to be filled in before rawCounts and open below, which both
    // work from this one choice.
    input.stripes = options.stripeTuning.options(ReconstructionInput::parseStripes(options.stripes, "--stripes"));
    input.phase = options.phaseTuning.chosen();
    input.phaseOptions = options.phaseTuning.options();
    if (!options.rows.empty()) {
        input.rows = vantrics::tool::ItemRange::parse(options.rows, "--rows");
    }
    // A scan of counts has its axis found unless --centre places it.
    const bool raw = ReconstructionInput::rawCounts(input);
    // The default centre of 0 thus holds only for data that are line integrals already. A typed
    // --centre 0 on a scan of counts is respected, which is why the flag is tested and not the
    // value.
    if (raw && !options.centreGiven) {
        findCentre = true;
    }
    const std::unique_ptr<SliceReader> reader = ReconstructionInput::open(input, raw, false);
    const StreamShape sinograms = reader->shape();
    // The default name follows the input's format. Should the input itself bear that name, the
    // sameFile test below stops the run instead of replacing the scan.
    const std::string output =
        options.output.empty()
            ? std::string("reconstruction") + SliceFiles::extension(SliceFiles::detect(options.input))
            : options.output;
    const StreamFormat outputFormat = SliceFiles::fromExtension(output);
    // The tools never write into their input: a new file replaces the old one whole, and
    // the scan would be lost with everything else the file holds.
    if (AtomicFile::sameFile(options.input, output)) {
        throw UsageError("--output '" + output + "' is the input file; write the slices to another file");
    }
    const std::uint64_t width = sinograms.columns;
    const std::uint64_t rows = sinograms.rows;
    const std::uint64_t count = sinograms.count;
    // --size is a check and never resamples: the slice is always as wide as the detector row.
    if (options.sizeGiven && width != static_cast<std::uint64_t>(size)) {
        throw UsageError("'" + options.input + "' holds " + describe(sinograms) + " (bins x angles): " +
                         std::to_string(width) + " bins, not the " + std::to_string(size) + " of --size");
    }
    if (width > static_cast<std::uint64_t>(kMaxWidth)) {
        throw ToolError("'" + options.input + "' has " + std::to_string(width) +
                        " bins per row; slices are at most 16384 pixels wide");
    }
    // The test is on the count, not on the stacked flag, so a stack that holds a single sinogram
    // may still go to a PNG.
    if (outputFormat == StreamFormat::Png && count > 1) {
        throw UsageError("output '" + output + "': a PNG holds one slice, not a stack of " +
                         std::to_string(count) + "; write a .tif or .npy file");
    }
    // The reconstruction refuses an axis off the detector: said here, before any output.
    if (!findCentre && !(std::fabs(offset) < static_cast<double>(width))) {
        // Both bounds are exclusive: with 512 bins an offset of 511.5 or -511.5 passes, while 512
        // and -512 are refused. An offset still to be found is not tested here.
        throw UsageError("--center " + options.centre + " lies off the detector: '" + options.input + "' has " +
                         std::to_string(width) + " bins, so the offset must lie within (-" +
                         std::to_string(width) + ", " + std::to_string(width) + ")");
    }
    ScanAngles::Options given;
    given.anglesGiven = options.anglesGiven;
    given.angles = static_cast<std::uint64_t>(angleCount);
    given.startGiven = options.startGiven;
    given.start = options.start;
    given.stopGiven = options.stopGiven;
    given.stop = options.stop;
    // The recorded angles are a plain pointer; RawScanReader, for one, keeps ownership of what it
    // returns. The reader must therefore be alive here, and is, until run returns.
    const ScanAngles scanAngles(options.input, rows, reader->recordedAngles(), given);
    if (!scanAngles.warning().empty()) {
        vantrics::tool::warn(kProgram, scanAngles.warning());
    }
    // A reference into scanAngles, not a copy, so that object has to live as long as the
    // reconstruction runs.
    const std::list<float>& angles = scanAngles.degrees();

    if (options.geometry.given()) {
        // A general geometry: reconstructgeometry.h.
        using vantrics::tool::ReconstructGeometry;
        // Must precede the AtomicFile below, so that a method or option this path does not support
        // is refused before an output is made. It also learns whether the centre is still to be
        // found, since offset would then be only the starting 0.
        ReconstructGeometry::check(method, backProjection, options.mask, findCentre);
        const vantrics::Geometry geometry = options.geometry.geometry(width, angles, offset);
        ReconstructGeometry::Run choice{method, {}, iterativeOptions, projector == "nn", threads};
        // Back projection kind and mask are not carried over: this path hands them to check above
        // and nowhere else.
        choice.fbp = {fbpOptions.filter, fbpOptions.cutoff, fbpOptions.interpolation, options.geometry.scan()};
        choice.iterative.iterations = static_cast<int>(iterations);
        choice.iterative.nonNegative = options.nonNegative;
        AtomicFile file(output);
        // The slice takes its size from the geometry here and need not be width x width. Inside
        // this branch the name hides the value of --size.
        const auto size = geometry.sliceSize();
        const StreamShape slices{size[0], size[1], count, sinograms.stacked};
        const std::unique_ptr<SliceWriter> writer =
            SliceFiles::createWriter(file, slices, Axes::Slices, options.outputDataset, {});
        ReconstructGeometry::run(geometry, choice, *reader, count, *writer);
        // Finished first, committed second, so the file takes its final name only once the writer
        // has nothing left to add.
        writer->finish();
        file.commit();
        std::printf("wrote %s: %llu x %llu pixels x %llu by %s from %llu angles %s, %s\n", output.c_str(),
                    static_cast<unsigned long long>(size[0]), static_cast<unsigned long long>(size[1]),
                    static_cast<unsigned long long>(count), method.c_str(), static_cast<unsigned long long>(rows),
                    scanAngles.range().c_str(), ReconstructGeometry::describe(geometry).c_str());
        return 0;
    }

    AtomicFile file(output); // made before the work, removed unless committed
    // Slices are square, as wide as the detector row. The stacked flag is passed on, so a single
    // sinogram gives a single image and a stack stays a stack, even one of a single item.
    const StreamShape slices{width, width, count, sinograms.stacked};
    const std::unique_ptr<SliceWriter> writer =
        SliceFiles::createWriter(file, slices, Axes::Slices, options.outputDataset, {});

    const vantrics::ParallelReconstructor reconstructor(threads);
    const bool iterative = method != "fbp";
    // The unit of the progress bar: one step per slice for fbp, one per iteration otherwise. 20
    // slices at 100 iterations make a total of 2000.
    const std::uint64_t perSlice = iterative ? static_cast<std::uint64_t>(iterations) : 1;
    const std::uint64_t total = perSlice * count;
    // Ended (its line closed) before the summary line is printed.
    std::optional<ProgressBar> bar(std::in_place, stderr, (count > 1 || iterative) && ::isatty(STDERR_FILENO) == 1,
                                   "reconstructing", iterative ? "iterations" : "slices");
    // The iterations of several slices run at once: the bar counts them all.
    std::mutex barLock;
    // Written by several threads, so it is touched only inside advance, under barLock.
    std::uint64_t done = 0;
    // The update stays under the lock as well, so the bar never sees a smaller count after a
    // larger one. It dereferences bar, which must therefore not be reset while any reconstruction
    // can still call this.
    const auto advance = [&](std::uint64_t steps) {
        const std::lock_guard<std::mutex> lock(barLock);
        done += steps;
        bar->update(done, total);
    };
    iterativeOptions.projector =
        projector == "nn" ? vantrics::ProjectorKind::Nearest : vantrics::ProjectorKind::Linear;
    iterativeOptions.iterations = static_cast<int>(iterations);
    iterativeOptions.nonNegative = options.nonNegative;
    // The option and the field are opposites: the circle is the default, and --whole-square turns
    // it off.
    iterativeOptions.supportCircle = !options.wholeSquare;
    // Both arguments are ignored, since only the number of calls matters to the bar. advance is
    // captured by reference, so this options object and its copies below must not be used after
    // run's scope ends.
    iterativeOptions.callback = [&advance](int, double) {
        advance(1);
        return true;
    };

    // Stays empty when the axis was given rather than found; the summary line uses that to choose
    // between this text and the plain offset.
    std::string centres;
    const CentreSearch search(threads);
    if (findCentre && options.centrePer == "stack") {
        // Once for the stack, from slices spread over it, read through a reader of their own.
        offset = search.findStack(*ReconstructionInput::open(input, raw, true), angles);
        // Built with std::to_string, which prints six decimals, so an offset of 1.25 appears as
        // 1.250000.
        centres = " " + std::to_string(offset) + " (found for the stack)";
        // Clearing the flag sends the stack to the streaming branch below, where one offset serves
        // every slice.
        findCentre = false;
    }
    if (findCentre) {
        // The centres of a batch of slices found at once, one slice per thread; then the batch's
        // slices one by one, each on every thread.
        Image slice;
        // The callback runs for one slice at a time, which is what lets a single slice image be
        // reused and centres be extended without a lock.
        search.findEach(*reader, angles, [&](std::uint64_t s, const Image& sinogram, double sliceOffset) {
            // Keeps the summary line short: three slices list all their offsets, while ten list
            // the first four followed by ", ...".
            if (s < 4) {
                centres += (s == 0 ? " " : ", ") + std::to_string(sliceOffset);
            }
            if (count > 1) {
                std::printf("slice %llu of %llu: centre found at %+.3f bins\n",
                            static_cast<unsigned long long>(s + 1), static_cast<unsigned long long>(count),
                            sliceOffset);
            }
            // fbp has no iteration callback, so the step is counted by hand here. The iterative
            // arm must not do the same, as its callback has already counted every iteration.
            if (!iterative) {
                // A copy for each slice, so that one slice's centre does not carry over into the
                // shared options.
                vantrics::FbpOptions o = fbpOptions;
                o.centreOffset = sliceOffset;
                reconstructor.filteredBackProjection(sinogram, angles, slice, o);
                advance(1);
            } else {
                vantrics::IterativeOptions o = iterativeOptions;
                o.centreOffset = sliceOffset;
                reconstructor.iterative(kind, sinogram, angles, slice, o);
            }
            writer->write(s, slice.pixels());
        });
        centres += count > 4 ? ", ... (found)" : " (found)";
    } else {
        // A stream: slices read as the threads need them, each written once those before it are
        // (fewer slices than threads: one after another, each on every thread).
        // Reads and writes run at once where the formats allow (see slicestream.h).
        const vantrics::StreamCalls calls = vantrics::tool::streamCalls(*reader, *writer, [&](std::uint64_t) {
            // The same split as in the search above: iterative methods have reported their steps
            // already, and counting the slice too would push the bar past its total.
            if (!iterative) {
                advance(1);
            }
        });
        if (!iterative) {
            // offset is the typed centre, the default of 0, or the value found for the stack; from
            // here on the three are treated alike.
            vantrics::FbpOptions o = fbpOptions;
            o.centreOffset = offset;
            reconstructor.filteredBackProjectionStream(count, width, angles, calls, o);
        } else {
            vantrics::IterativeOptions o = iterativeOptions;
            o.centreOffset = offset;
            reconstructor.iterativeStream(kind, count, width, angles, calls, o);
        }
    }

    // The order matters: the writer completes the file, commit gives it its final name, and only
    // then is success printed. An exception before the commit leaves the earlier state, with the
    // unfinished file removed.
    writer->finish();
    file.commit();
    // Closes the bar's line on the terminal before anything goes to standard output. No worker is
    // running by now, so nothing can still call advance.
    bar.reset();
    // Has to come after the reconstruction, because the reader reports what its chain has done so
    // far and the rows are preprocessed only as they are read.
    if (raw) {
        std::printf("preprocessed %llu detector rows: %s\n", static_cast<unsigned long long>(count),
                    ReconstructionInput::describe(*reader).c_str());
    }
    // Prints the filter and method as typed, so an alias such as ram-lak appears under that name.
    std::string how = method == "fbp" ? "filtered back projection (" + options.filter + ")"
                                      : method + " (" + std::to_string(iterations) + " iterations)";
    // The two %s after the colon join into "20 slices" for a stack or just "slice" for a single
    // image. The temporary strings behind the c_str() calls live until the end of this full
    // statement, which is long enough for printf.
    std::printf("wrote %s: %s%s of %llu x %llu pixels by %s from %llu angles %s, centre offset%s\n",
                output.c_str(), slices.stacked ? std::to_string(count).c_str() : "",
                slices.stacked ? " slices" : "slice", static_cast<unsigned long long>(width),
                static_cast<unsigned long long>(width), how.c_str(), static_cast<unsigned long long>(rows),
                scanAngles.range().c_str(),
                centres.empty() ? (" " + std::to_string(offset)).c_str() : centres.c_str());
    return 0;
}

// "fbp|sirt|...": the methods, as the help's type column lists every other option's choices.
std::string methodTypeName()
{
    std::string names = IterativeChoice::names();
    // A list of the form "a, b or c" becomes "a|b or c" in the first pass and "a|b|c" in the
    // second.
    for (const std::string separator : {", ", " or "}) {
        // The search resumes at the place just replaced. That always ends, because "|" contains
        // neither separator.
        for (std::size_t at = names.find(separator); at != std::string::npos; at = names.find(separator, at)) {
            names.replace(at, separator.size(), "|");
        }
    }
    return names;
}

} // namespace

int main(int argc, char** argv)
{
    // The defaults shown in the help texts below are typed by hand, so changing one in Options
    // means changing its description as well.
    Options options;
    CLI::App app{"Reconstructs slices from parallel-beam sinograms (W bins x one row per angle; a stack "
                 "holds one sinogram per slice) or from the projections of an HDF5 scan, and writes them.",
                 kProgram};
    app.add_option("-i,--input", options.input,
                   "Sinogram file: PNG (8/16-bit grey), TIFF (8/16-bit integer or 32-bit float, one page per "
                   "slice), .npy (float32/float64, 2-D or 3-D) or HDF5 (any integer or float dataset, see "
                   "--dataset; its theta gives the angles)")
        ->type_name("FILE");
    app.add_option("-o,--output", options.output,
                   "Slice file; .png (8-bit, windowed min to max), .tif, .npy or .h5 (float32). Default "
                   "reconstruction with the input's format; never the input itself")
        ->type_name("FILE");
    app.add_option("--method", options.method, std::string(IterativeChoice::names()) + " (default fbp)")
        ->type_name(methodTypeName());
    app.add_option("--subsets", options.subsets,
                   "sart, os-sart, mlem, os-em: ordered subsets of the angles (default: one per angle for sart, "
                   "one for mlem, 10 for os-sart and os-em)")
        ->type_name("INT");
    app.add_option("--relaxation", options.relaxation,
                   "sirt: step factor in (0, 2) (default 1); sart, os-sart: relaxation on scikit-image's scale "
                   "(default 0.15)")
        ->type_name("FLOAT");
    app.add_option("--tv", options.tv, "fista-tv, pdhg-tv: weight of the total variation (default 0)")
        ->type_name("FLOAT");
    app.add_option("--filter", options.filter, "fbp: the window on the ramp (default ramp, also called ram-lak)")
        ->type_name(kFilters.typeName());
    app.add_option("--cutoff", options.cutoff, "fbp: highest frequency passed, fraction of Nyquist (default 1)");
    app.add_option("--backprojection", options.backProjection,
                   "fbp: pixel (pixel-driven, default), linear or nn (the projectors' transposes)")
        ->type_name(kBackProjections.typeName());
    app.add_option("--interpolation", options.interpolation,
                   "fbp, pixel: how rows are read between bins (default auto: half-bins for cosine, hamming and "
                   "hann, bins for the others)")
        ->type_name(kInterpolations.typeName());
    app.add_option("--projector", options.projector, "iterative methods: the matched pair (default linear)")
        ->type_name(kProjectors.typeName());
    app.add_option("--iterations", options.iterations,
                   "iterative methods: iteration count, passes over the subsets (default 100)")
        ->type_name("INT");
    app.add_flag("--non-negative", options.nonNegative,
                 "sirt, sart, fista-tv, pdhg-tv: keep every pixel at 0 or above");
    app.add_flag("--whole-square", options.wholeSquare,
                 "sirt, sart, mlem, fista-tv, pdhg-tv: solve for every pixel of the square, not only the support "
                 "circle (the default)");
    // The pointer is kept because its count() is what later tells a typed value from the default;
    // the same holds for angles, start, stop, size and centre.
    CLI::Option* threads =
        app.add_option("--threads", options.threads, "Worker threads (default: one per usable processor)")
            ->type_name("INT");
    app.add_option("--input-axes", options.inputAxes,
                   "sinograms (slice x angle x bin, the default) or projections (angle x row x bin, the "
                   "default for HDF5); an HDF5 dataset's axes attribute gives its own")
        ->type_name(kInputAxes.typeName());
    app.add_option("--dataset", options.dataset, "HDF5 input: the dataset (default /exchange/data)")
        ->type_name("PATH");
    app.add_option("--output-dataset", options.outputDataset, "HDF5 output: the dataset (default /exchange/data)")
        ->type_name("PATH");
    CLI::Option* angles = app.add_option("--angles", options.angles,
                                         "Number of angles; must match the sinogram's rows (default: its rows)")
                              ->type_name("INT");
    CLI::Option* start = app.add_option("--start", options.start, "First angle in degrees (default 0)");
    CLI::Option* stop = app.add_option(
        "--stop", options.stop,
        "End of the angle range in degrees (default 180): angle i of N is start + (stop - start) i / N. "
        "An HDF5 file's theta gives the angles instead; --angles, --start and --stop must then agree with it");
    CLI::Option* size =
        app.add_option("--size", options.size, "Slice width; must match the sinogram's bins (default: its bins)")
            ->type_name("INT");
    // Both spellings fill the same field, so run handles only one.
    CLI::Option* centre =
        app.add_option(
               "--center,--centre", options.centre,
               "Rotation axis, in bins from bin W/2, or 'auto' to find it (default 0; auto for a scan of counts)")
            ->type_name("BINS|auto");
    app.add_option("--center-per,--centre-per", options.centrePer,
                   "auto: find the axis in each slice (slice, the default) or once for the stack (stack)")
        ->type_name(kCentrePer.typeName());
    app.add_flag("--line-integrals", options.lineIntegrals,
                 "HDF5: the data are line integrals already, not counts to normalise by flats and darks");
    app.add_option("--stripes", options.stripes,
                   "A scan of counts: stripe (ring) removal, none (the default), sorting, large-stripes, "
                   "wavelet-fourier or combined (large-stripes then wavelet-fourier, the choice for "
                   "columns whose gain drifted)")
        ->type_name("none|sorting|large-stripes|wavelet-fourier|combined");
    options.stripeTuning.addOptions(app);
    options.phaseTuning.addOptions(app);
    app.add_option("--rows", options.rows,
                   "FIRST:END: reconstruct the detector rows (items) from FIRST up to but not including END")
        ->type_name("FIRST:END");
    app.add_flag("--mask", options.mask, "fbp: set the pixels outside the support circle to 0");
    options.geometry.addOptions(app);
    options.cone.addOptions(app);

    // The first callback has to run after parsing, when the counts are known, and before the
    // second, since run relies on the flags it sets. Its result becomes the exit status.
    return vantrics::tool::runCommandLine(
        kProgram, app, argc, argv,
        [&] {
            options.anglesGiven = angles->count() > 0;
            options.startGiven = start->count() > 0;
            options.stopGiven = stop->count() > 0;
            options.sizeGiven = size->count() > 0;
            options.threadsGiven = threads->count() > 0;
            options.centreGiven = centre->count() > 0;
        },
        [&] { return run(options); });
}
