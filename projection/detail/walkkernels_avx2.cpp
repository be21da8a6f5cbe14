// The AVX2 walk: eight bins of one angle per step. The functions that use the instruction set
// lie in one region compiled for it (targetregion.h), so this file is built with the library's
// common flags and the rest of it stays runnable on any x86-64.

#include "projection/detail/intrinsics.h"

#include <cmath>
#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <initializer_list>
#include <limits>

#include "projection/detail/carry.h"
#include "projection/detail/raywalk.h"
#include "projection/detail/targetregion.h"
#include "projection/detail/walkkernels.h"

namespace vantrics::detail {
namespace {
namespace avx2 {

// AVX2 without FMA: the walk multiplies and adds as separate, separately rounded operations.
VANTRICS_PUSH_TARGET("avx2")

// For each set of eight lanes, as a byte of bits: the lanes of the set in increasing order
// (compress), and each lane's rank within the set (expand). The back walk packs and unpacks lanes
// with them, as AVX-512 does with its compress and expand instructions.
struct LaneTables {
    std::int32_t compress[256][8];
    std::int32_t expand[256][8];
    constexpr LaneTables() : compress{}, expand{}
    {
        for (int set = 0; set < 256; ++set) {
            int rank = 0;
            for (int lane = 0; lane < 8; ++lane) {
                if (((set >> lane) & 1) != 0) {
                    compress[set][rank] = lane;
                    expand[set][lane] = rank;
                    ++rank;
                }
            }
        }
    }
};
alignas(32) constexpr LaneTables kLaneTables{};

// For each set of gaps of 2 between eight lanes whose pixels rise by 1 or 2 from lane to lane
// (bit i: between lanes i and i + 1), the lane that lands on each window position, from one
// position before the first lane's pixel on: the lane number with the sign bit set, or 0 where
// no lane lands. The lower taps read an entry from its second position, the upper taps, one
// pixel further up, from its first.
struct RisingTables {
    std::int32_t lanes[128][24];
    constexpr RisingTables() : lanes{}
    {
        for (int gaps = 0; gaps < 128; ++gaps) {
            int position = 1;
            for (int lane = 0; lane < 8; ++lane) {
                lanes[gaps][position] = std::numeric_limits<std::int32_t>::min() + lane;
                position += 1 + ((gaps >> lane) & 1);
            }
        }
    }
};
alignas(32) constexpr RisingTables kRisingTables{};

struct Lanes {
    static constexpr std::int32_t kCount = 8;
    // The bins of a group are set up one at a time, by binWalk itself: eight lanes of three
    // divisions each did not pay for their set-up here.
    static constexpr bool kVectorSetUp = false;
    using Floats = __m256;
    using Ints = __m256i;
    using Mask = __m256; // all bits set in a selected lane

    static Floats zero() noexcept { return _mm256_setzero_ps(); }
    static Floats broadcast(float x) noexcept { return _mm256_set1_ps(x); }
    static Floats loadFloats(const float* p) noexcept { return _mm256_loadu_ps(p); }
    static Ints loadInts(const std::int32_t* p) noexcept
    {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    }

    // The lanes whose range [first, end) holds step k: not first > k, and end > k.
    static Mask stepping(Ints first, Ints end, std::int32_t k) noexcept
    {
        const Ints step = _mm256_set1_epi32(k);
        return _mm256_castsi256_ps(
            _mm256_andnot_si256(_mm256_cmpgt_epi32(first, step), _mm256_cmpgt_epi32(end, step)));
    }

    // z >= 0 and z < limit, as ordered comparisons: NaN samples nothing. The pixel index is the
    // truncation of z, its floor wherever it samples.
    using Limit = Floats;
    static Limit limit(float bound) noexcept { return _mm256_set1_ps(bound); }

    static Mask sampling(Mask stepping, Floats z, Limit bound, Ints& index) noexcept
    {
        index = _mm256_cvttps_epi32(z);
        const Floats inside =
            _mm256_and_ps(_mm256_cmp_ps(z, _mm256_setzero_ps(), _CMP_GE_OQ), _mm256_cmp_ps(z, bound, _CMP_LT_OQ));
        return _mm256_and_ps(stepping, inside);
    }

    // The pixel index of a z known to lie over the slice: its truncation.
    static Ints pixelIndex(Floats z) noexcept { return _mm256_cvttps_epi32(z); }
    static Floats toFloats(Ints i) noexcept { return _mm256_cvtepi32_ps(i); }
    static Floats add(Floats a, Floats b) noexcept { return _mm256_add_ps(a, b); }
    static Floats sub(Floats a, Floats b) noexcept { return _mm256_sub_ps(a, b); }
    static Floats mul(Floats a, Floats b) noexcept { return _mm256_mul_ps(a, b); }

    // acc + x in the lanes of m; the other lanes keep acc unchanged, bits included.
    static Floats addWhere(Floats acc, Mask m, Floats x) noexcept
    {
        return _mm256_blendv_ps(acc, _mm256_add_ps(acc, x), m);
    }

    // For each of n groups side by side (so that their chains of operations overlap): z[g] after
    // lane i has added `slope` once for each step k in [from[g], to[g]) with
    // firsts[g][i] <= k < ends[g][i] (carry.h says how, and why that gives the bits of the
    // additions themselves). Lane masks are all ones or all zeros.
    template <int n>
    static void carry(Floats* z, const Ints* firsts, const Ints* ends, const std::int32_t* from,
                      const std::int32_t* to, Floats slope) noexcept
    {
        const Ints zero = _mm256_setzero_si256();
        const Ints one = _mm256_set1_epi32(1);
        const Ints magnitude = _mm256_set1_epi32(0x7fffffff);
        const Ints sign = _mm256_set1_epi32(static_cast<std::int32_t>(0x80000000u));
        const Ints tie = _mm256_set1_epi32(tieExponent(_mm256_cvtss_f32(slope)));
        Ints left[n];
        Ints bits[n];
        for (int g = 0; g < n; ++g) {
            const Ints begin = _mm256_max_epi32(firsts[g], _mm256_set1_epi32(from[g]));
            const Ints end = _mm256_min_epi32(ends[g], _mm256_set1_epi32(to[g]));
            left[g] = _mm256_max_epi32(_mm256_sub_epi32(end, begin), zero);
            bits[g] = _mm256_castps_si256(z[g]);
        }
        for (;;) {
            Ints any = zero;
            for (int g = 0; g < n; ++g) {
                any = _mm256_or_si256(any, left[g]);
            }
            if (_mm256_testz_si256(any, any)) {
                break;
            }
            for (int g = 0; g < n; ++g) {
                const Ints active = _mm256_xor_si256(_mm256_cmpeq_epi32(left[g], zero), _mm256_set1_epi32(-1));
                const Floats a = _mm256_castsi256_ps(bits[g]);
                const Floats next = _mm256_add_ps(a, slope);
                const Ints nextBits = _mm256_castps_si256(next);
                const Ints ma = _mm256_and_si256(bits[g], magnitude);
                const Ints mn = _mm256_and_si256(nextBits, magnitude);
                const Ints exponent = _mm256_srli_epi32(ma, 23);
                const Ints m = _mm256_sub_epi32(mn, ma);
                Ints usable = _mm256_cmpeq_epi32(_mm256_srli_epi32(mn, 23), exponent);
                usable = _mm256_and_si256(
                    usable, _mm256_cmpeq_epi32(_mm256_and_si256(_mm256_xor_si256(bits[g], nextBits), sign), zero));
                usable = _mm256_and_si256(usable, _mm256_cmpgt_epi32(exponent, zero));
                usable = _mm256_and_si256(usable, _mm256_cmpgt_epi32(_mm256_set1_epi32(255), exponent));
                usable = _mm256_andnot_si256(_mm256_cmpeq_epi32(exponent, tie), usable);
                usable = _mm256_andnot_si256(_mm256_cmpeq_epi32(m, zero), usable);
                const Ints lo = _mm256_add_epi32(_mm256_slli_epi32(exponent, 23), one);
                const Ints hi = _mm256_add_epi32(_mm256_slli_epi32(exponent, 23), _mm256_set1_epi32(0x7fffff));
                const Ints rising = _mm256_cmpgt_epi32(m, zero);
                const Ints room = _mm256_blendv_epi8(_mm256_sub_epi32(ma, lo), _mm256_sub_epi32(hi, ma), rising);
                const Ints stride = _mm256_max_epi32(_mm256_abs_epi32(m), one);
                Ints j = _mm256_cvttps_epi32(_mm256_div_ps(_mm256_cvtepi32_ps(room), _mm256_cvtepi32_ps(stride)));
                j = _mm256_min_epi32(j, left[g]);
                Ints reached = _mm256_add_epi32(ma, _mm256_mullo_epi32(j, m));
                const Ints over =
                    _mm256_or_si256(_mm256_cmpgt_epi32(lo, reached), _mm256_cmpgt_epi32(reached, hi));
                j = _mm256_add_epi32(j, over); // over is -1 where set
                reached = _mm256_sub_epi32(reached, _mm256_and_si256(over, m));
                const Ints fixed = _mm256_cmpeq_epi32(nextBits, bits[g]);
                const Ints jump =
                    _mm256_andnot_si256(fixed, _mm256_and_si256(usable, _mm256_cmpgt_epi32(j, zero)));
                const Ints jumped = _mm256_or_si256(_mm256_and_si256(bits[g], sign), reached);
                Ints taken = _mm256_blendv_epi8(one, j, jump);
                taken = _mm256_blendv_epi8(taken, left[g], fixed);
                taken = _mm256_and_si256(taken, active);
                const Ints moved = _mm256_blendv_epi8(nextBits, jumped, jump);
                bits[g] = _mm256_blendv_epi8(bits[g], moved, _mm256_andnot_si256(fixed, active));
                left[g] = _mm256_sub_epi32(left[g], taken);
                // A jump stops short of where the rule ends: the next addition, for real.
                const Ints again = _mm256_andnot_si256(_mm256_cmpeq_epi32(left[g], zero), jump);
                const Ints after = _mm256_castps_si256(_mm256_add_ps(_mm256_castsi256_ps(bits[g]), slope));
                bits[g] = _mm256_blendv_epi8(bits[g], after, again);
                left[g] = _mm256_add_epi32(left[g], again); // again is -1 where set
            }
        }
        for (int g = 0; g < n; ++g) {
            z[g] = _mm256_castsi256_ps(bits[g]);
        }
    }

    static void storeFirst(float* p, Floats v, std::int32_t count) noexcept
    {
        if (count == kCount) {
            _mm256_storeu_ps(p, v);
            return;
        }
        const Ints lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
        _mm256_maskstore_ps(p, _mm256_cmpgt_epi32(_mm256_set1_epi32(count), lane), v);
    }

    static Mask all() noexcept { return _mm256_castsi256_ps(_mm256_set1_epi32(-1)); }

    // The lanes of a step read a window of this many consecutive pixels of one line: eight
    // rays at most about 1.42 pixels apart, plus the second pixel of a linear sample.
    static constexpr std::int32_t kWindow = 16;

    // Where each lane's pixel lies in a window that starts at `start`, less 8: the pixels of the
    // window's first half have negative offsets, which is the sign bit the blend in pick reads,
    // and the low three bits pick the pixel within either half.
    static Ints offsets(Ints index, std::int32_t start) noexcept
    {
        return _mm256_sub_epi32(index, _mm256_set1_epi32(start + 8));
    }

    // Whether a lane of `take` reads outside the window: its offset below -8 or above
    // kWindow - 8 - taps.
    template <int taps>
    static bool outside(Mask take, Ints offsets) noexcept
    {
        const Ints beyond = _mm256_or_si256(_mm256_cmpgt_epi32(offsets, _mm256_set1_epi32(kWindow - 8 - taps)),
                                            _mm256_cmpgt_epi32(_mm256_set1_epi32(-8), offsets));
        return _mm256_movemask_ps(_mm256_and_ps(_mm256_castsi256_ps(beyond), take)) != 0;
    }

    // The pixels at `offsets` from p (and the ones after them), all in the window.
    template <int taps>
    static void window(const float* p, Ints offsets, Floats& a, Floats& b) noexcept
    {
        const Floats low = _mm256_loadu_ps(p);
        const Floats high = _mm256_loadu_ps(p + 8);
        a = pick(low, high, offsets);
        if constexpr (taps == 2) {
            b = pick(low, high, _mm256_add_epi32(offsets, _mm256_set1_epi32(1)));
        }
    }

    // Entry 8 + offset of the sixteen in low and high, for offsets in [-8, 8).
    static Floats pick(Floats low, Floats high, Ints offsets) noexcept
    {
        const Floats fromLow = _mm256_permutevar8x32_ps(low, offsets);
        const Floats fromHigh = _mm256_permutevar8x32_ps(high, offsets);
        return _mm256_blendv_ps(fromHigh, fromLow, _mm256_castsi256_ps(offsets));
    }

    // Asks for the cache lines of the next `count` pixels from p, at most the 32 a pair of
    // groups reads.
    static void prefetchRun(const float* p, std::int32_t count) noexcept
    {
        const char* bytes = reinterpret_cast<const char*>(p);
        for (std::int32_t line = 0; line < 2 && line * 16 < count; ++line) {
            _mm_prefetch(bytes + 64 * line, _MM_HINT_T0);
        }
    }

    // The same for a run known to hold at least kWindow pixels, without branches.
    static void prefetchRunOf(const float* p, std::int32_t count) noexcept
    {
        _mm_prefetch(reinterpret_cast<const char*>(p), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(p + (count > 16 ? 16 : count - 1)), _MM_HINT_T0);
    }

    // Row stepping, where the window does not serve: the lanes of `take` gather from one row.
    template <int taps>
    static void readAlongRow(const float* line, Ints columns, Mask take, Floats& a, Floats& b) noexcept
    {
        a = _mm256_mask_i32gather_ps(_mm256_setzero_ps(), line, columns, take, 4);
        if constexpr (taps == 2) {
            const Ints next = _mm256_add_epi32(columns, _mm256_set1_epi32(1));
            b = _mm256_mask_i32gather_ps(_mm256_setzero_ps(), line, next, take, 4);
        }
    }

    // Column stepping, at the edges of the slice: `rows` rows of eight columns (fewer where the
    // slice ends, the rest not read), from src on, become eight lines of a strip, `rows` pixels from dst on each,
    // dstStride apart. Rows past `rows` are written as zero; no step reads them.
    static void transpose(const float* src, std::size_t srcStride, std::int32_t rows, std::int32_t columns,
                          float* dst, std::size_t dstStride) noexcept
    {
        const Ints lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
        const Ints present = _mm256_cmpgt_epi32(_mm256_set1_epi32(columns), lane);
        Floats r[8];
        for (std::int32_t i = 0; i < 8; ++i) {
            r[i] = i < rows ? _mm256_maskload_ps(src + static_cast<std::size_t>(i) * srcStride, present)
                            : _mm256_setzero_ps();
        }
        transposeRows(r, dst, dstStride);
    }

    // A whole 8 x 8 block, away from the edges of the slice: into a strip (dst aligned to 32
    // bytes) or, `toSlice`, back into the slice (dst anywhere).
    template <bool toSlice = false>
    __attribute__((always_inline)) static void transposeWhole(const float* src, std::size_t srcStride, float* dst,
                                                              std::size_t dstStride) noexcept
    {
        Floats r[8];
        for (std::int32_t i = 0; i < 8; ++i) {
            r[i] = _mm256_loadu_ps(src + static_cast<std::size_t>(i) * srcStride);
        }
        transposeRows<toSlice>(r, dst, dstStride);
    }

    // Eight rows of eight become eight lines, dstStride apart (aligned to 32 bytes unless
    // `unaligned`).
    template <bool unaligned = false>
    __attribute__((always_inline)) static void transposeRows(const Floats* r, float* dst,
                                                             std::size_t dstStride) noexcept
    {
        Floats t[8];
        for (int i = 0; i < 4; ++i) {
            t[2 * i] = _mm256_unpacklo_ps(r[2 * i], r[2 * i + 1]);
            t[2 * i + 1] = _mm256_unpackhi_ps(r[2 * i], r[2 * i + 1]);
        }
        // u[4h + c] holds rows 4h to 4h + 3 of columns c and c + 4, one per 128-bit half.
        Floats u[8];
        for (int h = 0; h < 2; ++h) {
            u[4 * h] = _mm256_shuffle_ps(t[4 * h], t[4 * h + 2], _MM_SHUFFLE(1, 0, 1, 0));
            u[4 * h + 1] = _mm256_shuffle_ps(t[4 * h], t[4 * h + 2], _MM_SHUFFLE(3, 2, 3, 2));
            u[4 * h + 2] = _mm256_shuffle_ps(t[4 * h + 1], t[4 * h + 3], _MM_SHUFFLE(1, 0, 1, 0));
            u[4 * h + 3] = _mm256_shuffle_ps(t[4 * h + 1], t[4 * h + 3], _MM_SHUFFLE(3, 2, 3, 2));
        }
        const auto store = [](float* p, Floats v) {
            if constexpr (unaligned) {
                _mm256_storeu_ps(p, v);
            } else {
                _mm256_store_ps(p, v);
            }
        };
        for (int c = 0; c < 4; ++c) {
            store(dst + static_cast<std::size_t>(c) * dstStride, _mm256_permute2f128_ps(u[c], u[c + 4], 0x20));
            store(dst + static_cast<std::size_t>(c + 4) * dstStride, _mm256_permute2f128_ps(u[c], u[c + 4], 0x31));
        }
    }

    // The back walk's operations (backwalk-inl.h).

    static Floats loadFirst(const float* p, std::int32_t count) noexcept
    {
        const Ints lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
        return _mm256_maskload_ps(p, _mm256_cmpgt_epi32(_mm256_set1_epi32(count), lane));
    }

    static bool none(Mask m) noexcept { return _mm256_movemask_ps(m) == 0; }

    // The lanes of `take` whose index lies in [first, end).
    static Mask within(Mask take, Ints index, std::int32_t first, std::int32_t end) noexcept
    {
        const Ints inside = _mm256_andnot_si256(_mm256_cmpgt_epi32(_mm256_set1_epi32(first), index),
                                                _mm256_cmpgt_epi32(_mm256_set1_epi32(end), index));
        return _mm256_and_ps(_mm256_castsi256_ps(inside), take);
    }

    // Where each lane's pixel lies in a window that starts at `start`, without the bias of offsets().
    static Ints scatterOffsets(Ints index, std::int32_t start) noexcept
    {
        return _mm256_sub_epi32(index, _mm256_set1_epi32(start));
    }

    // Whether a lane of `take` writes outside the window: its offset below 0 or above kWindow - taps.
    template <int taps>
    static bool scatterOutside(Mask take, Ints offsets) noexcept
    {
        const Ints beyond = _mm256_or_si256(_mm256_cmpgt_epi32(offsets, _mm256_set1_epi32(kWindow - taps)),
                                            _mm256_cmpgt_epi32(_mm256_setzero_si256(), offsets));
        return _mm256_movemask_ps(_mm256_and_ps(_mm256_castsi256_ps(beyond), take)) != 0;
    }

    // The lanes of a byte of bits as a mask.
    static Mask laneMask(std::uint32_t bits) noexcept
    {
        const Ints bit = _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128);
        return _mm256_castsi256_ps(
            _mm256_cmpeq_epi32(_mm256_and_si256(_mm256_set1_epi32(static_cast<std::int32_t>(bits)), bit), bit));
    }

    // Adds `x` to the window positions of `positions` (bits), the lowest position taking the
    // first lane of x, the next the second, and so on; only positions of `allowed` change.
    static void addExpanded(Floats& low, Floats& high, std::uint32_t positions, Floats x,
                            std::uint32_t allowed) noexcept
    {
        const std::uint32_t lowPositions = positions & 0xffu;
        const std::uint32_t highPositions = (positions >> 8) & 0xffu;
        const Ints toLowLanes =
            _mm256_load_si256(reinterpret_cast<const __m256i*>(kLaneTables.expand[lowPositions]));
        const Ints toHighLanes = _mm256_add_epi32(
            _mm256_load_si256(reinterpret_cast<const __m256i*>(kLaneTables.expand[highPositions])),
            _mm256_set1_epi32(__builtin_popcount(lowPositions)));
        const Floats toLow = _mm256_permutevar8x32_ps(x, toLowLanes);
        const Floats toHigh = _mm256_permutevar8x32_ps(x, toHighLanes);
        low = _mm256_blendv_ps(low, _mm256_add_ps(low, toLow), laneMask(lowPositions & allowed));
        high = _mm256_blendv_ps(high, _mm256_add_ps(high, toHigh), laneMask(highPositions & (allowed >> 8)));
    }

    // The lanes of `take` add `lower` to the pixel at their offset from p and, for two taps,
    // `upper` to the next one, all inside the window, in the order of backprojection.h. Returns
    // false, having changed nothing, unless the offsets rise (or fall, not `increasing`) strictly
    // from lane to lane.
    template <int taps>
    static bool scatterWindow(float* p, Ints offsets, Mask take, Floats lower, Floats upper, bool increasing,
                              std::uint32_t allowed) noexcept
    {
        const auto takeBits = static_cast<std::uint32_t>(_mm256_movemask_ps(take));
        const int n = __builtin_popcount(takeBits);
        const Ints packLanes = _mm256_load_si256(reinterpret_cast<const __m256i*>(kLaneTables.compress[takeBits]));
        const Ints packed = _mm256_permutevar8x32_epi32(offsets, packLanes);
        const Ints following = _mm256_permutevar8x32_epi32(packed, _mm256_setr_epi32(1, 2, 3, 4, 5, 6, 7, 7));
        const Ints lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
        const Ints pairs = _mm256_cmpgt_epi32(_mm256_set1_epi32(n - 1), lane);
        const Ints ordered =
            increasing ? _mm256_cmpgt_epi32(following, packed) : _mm256_cmpgt_epi32(packed, following);
        if (!_mm256_testc_si256(ordered, pairs)) {
            return false;
        }
        // The positions as bits: one per lane, gathered by or.
        Ints bits = _mm256_and_si256(_mm256_sllv_epi32(_mm256_set1_epi32(1), offsets), _mm256_castps_si256(take));
        bits = _mm256_or_si256(bits, _mm256_permute2x128_si256(bits, bits, 1));
        bits = _mm256_or_si256(bits, _mm256_shuffle_epi32(bits, _MM_SHUFFLE(1, 0, 3, 2)));
        bits = _mm256_or_si256(bits, _mm256_shuffle_epi32(bits, _MM_SHUFFLE(2, 3, 0, 1)));
        const auto positions = static_cast<std::uint32_t>(_mm256_cvtsi256_si32(bits));
        Ints order = packLanes;
        if (!increasing) {
            // Positions rise from the last lane to the first.
            order = _mm256_permutevar8x32_epi32(
                packLanes,
                _mm256_and_si256(_mm256_sub_epi32(_mm256_set1_epi32(n - 1), lane), _mm256_set1_epi32(7)));
        }
        const Floats a = _mm256_permutevar8x32_ps(lower, order);
        const Floats b = _mm256_permutevar8x32_ps(upper, order);
        Floats low = _mm256_loadu_ps(p);
        Floats high = _mm256_loadu_ps(p + 8);
        if (taps == 2 && increasing) {
            addExpanded(low, high, positions << 1, b, allowed);
            addExpanded(low, high, positions, a, allowed);
        } else {
            addExpanded(low, high, positions, a, allowed);
            if (taps == 2) {
                addExpanded(low, high, positions << 1, b, allowed);
            }
        }
        _mm256_storeu_ps(p, low);
        _mm256_storeu_ps(p + 8, high);
        return true;
    }

    static Floats reverse(Floats x) noexcept
    {
        return _mm256_permutevar8x32_ps(x, _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0));
    }
    static Ints reverse(Ints x) noexcept
    {
        return _mm256_permutevar8x32_epi32(x, _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0));
    }
    // Adds x to the window halves low and high where `lanes` (the eight lanes of a half, then
    // the next eight, laid out as in RisingTables) names a lane.
    static void addRising(Floats& low, Floats& high, const std::int32_t* lanes, Floats x) noexcept
    {
        const Ints lowLanes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lanes));
        const Ints highLanes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lanes + 8));
        low = _mm256_blendv_ps(low, _mm256_add_ps(low, _mm256_permutevar8x32_ps(x, lowLanes)),
                               _mm256_castsi256_ps(lowLanes));
        high = _mm256_blendv_ps(high, _mm256_add_ps(high, _mm256_permutevar8x32_ps(x, highLanes)),
                                _mm256_castsi256_ps(highLanes));
    }

    // The lanes add `lower` to the pixel at `index` on `line` and, for two taps, `upper` to the
    // next one, when their pixels rise from lane to lane by 1 or 2. The caller guarantees that
    // every pixel written lies on the line, crossing indices [low, end), and that the line holds
    // kWindow pixels. A pixel that hears
    // from two lanes takes the upper tap of the lower lane first when `upperFirst`, its own
    // lower tap first otherwise. Returns false, having changed nothing, where the pixels do not
    // rise so. The gaps of 2 pick the lanes of each window position from kRisingTables.
    template <int taps>
    static bool scatterRising(float* line, std::int32_t low, std::int32_t end, Ints index, Floats lower,
                              Floats upper, bool upperFirst) noexcept
    {
        const std::int32_t high = end - kWindow;
        const Ints gaps =
            _mm256_sub_epi32(_mm256_permutevar8x32_epi32(index, _mm256_setr_epi32(1, 2, 3, 4, 5, 6, 7, 7)), index);
        const auto narrow = static_cast<std::uint32_t>(
            _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(gaps, _mm256_set1_epi32(1)))));
        const auto wide = static_cast<std::uint32_t>(
            _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(gaps, _mm256_set1_epi32(2)))));
        const std::int32_t first = _mm256_cvtsi256_si32(index);
        const std::int32_t start = first < high ? first : high;
        if (((narrow | wide) & 0x7fu) != 0x7fu || start < low) {
            return false;
        }
        const std::int32_t* lanes = kRisingTables.lanes[wide & 0x7fu];
        float* p = line + start;
        Floats lowWindow = _mm256_loadu_ps(p);
        Floats highWindow = _mm256_loadu_ps(p + 8);
        if (first == start) {
            if constexpr (taps == 1) {
                addRising(lowWindow, highWindow, lanes + 1, lower);
            } else if (upperFirst) {
                addRising(lowWindow, highWindow, lanes, upper);
                addRising(lowWindow, highWindow, lanes + 1, lower);
            } else {
                addRising(lowWindow, highWindow, lanes + 1, lower);
                addRising(lowWindow, highWindow, lanes, upper);
            }
        } else {
            // The window held back at the end of the line: the same positions, further up.
            const auto placed = static_cast<std::uint32_t>(
                _mm256_movemask_ps(_mm256_loadu_ps(reinterpret_cast<const float*>(lanes + 1))) |
                (_mm256_movemask_ps(_mm256_loadu_ps(reinterpret_cast<const float*>(lanes + 9))) << 8));
            const std::uint32_t positions = placed << (first - start);
            if constexpr (taps == 1) {
                addExpanded(lowWindow, highWindow, positions, lower, 0xffffu);
            } else if (upperFirst) {
                addExpanded(lowWindow, highWindow, positions << 1, upper, 0xffffu);
                addExpanded(lowWindow, highWindow, positions, lower, 0xffffu);
            } else {
                addExpanded(lowWindow, highWindow, positions, lower, 0xffffu);
                addExpanded(lowWindow, highWindow, positions << 1, upper, 0xffffu);
            }
        }
        _mm256_storeu_ps(p, lowWindow);
        _mm256_storeu_ps(p + 8, highWindow);
        return true;
    }

    // Lane after lane, as the reference adds: the lanes of `take` add `lower` to the pixel at
    // line[index * stride] and, for two taps, `upper` to the next one, where its index lies in
    // [bandLow, bandEnd).
    template <int taps>
    static void scatterLanesStrided(float* line, std::size_t stride, Ints index, Mask take, Floats lower,
                                    Floats upper, std::int32_t bandLow, std::int32_t bandEnd) noexcept
    {
        alignas(32) std::int32_t indices[kCount];
        alignas(32) float a[kCount];
        alignas(32) float b[kCount];
        _mm256_store_si256(reinterpret_cast<__m256i*>(indices), index);
        _mm256_store_ps(a, lower);
        _mm256_store_ps(b, upper);
        for (auto bits = static_cast<std::uint32_t>(_mm256_movemask_ps(take)); bits != 0; bits &= bits - 1) {
            const int i = __builtin_ctz(bits);
            const std::int32_t r0 = indices[i];
            if (r0 >= bandLow && r0 < bandEnd) {
                float& pixel = line[static_cast<std::size_t>(r0) * stride];
                pixel = pixel + a[i];
            }
            if (taps == 2 && r0 + 1 >= bandLow && r0 + 1 < bandEnd) {
                float& pixel = line[static_cast<std::size_t>(r0 + 1) * stride];
                pixel = pixel + b[i];
            }
        }
    }

    template <int taps>
    static void scatterLanes(float* line, Ints index, Mask take, Floats lower, Floats upper, std::int32_t bandLow,
                             std::int32_t bandEnd) noexcept
    {
        scatterLanesStrided<taps>(line, 1, index, take, lower, upper, bandLow, bandEnd);
    }

    // Column stepping, where the strip does not serve: the lanes read one column at different
    // rows, by gather. Masked lanes read nothing.
    template <int taps, bool wide>
    static void readDownColumn(const float* column, Ints rows, std::int32_t width, Mask take, Floats& a,
                               Floats& b) noexcept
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
            const Ints lowOffsets = _mm256_mul_epi32(_mm256_cvtepi32_epi64(_mm256_castsi256_si128(rows)), stride);
            const Ints highOffsets =
                _mm256_mul_epi32(_mm256_cvtepi32_epi64(_mm256_extracti128_si256(rows, 1)), stride);
            const __m128 lowTake = _mm256_castps256_ps128(take);
            const __m128 highTake = _mm256_extractf128_ps(take, 1);
            a = _mm256_set_m128(_mm256_mask_i64gather_ps(_mm_setzero_ps(), column, highOffsets, highTake, 4),
                                _mm256_mask_i64gather_ps(_mm_setzero_ps(), column, lowOffsets, lowTake, 4));
            if constexpr (taps == 2) {
                const Ints lowBelow = _mm256_add_epi64(lowOffsets, stride);
                const Ints highBelow = _mm256_add_epi64(highOffsets, stride);
                b = _mm256_set_m128(_mm256_mask_i64gather_ps(_mm_setzero_ps(), column, highBelow, highTake, 4),
                                    _mm256_mask_i64gather_ps(_mm_setzero_ps(), column, lowBelow, lowTake, 4));
            }
        }
    }
};

#include "projection/detail/groupwalk-inl.h"
#include "projection/detail/backwalk-inl.h"

VANTRICS_POP_TARGET()

#include "projection/detail/cpukernels-inl.h"

} // namespace avx2
} // namespace

void walkAngleAvx2(NearestSampler, const float* slice, std::int32_t width, const AngleGeometry& geometry,
                   float* row, GatherIndices indices) noexcept
{
    avx2::walkAngleLanes<NearestSampler>(slice, width, geometry, row, wideIndices(indices, width));
}

void walkAngleAvx2(LinearSampler, const float* slice, std::int32_t width, const AngleGeometry& geometry,
                   float* row, GatherIndices indices) noexcept
{
    avx2::walkAngleLanes<LinearSampler>(slice, width, geometry, row, wideIndices(indices, width));
}

void walkAnglesAvx2(NearestSampler, const float* slice, std::int32_t width, const AngleGeometry* geometries,
                    std::int32_t count, float* rows, GatherIndices indices) noexcept
{
    avx2::walkAnglesLanes<NearestSampler>(slice, width, geometries, count, rows, wideIndices(indices, width));
}

void walkAnglesAvx2(LinearSampler, const float* slice, std::int32_t width, const AngleGeometry* geometries,
                    std::int32_t count, float* rows, GatherIndices indices) noexcept
{
    avx2::walkAnglesLanes<LinearSampler>(slice, width, geometries, count, rows, wideIndices(indices, width));
}

const CpuKernels kAvx2Kernels = avx2::kKernels;

} // namespace vantrics::detail
