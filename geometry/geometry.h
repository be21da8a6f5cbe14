#ifndef VANTRICS_GEOMETRY_GEOMETRY_H
#define VANTRICS_GEOMETRY_GEOMETRY_H

#include <array>
#include <cstdint>
#include <vector>

#include "geometry/geometryexport.h"

namespace vantrics {

/// The region reconstructed: columns x rows pixels, square, of side pixelSize (the length unit
/// of the scan: pixels of the slice, millimetres, whatever the distances below are in).
/// Pixel (row r, column k) is element r * columns + k and its centre lies at
///     x = (k - floor(columns / 2)) * pixelSize + offsetX,
///     y = (r - floor(rows / 2)) * pixelSize + offsetY
/// from the rotation axis (y grows downwards in a picture), as in the square projectors.
struct VolumeGeometry {
    std::uint64_t columns = 0;
    std::uint64_t rows = 0;
    double pixelSize = 1.0;
    double offsetX = 0.0;
    double offsetY = 0.0;
};

/// A line of `bins` detector bins of width binWidth. Bin b's centre lies at the signed
/// detector coordinate
///     u = (b - floor(bins / 2) - axisOffset) * binWidth
/// axisOffset: where the rotation axis meets the detector, in bins from bin floor(bins/2),
/// positive towards higher bins (the FBP's centreOffset has this meaning).
/// For an arc detector u is the arc length along the circle about the source.
struct DetectorGeometry {
    std::uint64_t bins = 0;
    double binWidth = 1.0;
    double axisOffset = 0.0;
};

enum class Beam { Parallel, Fan };
enum class FanDetector { Flat, Arc };

/// A 2-D scan: volume, detector, angles (degrees, any order, any range), beam.
/// At angle t (c = cos t, s = sin t) the detector axis is e = (c, s) and the central ray's
/// direction is d = (-s, c).
///  - Parallel: the ray of detector coordinate u is the line {u e + l d}.
///  - Fan: the source sits at S = -sourceToAxis * d; the flat detector is the line
///    {(axisToDetector) d + u e} (its coordinate u measured on the detector itself, not
///    scaled to the axis); the arc detector is the circle of radius D = sourceToAxis +
///    axisToDetector about S, the bin of arc coordinate u at S + D (cos(u/D) d + sin(u/D) e).
///    The ray of a bin is the half-line from S through the bin's centre: what lies behind the
///    source (inside the volume, or behind a wide arc's outer bins) is not on it.
/// Sines and cosines are computed once, here, in double precision from the angle in radians
/// and rounded to float; kernels read them from here and never call sin/cos.
///
/// A Geometry is a value: made once, copied freely, never changed. The sinogram of a scan has
/// one row per angle, in the order given, and one column per bin.
class VANTRICS_GEOMETRY_EXPORT Geometry {
public:
    /// Throws GeometryException with a clear message for: 0 columns/rows/bins, sizes above 2^24,
    /// non-positive or non-finite pixel size / bin width / distances, non-finite offsets or
    /// angles, no angles. More than 2^24 angles are refused too (an angle's index is exact in
    /// single precision, as a pixel's and a bin's are).
    static Geometry parallel(const VolumeGeometry& volume, const DetectorGeometry& detector,
                             std::vector<float> anglesDegrees);
    static Geometry fan(const VolumeGeometry& volume, const DetectorGeometry& detector,
                        std::vector<float> anglesDegrees, double sourceToAxis, double axisToDetector,
                        FanDetector shape = FanDetector::Flat);
    /// Today's square case: a W x W slice of unit pixels, W unit bins, the axis at bin W/2.
    static Geometry square(std::uint64_t width, std::vector<float> anglesDegrees);

    const VolumeGeometry& volume() const noexcept;
    const DetectorGeometry& detector() const noexcept;
    Beam beam() const noexcept;
    FanDetector fanDetector() const noexcept;          ///< Flat for parallel
    double sourceToAxis() const noexcept;              ///< 0 for parallel
    double axisToDetector() const noexcept;            ///< 0 for parallel
    const std::vector<float>& angles() const noexcept; ///< degrees, as given
    const std::vector<float>& cosines() const noexcept;
    const std::vector<float>& sines() const noexcept;
    /// The sinogram's and the slice's sizes: {bins, angles} and {columns, rows}, as TImage dims.
    std::array<std::uint64_t, 2> sinogramSize() const noexcept;
    std::array<std::uint64_t, 2> sliceSize() const noexcept;
    /// The fan's half opening angle that covers the detector (radians), 0 for parallel: the
    /// largest angle between the central ray and the ray through an outer edge of the first or
    /// the last bin.
    double fanHalfAngle() const noexcept;

    /// Bin b's detector coordinate u, as DetectorGeometry defines it, in double precision.
    double binCoordinate(std::uint64_t bin) const noexcept;

private:
    Geometry() = default;

    VolumeGeometry volume_;
    DetectorGeometry detector_;
    Beam beam_ = Beam::Parallel;
    FanDetector fanDetector_ = FanDetector::Flat;
    double sourceToAxis_ = 0.0;
    double axisToDetector_ = 0.0;
    double fanHalfAngle_ = 0.0;
    std::vector<float> angles_;
    std::vector<float> cosines_;
    std::vector<float> sines_;
};

} // namespace vantrics

#endif
