#include "cone/detail/conechecks.h"

#include <algorithm>
#include <cstdint>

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
    if (detector.columns > kMaxSide || detector.rows > kMaxSide ||
        (detector.columns + 2) * (detector.rows + 2) > (std::uint64_t{1} << 30)) {
        VANTRICS_CONE_THROW("a detector of more than 2^24 pixels along a side or 2^30 in all is too large");
    }
    if (geometry.angles().size() > (std::uint64_t{1} << 30)) {
        VANTRICS_CONE_THROW("a scan of more than 2^30 projections is too long");
    }
}

unsigned usableThreads(unsigned threads)
{
    const unsigned usable = ParallelProjector::hardwareThreads();
    return std::max(1u, std::min(threads == 0 ? usable : threads, usable));
}

} // namespace vantrics::detail
