/*
 * Validates a scan's parameters and builds the value that describes it. The factories all go
 * through parallel(), which checks its input, takes over the angles and derives their cosines and
 * sines; fan() then adds the source distances, detector shape and opening angle, while square()
 * only fills in sizes. A refused input throws before any Geometry is returned, so callers see no
 * half-built scan. binCoordinate() is the shared mapping from bin index to detector position, used
 * by fan() and by buildRayTable.
 */
#include "geometry/geometry.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "geometry/detail/throw.h"

namespace vantrics {

namespace {

// Every index (pixel, bin, angle) is exact in single precision below this.
constexpr std::uint64_t kMaxSize = std::uint64_t{1} << 24;
constexpr double kPi = 3.14159265358979323846;
constexpr double kDegreesToRadians = kPi / 180.0;

// Both ends are inclusive. Refusing 0 also keeps detector.bins - 1 in fan() from wrapping around.
void checkSize(std::uint64_t size, const char* what)
{
    if (size == 0 || size > kMaxSize) {
        VANTRICS_GEOMETRY_THROW(std::string("the ") + what + " must be between 1 and 2^24, not " +
                                std::to_string(size));
    }
}

void checkPositive(double value, const char* what)
{
    // NaN and infinity fail the first test, zero and negative values the second.
    if (!std::isfinite(value) || !(value > 0.0)) {
        VANTRICS_GEOMETRY_THROW(std::string("the ") + what + " must be positive and finite");
    }
}

void checkFinite(double value, const char* what)
{
    if (!std::isfinite(value)) {
        VANTRICS_GEOMETRY_THROW(std::string("the ") + what + " must be finite");
    }
}

// The order of the checks decides which message is reported when several values are bad.
void checkVolumeAndDetector(const VolumeGeometry& volume, const DetectorGeometry& detector)
{
    checkSize(volume.columns, "volume's column count");
    checkSize(volume.rows, "volume's row count");
    checkPositive(volume.pixelSize, "pixel size");
    checkFinite(volume.offsetX, "volume's offset x");
    checkFinite(volume.offsetY, "volume's offset y");
    checkSize(detector.bins, "detector's bin count");
    checkPositive(detector.binWidth, "bin width");
    checkFinite(detector.axisOffset, "detector's axis offset");
}

void checkAngles(const std::vector<float>& angles)
{
    if (angles.empty()) {
        VANTRICS_GEOMETRY_THROW("a scan needs at least one angle");
    }
    if (angles.size() > kMaxSize) {
        VANTRICS_GEOMETRY_THROW("a scan takes at most 2^24 angles, not " + std::to_string(angles.size()));
    }
    // Only the first bad angle is reported, by its index counted from 0.
    const auto bad = std::find_if(angles.begin(), angles.end(), [](float angle) { return !std::isfinite(angle); });
    if (bad != angles.end()) {
        VANTRICS_GEOMETRY_THROW("every angle must be finite (angle " + std::to_string(bad - angles.begin()) +
                                " is not)");
    }
}

} // namespace

Geometry Geometry::parallel(const VolumeGeometry& volume, const DetectorGeometry& detector,
                            std::vector<float> anglesDegrees)
{
    checkVolumeAndDetector(volume, detector);
    checkAngles(anglesDegrees);
    // The member defaults already describe a parallel beam (zero distances, zero half angle), so
    // those fields are not set here; fan() overwrites them.
    Geometry geometry;
    geometry.volume_ = volume;
    geometry.detector_ = detector;
    geometry.angles_ = std::move(anglesDegrees);
    const std::size_t count = geometry.angles_.size();
    geometry.cosines_.resize(count);
    geometry.sines_.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        // The angle is widened before the conversion so that the product and cos/sin run in
        // double. The results are not snapped to exact values: 90 degrees gives a cosine of about
        // 6e-17, not 0.
        const double radians = static_cast<double>(geometry.angles_[i]) * kDegreesToRadians;
        geometry.cosines_[i] = static_cast<float>(std::cos(radians));
        geometry.sines_[i] = static_cast<float>(std::sin(radians));
    }
    return geometry;
}

Geometry Geometry::fan(const VolumeGeometry& volume, const DetectorGeometry& detector,
                       std::vector<float> anglesDegrees, double sourceToAxis, double axisToDetector,
                       FanDetector shape)
{
    // parallel() repeats these two checks; running them here as well reports a bad volume,
    // detector or angle before a bad distance.
    checkVolumeAndDetector(volume, detector);
    checkAngles(anglesDegrees);
    checkPositive(sourceToAxis, "source-to-axis distance");
    checkPositive(axisToDetector, "axis-to-detector distance");
    // An enum class can hold a cast value outside its enumerators, which would otherwise be
    // treated as an arc by the choice below.
    if (shape != FanDetector::Flat && shape != FanDetector::Arc) {
        VANTRICS_GEOMETRY_THROW("unknown fan detector shape");
    }
    // The angles are moved from here on, so anglesDegrees must not be read again. This call also
    // sets detector_, which binCoordinate() needs below.
    Geometry geometry = parallel(volume, detector, std::move(anglesDegrees));
    geometry.beam_ = Beam::Fan;
    geometry.fanDetector_ = shape;
    geometry.sourceToAxis_ = sourceToAxis;
    geometry.axisToDetector_ = axisToDetector;
    const double sourceToDetector = sourceToAxis + axisToDetector;
    const double halfWidth = 0.5 * detector.binWidth;
    // Half a bin is added outwards to reach the outer edges. Both ends are compared because an
    // even bin count or an axis offset makes them unequal: 4 unit bins with no offset span -2.5 to
    // 1.5, so edge = 2.5. With a source-to-detector distance of 5, that gives atan(0.5), about
    // 0.464, for a flat detector and 0.5 for an arc.
    const double first = std::fabs(geometry.binCoordinate(0) - halfWidth);
    const double last = std::fabs(geometry.binCoordinate(detector.bins - 1) + halfWidth);
    const double edge = std::max(first, last);
    geometry.fanHalfAngle_ =
        shape == FanDetector::Flat ? std::atan(edge / sourceToDetector) : edge / sourceToDetector;
    return geometry;
}

// Unit pixels, unit bins and zero offsets come from the struct defaults, so changing those
// defaults changes this scan. A width of 0 is refused by parallel().
Geometry Geometry::square(std::uint64_t width, std::vector<float> anglesDegrees)
{
    VolumeGeometry volume;
    volume.columns = width;
    volume.rows = width;
    DetectorGeometry detector;
    detector.bins = width;
    return parallel(volume, detector, std::move(anglesDegrees));
}

const VolumeGeometry& Geometry::volume() const noexcept
{
    return volume_;
}

const DetectorGeometry& Geometry::detector() const noexcept
{
    return detector_;
}

Beam Geometry::beam() const noexcept
{
    return beam_;
}

FanDetector Geometry::fanDetector() const noexcept
{
    return fanDetector_;
}

double Geometry::sourceToAxis() const noexcept
{
    return sourceToAxis_;
}

double Geometry::axisToDetector() const noexcept
{
    return axisToDetector_;
}

const std::vector<float>& Geometry::angles() const noexcept
{
    return angles_;
}

// Entry i belongs to angles()[i]. The reference points into this object and must not outlive it.
const std::vector<float>& Geometry::cosines() const noexcept
{
    return cosines_;
}

const std::vector<float>& Geometry::sines() const noexcept
{
    return sines_;
}

std::array<std::uint64_t, 2> Geometry::sinogramSize() const noexcept
{
    // Bins come first because they vary fastest: a sinogram value sits at angle * bins + bin.
    return {detector_.bins, static_cast<std::uint64_t>(angles_.size())};
}

std::array<std::uint64_t, 2> Geometry::sliceSize() const noexcept
{
    return {volume_.columns, volume_.rows};
}

double Geometry::fanHalfAngle() const noexcept
{
    return fanHalfAngle_;
}

double Geometry::binCoordinate(std::uint64_t bin) const noexcept
{
    // The halving is done in integers, so 4 and 5 bins both give 2. The bin is converted to double
    // before subtracting, as an unsigned difference would wrap for bins below the middle. With 5
    // bins of width 0.5 and axisOffset 0.25, bin 0 lies at (0 - 2 - 0.25) * 0.5 = -1.125.
    const double middle = static_cast<double>(detector_.bins / 2);
    return (static_cast<double>(bin) - middle - detector_.axisOffset) * detector_.binWidth;
}

} // namespace vantrics
