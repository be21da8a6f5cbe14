/*
 * Turns a scan geometry into float voxel coordinates and runs the forward and back kernels over it
 * on a number of threads. makeConeSetup comes first, and its result is only read by the two
 * operators, so the tasks can share it. The forward operator splits the output by view and band of
 * rows, the back operator by block of z planes, because rays of every view add to the same voxels.
 * Either way no two tasks write the same element, and no locking is needed.
 */
#include "cone/detail/coneoperators.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <tbb/task_arena.h>

namespace vantrics::detail {

ConeSetup makeConeSetup(const ConeGeometry& geometry)
{
    const VolumeGeometry3& volume = geometry.volume();
    const DetectorGeometry2& detector = geometry.detector();
    ConeSetup setup;
    setup.parallel = geometry.beam() == Beam3::Parallel;
    setup.columns = static_cast<std::int32_t>(detector.columns);
    setup.rows = static_cast<std::int32_t>(detector.rows);
    setup.size[0] = static_cast<std::int32_t>(volume.x);
    setup.size[1] = static_cast<std::int32_t>(volume.y);
    setup.size[2] = static_cast<std::int32_t>(volume.z);
    setup.stride[0] = 1;
    setup.stride[1] = static_cast<std::int64_t>(volume.x);
    // Voxel (x, y, z) lies at x + y * stride[1] + z * stride[2]: planes of 4 x 3 voxels have
    // strides 1, 4 and 12.
    setup.stride[2] = static_cast<std::int64_t>(volume.x * volume.y);
    setup.voxelSize = static_cast<float>(volume.voxelSize);
    const double vs = volume.voxelSize;
    // The centre of voxel 0 along each axis.
    const double origin[3] = {-static_cast<double>(volume.x / 2) * vs + volume.offsetX,
                              -static_cast<double>(volume.y / 2) * vs + volume.offsetY,
                              -static_cast<double>(volume.z / 2) * vs + volume.offsetZ};
    // The halving is an integer one, as for the voxels: 6 columns with offsetU 0.25 start at -3.25
    // steps of u, which puts column 3 at -0.25.
    const double firstColumn = -static_cast<double>(detector.columns / 2) - detector.offsetU;
    const double firstRow = -static_cast<double>(detector.rows / 2) - detector.offsetV;
    // The volume's centre, where the rays' positions are taken: each view's detector is
    // replaced by the plane parallel to it through that centre (the same rays), so that the
    // positions the walk rounds to float are of the volume's size, not of the distances.
    double centre[3];
    // The middle of the voxel centres, which for an even size is not the point the offsets give: 4
    // voxels of size 1 without offset start at -2 and have their centre at -0.5.
    for (int a = 0; a < 3; ++a) {
        centre[a] = origin[a] + 0.5 * static_cast<double>(setup.size[a] - 1) * vs;
    }
    setup.views.reserve(geometry.views().size());
    for (const ConeView& view : geometry.views()) {
        double pixel0[3], du[3], dv[3];
        for (int a = 0; a < 3; ++a) {
            pixel0[a] = view.detectorCentre[a] + firstColumn * view.u[a] + firstRow * view.v[a];
            du[a] = view.u[a];
            dv[a] = view.v[a];
        }
        // Not normalised: its length cancels in the two ratios below.
        const double normal[3] = {du[1] * dv[2] - du[2] * dv[1], du[2] * dv[0] - du[0] * dv[2],
                                  du[0] * dv[1] - du[1] * dv[0]};
        const auto along = [&](const double* point) {
            return (point[0] - centre[0]) * normal[0] + (point[1] - centre[1]) * normal[1] +
                   (point[2] - centre[2]) * normal[2];
        };
        if (setup.parallel) {
            // Slide the detector along the rays.
            const double* d = view.source.data();
            // Solves along(pixel0 + t * d) = 0 for t. The steps du and dv stay as they are, since
            // sliding along parallel rays keeps the pixel spacing.
            const double t = -along(pixel0) / (d[0] * normal[0] + d[1] * normal[1] + d[2] * normal[2]);
            for (int a = 0; a < 3; ++a) {
                pixel0[a] += t * d[a];
            }
        } else {
            // Scale the detector about the source, where the centre's plane lies between them
            // (a plane behind the source would turn the rays round: the detector then stays).
            const double* s0 = view.source.data();
            const double fromSource = along(s0);
            // With the source at -500 and the detector at 500 this is -500 / -1000 = 0.5: the
            // plane lies halfway, and the pixel spacing there is half as large.
            const double scale = fromSource / (fromSource - along(pixel0));
            // The finite test covers a source and a detector at equal distances from the centre's
            // plane, where the divisor is zero. When the test fails, pixel0, du and dv keep their
            // values and still describe the same rays.
            if (std::isfinite(scale) && scale > 1e-6) {
                // The corner and both steps take the same factor, so every pixel moves along its
                // own ray from the source.
                for (int a = 0; a < 3; ++a) {
                    pixel0[a] = s0[a] + scale * (pixel0[a] - s0[a]);
                    du[a] *= scale;
                    dv[a] *= scale;
                }
            }
        }
        ConeViewSetup out{};
        // Positions have the origin subtracted, steps are only divided by the voxel size. With
        // voxels of 0.5 and the origin at -2, position -1 becomes index 2.
        for (int a = 0; a < 3; ++a) {
            out.pixel0[a] = static_cast<float>((pixel0[a] - origin[a]) / vs);
            out.du[a] = static_cast<float>(du[a] / vs);
            out.dv[a] = static_cast<float>(dv[a] / vs);
            // For a parallel beam this is a direction, which walkGroup uses as it stands, so no
            // origin is subtracted.
            out.source[a] = setup.parallel ? static_cast<float>(view.source[a] / vs)
                                           : static_cast<float>((view.source[a] - origin[a]) / vs);
        }
        setup.views.push_back(out);
    }
    return setup;
}

namespace {

ConeBox wholeVolume(const ConeSetup& setup)
{
    return ConeBox{{0, 0, 0}, {setup.size[0], setup.size[1], setup.size[2]}};
}

} // namespace

// The number of bands per view is 4 * threads / views rounded up, between 1 and the number of
// rows: 8 threads give 4 bands each for 10 views, but 1 for 100. A pixel's whole sum is formed
// within one task, so the split does not affect its value.
void coneForward(const ConeSetup& setup, ConePath path, unsigned threads, const float* volume, float* projections)
{
    const ConeKernels& kernels = coneKernels(path);
    const ConeBox box = wholeVolume(setup);
    const auto views = static_cast<std::int64_t>(setup.views.size());
    if (threads <= 1) {
        kernels.forward(setup, volume, box, 0, views, 0, setup.rows, projections);
        return;
    }
    // Tasks of a band of rows of one view: enough of them for every thread when the views are few.
    const std::int32_t bands = std::max<std::int32_t>(
        1, std::min<std::int32_t>(setup.rows, static_cast<std::int32_t>((4 * threads + views - 1) / views)));
    tbb::task_arena arena(static_cast<int>(threads));
    arena.execute([&] {
        // A grain of 1 with the simple partitioner splits the range down to single tasks.
        tbb::parallel_for(
            tbb::blocked_range<std::int64_t>(0, views * bands, 1),
            [&](const tbb::blocked_range<std::int64_t>& range) {
                for (std::int64_t task = range.begin(); task != range.end(); ++task) {
                    // Tasks number the bands of one view before those of the next: with 4 bands,
                    // task 9 is band 1 of view 2.
                    const std::int64_t view = task / bands;
                    const auto band = static_cast<std::int32_t>(task % bands);
                    // Each band ends where the next begins, so no row is missed or done twice: 10
                    // rows in 4 bands split at 0, 2, 5, 7 and 10.
                    const auto rowBegin =
                        static_cast<std::int32_t>(static_cast<std::int64_t>(setup.rows) * band / bands);
                    const auto rowEnd =
                        static_cast<std::int32_t>(static_cast<std::int64_t>(setup.rows) * (band + 1) / bands);
                    kernels.forward(setup, volume, box, view, view + 1, rowBegin, rowEnd, projections);
                }
            },
            tbb::simple_partitioner());
    });
}

// Every block walks all rays of all views and keeps only the taps in its planes, so more blocks
// mean more ray set-up. A voxel receives its additions by view, row and column however the planes
// are split.
void coneBack(const ConeSetup& setup, ConePath path, unsigned threads, const float* projections, float* volume)
{
    const ConeKernels& kernels = coneKernels(path);
    const std::int32_t planes = setup.size[2];
    const std::size_t planeSize = static_cast<std::size_t>(setup.stride[2]);
    // Blocks of z planes: a few per thread, so that threads that finish early take more.
    const std::int32_t blocks =
        std::min<std::int32_t>(planes, static_cast<std::int32_t>(std::max(1u, threads) * 4));
    const auto runBlock = [&](std::int32_t block) {
        const std::int32_t z0 = static_cast<std::int32_t>(static_cast<std::int64_t>(planes) * block / blocks);
        const std::int32_t z1 =
            static_cast<std::int32_t>(static_cast<std::int64_t>(planes) * (block + 1) / blocks);
        // backRay adds to what the voxels hold, so a block must clear its planes before its kernel
        // call.
        std::fill(volume + static_cast<std::size_t>(z0) * planeSize,
                  volume + static_cast<std::size_t>(z1) * planeSize, 0.0f);
        // The box limits z, but its indices count from the start of the volume, so the kernel gets
        // the unshifted volume pointer.
        const ConeBox box{{0, 0, z0}, {setup.size[0], setup.size[1], z1}};
        kernels.back(setup, projections, box, volume);
    };
    // One thread runs the same blocks in order, without an arena.
    if (threads <= 1) {
        for (std::int32_t block = 0; block < blocks; ++block) {
            runBlock(block);
        }
        return;
    }
    tbb::task_arena arena(static_cast<int>(threads));
    arena.execute([&] {
        tbb::parallel_for(
            tbb::blocked_range<std::int32_t>(0, blocks, 1),
            [&](const tbb::blocked_range<std::int32_t>& range) {
                for (std::int32_t block = range.begin(); block != range.end(); ++block) {
                    runBlock(block);
                }
            },
            tbb::simple_partitioner());
    });
}

} // namespace vantrics::detail
