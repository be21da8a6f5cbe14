#ifndef VANTRICS_CONE_DETAIL_VOXELMAPS_H
#define VANTRICS_CONE_DETAIL_VOXELMAPS_H

// The voxel kernels' projective maps (voxelkernels.h) of a cone-beam scan, and the threaded
// back projection of framed projections over boxes of the volume.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "cone/detail/voxelkernels.h"
#include "geometry/conegeometry.h"

namespace vantrics::detail {

// One map per projection of a circular scan, computed in double precision from the
// geometry's cosines and sines and rounded to float. Its denominator is U / R, U the
// voxel's distance from the source along the central ray and R the source-to-axis distance,
// so that the kernels' distance weight is (R / U)^2.
std::vector<VoxelMap> circularVoxelMaps(const ConeGeometry& geometry);

// Adds the framed projections to the sizeX x sizeY x sizeZ volume, box after box on the task
// library's threads of the calling arena; the sum of each voxel runs over the projections in
// their order whatever the boxes and threads.
void backprojectBoxes(const VoxelProjections& projections, float* volume, std::int64_t sizeX, std::int64_t sizeY,
                      std::int64_t sizeZ, VoxelKernel kernel);

// Copies `count` projections of columns x rows pixels, one after the other at `pixels`, into
// `framed` (resized) in the kernels' layout, with its frame of zeros.
void frameProjections(const float* pixels, std::uint64_t columns, std::uint64_t rows, std::uint64_t count,
                      std::vector<float>& framed);

// Writes one row (row `row` of `columns` pixels) of a projection into its place in the
// kernels' layout at `projection`, whose frame the caller has set to 0.
inline void frameRow(const float* in, std::uint64_t columns, std::uint64_t rows, std::uint64_t row,
                     float* projection)
{
    const std::size_t pitch = static_cast<std::size_t>(voxelColumnPitch(static_cast<std::int32_t>(rows)));
    float* out = projection + pitch + row + 1;
    for (std::uint64_t c = 0; c < columns; ++c) {
        out[c * pitch] = in[c];
    }
}

} // namespace vantrics::detail

#endif
