// The AVX2 voxel-driven back projection. Where a projection's column and weight stay the same
// along z (voxelMapsAlongZ: every circular scan), it works on eight voxels along z at a time:
// their samples lie on one pair of detector columns, within a window of 16 rows that two
// loads per column bring in and two permutes and a blend spread over the lanes; the box is
// copied into a buffer laid out along z for the batch and back. Elsewhere, and where eight
// voxels span more than the window, it reads the pixels with gathers. Every function that
// uses the instruction set carries the target attribute, so this file is built with the
// library's common flags and the rest of the library runs on any x86-64.

#include "projection/detail/intrinsics.h"

#include <cstdint>
#include <vector>

#include "cone/detail/voxelkernels.h"

// Only AVX2: no FMA is enabled, and -ffp-contract=off keeps every product and sum apart.
#define VANTRICS_VOXEL_TARGET __attribute__((target("avx2")))

namespace vantrics::detail {

namespace {

constexpr std::int32_t kLanes = 8;

struct Constants {
    __m256 laneOffsets, one, minusOne, zero, columns, rows;
    __m256i pitch, oneInt, minusOneInt, lastRow, seven;
};

VANTRICS_VOXEL_TARGET Constants constants(const VoxelProjections& projections) noexcept
{
    Constants k;
    k.laneOffsets = _mm256_setr_ps(0.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f);
    k.one = _mm256_set1_ps(1.0f);
    k.minusOne = _mm256_set1_ps(-1.0f);
    k.zero = _mm256_setzero_ps();
    k.columns = _mm256_set1_ps(static_cast<float>(projections.columns));
    k.rows = _mm256_set1_ps(static_cast<float>(projections.rows));
    k.pitch = _mm256_set1_epi32(voxelColumnPitch(projections.rows));
    k.oneInt = _mm256_set1_epi32(1);
    k.minusOneInt = _mm256_set1_epi32(-1);
    k.lastRow = _mm256_set1_epi32(projections.rows - 1);
    k.seven = _mm256_set1_epi32(7);
    return k;
}

// Eight pixel pairs (p[i], p[i + 1]) at the indices of `index`, split into the first and the
// second of each pair.
VANTRICS_VOXEL_TARGET inline void gatherPairs(const float* pixels, __m256i index, __m256& first,
                                              __m256& second) noexcept
{
    const auto* base = reinterpret_cast<const long long*>(pixels);
    const __m256 low = _mm256_castsi256_ps(_mm256_i32gather_epi64(base, _mm256_castsi256_si128(index), 4));
    const __m256 high = _mm256_castsi256_ps(_mm256_i32gather_epi64(base, _mm256_extracti128_si256(index, 1), 4));
    // Per half: (first 0, first 1, first 4, first 5) and the like; the quarters then in order.
    first = _mm256_castpd_ps(_mm256_permute4x64_pd(
        _mm256_castps_pd(_mm256_shuffle_ps(low, high, _MM_SHUFFLE(2, 0, 2, 0))), _MM_SHUFFLE(3, 1, 2, 0)));
    second = _mm256_castpd_ps(_mm256_permute4x64_pd(
        _mm256_castps_pd(_mm256_shuffle_ps(low, high, _MM_SHUFFLE(3, 1, 3, 1))), _MM_SHUFFLE(3, 1, 2, 0)));
}

VANTRICS_VOXEL_TARGET inline __m256 bilinear(__m256 a, __m256 b, __m256 e, __m256 g, __m256 fc, __m256 fr) noexcept
{
    const __m256 top = _mm256_add_ps(a, _mm256_mul_ps(fc, _mm256_sub_ps(b, a)));
    const __m256 bottom = _mm256_add_ps(e, _mm256_mul_ps(fc, _mm256_sub_ps(g, e)));
    return _mm256_add_ps(top, _mm256_mul_ps(fr, _mm256_sub_ps(bottom, top)));
}

// Eight voxels along x, every quantity per lane.
VANTRICS_VOXEL_TARGET inline __m256 termsAlongX(const float* pixels, const VoxelMap& map, bool distanceWeight,
                                                __m256 x, __m256 rowC, __m256 rowR, __m256 rowD,
                                                const Constants& k) noexcept
{
    const __m256 nc = _mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(map.m[0][0]), x), rowC);
    const __m256 nr = _mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(map.m[1][0]), x), rowR);
    const __m256 d = _mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(map.m[2][0]), x), rowD);
    const __m256 q = _mm256_div_ps(k.one, d);
    __m256 column = _mm256_mul_ps(nc, q);
    __m256 row = _mm256_mul_ps(nr, q);
    const __m256 inside = _mm256_and_ps(
        _mm256_and_ps(_mm256_cmp_ps(d, k.zero, _CMP_GT_OQ),
                      _mm256_and_ps(_mm256_cmp_ps(column, k.minusOne, _CMP_GE_OQ),
                                    _mm256_cmp_ps(column, k.columns, _CMP_LT_OQ))),
        _mm256_and_ps(_mm256_cmp_ps(row, k.minusOne, _CMP_GE_OQ), _mm256_cmp_ps(row, k.rows, _CMP_LT_OQ)));
    if (_mm256_movemask_ps(inside) == 0) {
        return k.zero;
    }
    // Lanes outside read pixel (0, 0), whatever they held, and give +0 below.
    column = _mm256_and_ps(inside, column);
    row = _mm256_and_ps(inside, row);
    const __m256 weight = distanceWeight ? _mm256_mul_ps(q, q) : k.one;
    const __m256 c = _mm256_round_ps(column, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
    const __m256 r = _mm256_round_ps(row, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
    const __m256 fc = _mm256_sub_ps(column, c);
    const __m256 fr = _mm256_sub_ps(row, r);
    const __m256i ic = _mm256_add_epi32(_mm256_cvttps_epi32(c), k.oneInt);
    const __m256i ir = _mm256_add_epi32(_mm256_cvttps_epi32(r), k.oneInt);
    const __m256i index = _mm256_add_epi32(_mm256_mullo_epi32(ic, k.pitch), ir);
    __m256 a, b, e, g;
    gatherPairs(pixels, index, a, e);
    gatherPairs(pixels, _mm256_add_epi32(index, k.pitch), b, g);
    return _mm256_and_ps(inside, _mm256_mul_ps(bilinear(a, b, e, g, fc, fr), weight));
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
                const __m256 rowC = _mm256_set1_ps(parts.c);
                const __m256 rowR = _mm256_set1_ps(parts.r);
                const __m256 rowD = _mm256_set1_ps(parts.d);
                float* row = volume + (static_cast<std::int64_t>(z) * sizeY + y) * sizeX;
                std::int32_t x = box.x0;
                for (; x < vectorEnd; x += kLanes) {
                    const __m256 xs = _mm256_add_ps(_mm256_set1_ps(static_cast<float>(x)), k.laneOffsets);
                    const __m256 sum = _mm256_add_ps(_mm256_loadu_ps(row + x),
                                                     termsAlongX(pixels, map, weighted, xs, rowC, rowR, rowD, k));
                    _mm256_storeu_ps(row + x, sum);
                }
                for (; x < box.x1; ++x) {
                    row[x] = row[x] + voxelTerm(pixels, projections.columns, projections.rows, map, weighted,
                                                static_cast<float>(x), parts.c, parts.r, parts.d);
                }
            }
        }
    }
}

// Lanes of the 16-row window (l0, l1) at the lane indices, each in [0, 16).
VANTRICS_VOXEL_TARGET inline __m256 fromWindow(__m256 l0, __m256 l1, __m256i lane, const Constants& k) noexcept
{
    const __m256 high = _mm256_castsi256_ps(_mm256_cmpgt_epi32(lane, k.seven));
    return _mm256_blendv_ps(_mm256_permutevar8x32_ps(l0, lane), _mm256_permutevar8x32_ps(l1, lane), high);
}

// Eight voxels along z of one column of voxels, whose projection lies on detector column pair
// (c, c + 1) at `left` and `left + pitch`, with fraction fc, weight and 1 / d given.
VANTRICS_VOXEL_TARGET inline __m256 termsAlongZ(const float* left, std::int32_t pitch, bool rising, __m256 nr,
                                                __m256 q, __m256 fc, __m256 weight, const Constants& k) noexcept
{
    const __m256 row = _mm256_mul_ps(nr, q);
    const __m256 inside =
        _mm256_and_ps(_mm256_cmp_ps(row, k.minusOne, _CMP_GE_OQ), _mm256_cmp_ps(row, k.rows, _CMP_LT_OQ));
    if (_mm256_movemask_ps(inside) == 0) {
        return k.zero;
    }
    const __m256 r = _mm256_round_ps(row, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
    const __m256 fr = _mm256_sub_ps(row, r);
    // Rows outside [-1, rows) (NaN included) are clamped into it: they give +0 below.
    const __m256i ir = _mm256_min_epi32(_mm256_max_epi32(_mm256_cvttps_epi32(r), k.minusOneInt), k.lastRow);
    // Where M12 > 0 rows grow with z (1 / d > 0 here), so lanes 0 and 7 hold the window's
    // first and last rows.
    const std::int32_t first = _mm256_extract_epi32(ir, 0);
    const std::int32_t last = _mm256_extract_epi32(ir, 7);
    __m256 a, b, e, g;
    if (rising && last - first <= 2 * kLanes - 2) {
        const __m256i lane = _mm256_sub_epi32(ir, _mm256_set1_epi32(first));
        const __m256i below = _mm256_add_epi32(lane, k.oneInt);
        const float* l = left + first + 1;
        const float* rr = l + pitch;
        const __m256 l0 = _mm256_loadu_ps(l);
        const __m256 l1 = _mm256_loadu_ps(l + kLanes);
        const __m256 r0 = _mm256_loadu_ps(rr);
        const __m256 r1 = _mm256_loadu_ps(rr + kLanes);
        a = fromWindow(l0, l1, lane, k);
        e = fromWindow(l0, l1, below, k);
        b = fromWindow(r0, r1, lane, k);
        g = fromWindow(r0, r1, below, k);
    } else {
        const __m256i index = _mm256_add_epi32(ir, k.oneInt);
        gatherPairs(left, index, a, e);
        gatherPairs(left + pitch, index, b, g);
    }
    return _mm256_and_ps(inside, _mm256_mul_ps(bilinear(a, b, e, g, fc, fr), weight));
}

// The lanes of alongZ (voxelalongz-inl.h).
struct Lanes {
    using Floats = __m256;
    VANTRICS_VOXEL_TARGET static Floats splat(float x) noexcept { return _mm256_set1_ps(x); }
    VANTRICS_VOXEL_TARGET static Floats add(Floats a, Floats b) noexcept { return _mm256_add_ps(a, b); }
    VANTRICS_VOXEL_TARGET static Floats mul(Floats a, Floats b) noexcept { return _mm256_mul_ps(a, b); }
    VANTRICS_VOXEL_TARGET static Floats load(const float* q) noexcept { return _mm256_loadu_ps(q); }
    VANTRICS_VOXEL_TARGET static void store(float* q, Floats x) noexcept { _mm256_storeu_ps(q, x); }
};

#include "cone/detail/voxelalongz-inl.h"

} // namespace

VANTRICS_VOXEL_TARGET void backprojectVoxelsAvx2(const VoxelProjections& projections, float* volume,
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
