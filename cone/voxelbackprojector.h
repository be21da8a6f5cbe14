#ifndef VANTRICS_CONE_VOXELBACKPROJECTOR_H
#define VANTRICS_CONE_VOXELBACKPROJECTOR_H

#include <cstdint>
#include <vector>

#include "base/core/timage.h"
#include "cone/coneexport.h"
#include "geometry/conegeometry.h"

namespace vantrics {

namespace detail {
struct VoxelMap;
}

/// The voxel-driven back projection of a circular cone-beam scan, the one filtered
/// reconstruction (Fdk) uses: each voxel reads every projection where the ray from the source
/// through its centre meets the detector, interpolating bilinearly between the four nearest
/// pixels (pixels beyond the detector read 0), optionally times the distance weight
/// (R / U)^2, U the voxel's distance from the source along the central ray and R the
/// source-to-axis distance. It is not the transpose of a forward projector.
///
/// Each voxel's sum starts from what the volume holds and adds the projections one after the
/// other in their order, every operation in single precision and rounded on its own (the
/// detector position by a division, not an estimate of it): the result has the same bits on
/// every processor path and at any thread count. The volume is cut into boxes that the task
/// library's threads share; projections may come in batches, in order, and accumulate into
/// the one volume.
///
/// The vector paths work on columns of voxels along z, which share their detector column and
/// weight (cone/detail/voxelkernels.h has every operation).
///
/// Volumes are TImage<float, 3> of dims {x, y, z} (voxel (z, y, x) at element
/// (z * Y + y) * X + x); projections TImage<float, 3> of dims {columns, rows, count}.
class VANTRICS_CONE_EXPORT VoxelBackProjector {
public:
    /// Throws ConeException for a geometry that is not a circular cone-beam scan,
    /// or whose volume or detector is above 2^24 voxels or pixels along an axis, or whose
    /// detector has more than 2^30 pixels, or whose volume reaches the source's circle (a
    /// voxel's square must lie strictly inside it).
    /// `threads` 0: one per processor the process may use; never more than that.
    explicit VoxelBackProjector(const ConeGeometry& geometry, bool distanceWeight = false, unsigned threads = 0);
    ~VoxelBackProjector();
    VoxelBackProjector(const VoxelBackProjector&) = delete;
    VoxelBackProjector& operator=(const VoxelBackProjector&) = delete;

    bool distanceWeight() const noexcept { return distanceWeight_; }
    unsigned threads() const noexcept { return threads_; }
    /// The CPU path it runs ("avx512", "avx2" or "portable").
    const char* path() const noexcept;

    /// Adds projections first, first + 1, ... of the scan (as many as `projections` holds) to
    /// `volume`, which must already have the geometry's size. Throws ConeException,
    /// leaving the volume untouched, for projections of another detector size, a range beyond
    /// the scan, or a volume of another size.
    void add(const vesk::base::TImage<float, 3>& projections, std::uint64_t first,
             vesk::base::TImage<float, 3>& volume) const;

    /// The whole scan into `volume`, resized to the geometry's volume and overwritten.
    void backproject(const vesk::base::TImage<float, 3>& projections, vesk::base::TImage<float, 3>& volume) const;

private:
    ConeGeometry geometry_;
    bool distanceWeight_;
    unsigned threads_;
    std::vector<detail::VoxelMap> maps_;
};

} // namespace vantrics

#endif
