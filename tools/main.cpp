// vantrics-project: forward-projects slices with the library and writes the sinograms.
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
#include <memory>
#include <new>
#include <string>
#include <thread>

#include "atomicfile.h"
#include "base/veskexception.h"
#include "imagefiles.h"
#include "imagestack.h"
#include "progressbar.h"
#include "shepplogan.h"
#include "slicefiles.h"
#include "slicereader.h"
#include "slicewriter.h"
#include "stackprojector.h"
#include "stackslicereader.h"
#include "streamlayout.h"
#include "toolerror.h"

namespace {

using vantrics::tool::AtomicFile;
using vantrics::tool::Axes;
using vantrics::tool::ImageFiles;
using vantrics::tool::parseAxes;
using vantrics::tool::SliceFiles;
using vantrics::tool::SliceReader;
using vantrics::tool::SliceWriter;
using vantrics::tool::StackSliceReader;
using vantrics::tool::StreamFormat;
using vantrics::tool::StreamShape;
using vantrics::tool::ProgressBar;
using vantrics::tool::ProjectorKind;
using vantrics::tool::SheppLoganPhantom;
using vantrics::tool::StackProjector;
using vantrics::tool::ToolError;

constexpr const char* kProgram = "vantrics-project";
constexpr std::int64_t kDefaultPhantomSize = 512;
constexpr std::int64_t kMaxPhantomSize = 16384; // 2^28 pixels, ImageStack's limit
constexpr std::int64_t kDefaultAngles = 360;
constexpr std::int64_t kMaxAngles = 1 << 20;
constexpr std::int64_t kMaxThreads = 1024;

struct Options {
    std::string input;
    std::int64_t phantomSize = kDefaultPhantomSize;
    std::string projector = "linear";
    std::int64_t angles = kDefaultAngles;
    double start = 0.0;
    double stop = 180.0;
    std::string output;
    std::string phantomOutput = "phantom.png";
    std::int64_t threads = 0;
    bool threadsGiven = false; // otherwise one per hardware thread
    std::string inputAxes;  // default: slices
    std::string outputAxes; // default: projections into HDF5, else sinograms
    std::string dataset = "/exchange/data";
    std::string outputDataset = "/exchange/data";
};

void requireFinite(double value, const char* option)
{
    if (!std::isfinite(value)) {
        throw ToolError(std::string(option) + " must be a finite number of degrees");
    }
}

void validate(const Options& options)
{
    if (options.input.empty() &&
        (options.phantomSize < 1 || options.phantomSize > kMaxPhantomSize)) {
        throw ToolError("--phantom must be from 1 to " + std::to_string(kMaxPhantomSize) +
                        " pixels, not " + std::to_string(options.phantomSize));
    }
    if (options.angles < 1 || options.angles > kMaxAngles) {
        throw ToolError("--angles must be from 1 to " + std::to_string(kMaxAngles) + ", not " +
                        std::to_string(options.angles));
    }
    requireFinite(options.start, "--start");
    requireFinite(options.stop, "--stop");
    if (options.threadsGiven && (options.threads < 1 || options.threads > kMaxThreads)) {
        throw ToolError("--threads must be from 1 to " + std::to_string(kMaxThreads) + ", not " +
                        std::to_string(options.threads));
    }
}

std::string describe(const StreamShape& image)
{
    std::string text = std::to_string(image.columns) + " x " + std::to_string(image.rows) +
                       " pixels";
    if (image.stacked) {
        text = std::to_string(image.count) + " slices of " + text;
    }
    return text;
}

// The layout of the input's items and of the output's: what the options name, or the
// defaults, slices in and sinograms out, projections into an HDF5 file as this field keeps
// its scans.
struct Layouts {
    Axes input = Axes::Slices;
    Axes output = Axes::Sinograms;
};

Layouts layouts(const Options& options, StreamFormat outputFormat)
{
    Layouts result;
    if (!options.inputAxes.empty()) {
        result.input = parseAxes(options.inputAxes, "--input-axes");
    }
    if (result.input != Axes::Slices) {
        throw ToolError("--input-axes " + options.inputAxes +
                        ": the tool projects slices forward; its input holds slices");
    }
    result.output = outputFormat == StreamFormat::Hdf5 ? Axes::Projections : Axes::Sinograms;
    if (!options.outputAxes.empty()) {
        result.output = parseAxes(options.outputAxes, "--output-axes");
    }
    if (result.output == Axes::Slices) {
        throw ToolError("--output-axes slices: forward projection writes sinograms or projections");
    }
    return result;
}

int run(const Options& options)
{
    validate(options);
    const bool phantom = options.input.empty();

    std::string output = options.output;
    if (output.empty()) {
        output = phantom ? std::string("sinogram.png")
                         : std::string("sinogram") + SliceFiles::extension(SliceFiles::detect(options.input));
    }
    const StreamFormat outputFormat = SliceFiles::fromExtension(output);
    const Layouts axes = layouts(options, outputFormat);
    if (phantom) {
        ImageFiles::fromExtension(options.phantomOutput); // refuses an unknown extension now
    }

    // The input is opened item by item: only its header is read now.
    std::unique_ptr<SliceReader> reader;
    if (phantom) {
        reader = std::make_unique<StackSliceReader>(
            SheppLoganPhantom::render(static_cast<std::uint64_t>(options.phantomSize)));
    } else {
        reader = SliceFiles::openReader(options.input, axes.input, options.dataset);
    }
    const StreamShape slices = reader->shape();
    if (slices.columns != slices.rows) {
        throw ToolError("'" + options.input + "' holds a slice of " + describe(slices) +
                        " (columns x rows); the projectors need a square slice");
    }

    // The temporaries are made before the work, so a folder that cannot be written to is
    // reported at once; both are removed unless committed.
    std::unique_ptr<AtomicFile> phantomFile;
    if (phantom) {
        phantomFile = std::make_unique<AtomicFile>(options.phantomOutput);
    }
    AtomicFile sinogramFile(output);

    const ProjectorKind kind =
        options.projector == "nn" ? ProjectorKind::Nearest : ProjectorKind::Linear;
    const unsigned threads = options.threadsGiven
                                 ? static_cast<unsigned>(options.threads)
                                 : std::max(1u, std::thread::hardware_concurrency());
    const StackProjector projector(
        kind, StackProjector::evenAngles(static_cast<std::uint64_t>(options.angles), options.start, options.stop),
        threads);
    const StreamShape sinograms{slices.columns, projector.angles().size(), slices.count, slices.stacked};
    const std::unique_ptr<SliceWriter> writer = SliceFiles::createWriter(
        sinogramFile, sinograms, axes.output, options.outputDataset, projector.angles());
    {
        ProgressBar bar(stderr, slices.count > 1 && ::isatty(STDERR_FILENO) == 1, "projecting");
        projector.project(*reader, *writer, [&bar](std::uint64_t done, std::uint64_t total) {
            bar.update(done, total);
        });
    }
    writer->finish();

    // Both files are written before either is renamed into place, so a failed write
    // leaves neither.
    if (phantomFile) {
        ImageFiles::write(*phantomFile, static_cast<const StackSliceReader&>(*reader).image());
    }
    if (phantomFile) {
        phantomFile->commit();
        std::printf("wrote %s: Shepp-Logan phantom, %s\n", options.phantomOutput.c_str(),
                    describe(slices).c_str());
    }
    sinogramFile.commit();
    std::printf("wrote %s: %s%s of %lld angles over [%g, %g) degrees x %llu bins, %s projector%s\n",
                output.c_str(), sinograms.stacked ? std::to_string(sinograms.count).c_str() : "",
                sinograms.stacked ? " sinograms" : "sinogram", static_cast<long long>(options.angles),
                options.start, options.stop, static_cast<unsigned long long>(sinograms.columns),
                StackProjector::name(kind),
                axes.output == Axes::Projections && sinograms.stacked ? ", as projections" : "");
    return 0;
}

void fail(const std::string& message)
{
    std::fprintf(stderr, "%s: error: %s\n", kProgram, message.c_str());
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    CLI::App app{"Forward-projects slices into parallel-beam sinograms. With no arguments, "
                 "projects a 512 x 512 Shepp-Logan phantom and writes phantom.png and "
                 "sinogram.png.",
                 kProgram};
    CLI::Option* input = app.add_option("--input", options.input,
                                        "Slice or stack to project: PNG (8/16-bit grey), TIFF "
                                        "(8/16-bit integer or 32-bit float, one page per "
                                        "slice), .npy (float32/float64, 2-D or 3-D) or "
                                        "HDF5 (any integer or float dataset, see --dataset)");
    CLI::Option* phantomSize = app.add_option("--phantom", options.phantomSize,
                                              "Project a Shepp-Logan phantom of SIZE x SIZE "
                                              "pixels (default 512)");
    CLI::Option* phantomOutput = app.add_option("--phantom-output", options.phantomOutput,
                                                "Where to write the phantom (default "
                                                "phantom.png)");
    input->excludes(phantomSize);
    input->excludes(phantomOutput);
    app.add_option("--projector", options.projector, "nn or linear (default linear)")
        ->check(CLI::IsMember({"nn", "linear"}));
    app.add_option("--angles", options.angles,
                   "Number of angles, evenly spread over [start, stop) (default 360)");
    app.add_option("--start", options.start, "First angle in degrees (default 0)");
    app.add_option("--stop", options.stop, "End of the angle range in degrees (default 180)");
    app.add_option("--output", options.output,
                   "Sinogram file; .png (8-bit, windowed min to max), .tif, .npy or .h5 (float32). "
                   "Default sinogram.png, or sinogram with the input's format");
    CLI::Option* threads = app.add_option(
        "--threads", options.threads,
        "Worker threads (default: one per hardware thread)");
    app.add_option("--input-axes", options.inputAxes,
                   "Layout of the input's 3-D array: slices (slice x row x column, the default)");
    app.add_option("--output-axes", options.outputAxes,
                   "Layout of the output's 3-D array: sinograms (slice x angle x bin) or "
                   "projections (angle x slice x bin); default projections for HDF5, else "
                   "sinograms");
    app.add_option("--dataset", options.dataset,
                   "Dataset of an HDF5 input (default /exchange/data)");
    app.add_option("--output-dataset", options.outputDataset,
                   "Dataset of an HDF5 output (default /exchange/data; the angles go to "
                   "'theta' beside it)");

    try {
        app.parse(argc, argv);
        options.threadsGiven = threads->count() > 0;
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        fail(e.what());
        return e.get_exit_code() != 0 ? e.get_exit_code() : 2;
    }

    AtomicFile::removeTemporariesOnSignal();
    try {
        return run(options);
    } catch (const ToolError& e) {
        fail(e.what());
    } catch (const vesk::base::VeskException& e) {
        fail(e.what());
    } catch (const std::bad_alloc&) {
        fail("out of memory");
    } catch (const std::exception& e) {
        fail(e.what());
    }
    return 1;
}
