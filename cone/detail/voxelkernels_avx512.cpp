// The AVX-512 voxel-driven back projection. Where a projection's column and weight stay the
// same along z (voxelMapsAlongZ: every circular scan), it works on sixteen voxels along z at a
// time: their samples lie on one pair of detector columns, within a window of 32 rows that
// two loads per column bring in and a two-register permute spreads over the lanes; the box is
// copied into a buffer laid out along z for the batch and back. Elsewhere, and where sixteen
// voxels span more than the window, it reads the pixels with gathers. Every function that
// uses the instruction set carries the target attribute, so this file is built with the
// library's common flags and the rest of the library runs on any x86-64.

#include "projection/detail/intrinsics.h"

#include <cstdint>
#include <vector>

#include "cone/detail/voxelkernels.h"

// Only AVX512F: no FMA is enabled, and -ffp-contract=off keeps every product and sum apart.
#define VANTRICS_VOXEL_TARGET __attribute__((target("avx512f")))

namespace vantrics::detail {

namespace {

constexpr std::int32_t kLanes = 16;

struct Constants {
    __m512 laneOffsets, one, minusOne, zero, columns, rows;
    __m512i pitch, even, odd, oneInt, minusOneInt, lastRow;
};

VANTRICS_VOXEL_TARGET Constants constants(const VoxelProjections& projections) noexcept
{
    Constants k;
    k.laneOffsets = _mm512_setr_ps(0.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f, 8.0f, 9.0f, 10.0f, 11.0f, 12.0f,
                                   13.0f, 14.0f, 15.0f);
    k.one = _mm512_set1_ps(1.0f);
    k.minusOne = _mm512_set1_ps(-1.0f);
    k.zero = _mm512_setzero_ps();
    k.columns = _mm512_set1_ps(static_cast<float>(projections.columns));
    k.rows = _mm512_set1_ps(static_cast<float>(projections.rows));
    k.pitch = _mm512_set1_epi32(voxelColumnPitch(projections.rows));
    k.even = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
    k.odd = _mm512_setr_epi32(1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31);
    k.oneInt = _mm512_set1_epi32(1);
    k.minusOneInt = _mm512_set1_epi32(-1);
    k.lastRow = _mm512_set1_epi32(projections.rows - 1);
    return k;
}

// Sixteen pixel pairs (p[i], p[i + 1]) at the indices of `index`, split into the first and
// the second of each pair.
VANTRICS_VOXEL_TARGET inline void gatherPairs(const float* pixels, __m512i index, const Constants& k,
                                              __m512& first, __m512& second) noexcept
{
    const __m512 low = _mm512_castsi512_ps(_mm512_i32gather_epi64(_mm512_castsi512_si256(index), pixels, 4));
    const __m512 high =
        _mm512_castsi512_ps(_mm512_i32gather_epi64(_mm512_extracti64x4_epi64(index, 1), pixels, 4));
    first = _mm512_permutex2var_ps(low, k.even, high);
    second = _mm512_permutex2var_ps(low, k.odd, high);
}

VANTRICS_VOXEL_TARGET inline __m512 bilinear(__m512 a, __m512 b, __m512 e, __m512 g, __m512 fc, __m512 fr) noexcept
{
    const __m512 top = _mm512_add_ps(a, _mm512_mul_ps(fc, _mm512_sub_ps(b, a)));
    const __m512 bottom = _mm512_add_ps(e, _mm512_mul_ps(fc, _mm512_sub_ps(g, e)));
    return _mm512_add_ps(top, _mm512_mul_ps(fr, _mm512_sub_ps(bottom, top)));
}

// Sixteen voxels along x, every quantity per lane.
VANTRICS_VOXEL_TARGET inline __m512 termsAlongX(const float* pixels, const VoxelMap& map, bool distanceWeight,
                                                __m512 x, __m512 rowC, __m512 rowR, __m512 rowD,
                                                const Constants& k) noexcept
{
    const __m512 nc = _mm512_add_ps(_mm512_mul_ps(_mm512_set1_ps(map.m[0][0]), x), rowC);
    const __m512 nr = _mm512_add_ps(_mm512_mul_ps(_mm512_set1_ps(map.m[1][0]), x), rowR);
    const __m512 d = _mm512_add_ps(_mm512_mul_ps(_mm512_set1_ps(map.m[2][0]), x), rowD);
    const __m512 q = _mm512_div_ps(k.one, d);
    __m512 column = _mm512_mul_ps(nc, q);
    __m512 row = _mm512_mul_ps(nr, q);
    __mmask16 inside = _mm512_cmp_ps_mask(d, k.zero, _CMP_GT_OQ);
    inside = _mm512_mask_cmp_ps_mask(inside, column, k.minusOne, _CMP_GE_OQ);
    inside = _mm512_mask_cmp_ps_mask(inside, column, k.columns, _CMP_LT_OQ);
    inside = _mm512_mask_cmp_ps_mask(inside, row, k.minusOne, _CMP_GE_OQ);
    inside = _mm512_mask_cmp_ps_mask(inside, row, k.rows, _CMP_LT_OQ);
    if (inside == 0) {
        return k.zero;
    }
    // Lanes outside read pixel (0, 0), whatever they held, and give +0 below.
    column = _mm512_maskz_mov_ps(inside, column);
    row = _mm512_maskz_mov_ps(inside, row);
    const __m512 weight = distanceWeight ? _mm512_mul_ps(q, q) : k.one;
    const __m512 c = _mm512_roundscale_ps(column, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
    const __m512 r = _mm512_roundscale_ps(row, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
    const __m512 fc = _mm512_sub_ps(column, c);
    const __m512 fr = _mm512_sub_ps(row, r);
    const __m512i ic = _mm512_add_epi32(_mm512_cvttps_epi32(c), k.oneInt);
    const __m512i ir = _mm512_add_epi32(_mm512_cvttps_epi32(r), k.oneInt);
    const __m512i index = _mm512_add_epi32(_mm512_mullo_epi32(ic, k.pitch), ir);
    __m512 a, b, e, g;
    gatherPairs(pixels, index, k, a, e);
    gatherPairs(pixels, _mm512_add_epi32(index, k.pitch), k, b, g);
    return _mm512_maskz_mov_ps(inside, _mm512_mul_ps(bilinear(a, b, e, g, fc, fr), weight));
}

VANTRICS_VOXEL_TARGET void alongX(const VoxelProjections& projections, float* volume, std::int64_t sizeX,
                                  std::int64_t sizeY, const VoxelBox& box, const Constants& k) noexcept
{
    const std::int32_t vectorEnd = box.x0 + (box.x1 - box.x0) / kLanes * kLanes;
    for (std::int32_t i = 0; i < projections.count; ++i) {
        const float* pixels = projections.pixels + static_cast<std::size_t>(i) * projections.stride;
        const VoxelMap& map = projections.maps[i];
        const bool weighted = projections.distanceWeight;
        for (std::int32_t z = box.z0; z < box.z1; ++z) {
            for (std::int32_t y = box.y0; y < box.y1; ++y) {
                const VoxelRowParts parts = voxelRowParts(map, static_cast<float>(y), static_cast<float>(z));
                const __m512 rowC = _mm512_set1_ps(parts.c);
                const __m512 rowR = _mm512_set1_ps(parts.r);
                const __m512 rowD = _mm512_set1_ps(parts.d);
                float* row = volume + (static_cast<std::int64_t>(z) * sizeY + y) * sizeX;
                std::int32_t x = box.x0;
                for (; x < vectorEnd; x += kLanes) {
                    const __m512 xs = _mm512_add_ps(_mm512_set1_ps(static_cast<float>(x)), k.laneOffsets);
                    const __m512 sum = _mm512_add_ps(_mm512_loadu_ps(row + x),
                                                     termsAlongX(pixels, map, weighted, xs, rowC, rowR, rowD, k));
                    _mm512_storeu_ps(row + x, sum);
                }
                for (; x < box.x1; ++x) {
                    row[x] = row[x] + voxelTerm(pixels, projections.columns, projections.rows, map, weighted,
                                                static_cast<float>(x), parts.c, parts.r, parts.d);
                }
            }
        }
    }
}

// Sixteen voxels along z of one column of voxels, whose projection lies on detector column
// pair (c, c + 1) at `left` and `left + pitch`, with fraction fc, weight and 1 / d given.
VANTRICS_VOXEL_TARGET inline __m512 termsAlongZ(const float* left, std::int32_t pitch, bool rising, __m512 nr,
                                                __m512 q, __m512 fc, __m512 weight, const Constants& k) noexcept
{
    const __m512 row = _mm512_mul_ps(nr, q);
    __mmask16 inside = _mm512_cmp_ps_mask(row, k.minusOne, _CMP_GE_OQ);
    inside = _mm512_mask_cmp_ps_mask(inside, row, k.rows, _CMP_LT_OQ);
    if (inside == 0) {
        return k.zero;
    }
    const __m512 r = _mm512_roundscale_ps(row, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
    const __m512 fr = _mm512_sub_ps(row, r);
    // Rows outside [-1, rows) (NaN included) are clamped into it: they give +0 below.
    const __m512i ir = _mm512_min_epi32(_mm512_max_epi32(_mm512_cvttps_epi32(r), k.minusOneInt), k.lastRow);
    // Where M12 > 0 rows grow with z (1 / d > 0 here), so lanes 0 and 15 hold the window's
    // first and last rows.
    const std::int32_t first = _mm_cvtsi128_si32(_mm512_castsi512_si128(ir));
    const std::int32_t last = _mm_extract_epi32(_mm512_extracti32x4_epi32(ir, 3), 3);
    __m512 a, b, e, g;
    if (rising && last - first <= 2 * kLanes - 2) {
        const __m512i lane = _mm512_sub_epi32(ir, _mm512_set1_epi32(first));
        const __m512i below = _mm512_add_epi32(lane, k.oneInt);
        const float* l = left + first + 1;
        const float* rr = l + pitch;
        const __m512 l0 = _mm512_loadu_ps(l);
        const __m512 l1 = _mm512_loadu_ps(l + kLanes);
        const __m512 r0 = _mm512_loadu_ps(rr);
        const __m512 r1 = _mm512_loadu_ps(rr + kLanes);
        a = _mm512_permutex2var_ps(l0, lane, l1);
        e = _mm512_permutex2var_ps(l0, below, l1);
        b = _mm512_permutex2var_ps(r0, lane, r1);
        g = _mm512_permutex2var_ps(r0, below, r1);
    } else {
        const __m512i index = _mm512_add_epi32(ir, k.oneInt);
        gatherPairs(left, index, k, a, e);
        gatherPairs(left + pitch, index, k, b, g);
    }
    return _mm512_maskz_mov_ps(inside, _mm512_mul_ps(bilinear(a, b, e, g, fc, fr), weight));
}

// The lanes of alongZ (voxelalongz-inl.h).
struct Lanes {
    using Floats = __m512;
    VANTRICS_VOXEL_TARGET static Floats splat(float x) noexcept { return _mm512_set1_ps(x); }
    VANTRICS_VOXEL_TARGET static Floats add(Floats a, Floats b) noexcept { return _mm512_add_ps(a, b); }
    VANTRICS_VOXEL_TARGET static Floats mul(Floats a, Floats b) noexcept { return _mm512_mul_ps(a, b); }
    VANTRICS_VOXEL_TARGET static Floats load(const float* q) noexcept { return _mm512_loadu_ps(q); }
    VANTRICS_VOXEL_TARGET static void store(float* q, Floats x) noexcept { _mm512_storeu_ps(q, x); }
};

#include "cone/detail/voxelalongz-inl.h"

} // namespace

VANTRICS_VOXEL_TARGET void backprojectVoxelsAvx512(const VoxelProjections& projections, float* volume,
                                                   std::int64_t sizeX, std::int64_t sizeY,
                                                   const VoxelBox& box) noexcept
{
    if (box.x0 >= box.x1 || box.y0 >= box.y1 || box.z0 >= box.z1) {
        return;
    }
    const Constants k = constants(projections);
    if (voxelMapsAlongZ(projections)) {
        alongZ(projections, volume, sizeX, sizeY, box, k);
    } else {
        alongX(projections, volume, sizeX, sizeY, box, k);
    }
}

} // namespace vantrics::detail
