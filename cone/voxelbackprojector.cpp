/*
 * Turns a circular cone-beam scan into a volume by back projection, holding one precomputed map
 * per projection. The constructor checks the geometry and builds the maps; add() then picks a run
 * of them to match a batch of projections and accumulates into the caller's volume. backproject()
 * is add() over the whole scan, into a fresh zeroed volume.
 */
#include "cone/voxelbackprojector.h"

#include <algorithm>
#include <string>

#include <tbb/task_arena.h>

#include "cone/detail/conechecks.h"
#include "cone/detail/voxelkernels.h"
#include "cone/detail/voxelmaps.h"

namespace vantrics {

// The comma expression runs checkCircularScan first, so a geometry it throws on never reaches
// circularVoxelMaps.
VoxelBackProjector::VoxelBackProjector(const ConeGeometry& geometry, bool distanceWeight, unsigned threads)
    : geometry_(geometry),
      distanceWeight_(distanceWeight),
      threads_(detail::usableThreads(threads)),
      maps_((detail::checkCircularScan(geometry), detail::circularVoxelMaps(geometry)))
{
}

// Defined here because the header only forward-declares VoxelMap, and destroying the vector needs
// the complete type.
VoxelBackProjector::~VoxelBackProjector() = default;

void VoxelBackProjector::add(const vesk::base::TImage<float, 3>& projections, std::uint64_t first,
                             vesk::base::TImage<float, 3>& volume) const
{
    const DetectorGeometry2& detector = geometry_.detector();
    const VolumeGeometry3& size = geometry_.volume();
    const std::uint64_t* dims = projections.dims();
    if (dims[0] != detector.columns || dims[1] != detector.rows) {
        VANTRICS_CONE_THROW("the projections are " + std::to_string(dims[0]) + " x " + std::to_string(dims[1]) +
                            " pixels; the detector has " + std::to_string(detector.columns) + " x " +
                            std::to_string(detector.rows));
    }
    // Subtracting instead of adding first + dims[2] keeps a huge first from wrapping past the
    // test. With 360 maps and first 350, 10 projections pass and 11 throw.
    if (first > maps_.size() || dims[2] > maps_.size() - first) {
        VANTRICS_CONE_THROW("projections " + std::to_string(first) + " to " + std::to_string(first + dims[2]) +
                            " lie beyond the scan's " + std::to_string(maps_.size()));
    }
    const std::uint64_t* v = volume.dims();
    if (v[0] != size.x || v[1] != size.y || v[2] != size.z) {
        VANTRICS_CONE_THROW("the volume is " + std::to_string(v[0]) + " x " + std::to_string(v[1]) + " x " +
                            std::to_string(v[2]) + " voxels; the geometry's is " + std::to_string(size.x) + " x " +
                            std::to_string(size.y) + " x " + std::to_string(size.z));
    }
    // Comes after the checks, so an empty batch with a wrong detector or volume size still throws.
    if (dims[2] == 0) {
        return;
    }
    tbb::task_arena arena(static_cast<int>(threads_));
    arena.execute([&] {
        // batch keeps a bare pointer into this copy, so it must live until backprojectBoxes
        // returns.
        std::vector<float> framed;
        detail::frameProjections(projections.pixels(), dims[0], dims[1], dims[2], framed);
        // The map pointer is advanced by first: with first 90, projection 0 of the batch uses map
        // 90.
        detail::VoxelProjections batch{
            framed.data(),
            detail::voxelProjectionSize(static_cast<std::int32_t>(dims[0]), static_cast<std::int32_t>(dims[1])),
            static_cast<std::int32_t>(dims[0]),
            static_cast<std::int32_t>(dims[1]),
            maps_.data() + first,
            static_cast<std::int32_t>(dims[2]),
            distanceWeight_};
        detail::backprojectBoxes(batch, volume.pixels(), static_cast<std::int64_t>(size.x),
                                 static_cast<std::int64_t>(size.y), static_cast<std::int64_t>(size.z),
                                 detail::voxelKernel(detail::bestVoxelPath()));
    });
}

const char* VoxelBackProjector::path() const noexcept
{
    return detail::voxelPathName(detail::bestVoxelPath());
}

void VoxelBackProjector::backproject(const vesk::base::TImage<float, 3>& projections,
                                     vesk::base::TImage<float, 3>& volume) const
{
    const VolumeGeometry3& size = geometry_.volume();
    if (projections.dims()[2] != maps_.size()) {
        VANTRICS_CONE_THROW("the scan has " + std::to_string(maps_.size()) + " projections; " +
                            std::to_string(projections.dims()[2]) + " given");
    }
    vesk::base::TImage<float, 3> result(std::vector<std::uint64_t>{size.x, size.y, size.z});
    // add() accumulates onto what it is given, so the sum has to start at zero.
    result.fill(0.0f);
    add(projections, 0, result);
    // Swapping last leaves the caller's volume as it was if add() throws.
    volume.swap(result);
}

} // namespace vantrics
