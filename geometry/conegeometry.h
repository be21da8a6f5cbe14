#ifndef VANTRICS_GEOMETRY_CONEGEOMETRY_H
#define VANTRICS_GEOMETRY_CONEGEOMETRY_H

#include <array>
#include <cstdint>
#include <vector>

#include "geometry/geometryexport.h"

namespace vantrics {

/// A box of X * Y * Z cubic voxels (the members x, y, z) of side voxelSize, in the length unit
/// of the scan. Voxel (z, y, x) is element (z * Y + y) * X + x of a volume, x varying fastest,
/// and its centre lies at
///     ((x - floor(X/2)) voxelSize + offsetX, (y - floor(Y/2)) voxelSize + offsetY,
///      (z - floor(Z/2)) voxelSize + offsetZ)
/// from the centre of rotation; z is the rotation axis of a circular scan.
struct VolumeGeometry3 {
    std::uint64_t x = 0;
    std::uint64_t y = 0;
    std::uint64_t z = 0;
    double voxelSize = 1.0;
    double offsetX = 0.0;
    double offsetY = 0.0;
    double offsetZ = 0.0;
};

/// A flat detector of columns * rows pixels. Pixel (row v, column u) of a projection is element
/// v * columns + u; its centre lies at the detector coordinates
///     ((u - floor(columns/2) - offsetU) * pixelWidth, (v - floor(rows/2) - offsetV) * pixelHeight)
/// offsetU and offsetV: where the central ray meets the detector, in pixels from pixel
/// (floor(rows/2), floor(columns/2)), positive towards higher columns and rows.
struct DetectorGeometry2 {
    std::uint64_t columns = 0;
    std::uint64_t rows = 0;
    double pixelWidth = 1.0;
    double pixelHeight = 1.0;
    double offsetU = 0.0;
    double offsetV = 0.0;
};

/// One projection in the general form, in the scan's length unit: the source, the centre of
/// the detector (the point of detector coordinates (0, 0)), and the steps from one detector
/// column to the next (u) and from one row to the next (v). Pixel (row r, column k) then lies at
///     detectorCentre + (k - floor(columns/2) - offsetU) u + (r - floor(rows/2) - offsetV) v.
/// For a parallel beam `source` holds the direction of the rays instead (any length).
struct ConeView {
    std::array<double, 3> source{};
    std::array<double, 3> detectorCentre{};
    std::array<double, 3> u{};
    std::array<double, 3> v{};
};

/// Point source (cone) or parallel rays.
enum class Beam3 { Cone, Parallel };

/// A 3-D scan: the volume, the detector and one ConeView per projection. A cone-beam ray is the
/// half-line from the source through a pixel's centre; a parallel ray is the whole line through
/// a pixel's centre along the view's direction. Projections are stored (projection, row,
/// column), the column varying fastest: a TImage<float, 3> of dims {columns, rows, projections}.
/// A volume is a TImage<float, 3> of dims {x, y, z}.
class VANTRICS_GEOMETRY_EXPORT ConeGeometry {
public:
    /// The circular trajectory about z: at angle t (degrees, any order and range; c = cos t,
    /// s = sin t, as in Geometry) with d = (-s, c, 0) and e = (c, s, 0), the source sits at
    /// -sourceToAxis d, the detector centre at axisToDetector d, its columns step by
    /// pixelWidth e and its rows by pixelHeight (0, 0, 1).
    /// Throws GeometryException for: a size of 0 or above 2^24, a non-positive or non-finite
    /// voxel size, pixel size or distance, a non-finite offset or angle, no angles, a volume
    /// of more than 2^40 voxels or projections of more than 2^40 pixels.
    static ConeGeometry circular(const VolumeGeometry3& volume, const DetectorGeometry2& detector,
                                 std::vector<float> anglesDegrees, double sourceToAxis, double axisToDetector);

    /// One view per projection (helical, misaligned or any other trajectory). The detector's
    /// pixelWidth and pixelHeight are not used: the views' u and v are the steps; the
    /// geometry's detector() reports the lengths of the first view's u and v. Throws
    /// GeometryException as circular() does for the volume and detector, and for no views, a
    /// non-finite component, u or v of length 0 or parallel to each other, a parallel
    /// direction of length 0, or a source on the plane of its detector.
    static ConeGeometry fromViews(const VolumeGeometry3& volume, const DetectorGeometry2& detector,
                                  std::vector<ConeView> views, Beam3 beam = Beam3::Cone);

    /// The parallel limit of circular(): at angle t the rays run along d and the detector
    /// centre lies on the axis.
    static ConeGeometry parallel(const VolumeGeometry3& volume, const DetectorGeometry2& detector,
                                 std::vector<float> anglesDegrees);

    const VolumeGeometry3& volume() const noexcept { return volume_; }
    const DetectorGeometry2& detector() const noexcept { return detector_; }
    Beam3 beam() const noexcept { return beam_; }
    /// Whether the geometry came from circular() or parallel(): a rotation about z with the
    /// angles below. fromViews() gives false, and empty angles.
    bool isCircular() const noexcept { return circular_; }
    /// 0 for parallel beams and for fromViews().
    double sourceToAxis() const noexcept { return sourceToAxis_; }
    double axisToDetector() const noexcept { return axisToDetector_; }
    const std::vector<float>& angles() const noexcept { return angles_; }
    /// Computed once in double precision from the angles in radians, rounded to float.
    const std::vector<float>& cosines() const noexcept { return cosines_; }
    const std::vector<float>& sines() const noexcept { return sines_; }
    /// One view per projection, computed once (for circular scans from cosines() and sines()).
    const std::vector<ConeView>& views() const noexcept { return views_; }
    std::uint64_t projectionCount() const noexcept { return views_.size(); }
    /// The sizes of a projection set and of a volume, as TImage dims.
    std::array<std::uint64_t, 3> projectionSize() const noexcept;
    std::array<std::uint64_t, 3> volumeSize() const noexcept;
    /// The half opening angles of a circular cone beam across the detector's columns and rows
    /// (radians, from the central ray to the outermost pixel centre); 0 for parallel beams.
    double coneHalfAngleU() const noexcept;
    double coneHalfAngleV() const noexcept;

private:
    ConeGeometry() = default;

    VolumeGeometry3 volume_;
    DetectorGeometry2 detector_;
    Beam3 beam_ = Beam3::Cone;
    bool circular_ = false;
    double sourceToAxis_ = 0.0;
    double axisToDetector_ = 0.0;
    std::vector<float> angles_;
    std::vector<float> cosines_;
    std::vector<float> sines_;
    std::vector<ConeView> views_;
};

} // namespace vantrics

#endif
