/*
 * Computes reference projections for a whole scan, one double per detector pixel, to be compared
 * with the projector's output. Each ray is first expressed in voxel indices, so the planes it
 * crosses sit at whole numbers and the volume can be read by index. Per ray the main axis is
 * picked, the planes along it are sampled and summed, and the sum is scaled once by the plane
 * spacing. Results are appended by view, then row, then column, so columns vary fastest. No state
 * is kept between calls.
 */
#ifndef VANTRICS_TESTS_CONE_CONELITERAL_H
#define VANTRICS_TESTS_CONE_CONELITERAL_H

// The cone-beam Joseph projection written from the geometry's definition in double precision,
// sharing no code with the library: each ray from the views and the detector's pixel formula,
// its main axis, a sample on every voxel plane of it, bilinear interpolation across with
// voxels outside the volume 0, times the distance between planes along the ray.

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "geometry/conegeometry.h"

namespace vantrics::test {

inline std::vector<double> literalConeProjection(const ConeGeometry& geometry, const std::vector<float>& volume)
{
    const VolumeGeometry3& vol = geometry.volume();
    const DetectorGeometry2& det = geometry.detector();
    const std::int64_t n[3] = {static_cast<std::int64_t>(vol.x), static_cast<std::int64_t>(vol.y),
                               static_cast<std::int64_t>(vol.z)};
    // World position of the centre of voxel 0. The halves are integer divisions: 5 voxels of size
    // 1 run from -2 to 2, and 8 run from -4 to 3.
    const double first[3] = {(0.0 - static_cast<double>(vol.x / 2)) * vol.voxelSize + vol.offsetX,
                             (0.0 - static_cast<double>(vol.y / 2)) * vol.voxelSize + vol.offsetY,
                             (0.0 - static_cast<double>(vol.z / 2)) * vol.voxelSize + vol.offsetZ};
    const auto voxel = [&](std::int64_t i[3]) -> double {
        for (int a = 0; a < 3; ++a) {
            if (i[a] < 0 || i[a] >= n[a]) {
                return 0.0;
            }
        }
        return volume[static_cast<std::size_t>((i[2] * n[1] + i[1]) * n[0] + i[0])];
    };
    const bool parallel = geometry.beam() == Beam3::Parallel;
    std::vector<double> out;
    for (const ConeView& view : geometry.views()) {
        for (std::uint64_t r = 0; r < det.rows; ++r) {
            for (std::uint64_t k = 0; k < det.columns; ++k) {
                // Counted in pixels, as view.u and view.v carry the pixel pitch. With 7 columns
                // and an offset of 0.25, column 3 gives 3 - 3 - 0.25 = -0.25.
                const double du = static_cast<double>(k) - static_cast<double>(det.columns / 2) - det.offsetU;
                const double dv = static_cast<double>(r) - static_cast<double>(det.rows / 2) - det.offsetV;
                double p[3], d[3], s[3];
                for (int a = 0; a < 3; ++a) {
                    const double pixel = view.detectorCentre[a] + du * view.u[a] + dv * view.v[a];
                    p[a] = (pixel - first[a]) / vol.voxelSize; // in voxel indices
                    s[a] = (view.source[a] - first[a]) / vol.voxelSize;
                    // For a parallel beam view.source holds the direction of the rays, not a
                    // position. The length of d is free, since only ratios of its components are
                    // used below.
                    d[a] = parallel ? view.source[a] : pixel - view.source[a];
                }
                int a = 0;
                // Strict comparisons settle ties in favour of the lower axis. The chosen component
                // is the largest, so the divisions by it are sound for any nonzero direction.
                if (std::fabs(d[1]) > std::fabs(d[a])) {
                    a = 1;
                }
                if (std::fabs(d[2]) > std::fabs(d[a])) {
                    a = 2;
                }
                const double norm = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
                // For d = (3, 4, 0) and voxel size 1 this is 5 / 4 = 1.25.
                const double step = vol.voxelSize * norm / std::fabs(d[a]);
                double sum = 0.0;
                for (std::int64_t plane = 0; plane < n[a]; ++plane) {
                    if (!parallel && (static_cast<double>(plane) - s[a]) * d[a] < 0.0) {
                        continue; // behind the source
                    }
                    const double t = (static_cast<double>(plane) - p[a]) / d[a];
                    double value = 0.0;
                    double q[3];
                    for (int b = 0; b < 3; ++b) {
                        q[b] = p[b] + t * d[b];
                    }
                    q[a] = static_cast<double>(plane);
                    int across[2];
                    int m = 0;
                    for (int b = 0; b < 3; ++b) {
                        if (b != a) {
                            across[m++] = b;
                        }
                    }
                    // Floor, not truncation: at -0.3 the neighbours are -1 and 0 with weights 0.3
                    // and 0.7, so the value fades out across the border.
                    const double fb = std::floor(q[across[0]]);
                    const double fc = std::floor(q[across[1]]);
                    for (int tb = 0; tb < 2; ++tb) {
                        for (int tc = 0; tc < 2; ++tc) {
                            std::int64_t i[3];
                            i[a] = plane;
                            i[across[0]] = static_cast<std::int64_t>(fb) + tb;
                            i[across[1]] = static_cast<std::int64_t>(fc) + tc;
                            const double wb = tb == 1 ? q[across[0]] - fb : 1.0 - (q[across[0]] - fb);
                            const double wc = tc == 1 ? q[across[1]] - fc : 1.0 - (q[across[1]] - fc);
                            value += wb * wc * voxel(i);
                        }
                    }
                    sum += value;
                }
                out.push_back(sum * step);
            }
        }
    }
    return out;
}

} // namespace vantrics::test

#endif
