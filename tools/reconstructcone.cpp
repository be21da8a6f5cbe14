/*
 * Turns a circular cone-beam scan into a volume: projections go in, z slices come out.
 * addOptions() has to run first, since it keeps the CLI::App from which the other methods look up
 * options registered elsewhere. run() settles the option values, then opens the input, whose shape
 * and angles feed geometry(). The resulting ConeGeometry drives one of two paths: FDK pulls
 * projections through a callback, while SIRT and CGLS take the scan as one array. The output file
 * is created after the option, input and geometry checks and committed after the last slice, so a
 * failure before that leaves no new volume.
 */
#include "reconstructcone.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <list>
#include <memory>
#include <optional>
#include <vector>

#include "atomicfile.h"
#include "base/core/timage.h"
#include "choiceoption.h"
#include "cone/conecgls.h"
#include "cone/coneexception.h"
#include "cone/conesirt.h"
#include "cone/fdk.h"
#include "geometry/geometryexception.h"
#include "integeroption.h"
#include "parallel/parallelprojector.h"
#include "progressbar.h"
#include "reconstructioninput.h"
#include "reconstruction/rampfilter.h"
#include "reconstruction/reconstructionexception.h"
#include "scanangles.h"
#include "slicefiles.h"
#include "usageerror.h"

namespace vantrics::tool {

namespace {

using Volume = vesk::base::TImage<float, 3>;

const ChoiceOption kConeScans("--scan", {{"auto", {}}, {"full", {}}, {"short", {}}});

// `count` finite numbers (or between `least` and `count` of them) separated by `separator`.
std::vector<double> numbers(const std::string& text, char separator, std::size_t least, std::size_t count,
                            const std::string& option, const std::string& form)
{
    // Splits at each separator and parses the parts in turn: "500,250" gives {500, 250}. A
    // trailing or doubled separator leaves an empty part, which std::stod refuses, so "500," is an
    // error and not one number.
    std::vector<double> values;
    std::size_t from = 0;
    while (true) {
        const std::size_t at = text.find(separator, from);
        const std::string part = text.substr(from, at == std::string::npos ? std::string::npos : at - from);
        std::size_t used = 0;
        double value = 0.0;
        try {
            // std::stod stops at the first character it cannot use and also accepts "inf" and
            // "nan". Hence the test below that the whole part was consumed and that the value is
            // finite; an out-of-range number such as 1e999 throws and ends in the same message.
            value = std::stod(part, &used);
        } catch (const std::exception&) {
            used = 0;
        }
        if (used == 0 || used != part.size() || !std::isfinite(value)) {
            throw UsageError(option + " takes " + form + " (finite numbers), not '" + text + "'");
        }
        values.push_back(value);
        if (at == std::string::npos) {
            break;
        }
        from = at + 1;
    }
    // The count is checked after parsing, so a malformed number is reported before a wrong number
    // of them.
    if (values.size() < least || values.size() > count) {
        throw UsageError(option + " takes " + form + ", not '" + text + "'");
    }
    return values;
}

std::string valueOf(const CLI::App& app, const char* name)
{
    // An option that the app does not have and one that was not given both yield "", which the
    // callers take as "keep the default".
    const CLI::Option* option = app.get_option_no_throw(name);
    return option != nullptr && option->count() > 0 ? option->as<std::string>() : std::string();
}

// The reader of projections [angle, row, column]: item i is projection i.
std::unique_ptr<SliceReader> openProjections(const ReconstructCone::Request& request)
{
    std::unique_ptr<SliceReader> reader = SliceFiles::openReader(request.input, Axes::Sinograms, request.dataset);
    if (SliceFiles::detect(request.input) == StreamFormat::Hdf5) {
        // A dataset without a recorded axes attribute passes; the refusal needs an attribute that
        // says slices, as a reconstructed volume would carry.
        const std::optional<Axes> recorded = reader->recordedAxes();
        if (recorded && *recorded == Axes::Slices) {
            throw ToolError("'" + request.input + "' dataset '" + request.dataset +
                            "' holds slices (its axes "
                            "attribute is '" +
                            axesAttribute(Axes::Slices) + "'), not projections");
        }
    }
    return reader;
}

} // namespace

void ReconstructCone::addOptions(CLI::App& app)
{
    // geometry() and run() dereference this pointer without a test, so addOptions() must come
    // first and `app` must outlive both calls.
    app_ = &app;
    app.add_option("--cone", cone_,
                   "Cone beam: the source-to-axis and axis-to-detector distances of a circular scan. The input "
                   "then holds projections [angle, row, column] (HDF5, multi-page TIFF or .npy) and the output "
                   "is the volume [z, y, x]; --method fdk (the default) streams the projections in batches, "
                   "sirt and cgls hold the whole scan in memory. --volume XxYxZ (default columns x columns x "
                   "rows), --pixel-size the voxel side (default the detector pixel's width at the axis), "
                   "--volume-offset X,Y,Z, --scan (fdk), --stop (default 360)")
        ->type_name("SOD,ODD");
    app.add_option("--detector-pixel", detectorPixel_,
                   "Cone beam: the detector pixel's width and height (default 1; one number for both)")
        ->type_name("W[,H]");
    app.add_option("--detector-offset", detectorOffset_,
                   "Cone beam: where the central ray meets the detector, in pixels from its centre pixel "
                   "towards higher columns and rows (default 0,0)")
        ->type_name("U,V");
}

ConeGeometry ReconstructCone::geometry(std::uint64_t columns, std::uint64_t rows, std::vector<float> angles) const
{
    // The order below matters: the detector pixel sets the default voxel, --pixel-size may replace
    // that voxel, and the check against the source needs the final voxel side, sides and offsets.
    const std::vector<double> cone = numbers(cone_, ',', 2, 2, "--cone", "SOD,ODD");
    if (!(cone[0] > 0.0 && cone[1] > 0.0)) {
        throw UsageError("--cone: both distances must lie above 0, not '" + cone_ + "'");
    }
    DetectorGeometry2 detector{columns, rows, 1.0, 1.0, 0.0, 0.0};
    if (!detectorPixel_.empty()) {
        const std::vector<double> pixel = numbers(detectorPixel_, ',', 1, 2, "--detector-pixel", "W[,H]");
        detector.pixelWidth = pixel[0];
        // With one number back() is also the first element, so "0.5" makes a square pixel and
        // "0.5,0.8" a pixel 0.5 wide and 0.8 high.
        detector.pixelHeight = pixel.back();
        if (!(detector.pixelWidth > 0.0 && detector.pixelHeight > 0.0)) {
            throw UsageError("--detector-pixel: the sizes must lie above 0, not '" + detectorPixel_ + "'");
        }
    }
    if (!detectorOffset_.empty()) {
        const std::vector<double> offset = numbers(detectorOffset_, ',', 2, 2, "--detector-offset", "U,V");
        detector.offsetU = offset[0];
        detector.offsetV = offset[1];
    }
    // A detector pixel shrinks by this factor when projected back to the axis. With SOD 500, ODD
    // 250 and pixels 0.75 wide the magnification is 1.5 and the default voxel side 0.5.
    const double magnification = (cone[0] + cone[1]) / cone[0];
    VolumeGeometry3 volume{columns, columns, rows, detector.pixelWidth / magnification, 0.0, 0.0, 0.0};
    const std::string size = valueOf(*app_, "--volume");
    if (!size.empty()) {
        const std::vector<double> sides = numbers(size, 'x', 3, 3, "--volume (cone beam)", "XxYxZ");
        // The order of the pointers matches the order of XxYxZ in the option, so sides[a] lands in
        // the matching field.
        std::uint64_t* axes[3] = {&volume.x, &volume.y, &volume.z};
        for (int a = 0; a < 3; ++a) {
            // The range test precedes the cast to an unsigned integer, which would be undefined
            // for a negative or too large double. The floor test refuses fractions such as 2.5.
            if (!(sides[a] >= 1.0 && sides[a] <= 16384.0) || sides[a] != std::floor(sides[a])) {
                throw UsageError("--volume (cone beam) takes XxYxZ voxels, each from 1 to 16384, not '" + size +
                                 "'");
            }
            *axes[a] = static_cast<std::uint64_t>(sides[a]);
        }
    }
    const std::string voxel = valueOf(*app_, "--pixel-size");
    if (!voxel.empty()) {
        volume.voxelSize = numbers(voxel, ',', 1, 1, "--pixel-size", "the voxel side")[0];
        if (!(volume.voxelSize > 0.0)) {
            throw UsageError("--pixel-size must be a finite number above 0, not '" + voxel + "'");
        }
    }
    const std::string shift = valueOf(*app_, "--volume-offset");
    if (!shift.empty()) {
        const std::vector<double> offset = numbers(shift, ',', 3, 3, "--volume-offset (cone beam)", "X,Y,Z");
        volume.offsetX = offset[0];
        volume.offsetY = offset[1];
        volume.offsetZ = offset[2];
    }
    // The source circles the axis at SOD: a voxel there, or beyond, has no projection.
    const auto reach = [&](std::uint64_t n, double offset) {
        // Voxel n / 2 is centred on the offset, so an even side reaches half a voxel further one
        // way. With n = 4, voxel side 1 and no offset the outer faces lie at -2.5 and 1.5, and the
        // reach is 2.5. The larger distance counts because the source passes on both sides.
        const double half = static_cast<double>(n / 2);
        return std::max(std::fabs((-half - 0.5) * volume.voxelSize + offset),
                        std::fabs((static_cast<double>(n) - half - 0.5) * volume.voxelSize + offset));
    };
    // Only x and y enter, since the source moves in a plane across the z axis and the distance
    // from that axis decides. For 512 x 512 voxels of side 1 without offset the reach is 256.5
    // each way and the corner lies about 362.7 from the axis.
    const double corner = std::hypot(reach(volume.x, volume.offsetX), reach(volume.y, volume.offsetY));
    // A corner exactly at the source distance is refused as well.
    if (!(corner < cone[0])) {
        throw UsageError("--volume reaches the source: its corners lie up to " + std::to_string(corner) +
                         " from the axis, the source " + std::to_string(cone[0]) +
                         " (--cone); make the volume or its voxels smaller");
    }
    // What the geometry library refuses comes from option values here, so it is reported as a
    // usage error.
    try {
        return ConeGeometry::circular(volume, detector, std::move(angles), cone[0], cone[1]);
    } catch (const GeometryException& e) {
        throw UsageError(std::string("cone beam: ") + e.what());
    }
}

int ReconstructCone::run(const Request& request) const
{
    // given() is also true for the two detector options alone, so this point can be reached
    // without --cone.
    if (cone_.empty()) {
        throw UsageError("--detector-pixel and --detector-offset describe a cone-beam scan: give --cone SOD,ODD");
    }
    // Options of sinograms and slices that a cone-beam scan has no use for.
    for (const char* name :
         {"--fan", "--arc", "--detector-bins", "--bin-width", "--size", "--center", "--center-per", "--rows",
          "--stripes", "--phase", "--line-integrals", "--input-axes", "--mask", "--backprojection",
          "--interpolation", "--projector", "--subsets", "--tv", "--whole-square"}) {
        // count() tells a given option from one that merely has a default, and the null test
        // allows for names this app does not register.
        const CLI::Option* option = app_->get_option_no_throw(name);
        if (option != nullptr && option->count() > 0) {
            throw UsageError(std::string(name) + " does not apply to a cone-beam scan (--cone)");
        }
    }
    // "fbp" selects the same path as "fdk", so a method name shared with the other geometries
    // works here too.
    const bool fdk = request.method == "fbp" || request.method == "fdk";
    if (!fdk && request.method != "sirt" && request.method != "cgls") {
        throw UsageError("--method with --cone must be fdk, sirt or cgls, not '" + request.method + "'");
    }
    FdkOptions fdkOptions;
    // The filter and the cutoff are checked whatever the method is, so a bad value is refused with
    // SIRT and CGLS too, though FDK alone uses them.
    try {
        fdkOptions.filter = RampFilter::parse(request.filter);
    } catch (const ReconstructionException& e) {
        throw UsageError(std::string("--filter: ") + e.what());
    }
    if (!std::isfinite(request.cutoff)) {
        throw UsageError("--cutoff must be a finite number");
    }
    fdkOptions.cutoff = request.cutoff;
    // A request beyond the processors is lowered, not refused: 64 threads on a machine with 8 run
    // as 8. A value outside 1 to 1024 is an error.
    const unsigned threads =
        request.threads.empty()
            ? ParallelProjector::hardwareThreads()
            : std::min(static_cast<unsigned>(IntegerOption::parse(request.threads, "--threads", 1, 1024)),
                       ParallelProjector::hardwareThreads());
    fdkOptions.threads = threads;
    // The initialiser is positional and must follow the field order of ScanAngles::Options. The
    // angle count stays 0 until --angles is parsed below, and without --stop the scan covers 360
    // degrees.
    ScanAngles::Options angleOptions{!request.angles.empty(), 0,
                                     request.startGiven,      request.start,
                                     request.stopGiven,       request.stopGiven ? request.stop : 360.0};
    if (angleOptions.anglesGiven) {
        angleOptions.angles = static_cast<std::uint64_t>(
            IntegerOption::parse(request.angles, "--angles", 1, static_cast<std::int64_t>(kMaxAngles)));
    }
    if (!std::isfinite(angleOptions.start) || !std::isfinite(angleOptions.stop)) {
        throw UsageError("--start and --stop must be finite numbers");
    }
    const std::string scan = valueOf(*app_, "--scan");
    // Without --scan the default of FdkOptions stays in force.
    if (!scan.empty()) {
        const std::string& name = kConeScans.parse(scan);
        fdkOptions.scan = name == "full" ? FdkScan::Full : name == "short" ? FdkScan::Short : FdkScan::Automatic;
    }
    ConeIterativeOptions iterative;
    // The upper limit of 1000000 keeps the value within an int.
    iterative.iterations = static_cast<int>(IntegerOption::parse(request.iterations, "--iterations", 1, 1000000));
    iterative.nonNegative = request.nonNegative;
    if (!request.relaxation.empty()) {
        const double relaxation = numbers(request.relaxation, ',', 1, 1, "--relaxation", "a number")[0];
        // Both ends are excluded: 0 would leave the update without effect, and 2 is the classical
        // bound for convergence of such iterations. Without the option the default of
        // ConeIterativeOptions stays.
        if (!(relaxation > 0.0 && relaxation < 2.0)) {
            throw UsageError("--relaxation must lie in (0, 2), not '" + request.relaxation + "'");
        }
        iterative.relaxation = static_cast<float>(relaxation);
    }
    if (request.input.empty()) {
        throw UsageError("--input is required: the projections to reconstruct");
    }

    // probe() finds flats beside the dataset in HDF5 files and reports none for other formats. Raw
    // counts are turned away here because this path has no normalisation step.
    if (ReconstructionInput::probe(request.input, request.dataset).flats) {
        throw ToolError("'" + request.input +
                        "' holds counts with flats beside them: the cone-beam reconstruction "
                        "reads line integrals (normalise the scan first)");
    }
    const std::unique_ptr<SliceReader> reader = openProjections(request);
    const StreamShape shape = reader->shape();
    // The default name takes its extension from the format of the input, so a TIFF scan yields a
    // TIFF volume.
    const std::string output =
        request.output.empty()
            ? std::string("reconstruction") + SliceFiles::extension(SliceFiles::detect(request.input))
            : request.output;
    // This has to come before the AtomicFile below: committing onto the input would replace the
    // scan with the volume.
    if (AtomicFile::sameFile(request.input, output)) {
        throw UsageError("--output '" + output + "' is the input file; write the volume to another file");
    }
    // The number of projections comes from the file, and the angles it records are offered beside
    // those of the command line.
    const ScanAngles scanAngles(request.input, shape.count, reader->recordedAngles(), angleOptions);
    const ConeGeometry geometry = this->geometry(
        shape.columns, shape.rows, std::vector<float>(scanAngles.degrees().begin(), scanAngles.degrees().end()));
    const VolumeGeometry3& box = geometry.volume();
    // Decided from the output's extension, and only now, because the number of slices is known
    // once the geometry exists.
    if (SliceFiles::fromExtension(output) == StreamFormat::Png && box.z > 1) {
        throw UsageError("output '" + output + "': a PNG holds one slice, not a volume of " +
                         std::to_string(box.z) + "; write a .tif, .npy or .h5 file");
    }

    // The library's refusals of the scan (a short scan's angles) are the command line's.
    std::optional<Fdk> filtered;
    // Fdk is built before the output file is opened, so a scan it refuses leaves nothing behind.
    // The filter name has already been parsed above, which is why the remaining
    // ReconstructionException is put down to --cutoff.
    if (fdk) {
        try {
            filtered.emplace(geometry, fdkOptions);
        } catch (const ConeException& e) {
            throw UsageError(std::string("cone beam: ") + e.what());
        } catch (const ReconstructionException& e) {
            throw UsageError(std::string("--cutoff: ") + e.what());
        }
    }

    AtomicFile file(output); // removed unless committed
    // Each z plane becomes one item of the output stack: x columns by y rows, z items.
    const StreamShape slices{box.x, box.y, box.z, true};
    const std::unique_ptr<SliceWriter> writer =
        SliceFiles::createWriter(file, slices, Axes::Slices, request.outputDataset, {});
    const std::uint64_t count = shape.count;
    const bool terminal = ::isatty(STDERR_FILENO) == 1;
    // Starts empty; the reconstruct() call of the chosen method gives it its size and contents,
    // and the slice loop below relies on box.x * box.y * box.z voxels.
    Volume volume;
    try {
        if (fdk) {
            std::optional<ProgressBar> bar(std::in_place, stderr, terminal, "reconstructing", "projections");
            filtered->reconstruct(
                [&](std::uint64_t first, std::uint64_t n, float* pixels) {
                    // Fills one batch: projection first + j goes to slot j of a tightly packed
                    // buffer. With first = 32 and n = 16 it reads projections 32 to 47, and the
                    // bar then stands at 48.
                    for (std::uint64_t j = 0; j < n; ++j) {
                        reader->read(first + j, pixels + j * shape.itemPixels());
                    }
                    bar->update(first + n, count);
                },
                volume);
        } else {
            // The iterative methods hold the whole scan.
            Volume projections({shape.columns, shape.rows, count});
            // The scan is laid out as columns, rows, angles with columns running fastest, so
            // projection j starts j * itemPixels() floats in. Memory therefore grows with the
            // number of projections.
            for (std::uint64_t j = 0; j < count; ++j) {
                reader->read(j, projections.pixels() + j * shape.itemPixels());
            }
            std::optional<ProgressBar> bar(std::in_place, stderr, terminal, "reconstructing", "iterations");
            // Set before the options are handed to the solver below. It captures `bar` and
            // `iterative` by reference, and both outlive the reconstruct() call.
            iterative.callback = [&](int done, double) {
                bar->update(static_cast<std::uint64_t>(done), static_cast<std::uint64_t>(iterative.iterations));
                return true;
            };
            if (request.method == "sirt") {
                ConeSirt(geometry, iterative, threads).reconstruct(projections, volume);
            } else {
                ConeCgls(geometry, iterative, threads).reconstruct(projections, volume);
            }
        }
    } catch (const ConeException& e) {
        throw ToolError("'" + request.input + "': " + e.what());
    }
    // x runs fastest, then y, then z, so slice z starts z * x * y floats in: slice 2 of a 512 x
    // 512 volume begins at 524288.
    for (std::uint64_t z = 0; z < box.z; ++z) {
        writer->write(z, volume.pixels() + z * box.x * box.y);
    }
    // The writer has to finish before the commit, or an incomplete file could take the output's
    // name.
    writer->finish();
    file.commit();
    std::printf("wrote %s: %llu x %llu x %llu voxels of %g by %s from %llu projections of %llu x %llu %s, "
                "cone beam (SOD %g, ODD %g)\n",
                output.c_str(), static_cast<unsigned long long>(box.x), static_cast<unsigned long long>(box.y),
                static_cast<unsigned long long>(box.z), box.voxelSize, fdk ? "fdk" : request.method.c_str(),
                static_cast<unsigned long long>(count), static_cast<unsigned long long>(shape.columns),
                static_cast<unsigned long long>(shape.rows), scanAngles.range().c_str(), geometry.sourceToAxis(),
                geometry.axisToDetector());
    return 0;
}

} // namespace vantrics::tool
