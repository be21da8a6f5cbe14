/*
 * Turns the general scan options into a Geometry and reconstructs a stack of sinograms on it, one
 * slice per sinogram. The option values are held as text until scan() and geometry() parse them,
 * so an empty string means "not given" and defaults can depend on other options. check() screens
 * the choices made elsewhere in the tool and should pass before run(), which does not test the
 * method name itself. run() then reads, reconstructs and writes slice after slice through the same
 * buffers.
 */
#include "reconstructgeometry.h"

#include <vector>

#include "choiceoption.h"
#include "geometry/geometryexception.h"
#include "geometry/geometryprojector.h"
#include "geometryoptions.h"
#include "reconstruction/geometrycgls.h"
#include "reconstruction/geometrysirt.h"
#include "usageerror.h"

namespace vantrics::tool {

using geometryoptions::pairOf;
using geometryoptions::positive;

namespace {

const ChoiceOption kScans("--scan", {{"auto", {}}, {"full", {}}, {"short", {}}});

} // namespace

void ReconstructGeometry::addOptions(CLI::App& app)
{
    // The options are bound to strings, not numbers, so that given() can tell an absent option
    // from one typed with its default value.
    app.add_option("--detector-bins", bins_, "General geometry: the detector's bins; must match the sinogram's")
        ->type_name("INT");
    app.add_option("--bin-width", binWidth_, "General geometry: the width of a detector bin (default 1)")
        ->type_name("FLOAT");
    app.add_option("--volume", volume_,
                   "General geometry: the slice's columns and rows (default: as many as the bins, square)")
        ->type_name("COLSxROWS");
    app.add_option("--pixel-size", pixelSize_,
                   "General geometry: the side of a pixel (default: a bin's width at the rotation axis)")
        ->type_name("FLOAT");
    app.add_option("--volume-offset", volumeOffset_,
                   "General geometry: where the slice's centre lies from the rotation axis (default 0,0)")
        ->type_name("X,Y");
    app.add_option("--fan", fan_,
                   "Fan beam: the source-to-axis and axis-to-detector distances, in the unit of --bin-width")
        ->type_name("SOD,ODD");
    app.add_flag("--arc", arc_, "Fan beam: the detector is an arc about the source, not flat");
    app.add_option("--scan", scan_,
                   "Fan beam, fbp: full (each ray measured twice), short (180 degrees plus the fan, Parker's "
                   "weights) or auto (the default: short when the angles leave a gap)")
        ->type_name(kScans.typeName());
}

bool ReconstructGeometry::given() const noexcept
{
    // --scan counts even without --fan, so that it reaches geometry(), which refuses it, and is
    // not silently ignored.
    return !bins_.empty() || !binWidth_.empty() || !volume_.empty() || !pixelSize_.empty() ||
           !volumeOffset_.empty() || !fan_.empty() || arc_ || !scan_.empty();
}

FanScan ReconstructGeometry::scan() const
{
    // The conditional yields a temporary string, and binding it to a const reference keeps it
    // alive to the end of the function.
    const std::string& scan = scan_.empty() ? std::string("auto") : kScans.parse(scan_);
    return scan == "full" ? FanScan::Full : scan == "short" ? FanScan::Short : FanScan::Automatic;
}

Geometry ReconstructGeometry::geometry(std::uint64_t bins, const std::list<float>& angles, double axisOffset) const
{
    geometryoptions::checkBins(bins_, bins);
    geometryoptions::checkArc(arc_, fan_);
    // A parallel beam has no such weighting, so --scan alone is an error.
    if (!scan_.empty() && fan_.empty()) {
        throw UsageError("--scan weights a fan beam's views: give --fan SOD,ODD too");
    }
    DetectorGeometry detector;
    detector.bins = bins;
    detector.binWidth = binWidth_.empty() ? 1.0 : positive(binWidth_, "--bin-width");
    detector.axisOffset = axisOffset;
    // Both distances stay 0 for a parallel beam, and neither is read on that path.
    double source = 0.0;
    double beyond = 0.0;
    if (!fan_.empty()) {
        const auto distances = pairOf(fan_, ',', "--fan", "SOD,ODD");
        source = positive(distances.first, "--fan's SOD");
        beyond = positive(distances.second, "--fan's ODD");
    }
    VolumeGeometry volume;
    // The default slice is square with as many pixels a side as the detector has bins; --volume
    // replaces both sides together.
    volume.columns = bins;
    volume.rows = bins;
    if (!volume_.empty()) {
        const auto size = geometryoptions::volumeSize(volume_);
        volume.columns = size.first;
        volume.rows = size.second;
    }
    // Three cases: the given side, the bin width for parallel rays, or the bin width scaled back
    // to the axis for a fan. Bins of 0.9 with SOD 500 and ODD 250 give 0.9 * 500 / 750 = 0.6. The
    // fan case divides by source + beyond, which is above 0 because both passed positive().
    volume.pixelSize = !pixelSize_.empty() ? positive(pixelSize_, "--pixel-size")
                       : fan_.empty()      ? detector.binWidth
                                           : detector.binWidth * source / (source + beyond);
    if (!volumeOffset_.empty()) {
        const auto offsets = pairOf(volumeOffset_, ',', "--volume-offset", "X,Y");
        volume.offsetX = geometryoptions::finite(offsets.first, "--volume-offset", "must be finite numbers");
        volume.offsetY = geometryoptions::finite(offsets.second, "--volume-offset", "must be finite numbers");
    }
    // The angles arrive as a list and the geometry takes a vector, which is then moved in.
    std::vector<float> degrees(angles.begin(), angles.end());
    // Combinations that pass the single checks can still be refused by the library, and these too
    // are reported as usage errors.
    try {
        if (fan_.empty()) {
            return Geometry::parallel(volume, detector, std::move(degrees));
        }
        return Geometry::fan(volume, detector, std::move(degrees), source, beyond,
                             arc_ ? FanDetector::Arc : FanDetector::Flat);
    } catch (const GeometryException& e) {
        throw UsageError(std::string("the geometry: ") + e.what());
    }
}

void ReconstructGeometry::check(const std::string& method, const std::string& backProjection, bool mask,
                                bool findCentre)
{
    // The first choice that does not fit throws, so one problem is reported at a time.
    if (method != "fbp" && method != "sirt" && method != "cgls") {
        throw UsageError("--method " + method +
                         " takes the square geometry only; on a general geometry "
                         "(--detector-bins, --fan, ...) use fbp, sirt or cgls");
    }
    if (backProjection != "pixel") {
        throw UsageError("--backprojection " + backProjection +
                         " takes the square geometry only; fbp on a general "
                         "geometry back-projects pixel by pixel");
    }
    if (mask) {
        throw UsageError("--mask takes the square geometry only");
    }
    // A centre search has to be refused here because geometry() needs the axis offset as a known
    // number.
    if (findCentre) {
        throw UsageError("--center auto (the default for a scan of counts) takes the square geometry only; give "
                         "the axis with --center BINS");
    }
}

void ReconstructGeometry::run(const Geometry& geometry, const Run& choice, SliceReader& reader,
                              std::uint64_t count, SliceWriter& writer)
{
    // One sinogram buffer and one slice serve the whole stack. Each read overwrites the last
    // sinogram, so a slice must be written before the next turn.
    const auto sinogramSize = geometry.sinogramSize();
    vesk::base::TImage<float, 2> sinogram({sinogramSize[0], sinogramSize[1]});
    vesk::base::TImage<float, 2> slice;
    if (choice.method == "fbp") {
        // Built once outside the loop, so the setup for this geometry is shared by all slices.
        GeometryFbp fbp(geometry, choice.fbp);
        for (std::uint64_t s = 0; s < count; ++s) {
            reader.read(s, sinogram.pixels());
            fbp.reconstruct(sinogram, slice);
            writer.write(s, slice.pixels());
        }
        return;
    }
    // The projector pair is declared before the two solvers built on it, so it is destroyed after
    // them.
    const GeometryProjector pair(geometry, choice.nearest ? ProjectorModel::Nearest : ProjectorModel::Linear,
                                 choice.threads);
    GeometrySirt sirt(pair, choice.iterative);
    GeometryCgls cgls(pair, choice.iterative);
    for (std::uint64_t s = 0; s < count; ++s) {
        reader.read(s, sinogram.pixels());
        // Any name other than "sirt" runs CGLS here; check() is what limits the names.
        if (choice.method == "sirt") {
            sirt.reconstruct(sinogram, slice);
        } else {
            cgls.reconstruct(sinogram, slice);
        }
        writer.write(s, slice.pixels());
    }
}

std::string ReconstructGeometry::describe(const Geometry& geometry)
{
    return geometryoptions::describe(geometry);
}

} // namespace vantrics::tool
