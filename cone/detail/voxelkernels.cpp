/*
 * Chooses a back projection kernel at run time and holds the portable one, the scalar form of the
 * arithmetic that the vector kernels match bit for bit. Availability comes from mapping a path to
 * an instruction set and asking processorOffers. voxelKernel does not check the processor itself,
 * so its path should come from bestVoxelPath or have passed voxelPathAvailable.
 */
#include "cone/detail/voxelkernels.h"

#include "base/detail/instructionsets.h"

namespace vantrics::detail {

namespace {

InstructionSet instructionSet(VoxelPath path) noexcept
{
    switch (path) {
    case VoxelPath::portable:
        return InstructionSet::baseline;
    case VoxelPath::avx2:
        return InstructionSet::avx2;
    case VoxelPath::avx512:
        return InstructionSet::avx512;
    }
    return InstructionSet::baseline;
}

} // namespace

bool voxelPathAvailable(VoxelPath path) noexcept
{
    return processorOffers(instructionSet(path));
}

VoxelPath bestVoxelPath() noexcept
{
    // The list runs from least to most preferred, so the last available path wins: with avx2
    // offered but not avx512, best ends as avx2.
    VoxelPath best = VoxelPath::portable;
    for (const VoxelPath path : kVoxelPaths) {
        if (voxelPathAvailable(path)) {
            best = path;
        }
    }
    return best;
}

const char* voxelPathName(VoxelPath path) noexcept
{
    switch (path) {
    case VoxelPath::portable:
        return "portable";
    case VoxelPath::avx2:
        return "avx2";
    case VoxelPath::avx512:
        return "avx512";
    }
    return "portable";
}

VoxelKernel voxelKernel(VoxelPath path) noexcept
{
#if VANTRICS_X86_KERNELS
    switch (path) {
    case VoxelPath::portable:
        return backprojectVoxelsPortable;
    case VoxelPath::avx2:
        return backprojectVoxelsAvx2;
    case VoxelPath::avx512:
        return backprojectVoxelsAvx512;
    }
#else
    (void)path;
#endif
    return backprojectVoxelsPortable;
}

void backprojectVoxelsPortable(const VoxelProjections& projections, float* volume, std::int64_t sizeX,
                               std::int64_t sizeY, const VoxelBox& box) noexcept
{
    // Projections are the outer loop so that each voxel adds its terms in list order; float sums
    // round differently in another order.
    for (std::int32_t i = 0; i < projections.count; ++i) {
        const float* pixels = projections.pixels + static_cast<std::size_t>(i) * projections.stride;
        const VoxelMap& map = projections.maps[i];
        for (std::int32_t z = box.z0; z < box.z1; ++z) {
            for (std::int32_t y = box.y0; y < box.y1; ++y) {
                const VoxelRowParts parts = voxelRowParts(map, static_cast<float>(y), static_cast<float>(z));
                float* row = volume + (static_cast<std::int64_t>(z) * sizeY + y) * sizeX;
                for (std::int32_t x = box.x0; x < box.x1; ++x) {
                    // A +0 term is still added, because it turns a stored -0 into +0, as the
                    // vector kernels do.
                    row[x] = row[x] + voxelTerm(pixels, projections.columns, projections.rows, map,
                                                projections.distanceWeight, static_cast<float>(x), parts.c,
                                                parts.r, parts.d);
                }
            }
        }
    }
}

} // namespace vantrics::detail
