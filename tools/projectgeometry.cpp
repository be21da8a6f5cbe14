/*
 * Turns the scan geometry options into a Geometry and projects a stack on it. The options are kept
 * as text, where an empty string means not given, and are parsed only when forward() or back() is
 * called. Those two settle the slice size and the number of bins, each from its own kind of input,
 * and make() adds what they have in common. run() is static and needs only the finished Geometry,
 * not the options.
 */
#include "projectgeometry.h"

#include <utility>
#include <vector>

#include "geometry/geometryexception.h"
#include "geometry/geometryprojector.h"
#include "geometryoptions.h"
#include "integeroption.h"
#include "usageerror.h"

namespace vantrics::tool {

using geometryoptions::kMaxSize;
using geometryoptions::pairOf;

namespace {

// The option text serves only to name the value in the parser's errors, so callers may pass a part
// such as "--fan's SOD".
double number(const std::string& text, const std::string& option, bool positiveOnly)
{
    return positiveOnly ? geometryoptions::positive(text, option) : geometryoptions::finite(text, option);
}

} // namespace

void ProjectGeometry::addOptions(CLI::App& app)
{
    app.add_option("--detector-bins", bins_,
                   "General geometry: the detector's bins (default: the slice's columns; on back projection, "
                   "the sinogram's)")
        ->type_name("INT");
    app.add_option("--bin-width", binWidth_, "General geometry: the width of a detector bin (default 1)")
        ->type_name("FLOAT");
    app.add_option("--axis-offset", axisOffset_,
                   "General geometry: where the rotation axis meets the detector, in bins from bin BINS/2 "
                   "(default 0)")
        ->type_name("BINS");
    app.add_option("--volume", volume_,
                   "General geometry: the slice's columns and rows (the input's when projecting; on back "
                   "projection the default is as many as the bins, square)")
        ->type_name("COLSxROWS");
    app.add_option("--pixel-size", pixelSize_, "General geometry: the side of a pixel (default 1)")
        ->type_name("FLOAT");
    app.add_option("--volume-offset", volumeOffset_,
                   "General geometry: where the slice's centre lies from the rotation axis (default 0,0)")
        ->type_name("X,Y");
    app.add_option("--fan", fan_,
                   "Fan beam: the source-to-axis and axis-to-detector distances, in the unit of --pixel-size")
        ->type_name("SOD,ODD");
    app.add_flag("--arc", arc_, "Fan beam: the detector is an arc about the source, not flat");
}

// --arc counts even without --fan, so that the pair reaches checkArc() in make() instead of the
// flag being silently ignored.
bool ProjectGeometry::given() const noexcept
{
    return !bins_.empty() || !binWidth_.empty() || !axisOffset_.empty() || !volume_.empty() ||
           !pixelSize_.empty() || !volumeOffset_.empty() || !fan_.empty() || arc_;
}

Geometry ProjectGeometry::forward(std::uint64_t columns, std::uint64_t rows, const std::list<float>& angles) const
{
    VolumeGeometry volume;
    volume.columns = columns;
    volume.rows = rows;
    // The input already fixes the slice size, so --volume can only confirm it: 512x256 for slices
    // of 512x512 is a usage error.
    if (!volume_.empty()) {
        const auto wanted = geometryoptions::volumeSize(volume_);
        if (wanted.first != columns || wanted.second != rows) {
            throw UsageError("--volume " + volume_ + ": the slices are " + std::to_string(columns) + "x" +
                             std::to_string(rows));
        }
    }
    const std::uint64_t bins =
        bins_.empty() ? columns
                      : static_cast<std::uint64_t>(IntegerOption::parse(bins_, "--detector-bins", 1, kMaxSize));
    return make(volume, bins, angles);
}

Geometry ProjectGeometry::back(std::uint64_t bins, const std::list<float>& angles) const
{
    // The sinograms fix the number of bins, so the option is only checked against it and never
    // replaces it.
    geometryoptions::checkBins(bins_, bins);
    VolumeGeometry volume;
    // With no --volume, 736 bins give a slice of 736 x 736; --volume 512x256 gives 512 columns and
    // 256 rows.
    volume.columns = bins;
    volume.rows = bins;
    if (!volume_.empty()) {
        const auto size = geometryoptions::volumeSize(volume_);
        volume.columns = size.first;
        volume.rows = size.second;
    }
    return make(volume, bins, angles);
}

// The volume is taken by value because the pixel size and offsets are filled in here; its columns
// and rows must already be set by the caller.
Geometry ProjectGeometry::make(VolumeGeometry volume, std::uint64_t bins, const std::list<float>& angles) const
{
    geometryoptions::checkArc(arc_, fan_);
    DetectorGeometry detector;
    detector.bins = bins;
    // Widths and pixel sizes must be positive, while offsets may have either sign, hence the last
    // argument of number().
    detector.binWidth = binWidth_.empty() ? 1.0 : number(binWidth_, "--bin-width", true);
    detector.axisOffset = axisOffset_.empty() ? 0.0 : number(axisOffset_, "--axis-offset", false);
    volume.pixelSize = pixelSize_.empty() ? 1.0 : number(pixelSize_, "--pixel-size", true);
    if (!volumeOffset_.empty()) {
        // "10,-5" gives X = 10 and Y = -5.
        const auto offsets = pairOf(volumeOffset_, ',', "--volume-offset", "X,Y");
        volume.offsetX = number(offsets.first, "--volume-offset's X", false);
        volume.offsetY = number(offsets.second, "--volume-offset's Y", false);
    }
    // The list is copied into a vector, which is then moved into whichever geometry is built; only
    // one of the two branches runs.
    std::vector<float> degrees(angles.begin(), angles.end());
    try {
        if (fan_.empty()) {
            return Geometry::parallel(volume, detector, std::move(degrees));
        }
        const auto distances = pairOf(fan_, ',', "--fan", "SOD,ODD");
        const double source = number(distances.first, "--fan's SOD", true);
        const double beyond = number(distances.second, "--fan's ODD", true);
        return Geometry::fan(volume, detector, std::move(degrees), source, beyond,
                             arc_ ? FanDetector::Arc : FanDetector::Flat);
    } catch (const GeometryException& e) {
        throw UsageError("the geometry: " + e.message());
    }
}

void ProjectGeometry::run(const Geometry& geometry, bool nearest, bool forward, unsigned threads,
                          SliceReader& reader, std::uint64_t count, SliceWriter& writer)
{
    // One projector serves the whole stack, as the geometry is the same for each item. The threads
    // work within an item; the items themselves go one after another.
    const GeometryProjector projector(geometry, nearest ? ProjectorModel::Nearest : ProjectorModel::Linear,
                                      threads);
    // The input is a slice when projecting and a sinogram when projecting back. read() is given no
    // size, so the reader's items must have exactly these dimensions.
    const auto takes = forward ? geometry.sliceSize() : geometry.sinogramSize();
    vesk::base::TImage<float, 2> input({takes[0], takes[1]});
    vesk::base::TImage<float, 2> output;
    // Both images are reused from item to item, so an item has to be written before the next one
    // is read. An error thrown on the way leaves the later items unwritten, and finish() is not
    // called here.
    for (std::uint64_t s = 0; s < count; ++s) {
        reader.read(s, input.pixels());
        if (forward) {
            projector.forward(input, output);
        } else {
            projector.back(input, output);
        }
        writer.write(s, output.pixels());
    }
}

std::string ProjectGeometry::describe(const Geometry& geometry)
{
    return geometryoptions::describe(geometry);
}

} // namespace vantrics::tool
