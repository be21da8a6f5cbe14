#ifndef VANTRICS_CONE_DETAIL_VOXELKERNELS_H
#define VANTRICS_CONE_DETAIL_VOXELKERNELS_H

// The voxel-driven back projection of cone-beam projections, one source per instruction set,
// chosen at run time. Internal: included by the cone layer's sources and its own tests.
//
// Each projection comes with a projective map M (3 x 4, single precision) from voxel indices
// (x, y, z) to detector positions. For a voxel, with X = x, Y = y, Z = z as floats,
//
//     nc = (M00 * X) + ((M01 * Y) + ((M02 * Z) + M03))      the column's numerator
//     nr = (M10 * X) + ((M11 * Y) + ((M12 * Z) + M13))      the row's numerator
//     d  = (M20 * X) + ((M21 * Y) + ((M22 * Z) + M23))      the denominator
//     q  = 1 / d                                             a division, not an estimate
//     column = nc * q,  row = nr * q,  weight = q * q (or 1 without the distance weight)
//
// each operation a single-precision one, rounded on its own, in this order. Where d > 0,
// -1 <= column < columns and -1 <= row < rows (NaN fails these), with c = floor(column),
// r = floor(row), fc = column - c, fr = row - r and a, b, e, g the pixels (r, c), (r, c + 1),
// (r + 1, c), (r + 1, c + 1), pixels outside the detector reading 0:
//
//     top = a + (fc * (b - a)),  bottom = e + (fc * (g - e)),
//     term = (top + (fr * (bottom - top))) * weight
//
// and term = +0 elsewhere. A voxel's value starts from what the volume holds and adds the
// terms projection after projection, in the order of the list: every path, every blocking of
// the volume and every thread count gives the same bits.

#include <cstddef>
#include <cstdint>

#if !defined(VANTRICS_X86_KERNELS)
#error "VANTRICS_X86_KERNELS is set by the build: link the target with vantrics_flags"
#endif

namespace vantrics::detail {

enum class VoxelPath { portable, avx2, avx512 };

// Every path, in order of preference from the last; tests and benchmarks loop over it.
inline constexpr VoxelPath kVoxelPaths[] = {VoxelPath::portable, VoxelPath::avx2, VoxelPath::avx512};

bool voxelPathAvailable(VoxelPath path) noexcept;
VoxelPath bestVoxelPath() noexcept;
const char* voxelPathName(VoxelPath path) noexcept;

struct VoxelMap {
    float m[3][4];
};

// Projections stored column by column, framed by zeros: pixel (row r, column c) of
// projection i, for c in [-1, columns] and r in [-1, rows + 31), is
// pixels[i * stride + (c + 1) * voxelColumnPitch(rows) + (r + 1)], every pixel outside the
// detector holding 0. The frame makes the four reads of every sample lie inside, so the
// kernels need no test per read; a column's rows are contiguous, and the 31 rows of zeros
// below its end let the vector paths load a window of 32 rows from any row of the detector.
inline std::int32_t voxelColumnPitch(std::int32_t rows) noexcept
{
    return rows + 34;
}
inline std::size_t voxelProjectionSize(std::int32_t columns, std::int32_t rows) noexcept
{
    return static_cast<std::size_t>(columns + 2) * static_cast<std::size_t>(voxelColumnPitch(rows));
}

struct VoxelProjections {
    const float* pixels;
    std::size_t stride;
    std::int32_t columns;
    std::int32_t rows;
    const VoxelMap* maps;
    std::int32_t count;
    bool distanceWeight;
};

// A box of voxels [x0, x1) x [y0, y1) x [z0, z1) of a volume of sizeX x sizeY voxels per
// slice (voxel (x, y, z) at volume[(z * sizeY + y) * sizeX + x]).
struct VoxelBox {
    std::int32_t x0, x1, y0, y1, z0, z1;
};

// Adds the projections' terms to the voxels of the box, projection after projection; reads
// and writes no other voxel. Only runs on a processor that has the path.
using VoxelKernel = void (*)(const VoxelProjections& projections, float* volume, std::int64_t sizeX,
                             std::int64_t sizeY, const VoxelBox& box);

VoxelKernel voxelKernel(VoxelPath path) noexcept;

void backprojectVoxelsPortable(const VoxelProjections& projections, float* volume, std::int64_t sizeX,
                               std::int64_t sizeY, const VoxelBox& box) noexcept;
void backprojectVoxelsAvx2(const VoxelProjections& projections, float* volume, std::int64_t sizeX,
                           std::int64_t sizeY, const VoxelBox& box) noexcept;
void backprojectVoxelsAvx512(const VoxelProjections& projections, float* volume, std::int64_t sizeX,
                             std::int64_t sizeY, const VoxelBox& box) noexcept;

// Whether the column, the denominator and so the weight of every projection stay the same
// along z, bit for bit: M02 and M22 are +0 and M03, M23 not -0, so that (M02 * Z) + M03 is M03
// for every Z >= 0. The vector paths then work on columns of voxels along z, where a
// projection's samples lie on one pair of detector columns (a circular scan's maps all do).
inline bool voxelMapsAlongZ(const VoxelProjections& projections) noexcept
{
    for (std::int32_t i = 0; i < projections.count; ++i) {
        const VoxelMap& map = projections.maps[i];
        if (__builtin_bit_cast(std::uint32_t, map.m[0][2]) != 0 ||
            __builtin_bit_cast(std::uint32_t, map.m[2][2]) != 0 ||
            __builtin_bit_cast(std::uint32_t, map.m[0][3]) == 0x80000000u ||
            __builtin_bit_cast(std::uint32_t, map.m[2][3]) == 0x80000000u) {
            return false;
        }
    }
    return true;
}

// One projection's term for the voxel at X, given the row's parts of the three sums
// (rowC = (M01 * Y) + ((M02 * Z) + M03), and so on), as defined above: the portable path, and
// the vector paths' voxels left over at the end of a row.
inline float voxelTerm(const float* pixels, std::int32_t columns, std::int32_t rows, const VoxelMap& map,
                       bool distanceWeight, float x, float rowC, float rowR, float rowD) noexcept
{
    const float nc = (map.m[0][0] * x) + rowC;
    const float nr = (map.m[1][0] * x) + rowR;
    const float d = (map.m[2][0] * x) + rowD;
    const float q = 1.0f / d;
    const float column = nc * q;
    const float row = nr * q;
    if (!(d > 0.0f && column >= -1.0f && column < static_cast<float>(columns) && row >= -1.0f &&
          row < static_cast<float>(rows))) {
        return 0.0f;
    }
    const float weight = distanceWeight ? q * q : 1.0f;
    const float c = __builtin_floorf(column);
    const float r = __builtin_floorf(row);
    const float fc = column - c;
    const float fr = row - r;
    const std::int32_t pitch = voxelColumnPitch(rows);
    const float* p = pixels + (static_cast<std::int32_t>(c) + 1) * pitch + (static_cast<std::int32_t>(r) + 1);
    const float a = p[0];
    const float b = p[pitch];
    const float e = p[1];
    const float g = p[pitch + 1];
    const float top = a + (fc * (b - a));
    const float bottom = e + (fc * (g - e));
    return (top + (fr * (bottom - top))) * weight;
}

// The row's parts of the three sums for the voxel row (y, z) of one projection.
struct VoxelRowParts {
    float c, r, d;
};
inline VoxelRowParts voxelRowParts(const VoxelMap& map, float y, float z) noexcept
{
    return {(map.m[0][1] * y) + ((map.m[0][2] * z) + map.m[0][3]),
            (map.m[1][1] * y) + ((map.m[1][2] * z) + map.m[1][3]),
            (map.m[2][1] * y) + ((map.m[2][2] * z) + map.m[2][3])};
}

} // namespace vantrics::detail

#endif
