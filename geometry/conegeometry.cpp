/*
 * Builds validated scan geometries for a volume and a flat pixel detector, either from a list of
 * angles or from explicit per-view vectors. Three static factories each run their checks first and
 * fill a ConeGeometry afterwards, so bad input ends in a GeometryException before an object
 * exists. Whichever factory is used, the result carries one ConeView per projection, and the
 * angle-based ones also keep the angles with their cosines and sines. The size and cone-angle
 * queries then read that stored state without checking it again.
 */
#include "geometry/conegeometry.h"

#include <cmath>
#include <sstream>
#include <string>
#include <utility>

#include "geometry/geometryexception.h"

namespace vantrics {

namespace {

// The error texts spell these limits out as 16777216, 2^24 and 2^40, so a change here has to be
// repeated there. The per-axis limit also keeps the product of two sizes at or below 2^48, which
// fits in 64 bits.
constexpr std::uint64_t kMaxSize = std::uint64_t{1} << 24;
constexpr std::uint64_t kMaxElements = std::uint64_t{1} << 40;
constexpr double kPi = 3.14159265358979323846;

// The line comes in as an argument because __LINE__ written in here would name this function
// rather than the check that failed.
[[noreturn]] void refuse(const std::string& message, int line)
{
    throw GeometryException(message, __FILE__, static_cast<std::uint64_t>(line));
}

std::string number(double value)
{
    std::ostringstream text;
    // 17 significant digits tell any two doubles apart, so a rejected value is not rounded in the
    // message to one that looks acceptable.
    text.precision(17);
    text << value;
    return text.str();
}

void checkSize(std::uint64_t size, const char* what)
{
    if (size == 0 || size > kMaxSize) {
        refuse(std::string("ConeGeometry: the ") + what + " must be between 1 and 16777216, not " +
                   std::to_string(size),
               __LINE__);
    }
}

void checkPositive(double value, const char* what)
{
    // Written as a negated conjunction so that NaN, for which each comparison is false, ends up
    // refused along with infinities, zero and negatives.
    if (!(std::isfinite(value) && value > 0.0)) {
        refuse(std::string("ConeGeometry: the ") + what + " must be positive and finite, not " + number(value),
               __LINE__);
    }
}

void checkFinite(double value, const char* what)
{
    if (!std::isfinite(value)) {
        refuse(std::string("ConeGeometry: the ") + what + " must be finite, not " + number(value), __LINE__);
    }
}

void checkVolume(const VolumeGeometry3& volume)
{
    checkSize(volume.x, "volume's x size");
    checkSize(volume.y, "volume's y size");
    checkSize(volume.z, "volume's z size");
    // Dividing the limit avoids forming the triple product, which could overflow. It relies on the
    // size checks above: z is not 0 and x * y cannot wrap. For 16384 voxels a side, x * y is 2^28
    // and 2^40 / z is 2^26, so the volume is refused.
    if (volume.x * volume.y > kMaxElements / volume.z) {
        refuse("ConeGeometry: a volume of more than 2^40 voxels is refused", __LINE__);
    }
    checkPositive(volume.voxelSize, "voxel size");
    checkFinite(volume.offsetX, "volume's x offset");
    checkFinite(volume.offsetY, "volume's y offset");
    checkFinite(volume.offsetZ, "volume's z offset");
}

// Pass false for pixelSizes when the pixel size is taken from the views' step vectors; the values
// in detector are then ignored and later overwritten.
void checkDetector(const DetectorGeometry2& detector, bool pixelSizes)
{
    checkSize(detector.columns, "detector's column count");
    checkSize(detector.rows, "detector's row count");
    if (pixelSizes) {
        checkPositive(detector.pixelWidth, "pixel width");
        checkPositive(detector.pixelHeight, "pixel height");
    }
    checkFinite(detector.offsetU, "detector's u offset");
    checkFinite(detector.offsetV, "detector's v offset");
}

// Call checkDetector first: the product of columns and rows below is only known not to wrap once
// both have passed checkSize.
void checkProjectionCount(const DetectorGeometry2& detector, std::uint64_t count)
{
    if (count == 0) {
        refuse("ConeGeometry: no projections", __LINE__);
    }
    if (count > kMaxSize || detector.columns * detector.rows > kMaxElements / count) {
        refuse("ConeGeometry: projections of more than 2^40 pixels (or 2^24 projections) are refused", __LINE__);
    }
}

void checkAngles(const std::vector<float>& angles, const DetectorGeometry2& detector)
{
    checkProjectionCount(detector, angles.size());
    for (std::size_t i = 0; i < angles.size(); ++i) {
        if (!std::isfinite(angles[i])) {
            refuse("ConeGeometry: angle " + std::to_string(i) + " is not finite (" + number(angles[i]) + ")",
                   __LINE__);
        }
    }
}

using Vector = std::array<double, 3>;

double dot(const Vector& a, const Vector& b)
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

Vector cross(const Vector& a, const Vector& b)
{
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

double length(const Vector& a)
{
    return std::sqrt(dot(a, a));
}

// The meaning of view.source depends on the beam: a position for a cone beam, a ray direction for
// a parallel one.
void checkView(const ConeView& view, std::size_t index, Beam3 beam)
{
    const std::string name = "ConeGeometry: view " + std::to_string(index);
    // Non-finite components must go first, since NaN would make the later comparisons false and
    // slip through them.
    for (const Vector* vector : {&view.source, &view.detectorCentre, &view.u, &view.v}) {
        for (double component : *vector) {
            if (!std::isfinite(component)) {
                refuse(name + " has a non-finite component (" + number(component) + ")", __LINE__);
            }
        }
    }
    const double lengthU = length(view.u);
    const double lengthV = length(view.v);
    if (lengthU == 0.0 || lengthV == 0.0) {
        refuse(name + ": the detector steps u and v must not be 0", __LINE__);
    }
    const Vector normal = cross(view.u, view.v);
    // The cross product's length is |u| |v| sin(angle), so scaling the tolerance by both lengths
    // makes this a test of the angle alone, whatever the pixel size or unit.
    if (length(normal) <= 1e-12 * lengthU * lengthV) {
        refuse(name + ": the detector steps u and v must not be parallel", __LINE__);
    }
    if (beam == Beam3::Parallel) {
        if (length(view.source) == 0.0) {
            refuse(name + ": the ray direction must not be 0", __LINE__);
        }
        // The dot product with the normal vanishes when the direction lies in the detector plane,
        // where rays would never cross it at a single point.
        if (std::fabs(dot(view.source, normal)) <= 1e-12 * length(view.source) * length(normal)) {
            refuse(name + ": the rays run parallel to the detector", __LINE__);
        }
        return;
    }
    const Vector toSource = {view.source[0] - view.detectorCentre[0], view.source[1] - view.detectorCentre[1],
                             view.source[2] - view.detectorCentre[2]};
    // Using <= also catches a source placed exactly on the detector centre, where both sides are
    // 0.
    if (std::fabs(dot(toSource, normal)) <= 1e-12 * length(toSource) * length(normal)) {
        refuse(name + ": the source lies on the detector's plane", __LINE__);
    }
}

void anglesToTrigonometry(const std::vector<float>& angles, std::vector<float>& cosines, std::vector<float>& sines)
{
    cosines.resize(angles.size());
    sines.resize(angles.size());
    for (std::size_t i = 0; i < angles.size(); ++i) {
        // The angle is converted in double and only the results are rounded to float.
        const double radians = static_cast<double>(angles[i]) * (kPi / 180.0);
        cosines[i] = static_cast<float>(std::cos(radians));
        sines[i] = static_cast<float>(std::sin(radians));
    }
}

} // namespace

ConeGeometry ConeGeometry::circular(const VolumeGeometry3& volume, const DetectorGeometry2& detector,
                                    std::vector<float> anglesDegrees, double sourceToAxis, double axisToDetector)
{
    checkVolume(volume);
    checkDetector(detector, true);
    checkAngles(anglesDegrees, detector);
    checkPositive(sourceToAxis, "source-to-axis distance");
    checkPositive(axisToDetector, "axis-to-detector distance");
    ConeGeometry geometry;
    geometry.volume_ = volume;
    geometry.detector_ = detector;
    geometry.beam_ = Beam3::Cone;
    geometry.circular_ = true;
    geometry.sourceToAxis_ = sourceToAxis;
    geometry.axisToDetector_ = axisToDetector;
    // The vector is moved from here, so the code below reads geometry.angles_ and not the
    // parameter.
    geometry.angles_ = std::move(anglesDegrees);
    anglesToTrigonometry(geometry.angles_, geometry.cosines_, geometry.sines_);
    geometry.views_.resize(geometry.angles_.size());
    for (std::size_t i = 0; i < geometry.views_.size(); ++i) {
        // Reading back the rounded floats keeps the views consistent with the stored cosines and
        // sines.
        const double c = geometry.cosines_[i];
        const double s = geometry.sines_[i];
        ConeView& view = geometry.views_[i];
        // At 0 degrees the source is at (0, -sourceToAxis, 0), the detector centre at (0,
        // axisToDetector, 0) and u runs along +x; at 90 degrees the source has moved to +x and u
        // runs along +y. The detector offsets are not folded into detectorCentre; they stay in
        // detector_.
        view.source = {sourceToAxis * s, -sourceToAxis * c, 0.0};
        view.detectorCentre = {-axisToDetector * s, axisToDetector * c, 0.0};
        view.u = {detector.pixelWidth * c, detector.pixelWidth * s, 0.0};
        view.v = {0.0, 0.0, detector.pixelHeight};
    }
    return geometry;
}

ConeGeometry ConeGeometry::parallel(const VolumeGeometry3& volume, const DetectorGeometry2& detector,
                                    std::vector<float> anglesDegrees)
{
    checkVolume(volume);
    checkDetector(detector, true);
    checkAngles(anglesDegrees, detector);
    ConeGeometry geometry;
    geometry.volume_ = volume;
    geometry.detector_ = detector;
    geometry.beam_ = Beam3::Parallel;
    geometry.circular_ = true;
    geometry.angles_ = std::move(anglesDegrees);
    anglesToTrigonometry(geometry.angles_, geometry.cosines_, geometry.sines_);
    geometry.views_.resize(geometry.angles_.size());
    for (std::size_t i = 0; i < geometry.views_.size(); ++i) {
        const double c = geometry.cosines_[i];
        const double s = geometry.sines_[i];
        ConeView& view = geometry.views_[i];
        // A direction, not a position: it points the same way as the line from source to detector
        // centre in circular() at the same angle. With no distances to place it, the detector
        // centre sits on the rotation axis.
        view.source = {-s, c, 0.0};
        view.detectorCentre = {0.0, 0.0, 0.0};
        view.u = {detector.pixelWidth * c, detector.pixelWidth * s, 0.0};
        view.v = {0.0, 0.0, detector.pixelHeight};
    }
    return geometry;
}

ConeGeometry ConeGeometry::fromViews(const VolumeGeometry3& volume, const DetectorGeometry2& detector,
                                     std::vector<ConeView> views, Beam3 beam)
{
    checkVolume(volume);
    checkDetector(detector, false);
    checkProjectionCount(detector, views.size());
    for (std::size_t i = 0; i < views.size(); ++i) {
        checkView(views[i], i, beam);
    }
    ConeGeometry geometry;
    geometry.volume_ = volume;
    geometry.detector_ = detector;
    // The nominal pixel size comes from the first view only; other views may have steps of
    // different length. These reads must precede the move of views below, and front() is valid
    // because an empty list was refused above.
    geometry.detector_.pixelWidth = length(views.front().u);
    geometry.detector_.pixelHeight = length(views.front().v);
    geometry.beam_ = beam;
    geometry.views_ = std::move(views);
    return geometry;
}

std::array<std::uint64_t, 3> ConeGeometry::projectionSize() const noexcept
{
    return {detector_.columns, detector_.rows, views_.size()};
}

std::array<std::uint64_t, 3> ConeGeometry::volumeSize() const noexcept
{
    return {volume_.x, volume_.y, volume_.z};
}

namespace {

// The largest distance from the central ray to a pixel centre along one detector axis.
double farthestPixel(std::uint64_t count, double offset, double pixel)
{
    // The central ray meets the axis at index count / 2 + offset, with integer division. Four
    // pixels without offset run from -2 to 1 pixel widths, giving 2; an offset of 0.5 gives -2.5
    // to 0.5, hence 2.5. Both ends are needed as the offset may have either sign. The count is
    // converted to double before negating, since unsigned arithmetic would wrap.
    const double first = (0.0 - static_cast<double>(count / 2) - offset) * pixel;
    const double last = (static_cast<double>(count - 1) - static_cast<double>(count / 2) - offset) * pixel;
    return std::fmax(std::fabs(first), std::fabs(last));
}

} // namespace

double ConeGeometry::coneHalfAngleU() const noexcept
{
    // 0 here means that no single cone angle applies, not that the detector is narrow.
    if (beam_ != Beam3::Cone || !circular_) {
        return 0.0;
    }
    // The angle is in radians and belongs to the wider side if the detector is off centre. With a
    // farthest pixel 2 units out and a source-to-detector distance of 2, it is atan(1), or 45
    // degrees.
    return std::atan(farthestPixel(detector_.columns, detector_.offsetU, detector_.pixelWidth) /
                     (sourceToAxis_ + axisToDetector_));
}

double ConeGeometry::coneHalfAngleV() const noexcept
{
    if (beam_ != Beam3::Cone || !circular_) {
        return 0.0;
    }
    // Same calculation along the rows, measured from the central ray in the direction of the
    // rotation axis.
    return std::atan(farthestPixel(detector_.rows, detector_.offsetV, detector_.pixelHeight) /
                     (sourceToAxis_ + axisToDetector_));
}

} // namespace vantrics
