// The AVX-512 walk: sixteen bins of one angle per step. Every function that uses the
// instruction set carries the target attribute, so this file is built with the library's
// common flags and the rest of it stays runnable on any x86-64.

// GCC 12 seeds the intrinsics' undefined registers with a self-initialisation that
// -Wmaybe-uninitialized reports wherever they are inlined (fixed in GCC 13). The warning is
// silenced for the intrinsics header only, where the reported lines lie.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "projection/detail/raywalk.h"
#include "projection/detail/walkkernels.h"

// Only AVX512F: no FMA is enabled, and -ffp-contract=off keeps every product and sum apart.
#define VANTRICS_LANES_TARGET __attribute__((target("avx512f")))

namespace vantrics::detail {
namespace {
namespace avx512 {

struct Lanes {
    static constexpr std::int32_t kCount = 16;
    using Floats = __m512;
    using Ints = __m512i;
    using Mask = __mmask16;

    VANTRICS_LANES_TARGET static Floats zero() noexcept { return _mm512_setzero_ps(); }
    VANTRICS_LANES_TARGET static Floats broadcast(float x) noexcept { return _mm512_set1_ps(x); }
    VANTRICS_LANES_TARGET static Floats loadFloats(const float* p) noexcept { return _mm512_loadu_ps(p); }
    VANTRICS_LANES_TARGET static Ints loadInts(const std::int32_t* p) noexcept
    {
        return _mm512_loadu_si512(p);
    }

    // The lanes whose range [first, end) holds step k.
    VANTRICS_LANES_TARGET static Mask stepping(Ints first, Ints end, std::int32_t k) noexcept
    {
        const Ints step = _mm512_set1_epi32(k);
        return _mm512_mask_cmplt_epi32_mask(_mm512_cmple_epi32_mask(first, step), step, end);
    }

    // z >= 0 and z < limit, as ordered comparisons: NaN samples nothing.
    VANTRICS_LANES_TARGET static Mask sampling(Mask stepping, Floats z, Floats limit) noexcept
    {
        const Mask above = _mm512_mask_cmp_ps_mask(stepping, z, _mm512_setzero_ps(), _CMP_GE_OQ);
        return _mm512_mask_cmp_ps_mask(above, z, limit, _CMP_LT_OQ);
    }

    VANTRICS_LANES_TARGET static bool any(Mask m) noexcept { return m != 0; }
    VANTRICS_LANES_TARGET static Ints truncate(Floats z) noexcept { return _mm512_cvttps_epi32(z); }
    VANTRICS_LANES_TARGET static Floats toFloats(Ints i) noexcept { return _mm512_cvtepi32_ps(i); }
    VANTRICS_LANES_TARGET static Floats add(Floats a, Floats b) noexcept { return _mm512_add_ps(a, b); }
    VANTRICS_LANES_TARGET static Floats sub(Floats a, Floats b) noexcept { return _mm512_sub_ps(a, b); }
    VANTRICS_LANES_TARGET static Floats mul(Floats a, Floats b) noexcept { return _mm512_mul_ps(a, b); }

    // acc + x in the lanes of m; the other lanes keep acc unchanged, bits included.
    VANTRICS_LANES_TARGET static Floats addWhere(Floats acc, Mask m, Floats x) noexcept
    {
        return _mm512_mask_add_ps(acc, m, acc, x);
    }

    VANTRICS_LANES_TARGET static void storeFirst(float* p, Floats v, std::int32_t count) noexcept
    {
        _mm512_mask_storeu_ps(p, static_cast<Mask>((1u << count) - 1u), v);
    }

    VANTRICS_LANES_TARGET static Mask all() noexcept { return static_cast<Mask>(0xffff); }

    // The least of the selected lanes of i.
    VANTRICS_LANES_TARGET static std::int32_t least(Mask m, Ints i) noexcept
    {
        return _mm512_mask_reduce_min_epi32(m, i);
    }

    // Row stepping: the sampling lanes read one row at neighbouring columns, at most about
    // 1.42 apart per lane, so their pixels lie within a window of 32 from `start` that two
    // loads and a permute serve. When some lane falls outside the window (a poor start, or
    // rounding that has drifted over a very wide slice) a gather serves instead. Loads are
    // masked to the row, so nothing outside the slice is read.
    template <int taps>
    VANTRICS_LANES_TARGET static void readAlongRow(const float* line, Ints columns, std::int32_t width,
                                                   Mask take, std::int32_t start, Floats& a,
                                                   Floats& b) noexcept
    {
        const Ints offsets = _mm512_sub_epi32(columns, _mm512_set1_epi32(start));
        // Unsigned: a lane left of the window counts as beyond it.
        const Mask outside =
            _mm512_mask_cmpgt_epu32_mask(take, offsets, _mm512_set1_epi32(32 - taps));
        if (outside != 0) {
            a = _mm512_mask_i32gather_ps(_mm512_setzero_ps(), take, columns, line, 4);
            if constexpr (taps == 2) {
                const Ints next = _mm512_add_epi32(columns, _mm512_set1_epi32(1));
                b = _mm512_mask_i32gather_ps(_mm512_setzero_ps(), take, next, line, 4);
            }
            return;
        }
        const float* window = line + start;
        Floats low;
        Floats high;
        const std::int32_t available = width - start; // at least 1: start lies in [0, W)
        if (available >= 32) {
            low = _mm512_loadu_ps(window);
            high = _mm512_loadu_ps(window + 16);
        } else {
            const std::uint32_t present = (1u << available) - 1u;
            low = _mm512_maskz_loadu_ps(static_cast<Mask>(present), window);
            high = _mm512_maskz_loadu_ps(static_cast<Mask>(present >> 16), window + 16);
        }
        a = _mm512_permutex2var_ps(low, offsets, high);
        if constexpr (taps == 2) {
            b = _mm512_permutex2var_ps(low, _mm512_add_epi32(offsets, _mm512_set1_epi32(1)), high);
        }
    }

    // Column stepping: the lanes read one column at different rows, by gather. Masked lanes
    // read nothing.
    template <int taps, bool wide>
    VANTRICS_LANES_TARGET static void readDownColumn(const float* column, Ints rows, std::int32_t width,
                                                     Mask take, Floats& a, Floats& b) noexcept
    {
        if constexpr (!wide) {
            const Ints offsets = _mm512_mullo_epi32(rows, _mm512_set1_epi32(width));
            a = _mm512_mask_i32gather_ps(_mm512_setzero_ps(), take, offsets, column, 4);
            if constexpr (taps == 2) {
                const Ints below = _mm512_add_epi32(offsets, _mm512_set1_epi32(width));
                b = _mm512_mask_i32gather_ps(_mm512_setzero_ps(), take, below, column, 4);
            }
        } else {
            const Ints stride = _mm512_set1_epi64(width);
            const Ints lowOffsets =
                _mm512_mul_epi32(_mm512_cvtepi32_epi64(_mm512_castsi512_si256(rows)), stride);
            const Ints highOffsets =
                _mm512_mul_epi32(_mm512_cvtepi32_epi64(_mm512_extracti64x4_epi64(rows, 1)), stride);
            const auto lowTake = static_cast<__mmask8>(take);
            const auto highTake = static_cast<__mmask8>(take >> 8);
            a = join(_mm512_mask_i64gather_ps(_mm256_setzero_ps(), lowTake, lowOffsets, column, 4),
                     _mm512_mask_i64gather_ps(_mm256_setzero_ps(), highTake, highOffsets, column, 4));
            if constexpr (taps == 2) {
                const Ints lowBelow = _mm512_add_epi64(lowOffsets, stride);
                const Ints highBelow = _mm512_add_epi64(highOffsets, stride);
                b = join(_mm512_mask_i64gather_ps(_mm256_setzero_ps(), lowTake, lowBelow, column, 4),
                         _mm512_mask_i64gather_ps(_mm256_setzero_ps(), highTake, highBelow, column, 4));
            }
        }
    }

    // Column stepping, the fast way: the lanes read one column at rows within about 23 of each
    // other, and drift by at most one row per step. So for a block of eight steps the group
    // loads the 32 rows from `top` at the block's eight columns and transposes them, and each
    // step picks its lanes from the two registers of its column, like a row window. Lanes
    // outside the 32 rows fall back to the gather; needs W >= 32.
    static constexpr bool kColumnTiles = true;
    static constexpr std::int32_t kTileSteps = 8;
    static constexpr std::int32_t kTileRows = 32;

    struct ColumnTile {
        Floats upper[8]; // rows top to top + 15 of each column
        Floats lower[8]; // rows top + 16 to top + 31
    };

    VANTRICS_LANES_TARGET static void loadColumnTile(const float* slice, std::int32_t width,
                                                     std::int32_t column, std::int32_t top,
                                                     ColumnTile& tile) noexcept
    {
        // Columns past the slice's last one are not loaded (no step reads them).
        const std::int32_t present = width - column < 8 ? width - column : 8;
        const auto mask = static_cast<__mmask8>((1u << present) - 1u);
        const auto w = static_cast<std::size_t>(width);
        const float* corner = slice + static_cast<std::size_t>(top) * w + static_cast<std::size_t>(column);
        for (int half = 0; half < 2; ++half) {
            // Register i holds row i of the half in its low 256 bits, row i + 8 in its high.
            Floats rows[8];
            for (int i = 0; i < 8; ++i) {
                const float* upper = corner + static_cast<std::size_t>(16 * half + i) * w;
                const float* lower = upper + 8 * w;
                rows[i] = _mm512_castpd_ps(_mm512_insertf64x4(
                    _mm512_castps_pd(_mm512_castps256_ps512(_mm512_castps512_ps256(
                        _mm512_maskz_loadu_ps(static_cast<Mask>(mask), upper)))),
                    _mm256_castps_pd(_mm512_castps512_ps256(_mm512_maskz_loadu_ps(static_cast<Mask>(mask), lower))),
                    1));
            }
            // An 8 x 8 transpose inside each 256-bit half.
            Floats t[8];
            for (int i = 0; i < 4; ++i) {
                t[2 * i] = _mm512_unpacklo_ps(rows[2 * i], rows[2 * i + 1]);
                t[2 * i + 1] = _mm512_unpackhi_ps(rows[2 * i], rows[2 * i + 1]);
            }
            Floats u[8];
            for (int i = 0; i < 2; ++i) {
                u[4 * i] = _mm512_shuffle_ps(t[4 * i], t[4 * i + 2], _MM_SHUFFLE(1, 0, 1, 0));
                u[4 * i + 1] = _mm512_shuffle_ps(t[4 * i], t[4 * i + 2], _MM_SHUFFLE(3, 2, 3, 2));
                u[4 * i + 2] = _mm512_shuffle_ps(t[4 * i + 1], t[4 * i + 3], _MM_SHUFFLE(1, 0, 1, 0));
                u[4 * i + 3] = _mm512_shuffle_ps(t[4 * i + 1], t[4 * i + 3], _MM_SHUFFLE(3, 2, 3, 2));
            }
            // Column j gathers the 128-bit quarters of u[j % 4] and u[j % 4 + 4] in row order.
            const Ints first = _mm512_setr_epi32(0, 1, 2, 3, 16, 17, 18, 19, 8, 9, 10, 11, 24, 25, 26, 27);
            const Ints second = _mm512_setr_epi32(4, 5, 6, 7, 20, 21, 22, 23, 12, 13, 14, 15, 28, 29, 30, 31);
            Floats* out = half == 0 ? tile.upper : tile.lower;
            for (int j = 0; j < 4; ++j) {
                out[j] = _mm512_permutex2var_ps(u[j], first, u[j + 4]);
                out[j + 4] = _mm512_permutex2var_ps(u[j], second, u[j + 4]);
            }
        }
    }

    template <int taps, bool wide>
    VANTRICS_LANES_TARGET static void readColumnTile(const ColumnTile& tile, std::int32_t step,
                                                     std::int32_t top, const float* column, Ints rows,
                                                     std::int32_t width, Mask take, Floats& a,
                                                     Floats& b) noexcept
    {
        const Ints offsets = _mm512_sub_epi32(rows, _mm512_set1_epi32(top));
        const Mask outside = _mm512_mask_cmpgt_epu32_mask(take, offsets, _mm512_set1_epi32(32 - taps));
        if (outside != 0) {
            readDownColumn<taps, wide>(column, rows, width, take, a, b);
            return;
        }
        a = _mm512_permutex2var_ps(tile.upper[step], offsets, tile.lower[step]);
        if constexpr (taps == 2) {
            b = _mm512_permutex2var_ps(tile.upper[step], _mm512_add_epi32(offsets, _mm512_set1_epi32(1)),
                                       tile.lower[step]);
        }
    }

    VANTRICS_LANES_TARGET static Floats join(__m256 low, __m256 high) noexcept
    {
        return _mm512_castpd_ps(_mm512_insertf64x4(_mm512_castps_pd(_mm512_castps256_ps512(low)),
                                                   _mm256_castps_pd(high), 1));
    }
};

#include "projection/detail/groupwalk.inc"

} // namespace avx512
} // namespace

void walkAngleAvx512(NearestSampler, const float* slice, std::int32_t width,
                     const AngleGeometry& geometry, float* row, GatherIndices indices) noexcept
{
    avx512::walkAngleLanes<NearestSampler>(
        slice, width, geometry, row, indices == GatherIndices::wide || !narrowIndicesFit(width));
}

void walkAngleAvx512(LinearSampler, const float* slice, std::int32_t width,
                     const AngleGeometry& geometry, float* row, GatherIndices indices) noexcept
{
    avx512::walkAngleLanes<LinearSampler>(
        slice, width, geometry, row, indices == GatherIndices::wide || !narrowIndicesFit(width));
}

} // namespace vantrics::detail
