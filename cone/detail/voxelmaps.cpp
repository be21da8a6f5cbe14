#include "cone/detail/voxelmaps.h"

#include <algorithm>
#include <cstddef>

#include <tbb/blocked_range3d.h>
#include <tbb/parallel_for.h>

namespace vantrics::detail {

std::vector<VoxelMap> circularVoxelMaps(const ConeGeometry& geometry)
{
    const VolumeGeometry3& volume = geometry.volume();
    const DetectorGeometry2& detector = geometry.detector();
    const double r = geometry.sourceToAxis();
    const double sdd = r + geometry.axisToDetector();
    const double vs = volume.voxelSize;
    // Voxel index i lies at vs * i + x0 along each axis.
    const double x0 = volume.offsetX - static_cast<double>(volume.x / 2) * vs;
    const double y0 = volume.offsetY - static_cast<double>(volume.y / 2) * vs;
    const double z0 = volume.offsetZ - static_cast<double>(volume.z / 2) * vs;
    // Pixel index of the detector's coordinate 0.
    const double cc = static_cast<double>(detector.columns / 2) + detector.offsetU;
    const double rc = static_cast<double>(detector.rows / 2) + detector.offsetV;
    const double su = sdd / (r * detector.pixelWidth);
    const double sv = sdd / (r * detector.pixelHeight);
    std::vector<VoxelMap> maps(geometry.angles().size());
    for (std::size_t i = 0; i < maps.size(); ++i) {
        const double c = geometry.cosines()[i];
        const double s = geometry.sines()[i];
        // Along the central ray d = (-s, c, 0): 1 + q / R; across it, e = (c, s, 0): p.
        const double d[4] = {-s * vs / r, c * vs / r, 0.0, 1.0 + (-s * x0 + c * y0) / r};
        const double p[4] = {c * vs, s * vs, 0.0, c * x0 + s * y0};
        const double zRow[4] = {0.0, 0.0, vs, z0};
        for (int k = 0; k < 4; ++k) {
            maps[i].m[0][k] = static_cast<float>(su * p[k] + cc * d[k]);
            maps[i].m[1][k] = static_cast<float>(sv * zRow[k] + rc * d[k]);
            maps[i].m[2][k] = static_cast<float>(d[k]);
        }
    }
    return maps;
}

namespace {

// A box of 8 x 4 x 512 voxels (64 KiB) stays in the second-level cache while the projections
// of a batch pass over it, and its footprint on each projection is a few columns. Long along
// z, as the vector paths work along z and share each column's position and weight.
constexpr std::int64_t kBoxX = 8;
constexpr std::int64_t kBoxY = 4;
constexpr std::int64_t kBoxZ = 512;

} // namespace

void backprojectBoxes(const VoxelProjections& projections, float* volume, std::int64_t sizeX, std::int64_t sizeY,
                      std::int64_t sizeZ, VoxelKernel kernel)
{
    const std::int64_t boxesX = (sizeX + kBoxX - 1) / kBoxX;
    const std::int64_t boxesY = (sizeY + kBoxY - 1) / kBoxY;
    const std::int64_t boxesZ = (sizeZ + kBoxZ - 1) / kBoxZ;
    tbb::parallel_for(tbb::blocked_range3d<std::int64_t>(0, boxesZ, 0, boxesY, 0, boxesX),
                      [&](const tbb::blocked_range3d<std::int64_t>& range) {
                          for (std::int64_t bz = range.pages().begin(); bz < range.pages().end(); ++bz) {
                              for (std::int64_t by = range.rows().begin(); by < range.rows().end(); ++by) {
                                  for (std::int64_t bx = range.cols().begin(); bx < range.cols().end(); ++bx) {
                                      VoxelBox box;
                                      box.x0 = static_cast<std::int32_t>(bx * kBoxX);
                                      box.x1 = static_cast<std::int32_t>(std::min(sizeX, (bx + 1) * kBoxX));
                                      box.y0 = static_cast<std::int32_t>(by * kBoxY);
                                      box.y1 = static_cast<std::int32_t>(std::min(sizeY, (by + 1) * kBoxY));
                                      box.z0 = static_cast<std::int32_t>(bz * kBoxZ);
                                      box.z1 = static_cast<std::int32_t>(std::min(sizeZ, (bz + 1) * kBoxZ));
                                      kernel(projections, volume, sizeX, sizeY, box);
                                  }
                              }
                          }
                      });
}

void frameProjections(const float* pixels, std::uint64_t columns, std::uint64_t rows, std::uint64_t count,
                      std::vector<float>& framed)
{
    const std::size_t stride =
        voxelProjectionSize(static_cast<std::int32_t>(columns), static_cast<std::int32_t>(rows));
    framed.assign(stride * count, 0.0f);
    tbb::parallel_for(std::uint64_t{0}, count, [&](std::uint64_t i) {
        for (std::uint64_t r = 0; r < rows; ++r) {
            frameRow(pixels + (i * rows + r) * columns, columns, rows, r, framed.data() + i * stride);
        }
    });
}

} // namespace vantrics::detail
