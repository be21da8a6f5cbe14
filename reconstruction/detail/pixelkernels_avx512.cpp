// The AVX-512 pixel-driven back projection: sixteen pixels of a slice row per step. Every
// function that uses the instruction set carries the target attribute, so this file is built
// with the library's common flags and the rest of the library runs on any x86-64.

#include "projection/detail/intrinsics.h"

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
// neighbours: 17 bins, inside a window of two registers. On rows of two samples per bin
// (|c| <= 2) they may need 33: where they do, the step goes pixel by pixel.
constexpr std::int32_t kWindow = 32;

// Lanes 0 and 15 of whole-numbered floats, as integers.
VANTRICS_PIXEL_TARGET inline std::int32_t firstLane(__m512 v) noexcept
{
    return static_cast<std::int32_t>(_mm_cvtss_f32(_mm512_castps512_ps128(v)));
}
VANTRICS_PIXEL_TARGET inline std::int32_t lastLane(__m512 v) noexcept
{
    const __m128 top = _mm512_extractf32x4_ps(v, 3);
    return static_cast<std::int32_t>(_mm_cvtss_f32(_mm_shuffle_ps(top, top, _MM_SHUFFLE(3, 3, 3, 3))));
}

// The address of bin `bin` of `row`, which may lie outside it: only a masked load, which
// reads no element outside its mask, uses such an address.
inline const float* binAddress(const float* row, std::int32_t bin) noexcept
{
    return reinterpret_cast<const float*>(reinterpret_cast<std::uintptr_t>(row) +
                                          static_cast<std::uintptr_t>(static_cast<std::intptr_t>(bin) * 4));
}

// The mask of the lanes j of a 16-bin load at `first` whose bin first + j lies in
// [binBegin, binEnd).
inline __mmask16 inside(std::int32_t first, std::int32_t binBegin, std::int32_t binEnd) noexcept
{
    const std::int32_t begin = first < binBegin ? binBegin - first : 0; // first lane inside
    const std::int32_t end = binEnd - first < 16 ? binEnd - first : 16; // first lane beyond
    if (end <= begin) {
        return 0;
    }
    const std::uint32_t ones = (end - begin) >= 16 ? 0xffffu : ((1u << (end - begin)) - 1u);
    return static_cast<__mmask16>(ones << begin);
}

} // namespace

VANTRICS_PIXEL_TARGET void backprojectPixelsAvx512(const PixelAngles& angles, std::int32_t width, float* slice,
                                                   std::int32_t rowBegin, std::int32_t rowEnd) noexcept
{
    const std::int32_t halfWidth = width / 2;
    const float half = pixelCentre(angles, width);
    const __m512 halfLanes = _mm512_set1_ps(half);
    const __m512 laneOffsets = _mm512_setr_ps(0.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f, 8.0f, 9.0f, 10.0f,
                                              11.0f, 12.0f, 13.0f, 14.0f, 15.0f);
    const __m512i one = _mm512_set1_epi32(1);
    const std::int32_t binBegin = -angles.margin;
    const std::int32_t binEnd = pixelRowEnd(angles, width);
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
                    const std::int32_t first = firstLane(lower);
                    const std::int32_t last = lastLane(lower);
                    const std::int32_t low = std::min(first, last);
                    const std::int32_t high = std::max(first, last) + 1;
                    __m512 a;
                    __m512 b;
                    if (high < binBegin || low >= binEnd) {
                        a = _mm512_setzero_ps();
                        b = a;
                    } else if (high - low >= kWindow) {
                        // Rows of two samples per bin: the last lane's upper sample lies beyond
                        // the window. Its weight is 0, but the reference reads it (an infinite
                        // one gives NaN), and so does this.
                        addPixels(out, k, k + kLanes, halfWidth, row, binBegin, binEnd, y, c, s, half);
                        continue;
                    } else {
                        __m512 w0;
                        __m512 w1;
                        if (low >= binBegin && low + kWindow <= binEnd) {
                            w0 = _mm512_loadu_ps(row + low);
                            w1 = _mm512_loadu_ps(row + low + kLanes);
                        } else {
                            // At the ends of the row: bins beyond it read as 0.
                            w0 = _mm512_maskz_loadu_ps(inside(low, binBegin, binEnd), binAddress(row, low));
                            w1 = _mm512_maskz_loadu_ps(inside(low + kLanes, binBegin, binEnd),
                                                       binAddress(row, low + kLanes));
                        }
                        const __m512i offsets = _mm512_sub_epi32(bins, _mm512_set1_epi32(low));
                        a = _mm512_permutex2var_ps(w0, offsets, w1);
                        b = _mm512_permutex2var_ps(w0, _mm512_add_epi32(offsets, one), w1);
                    }
                    const __m512 value = _mm512_add_ps(_mm512_mul_ps(_mm512_sub_ps(b, a), f), a);
                    _mm512_storeu_ps(out + k, _mm512_add_ps(_mm512_loadu_ps(out + k), value));
                }
                addPixels(out, k, width, halfWidth, row, binBegin, binEnd, y, c, s, half);
            }
        }
    }
}

} // namespace vantrics::detail
