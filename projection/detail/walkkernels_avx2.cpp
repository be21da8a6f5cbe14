// The AVX2 walk: eight bins of one angle per step. Every function that uses the instruction
// set carries the target attribute, so this file is built with the library's common flags and
// the rest of it stays runnable on any x86-64.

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

// AVX2 without FMA: the walk multiplies and adds as separate, separately rounded operations.
#define VANTRICS_LANES_TARGET __attribute__((target("avx2")))

namespace vantrics::detail {
namespace {
namespace avx2 {

struct Lanes {
    static constexpr std::int32_t kCount = 8;
    using Floats = __m256;
    using Ints = __m256i;
    using Mask = __m256; // all bits set in a selected lane

    VANTRICS_LANES_TARGET static Floats zero() noexcept { return _mm256_setzero_ps(); }
    VANTRICS_LANES_TARGET static Floats broadcast(float x) noexcept { return _mm256_set1_ps(x); }
    VANTRICS_LANES_TARGET static Floats loadFloats(const float* p) noexcept { return _mm256_loadu_ps(p); }
    VANTRICS_LANES_TARGET static Ints loadInts(const std::int32_t* p) noexcept
    {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    }

    // The lanes whose range [first, end) holds step k: not first > k, and end > k.
    VANTRICS_LANES_TARGET static Mask stepping(Ints first, Ints end, std::int32_t k) noexcept
    {
        const Ints step = _mm256_set1_epi32(k);
        return _mm256_castsi256_ps(
            _mm256_andnot_si256(_mm256_cmpgt_epi32(first, step), _mm256_cmpgt_epi32(end, step)));
    }

    // z >= 0 and z < limit, as ordered comparisons: NaN samples nothing.
    VANTRICS_LANES_TARGET static Mask sampling(Mask stepping, Floats z, Floats limit) noexcept
    {
        const Floats inside = _mm256_and_ps(_mm256_cmp_ps(z, _mm256_setzero_ps(), _CMP_GE_OQ),
                                            _mm256_cmp_ps(z, limit, _CMP_LT_OQ));
        return _mm256_and_ps(stepping, inside);
    }

    VANTRICS_LANES_TARGET static bool any(Mask m) noexcept { return _mm256_movemask_ps(m) != 0; }
    VANTRICS_LANES_TARGET static Ints truncate(Floats z) noexcept { return _mm256_cvttps_epi32(z); }
    VANTRICS_LANES_TARGET static Floats toFloats(Ints i) noexcept { return _mm256_cvtepi32_ps(i); }
    VANTRICS_LANES_TARGET static Floats add(Floats a, Floats b) noexcept { return _mm256_add_ps(a, b); }
    VANTRICS_LANES_TARGET static Floats sub(Floats a, Floats b) noexcept { return _mm256_sub_ps(a, b); }
    VANTRICS_LANES_TARGET static Floats mul(Floats a, Floats b) noexcept { return _mm256_mul_ps(a, b); }

    // acc + x in the lanes of m; the other lanes keep acc unchanged, bits included.
    VANTRICS_LANES_TARGET static Floats addWhere(Floats acc, Mask m, Floats x) noexcept
    {
        return _mm256_blendv_ps(acc, _mm256_add_ps(acc, x), m);
    }

    VANTRICS_LANES_TARGET static void storeFirst(float* p, Floats v, std::int32_t count) noexcept
    {
        if (count == kCount) {
            _mm256_storeu_ps(p, v);
            return;
        }
        const Ints lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
        _mm256_maskstore_ps(p, _mm256_cmpgt_epi32(_mm256_set1_epi32(count), lane), v);
    }

    VANTRICS_LANES_TARGET static Mask all() noexcept
    {
        return _mm256_castsi256_ps(_mm256_set1_epi32(-1));
    }

    // The least of the selected lanes of i.
    VANTRICS_LANES_TARGET static std::int32_t least(Mask m, Ints i) noexcept
    {
        // Unselected lanes are lifted out of the way first.
        const Ints candidates = _mm256_blendv_epi8(_mm256_set1_epi32(INT32_MAX), i, _mm256_castps_si256(m));
        __m128i low = _mm_min_epi32(_mm256_castsi256_si128(candidates), _mm256_extracti128_si256(candidates, 1));
        low = _mm_min_epi32(low, _mm_shuffle_epi32(low, _MM_SHUFFLE(1, 0, 3, 2)));
        low = _mm_min_epi32(low, _mm_shuffle_epi32(low, _MM_SHUFFLE(2, 3, 0, 1)));
        return _mm_cvtsi128_si32(low);
    }

    // Row stepping: the sampling lanes read one row at neighbouring columns, at most about
    // 1.42 apart per lane, so their pixels lie within a window of 16 from `start` that two
    // loads and two permutes serve. When some lane falls outside the window (a poor start, or
    // rounding that has drifted over a very wide slice) a gather serves instead. Loads are
    // masked to the row, so nothing outside the slice is read.
    template <int taps>
    VANTRICS_LANES_TARGET static void readAlongRow(const float* line, Ints columns, std::int32_t width,
                                                   Mask take, std::int32_t start, Floats& a,
                                                   Floats& b) noexcept
    {
        const Ints offsets = _mm256_sub_epi32(columns, _mm256_set1_epi32(start));
        // Sampled offsets must lie in [0, 16 - taps]; as unsigned, a negative one is beyond.
        const Ints last = _mm256_set1_epi32(16 - taps);
        const Ints beyond = _mm256_xor_si256(_mm256_cmpeq_epi32(_mm256_min_epu32(offsets, last), offsets),
                                             _mm256_set1_epi32(-1));
        if (_mm256_movemask_ps(_mm256_and_ps(take, _mm256_castsi256_ps(beyond))) != 0) {
            a = _mm256_mask_i32gather_ps(_mm256_setzero_ps(), line, columns, take, 4);
            if constexpr (taps == 2) {
                const Ints next = _mm256_add_epi32(columns, _mm256_set1_epi32(1));
                b = _mm256_mask_i32gather_ps(_mm256_setzero_ps(), line, next, take, 4);
            }
            return;
        }
        const float* window = line + start;
        Floats low;
        Floats high;
        const std::int32_t available = width - start; // at least 1: start lies in [0, W)
        if (available >= 16) {
            low = _mm256_loadu_ps(window);
            high = _mm256_loadu_ps(window + 8);
        } else {
            const Ints lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
            const Ints count = _mm256_set1_epi32(available);
            low = _mm256_maskload_ps(window, _mm256_cmpgt_epi32(count, lane));
            high = _mm256_maskload_ps(window + 8,
                                      _mm256_cmpgt_epi32(count, _mm256_add_epi32(lane, _mm256_set1_epi32(8))));
        }
        a = pick(low, high, offsets);
        if constexpr (taps == 2) {
            b = pick(low, high, _mm256_add_epi32(offsets, _mm256_set1_epi32(1)));
        }
    }

    // Entry i of the sixteen in low and high, for offsets in [0, 16).
    VANTRICS_LANES_TARGET static Floats pick(Floats low, Floats high, Ints offsets) noexcept
    {
        const Floats fromLow = _mm256_permutevar8x32_ps(low, offsets);
        const Floats fromHigh = _mm256_permutevar8x32_ps(high, offsets);
        // Bit 3 of the offset chooses the half; moved to the sign bit for the blend.
        return _mm256_blendv_ps(fromLow, fromHigh, _mm256_castsi256_ps(_mm256_slli_epi32(offsets, 28)));
    }

    // Eight lanes gather well enough here; the column tiles of the wider path do not pay.
    static constexpr bool kColumnTiles = false;
    static constexpr std::int32_t kTileSteps = 1;
    static constexpr std::int32_t kTileRows = 0;
    struct ColumnTile {};
    static void loadColumnTile(const float*, std::int32_t, std::int32_t, std::int32_t, ColumnTile&) noexcept {}
    template <int taps, bool wide>
    VANTRICS_LANES_TARGET static void readColumnTile(const ColumnTile&, std::int32_t, std::int32_t,
                                                     const float* column, Ints rows, std::int32_t width,
                                                     Mask take, Floats& a, Floats& b) noexcept
    {
        readDownColumn<taps, wide>(column, rows, width, take, a, b);
    }

    // Column stepping: the lanes read one column at different rows, by gather. Masked lanes
    // read nothing.
    template <int taps, bool wide>
    VANTRICS_LANES_TARGET static void readDownColumn(const float* column, Ints rows, std::int32_t width,
                                                     Mask take, Floats& a, Floats& b) noexcept
    {
        if constexpr (!wide) {
            const Ints offsets = _mm256_mullo_epi32(rows, _mm256_set1_epi32(width));
            a = _mm256_mask_i32gather_ps(_mm256_setzero_ps(), column, offsets, take, 4);
            if constexpr (taps == 2) {
                const Ints below = _mm256_add_epi32(offsets, _mm256_set1_epi32(width));
                b = _mm256_mask_i32gather_ps(_mm256_setzero_ps(), column, below, take, 4);
            }
        } else {
            const Ints stride = _mm256_set1_epi64x(width);
            const Ints lowOffsets =
                _mm256_mul_epi32(_mm256_cvtepi32_epi64(_mm256_castsi256_si128(rows)), stride);
            const Ints highOffsets =
                _mm256_mul_epi32(_mm256_cvtepi32_epi64(_mm256_extracti128_si256(rows, 1)), stride);
            const __m128 lowTake = _mm256_castps256_ps128(take);
            const __m128 highTake = _mm256_extractf128_ps(take, 1);
            a = _mm256_set_m128(_mm256_mask_i64gather_ps(_mm_setzero_ps(), column, highOffsets, highTake, 4),
                                _mm256_mask_i64gather_ps(_mm_setzero_ps(), column, lowOffsets, lowTake, 4));
            if constexpr (taps == 2) {
                const Ints lowBelow = _mm256_add_epi64(lowOffsets, stride);
                const Ints highBelow = _mm256_add_epi64(highOffsets, stride);
                b = _mm256_set_m128(
                    _mm256_mask_i64gather_ps(_mm_setzero_ps(), column, highBelow, highTake, 4),
                    _mm256_mask_i64gather_ps(_mm_setzero_ps(), column, lowBelow, lowTake, 4));
            }
        }
    }
};

#include "projection/detail/groupwalk.inc"

} // namespace avx2
} // namespace

void walkAngleAvx2(NearestSampler, const float* slice, std::int32_t width,
                   const AngleGeometry& geometry, float* row, GatherIndices indices) noexcept
{
    avx2::walkAngleLanes<NearestSampler>(
        slice, width, geometry, row, indices == GatherIndices::wide || !narrowIndicesFit(width));
}

void walkAngleAvx2(LinearSampler, const float* slice, std::int32_t width,
                   const AngleGeometry& geometry, float* row, GatherIndices indices) noexcept
{
    avx2::walkAngleLanes<LinearSampler>(
        slice, width, geometry, row, indices == GatherIndices::wide || !narrowIndicesFit(width));
}

} // namespace vantrics::detail
