// The AVX-512 pixel-driven back projection: sixteen pixels of a slice row per step. Every
// function that uses the instruction set carries the target attribute, so this file is built
// with the library's common flags and the rest of the library runs on any x86-64.

// GCC 12 seeds the intrinsics' undefined registers with a self-initialisation that
// -Wmaybe-uninitialized reports wherever they are inlined (fixed in GCC 13).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "reconstruction/detail/pixelkernels.h"

// Only AVX512F: no FMA is enabled, and -ffp-contract=off keeps every product and sum apart.
#define VANTRICS_PIXEL_TARGET __attribute__((target("avx512f")))

namespace vantrics::detail {

namespace {

constexpr std::int32_t kLanes = 16;
// Sixteen neighbouring pixels read bins at most 16 apart (|c| <= 1), and each reads two
// neighbours: 17 bins, inside a window of two registers.
constexpr std::int32_t kWindow = 32;

VANTRICS_PIXEL_TARGET inline std::int32_t lane(__m512i v, int which) noexcept
{
    alignas(64) std::int32_t values[kLanes];
    _mm512_store_si512(values, v);
    return values[which];
}

} // namespace

VANTRICS_PIXEL_TARGET void backprojectPixelsAvx512(const PixelAngles& angles, std::int32_t width, float* slice,
                                                   std::int32_t rowBegin, std::int32_t rowEnd) noexcept
{
    const std::int32_t halfWidth = width / 2;
    const auto half = static_cast<float>(halfWidth);
    const __m512 halfLanes = _mm512_set1_ps(half);
    const __m512 laneOffsets =
        _mm512_setr_ps(0.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f, 8.0f, 9.0f, 10.0f, 11.0f, 12.0f, 13.0f, 14.0f, 15.0f);
    const __m512i one = _mm512_set1_epi32(1);
    const __m512i zeroInts = _mm512_setzero_si512();
    const __m512i widthLanes = _mm512_set1_epi32(width);
    const std::int32_t tileRows = pixelTileRows(width);

    for (std::int32_t tile = rowBegin; tile < rowEnd; tile += tileRows) {
        const std::int32_t tileEnd = std::min(rowEnd, tile + tileRows);
        for (std::int32_t i = 0; i < angles.count; ++i) {
            const float* row = angles.rows + static_cast<std::size_t>(i) * angles.rowStride;
            const float c = angles.cosines[i];
            const float s = angles.sines[i];
            const __m512 cosines = _mm512_set1_ps(c);
            for (std::int32_t r = tile; r < tileEnd; ++r) {
                const auto y = static_cast<float>(r - halfWidth);
                const __m512 ys = _mm512_set1_ps(y * s);
                float* out = slice + static_cast<std::size_t>(r) * static_cast<std::size_t>(width);
                std::int32_t k = 0;
                for (; k + kLanes <= width; k += kLanes) {
                    // Small whole numbers: the sum is exact, as the scalar conversion is.
                    const __m512 x = _mm512_add_ps(_mm512_set1_ps(static_cast<float>(k - halfWidth)), laneOffsets);
                    const __m512 d = _mm512_add_ps(_mm512_add_ps(_mm512_mul_ps(x, cosines), ys), halfLanes);
                    const __m512 lower = _mm512_roundscale_ps(d, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
                    const __m512 f = _mm512_sub_ps(d, lower);
                    const __m512i bins = _mm512_cvttps_epi32(lower);
                    // d is monotonic along the row, so its ends bound every lane's bin.
                    const std::int32_t first = lane(bins, 0);
                    const std::int32_t last = lane(bins, kLanes - 1);
                    const std::int32_t low = std::min(first, last);
                    const std::int32_t high = std::max(first, last) + 1;
                    __m512 a;
                    __m512 b;
                    if (low >= 0 && low + kWindow <= width) {
                        const __m512 w0 = _mm512_loadu_ps(row + low);
                        const __m512 w1 = _mm512_loadu_ps(row + low + kLanes);
                        const __m512i offsets = _mm512_sub_epi32(bins, _mm512_set1_epi32(low));
                        a = _mm512_permutex2var_ps(w0, offsets, w1);
                        b = _mm512_permutex2var_ps(w0, _mm512_add_epi32(offsets, one), w1);
                    } else if (high < 0 || low >= width) {
                        a = _mm512_setzero_ps();
                        b = a;
                    } else {
                        // At the ends of the detector: read only the bins inside it.
                        const __m512i next = _mm512_add_epi32(bins, one);
                        const __mmask16 inA = _mm512_cmpge_epi32_mask(bins, zeroInts) &
                                              _mm512_cmplt_epi32_mask(bins, widthLanes);
                        const __mmask16 inB = _mm512_cmpge_epi32_mask(next, zeroInts) &
                                              _mm512_cmplt_epi32_mask(next, widthLanes);
                        a = _mm512_mask_i32gather_ps(_mm512_setzero_ps(), inA, bins, row, 4);
                        b = _mm512_mask_i32gather_ps(_mm512_setzero_ps(), inB, next, row, 4);
                    }
                    const __m512 value = _mm512_add_ps(_mm512_mul_ps(_mm512_sub_ps(b, a), f), a);
                    _mm512_storeu_ps(out + k, _mm512_add_ps(_mm512_loadu_ps(out + k), value));
                }
                for (; k < width; ++k) {
                    const auto x = static_cast<float>(k - halfWidth);
                    out[k] = out[k] + samplePixel(row, width, x, y, c, s, half);
                }
            }
        }
    }
}

} // namespace vantrics::detail
