// The AVX2 pixel-driven back projection: eight pixels of a slice row per step. Every function
// that uses the instruction set carries the target attribute, so this file is built with the
// library's common flags and the rest of the library runs on any x86-64.

#include "projection/detail/intrinsics.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "reconstruction/detail/pixelkernels.h"

// Only AVX2: no FMA is enabled, and -ffp-contract=off keeps every product and sum apart.
#define VANTRICS_PIXEL_TARGET __attribute__((target("avx2")))

namespace vantrics::detail {

namespace {

constexpr std::int32_t kLanes = 8;
// Eight neighbouring pixels read bins at most 8 apart (|c| <= 1), and each reads two
// neighbours: 9 bins, inside a window of two registers. On rows of two samples per bin
// (|c| <= 2) they may need 17: where they do, the step goes pixel by pixel.
constexpr std::int32_t kWindow = 16;

// Lanes of a 16-bin window at offsets 0..15: the low three bits pick within a half, the
// fourth bit picks the half.
VANTRICS_PIXEL_TARGET inline __m256 fromWindow(__m256 low, __m256 high, __m256i offsets) noexcept
{
    const __m256 upper = _mm256_castsi256_ps(_mm256_cmpgt_epi32(offsets, _mm256_set1_epi32(kLanes - 1)));
    return _mm256_blendv_ps(_mm256_permutevar8x32_ps(low, offsets), _mm256_permutevar8x32_ps(high, offsets),
                            upper);
}

// Lanes 0 and 7 of whole-numbered floats, as integers.
VANTRICS_PIXEL_TARGET inline std::int32_t firstLane(__m256 v) noexcept
{
    return static_cast<std::int32_t>(_mm_cvtss_f32(_mm256_castps256_ps128(v)));
}
VANTRICS_PIXEL_TARGET inline std::int32_t lastLane(__m256 v) noexcept
{
    const __m128 top = _mm256_extractf128_ps(v, 1);
    return static_cast<std::int32_t>(_mm_cvtss_f32(_mm_shuffle_ps(top, top, _MM_SHUFFLE(3, 3, 3, 3))));
}

// The address of bin `bin` of `row`, which may lie outside it: only a masked load, which
// reads no element outside its mask, uses such an address.
inline const float* binAddress(const float* row, std::int32_t bin) noexcept
{
    return reinterpret_cast<const float*>(reinterpret_cast<std::uintptr_t>(row) +
                                          static_cast<std::uintptr_t>(static_cast<std::intptr_t>(bin) * 4));
}

// The mask of the lanes j of an 8-bin load at `first` whose bin first + j lies in
// [binBegin, binEnd).
VANTRICS_PIXEL_TARGET inline __m256i inside(std::int32_t first, std::int32_t binBegin,
                                            std::int32_t binEnd) noexcept
{
    const __m256i bins = _mm256_add_epi32(_mm256_set1_epi32(first), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    return _mm256_and_si256(_mm256_cmpgt_epi32(bins, _mm256_set1_epi32(binBegin - 1)),
                            _mm256_cmpgt_epi32(_mm256_set1_epi32(binEnd), bins));
}

} // namespace

VANTRICS_PIXEL_TARGET void backprojectPixelsAvx2(const PixelAngles& angles, std::int32_t width, float* slice,
                                                 std::int32_t rowBegin, std::int32_t rowEnd) noexcept
{
    const std::int32_t halfWidth = width / 2;
    const float half = pixelCentre(angles, width);
    const __m256 halfLanes = _mm256_set1_ps(half);
    const __m256 laneOffsets = _mm256_setr_ps(0.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f);
    const __m256i one = _mm256_set1_epi32(1);
    const std::int32_t binBegin = -angles.margin;
    const std::int32_t binEnd = pixelRowEnd(angles, width);
    const std::int32_t tileRows = pixelTileRows(width);

    for (std::int32_t tile = rowBegin; tile < rowEnd; tile += tileRows) {
        const std::int32_t tileEnd = std::min(rowEnd, tile + tileRows);
        for (std::int32_t i = 0; i < angles.count; ++i) {
            const float* row = angles.rows + static_cast<std::size_t>(i) * angles.rowStride;
            const float c = angles.cosines[i];
            const float s = angles.sines[i];
            const __m256 cosines = _mm256_set1_ps(c);
            for (std::int32_t r = tile; r < tileEnd; ++r) {
                const auto y = static_cast<float>(r - halfWidth);
                const __m256 ys = _mm256_set1_ps(y * s);
                float* out = slice + static_cast<std::size_t>(r) * static_cast<std::size_t>(width);
                std::int32_t k = 0;
                for (; k + kLanes <= width; k += kLanes) {
                    const __m256 x = _mm256_add_ps(_mm256_set1_ps(static_cast<float>(k - halfWidth)), laneOffsets);
                    const __m256 d = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(x, cosines), ys), halfLanes);
                    const __m256 lower = _mm256_round_ps(d, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
                    const __m256 f = _mm256_sub_ps(d, lower);
                    const __m256i bins = _mm256_cvttps_epi32(lower);
                    // d is monotonic along the row, so its ends bound every lane's bin.
                    const std::int32_t first = firstLane(lower);
                    const std::int32_t last = lastLane(lower);
                    const std::int32_t low = std::min(first, last);
                    const std::int32_t high = std::max(first, last) + 1;
                    __m256 a;
                    __m256 b;
                    if (high < binBegin || low >= binEnd) {
                        a = _mm256_setzero_ps();
                        b = a;
                    } else if (high - low >= kWindow) {
                        // Rows of two samples per bin: the last lane's upper sample lies beyond
                        // the window. Its weight is 0, but the reference reads it (an infinite
                        // one gives NaN), and so does this.
                        addPixels(out, k, k + kLanes, halfWidth, row, binBegin, binEnd, y, c, s, half);
                        continue;
                    } else {
                        __m256 w0;
                        __m256 w1;
                        if (low >= binBegin && low + kWindow <= binEnd) {
                            w0 = _mm256_loadu_ps(row + low);
                            w1 = _mm256_loadu_ps(row + low + kLanes);
                        } else {
                            // At the ends of the row: bins beyond it read as 0.
                            w0 = _mm256_maskload_ps(binAddress(row, low), inside(low, binBegin, binEnd));
                            w1 = _mm256_maskload_ps(binAddress(row, low + kLanes),
                                                    inside(low + kLanes, binBegin, binEnd));
                        }
                        const __m256i offsets = _mm256_sub_epi32(bins, _mm256_set1_epi32(low));
                        a = fromWindow(w0, w1, offsets);
                        b = fromWindow(w0, w1, _mm256_add_epi32(offsets, one));
                    }
                    const __m256 value = _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(b, a), f), a);
                    _mm256_storeu_ps(out + k, _mm256_add_ps(_mm256_loadu_ps(out + k), value));
                }
                addPixels(out, k, width, halfWidth, row, binBegin, binEnd, y, c, s, half);
            }
        }
    }
}

} // namespace vantrics::detail
