// vantrics-project: forward-projects slices with the library and writes the sinograms, or
// back-projects sinograms into slices. Stacks are streamed through the parallel layer: read
// item by item as its threads need them, each result written once those before it are.
//
// With no arguments it projects a 512 x 512 Shepp-Logan phantom at 360 angles over
// [0, 180) degrees with the linear projector and writes phantom.png and sinogram.png into
// the current folder. Every failure is reported as one line on standard error with a
// non-zero exit status, and no output file is left behind, whole or partial.

#include <unistd.h>

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <list>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "atomicfile.h"
#include "choiceoption.h"
#include "commandline.h"
#include "base/veskexception.h"
#include "imagefiles.h"
#include "imagestack.h"
#include "parallel/parallelprojector.h"
#include "integeroption.h"
#include "progressbar.h"
#include "projectgeometry.h"
#include "scanangles.h"
#include "shepplogan.h"
#include "slicefiles.h"
#include "slicereader.h"
#include "slicewriter.h"
#include "stackprojector.h"
#include "stackslicereader.h"
#include "streamlayout.h"
#include "toolerror.h"
#include "usageerror.h"

namespace {

using vantrics::tool::AtomicFile;
using vantrics::tool::Axes;
using vantrics::tool::axesAttribute;
using vantrics::tool::axesName;
using vantrics::tool::ChoiceOption;
using vantrics::tool::ImageFiles;
using vantrics::tool::ImageStack;
using vantrics::tool::IntegerOption;
using vantrics::tool::parseAxes;
using vantrics::tool::ProgressBar;
using vantrics::tool::ProjectGeometry;
using vantrics::tool::ProjectorKind;
using vantrics::tool::ScanAngles;
using vantrics::tool::SheppLoganPhantom;
using vantrics::tool::SliceFiles;
using vantrics::tool::SliceReader;
using vantrics::tool::SliceWriter;
using vantrics::tool::StackProjector;
using vantrics::tool::StackSliceReader;
using vantrics::tool::StreamFormat;
using vantrics::tool::StreamShape;
using vantrics::tool::ToolError;
using vantrics::tool::UsageError;

constexpr const char* kProgram = "vantrics-project";
constexpr std::int64_t kDefaultPhantomSize = 512;
constexpr std::int64_t kMaxPhantomSize = 16384; // 2^28 pixels, ImageStack's limit
constexpr std::int64_t kDefaultAngles = 360;
// A signed copy of the library-side limit, because IntegerOption takes its bounds as int64.
constexpr std::int64_t kMaxAngles = static_cast<std::int64_t>(vantrics::tool::kMaxAngles);
constexpr std::int64_t kMaxThreads = 1024;
// Both places that turn the choice into a ProjectorKind compare the parsed name with "nn" and take
// anything else as linear, so renaming that entry means changing them too.
const ChoiceOption kProjectors("--projector", {{"linear", {}}, {"nn", {"nearest"}}});
constexpr const char* kAxesNames = "slices|sinograms|projections";

struct Options {
    std::string input;
    // Integers are kept as typed and read by IntegerOption: decimal only.
    std::string phantomSize = std::to_string(kDefaultPhantomSize);
    std::string projector = "linear";
    std::string angles = std::to_string(kDefaultAngles);
    double start = 0.0;
    double stop = 180.0;
    std::string output;
    std::string phantomOutput = "phantom.png";
    // Empty unless typed, and read only when threadsGiven is set: IntegerOption refuses an empty
    // text.
    std::string threads;
    bool threadsGiven = false; // otherwise one per usable processor
    // The value alone cannot tell a typed 360 from the default. Back projection needs the
    // difference, since only angles the user really gave are held against those recorded in the
    // file. main() sets these flags from the option counts.
    bool anglesGiven = false;
    bool startGiven = false;
    bool stopGiven = false;
    std::string inputAxes;  // default: slices
    std::string outputAxes; // default: projections into HDF5, else sinograms
    std::string dataset = "/exchange/data";
    std::string outputDataset = "/exchange/data";
    vantrics::tool::ProjectGeometry geometry; // --detector-bins, --fan, ...: projectgeometry.h
};

// The options as numbers, once checked.
struct Settings {
    std::uint64_t phantomSize = 0; // 0 when an input is given
    std::uint64_t angles = 0;
    unsigned threads = 1;
};

// Refuses angles that are not finite as a double, then those that become infinite as a float. For
// example 1e39 passes the first test and fails the second.
void requireFinite(double value, const char* option)
{
    if (!std::isfinite(value)) {
        throw UsageError(std::string(option) + " must be a finite number of degrees");
    }
    // The projectors take single-precision angles.
    if (!std::isfinite(static_cast<float>(value))) {
        // %g keeps the message short: std::to_string would write a value such as 1e300 out with
        // all its digits.
        char text[64];
        std::snprintf(text, sizeof text, "%g", value);
        throw UsageError(std::string(option) + " " + text +
                         " is beyond the range of a single-precision angle (about 3.4e38 degrees)");
    }
}

// Does the checks that need no file, so a bad number is reported before anything is opened or
// created. The phantom size is looked at only when no input is given and otherwise stays 0.
Settings validate(const Options& options)
{
    Settings settings;
    if (options.input.empty()) {
        settings.phantomSize =
            static_cast<std::uint64_t>(IntegerOption::parse(options.phantomSize, "--phantom", 1, kMaxPhantomSize));
    }
    settings.angles = static_cast<std::uint64_t>(IntegerOption::parse(options.angles, "--angles", 1, kMaxAngles));
    requireFinite(options.start, "--start");
    requireFinite(options.stop, "--stop");
    // A request above the processors available is lowered to their number without a message:
    // --threads 64 on 8 usable processors gives 8. A value outside 1 to kMaxThreads is refused
    // instead, so the cast to unsigned loses nothing.
    settings.threads =
        options.threadsGiven
            ? std::min(static_cast<unsigned>(IntegerOption::parse(options.threads, "--threads", 1, kMaxThreads)),
                       vantrics::ParallelProjector::hardwareThreads())
            : vantrics::ParallelProjector::hardwareThreads();
    return settings;
}

// The count is mentioned only for stacks: a stacked file with one item reads "1 slice of 512 x 512
// pixels", a plain image "a slice of 512 x 512 pixels".
std::string describe(std::uint64_t columns, std::uint64_t rows, std::uint64_t count, bool stacked)
{
    const std::string size = std::to_string(columns) + " x " + std::to_string(rows) + " pixels";
    if (!stacked) {
        return "a slice of " + size;
    }
    return std::to_string(count) + (count == 1 ? " slice of " : " slices of ") + size;
}

std::string describe(const StreamShape& image)
{
    return describe(image.columns, image.rows, image.count, image.stacked);
}

// Refuses, before the work, sinograms larger than the tool's images may be.
void checkSinogramSize(std::uint64_t bins, std::uint64_t angles)
{
    // Dividing avoids the overflow that bins * angles could have, and the test for 0 keeps the
    // division valid. With 16384 bins the quotient is 2^28 / 2^14, so 16384 angles pass and 16385
    // are refused.
    if (bins != 0 && angles > ImageStack::kMaxSlicePixels / bins) {
        throw UsageError("a sinogram of " + std::to_string(bins) + " bins x " + std::to_string(angles) +
                         " angles is larger than the tool handles (" +
                         std::to_string(ImageStack::kMaxSlicePixels) + " values); use fewer angles");
    }
}

// The layout of the input's items and of the output's: what the options name, or the
// defaults, slices in and sinograms out, projections into an HDF5 file as this field keeps
// its scans.
struct Layouts {
    Axes input = Axes::Slices;
    Axes output = Axes::Sinograms;
};

// The input layout decides the direction of the run, and the direction limits the output layout.
// Slices into an .h5 file give projections by default; sinograms or projections as input give
// slices, whatever the output format.
Layouts layouts(const Options& options, StreamFormat outputFormat)
{
    Layouts result;
    if (!options.inputAxes.empty()) {
        result.input = parseAxes(options.inputAxes, "--input-axes");
    }
    if (result.input != Axes::Slices) {
        // Sinograms or projections in: back projection into slices.
        result.output = Axes::Slices;
        // Naming slices explicitly is accepted here, as it agrees with what back projection
        // writes.
        if (!options.outputAxes.empty() && parseAxes(options.outputAxes, "--output-axes") != Axes::Slices) {
            throw UsageError("--output-axes " + options.outputAxes + ": back projection of " + options.inputAxes +
                             " writes slices");
        }
        return result;
    }
    result.output = outputFormat == StreamFormat::Hdf5 ? Axes::Projections : Axes::Sinograms;
    if (!options.outputAxes.empty()) {
        result.output = parseAxes(options.outputAxes, "--output-axes");
    }
    // Only a typed --output-axes can get here with slices, since neither default above is slices.
    if (result.output == Axes::Slices) {
        throw UsageError("--output-axes slices: forward projection of slices writes sinograms or "
                         "projections");
    }
    return result;
}

// An HDF5 dataset that says its layout (its axes attribute) is read in that layout only:
// sinograms are never read as projections, nor either as slices to project.
void requireRecordedLayout(const Options& options, const SliceReader& reader, Axes axes)
{
    // A reader that reports no recorded layout leaves the choice to the options; only a recorded
    // layout that differs from the one in use is an error.
    const std::optional<Axes> recorded = reader.recordedAxes();
    if (!recorded || *recorded == axes) {
        return;
    }
    const std::string holds = "'" + options.input + "' dataset '" + options.dataset + "' holds " +
                              axesName(*recorded) + " (its axes attribute is '" + axesAttribute(*recorded) + "')";
    // The user either named a layout that contradicts the file, or left the default that does not
    // fit it. Only the second case is told which option to add.
    if (!options.inputAxes.empty()) {
        throw UsageError("--input-axes " + options.inputAxes + ": " + holds);
    }
    throw UsageError(holds + "; give --input-axes " + axesName(*recorded) +
                     (*recorded == Axes::Slices ? "" : " to back-project them"));
}

// Back projection: the input's sinograms (or projections) into slices, scale 1. The angles
// are those the file records (HDF5 theta), which --angles, --start and --stop may repeat
// but not contradict; else --angles over [start, stop), one per sinogram row.
int backproject(const Options& options, const Settings& settings, const Layouts& axes, const std::string& output)
{
    // Without an input the run would use the generated phantom, which is a slice and so cannot be
    // back-projected.
    if (options.input.empty()) {
        throw UsageError("--input-axes " + options.inputAxes + " back-projects an --input file");
    }
    // Created ahead of the reader, so that a target that cannot be written is reported before the
    // input is opened. Leaving this function by an exception before commitAll() leaves the target
    // as it was.
    AtomicFile sliceFile(output);
    const std::unique_ptr<SliceReader> reader = SliceFiles::openReader(options.input, axes.input, options.dataset);
    requireRecordedLayout(options, *reader, axes.input);
    // In this shape columns are detector bins, rows are angles and count is the number of
    // sinograms, each of which becomes one slice.
    const StreamShape sinograms = reader->shape();
    // Value and flag travel together, so that the defaults of 360 angles over [0, 180) are not
    // mistaken for a request that contradicts the file.
    ScanAngles::Options given;
    given.anglesGiven = options.anglesGiven;
    given.angles = settings.angles;
    given.startGiven = options.startGiven;
    given.start = options.start;
    given.stopGiven = options.stopGiven;
    given.stop = options.stop;
    const ScanAngles scanAngles(options.input, sinograms.rows, reader->recordedAngles(), given);
    if (!scanAngles.warning().empty()) {
        vantrics::tool::warn(kProgram, scanAngles.warning());
    }
    const std::list<float>& angles = scanAngles.degrees();
    // Stays empty unless a geometry option was given. The same test later selects the slice size,
    // the code that does the work and the end of the summary line.
    std::optional<vantrics::Geometry> geometry;
    if (options.geometry.given()) {
        geometry = options.geometry.back(sinograms.columns, angles);
    }
    // Without a geometry the slice is a square as wide as the detector: 100 sinograms of 360
    // angles x 512 bins give 100 slices of 512 x 512. The stacked flag is passed on, so a one-item
    // stack stays a stack.
    const StreamShape slices{geometry ? geometry->sliceSize()[0] : sinograms.columns,
                             geometry ? geometry->sliceSize()[1] : sinograms.columns, sinograms.count,
                             sinograms.stacked};
    // The bin count comes from the file, so the slice size can be checked only now. A 20000-bin
    // detector would need 20000 x 20000 pixels, but 2^28 / 20000 allows 13421 rows, so it is
    // refused. The max() keeps a width of 0 from dividing by zero.
    if (slices.rows > ImageStack::kMaxSlicePixels / std::max<std::uint64_t>(slices.columns, 1)) {
        throw ToolError("a slice of " + std::to_string(slices.columns) + " x " + std::to_string(slices.rows) +
                        " pixels is larger than the tool handles (" + std::to_string(ImageStack::kMaxSlicePixels) +
                        " pixels)");
    }
    const ProjectorKind kind =
        kProjectors.parse(options.projector) == "nn" ? ProjectorKind::Nearest : ProjectorKind::Linear;
    const StackProjector projector(kind, angles, settings.threads);
    // The angle list is empty because slices have no angle per row to record.
    const std::unique_ptr<SliceWriter> writer =
        SliceFiles::createWriter(sliceFile, slices, Axes::Slices, options.outputDataset, {});
    {
        // The bar needs more than one slice and a terminal on standard error, so redirected logs
        // stay free of it. The enclosing block ends its lifetime before the file is finished and
        // the summary printed.
        ProgressBar bar(stderr, slices.count > 1 && ::isatty(STDERR_FILENO) == 1, "back-projecting");
        if (geometry) {
            ProjectGeometry::run(*geometry, kind == ProjectorKind::Nearest, false, settings.threads, *reader,
                                 slices.count, *writer);
        } else {
            projector.backproject(*reader, *writer, 1.0f,
                                  [&bar](std::uint64_t done, std::uint64_t total) { bar.update(done, total); });
        }
    }
    // Has to come before commitAll(), which renames the file into place.
    writer->finish();
    AtomicFile::commitAll({&sliceFile});
    // The strings built inside the arguments live until the end of the full expression, so their
    // c_str() pointers stay valid during the call.
    std::printf("wrote %s: %s back-projected from %llu angles %s, %s projector%s\n", output.c_str(),
                describe(slices).c_str(), static_cast<unsigned long long>(angles.size()),
                scanAngles.range().c_str(), StackProjector::name(kind),
                geometry ? (", " + ProjectGeometry::describe(*geometry)).c_str() : "");
    return 0;
}

// Settles everything that can be refused cheaply first: numbers, output name, layouts. It then
// hands back projection to backproject() or goes on with forward projection, in which a phantom
// and an input file differ only in where the reader comes from.
int run(const Options& options)
{
    const Settings settings = validate(options);
    const bool phantom = options.input.empty();

    std::string output = options.output;
    if (output.empty()) {
        // This affects only the default file name, which is needed before the layouts are worked
        // out because the output format is taken from it. An HDF5 input with --input-axes
        // projections gets a name starting with "slices" and the extension of its own format.
        const bool back = !options.inputAxes.empty() && options.inputAxes != "slices";
        output = phantom ? std::string("sinogram.png")
                         : std::string(back ? "slices" : "sinogram") +
                               SliceFiles::extension(SliceFiles::detect(options.input));
    }
    const StreamFormat outputFormat = SliceFiles::fromExtension(output); // refuses an unknown extension now
    // The tools never write into their input: a new file replaces the old one whole, and the
    // input would be lost with everything else it holds.
    if (!phantom && AtomicFile::sameFile(options.input, output)) {
        throw UsageError("--output '" + output + "' is the input file; write to another file");
    }
    // Needs outputFormat, as the default output layout depends on whether the target is HDF5.
    const Layouts axes = layouts(options, outputFormat);
    if (axes.input != Axes::Slices) {
        return backproject(options, settings, axes, output);
    }
    if (phantom) {
        // Called only for its ToolError: an unknown extension is refused before any temporary is
        // made, and write() later picks the format from the name again.
        ImageFiles::fromExtension(options.phantomOutput);
        // With one target for both outputs, the file committed second would replace the first.
        if (AtomicFile::sameFile(options.phantomOutput, output)) {
            throw UsageError("--phantom-output '" + options.phantomOutput + "' and --output '" + output +
                             "' name the same file");
        }
    }

    // The outputs are checked and their temporaries made before the input is read and
    // before the work, so a target that cannot be written is reported at once; the
    // temporaries are removed unless committed.
    std::unique_ptr<AtomicFile> phantomFile;
    // Stays null when an input file is given, so the later tests of phantomFile mean the same as
    // phantom.
    if (phantom) {
        phantomFile = std::make_unique<AtomicFile>(options.phantomOutput);
    }
    AtomicFile sinogramFile(output);

    // The input is read item by item as the work goes: only its header is read now.
    std::unique_ptr<SliceReader> reader;
    // These hold 0 when an input is given, until its header supplies the real size below.
    std::uint64_t width = settings.phantomSize;
    std::uint64_t height = settings.phantomSize;
    if (!phantom) {
        reader = SliceFiles::openReader(options.input, axes.input, options.dataset);
        requireRecordedLayout(options, *reader, axes.input);
        const StreamShape& slices = reader->shape();
        // Only the built-in parallel projectors need square slices. With geometry options both
        // width and height are passed to the geometry, so a rectangular slice is let through.
        if (slices.columns != slices.rows && !options.geometry.given()) {
            throw ToolError("'" + options.input + "' holds " + describe(slices) +
                            " (columns x rows); the projectors need " +
                            (slices.stacked ? "square slices" : "a square slice"));
        }
        width = slices.columns;
        height = slices.rows;
    }
    // For a phantom the reader does not exist yet, so its count must not be asked for here.
    const std::uint64_t count = phantom ? 1 : reader->shape().count;
    // A first check with the slice width as the bin count, made before the phantom is rendered. It
    // is repeated below once a geometry may have set another number of bins.
    checkSinogramSize(width, settings.angles);
    if (phantom) {
        // Checked before rendering, because a phantom can be up to 16384 pixels a side and the
        // chosen format may not hold that.
        ImageFiles::checkCanHold(options.phantomOutput, width, width, 1);
        // Wrapping the rendered image in a reader lets the phantom take the same path as a file
        // from here on. The reader also keeps the image that is written out below.
        reader = std::make_unique<StackSliceReader>(SheppLoganPhantom::render(width));
    }

    const ProjectorKind kind =
        kProjectors.parse(options.projector) == "nn" ? ProjectorKind::Nearest : ProjectorKind::Linear;
    // The angles are made once, here. The geometry and the writer both take them from
    // projector.angles(), so the angles handed over for recording are those used for the work.
    // With the defaults the step is 180 / 360 = 0.5 degrees and the last angle is 179.5, since
    // stop is left out.
    const StackProjector projector(kind, StackProjector::evenAngles(settings.angles, options.start, options.stop),
                                   settings.threads);
    std::optional<vantrics::Geometry> geometry;
    if (options.geometry.given()) {
        geometry = options.geometry.forward(width, height, projector.angles());
    }
    // A geometry fixes its own detector width; otherwise there is one bin per slice column.
    const std::uint64_t bins = geometry ? geometry->sinogramSize()[0] : width;
    // Uses the real bin count, which a geometry can make larger than the slice width.
    checkSinogramSize(bins, settings.angles);
    // The phantom is written first, the sinograms as they are made.
    std::vector<AtomicFile*> files;
    if (phantomFile) {
        // The cast holds because phantomFile is set only for a phantom, and then reader was
        // created as a StackSliceReader above.
        ImageFiles::write(*phantomFile, static_cast<const StackSliceReader&>(*reader).image());
        // The list does not own its files; both AtomicFile objects are declared earlier and
        // outlive the commit.
        files.push_back(phantomFile.get());
    }
    // One sinogram has a row per angle and a column per bin, and there is one for each slice.
    // Taking stacked from the reader keeps a one-slice stack a stack in the output.
    const StreamShape sinograms{bins, settings.angles, count, reader->shape().stacked};
    // The shape is given as sinograms even when axes.output is projections; the layout is passed
    // separately, along with the angles.
    const std::unique_ptr<SliceWriter> writer =
        SliceFiles::createWriter(sinogramFile, sinograms, axes.output, options.outputDataset, projector.angles());
    {
        ProgressBar bar(stderr, count > 1 && ::isatty(STDERR_FILENO) == 1, "projecting");
        if (geometry) {
            // The third argument gives the direction: true here for forward projection, false in
            // backproject().
            ProjectGeometry::run(*geometry, kind == ProjectorKind::Nearest, true, settings.threads, *reader, count,
                                 *writer);
        } else {
            projector.project(*reader, *writer,
                              [&bar](std::uint64_t done, std::uint64_t total) { bar.update(done, total); });
        }
    }
    // Completes the sinogram file before it joins the commit; a failure here still leaves both
    // targets untouched.
    writer->finish();

    // Every output is written and flushed before any is renamed into place, so a failed
    // run leaves every target as it was.
    files.push_back(&sinogramFile);
    AtomicFile::commitAll(files);
    // The summaries are printed after the commit, so "wrote" is said only of files that are in
    // place.
    if (phantomFile) {
        std::printf("wrote %s: Shepp-Logan phantom, %s\n", options.phantomOutput.c_str(),
                    (std::to_string(width) + " x " + std::to_string(width) + " pixels").c_str());
    }
    // The first two strings combine to "100 sinograms" for a stack or plain "sinogram" for a
    // single slice, which is why only the plural starts with a space. The layout is mentioned only
    // for stacks written as projections.
    std::printf("wrote %s: %s%s of %llu angles over [%g, %g) degrees x %llu bins, %s projector%s%s\n",
                output.c_str(), sinograms.stacked ? std::to_string(sinograms.count).c_str() : "",
                sinograms.stacked ? " sinograms" : "sinogram", static_cast<unsigned long long>(settings.angles),
                options.start, options.stop, static_cast<unsigned long long>(sinograms.columns),
                StackProjector::name(kind),
                axes.output == Axes::Projections && sinograms.stacked ? ", as projections" : "",
                geometry ? (", " + ProjectGeometry::describe(*geometry)).c_str() : "");
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // CLI11 writes the parsed values into this object through references, so it has to outlive app
    // and the callbacks below.
    Options options;
    CLI::App app{"Forward-projects slices into parallel-beam sinograms, or back-projects "
                 "sinograms or projections into slices (see --input-axes), streaming stacks "
                 "slice by slice. With no arguments, projects a 512 x 512 Shepp-Logan phantom "
                 "and writes phantom.png and sinogram.png.",
                 kProgram};
    // The pointer is kept for the excludes() calls; those of the angle and thread options are kept
    // so that their counts can be read after parsing.
    CLI::Option* input = app.add_option("-i,--input", options.input,
                                        "Slice or stack to project: PNG (8/16-bit grey), TIFF "
                                        "(8/16-bit integer or 32-bit float, one page per "
                                        "slice), .npy (float32/float64, 2-D or 3-D) or "
                                        "HDF5 (any integer or float dataset, see --dataset)")
                             ->type_name("FILE");
    CLI::Option* phantomSize = app.add_option("--phantom", options.phantomSize,
                                              "Project a Shepp-Logan phantom of SIZE x SIZE "
                                              "pixels (default 512)")
                                   ->type_name("INT");
    CLI::Option* phantomOutput = app.add_option("--phantom-output", options.phantomOutput,
                                                "Where to write the phantom (default "
                                                "phantom.png)")
                                     ->type_name("FILE");
    // An input and a phantom are alternatives, so the parser itself refuses them together. run()
    // can therefore decide between them by options.input alone.
    input->excludes(phantomSize);
    input->excludes(phantomOutput);
    app.add_option("--projector", options.projector, "The projector (default linear)")
        ->type_name(kProjectors.typeName());
    CLI::Option* angles = app.add_option("--angles", options.angles,
                                         "Number of angles, evenly spread over [start, stop) (default 360)")
                              ->type_name("INT");
    // Start and stop are bound as doubles and converted by the parser, unlike the integer options,
    // which stay text until validate(). requireFinite() checks their range later.
    CLI::Option* start = app.add_option("--start", options.start, "First angle in degrees (default 0)");
    CLI::Option* stop = app.add_option("--stop", options.stop, "End of the angle range in degrees (default 180)");
    app.add_option("-o,--output", options.output,
                   "Sinogram file; .png (8-bit, windowed min to max), .tif, .npy or .h5 (float32). "
                   "Default sinogram.png, or sinogram with the input's format")
        ->type_name("FILE");
    CLI::Option* threads =
        app.add_option("--threads", options.threads, "Worker threads (default: one per usable processor)")
            ->type_name("INT");
    app.add_option("--input-axes", options.inputAxes,
                   "Layout of the input's 3-D array: slices (slice x row x column, the default; "
                   "projected forward), or sinograms (slice x angle x bin) or projections (angle "
                   "x slice x bin, as /exchange/data), back-projected into slices. The angles of "
                   "a back projection are --angles over [start, stop) when given, else the HDF5 "
                   "file's theta, else one per sinogram row")
        ->type_name(kAxesNames);
    app.add_option("--output-axes", options.outputAxes,
                   "Layout of the output's 3-D array: sinograms (slice x angle x bin) or "
                   "projections (angle x slice x bin); default projections for HDF5, else "
                   "sinograms")
        ->type_name("sinograms|projections");
    app.add_option("--dataset", options.dataset, "Dataset of an HDF5 input (default /exchange/data)")
        ->type_name("PATH");
    app.add_option("--output-dataset", options.outputDataset,
                   "Dataset of an HDF5 output (default /exchange/data; the angles go to "
                   "'theta' beside it)")
        ->type_name("PATH");
    options.geometry.addOptions(app);

    // The counts are 0 until the command line has been parsed, so the given flags are set in a
    // callback and not here. The second callback does the work and returns the exit status; it
    // relies on the flags already being set.
    return vantrics::tool::runCommandLine(
        kProgram, app, argc, argv,
        [&] {
            options.threadsGiven = threads->count() > 0;
            options.anglesGiven = angles->count() > 0;
            options.startGiven = start->count() > 0;
            options.stopGiven = stop->count() > 0;
        },
        [&] { return run(options); });
}
