/*
 * Refuses scans that the voxel-driven back projection cannot take, and settles how many threads a
 * call uses. The scan checks go from the kind of scan over its sizes to the volume's position, and
 * the first one that fails throws.
 */
#include "cone/detail/conechecks.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include "parallel/parallelprojector.h"

namespace vantrics::detail {

void checkCircularScan(const ConeGeometry& geometry)
{
    if (geometry.beam() != Beam3::Cone || !geometry.isCircular()) {
        VANTRICS_CONE_THROW("the voxel-driven back projection takes circular cone-beam scans only");
    }
    constexpr std::uint64_t kMaxSide = std::uint64_t{1} << 24;
    const VolumeGeometry3& volume = geometry.volume();
    const DetectorGeometry2& detector = geometry.detector();
    if (volume.x > kMaxSide || volume.y > kMaxSide || volume.z > kMaxSide) {
        VANTRICS_CONE_THROW("a volume of more than 2^24 voxels along an axis is too large");
    }
    // The sides are tested first, so the product is formed only from sides of at most 2^24 and
    // stays near 2^48. It counts one extra pixel on each edge: 32768 x 32768 is exactly 2^30 but
    // is refused.
    if (detector.columns > kMaxSide || detector.rows > kMaxSide ||
        (detector.columns + 2) * (detector.rows + 2) > (std::uint64_t{1} << 30)) {
        VANTRICS_CONE_THROW("a detector of more than 2^24 pixels along a side or 2^30 in all is too large");
    }
    if (geometry.angles().size() > (std::uint64_t{1} << 30)) {
        VANTRICS_CONE_THROW("a scan of more than 2^30 projections is too long");
    }
    // The source circles the axis: a voxel on or beyond its circle would be divided by a
    // distance of 0 or less, so every voxel's square must lie strictly inside it.
    const auto reach = [&](std::uint64_t n, double offset) {
        // Voxel n / 2 is centred on the offset, so an even count reaches further on the low side:
        // 4 voxels of size 1 span -2.5 to 1.5, a reach of 2.5.
        const double half = static_cast<double>(n / 2);
        return std::max(std::fabs((-half - 0.5) * volume.voxelSize + offset),
                        std::fabs((static_cast<double>(n) - half - 0.5) * volume.voxelSize + offset));
    };
    // Height does not matter, as the distance is measured from the axis. Reaches of 2.5 and 2.5
    // give about 3.54, so a source at 3.5 is refused and one at 3.6 passes.
    const double corner = std::hypot(reach(volume.x, volume.offsetX), reach(volume.y, volume.offsetY));
    if (!(corner < geometry.sourceToAxis())) {
        VANTRICS_CONE_THROW("the volume reaches the source's circle: its corners lie up to " +
                            std::to_string(corner) + " from the axis, the source " +
                            std::to_string(geometry.sourceToAxis()));
    }
}

unsigned usableThreads(unsigned threads)
{
    const unsigned usable = ParallelProjector::hardwareThreads();
    // The outer max keeps the result at 1 or more even if the hardware count were 0.
    return std::max(1u, std::min(threads == 0 ? usable : threads, usable));
}

} // namespace vantrics::detail
