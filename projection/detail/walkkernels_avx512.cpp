// The AVX-512 walk: sixteen bins of one angle per step. The functions that use the instruction
// set lie in one region compiled for it (targetregion.h), so this file is built with the
// library's common flags and the rest of it stays runnable on any x86-64.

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
namespace avx512 {

// AVX512F, with AVX512VL and BMI2 for the back walk (dispatch checks all three). No FMA is enabled, and -ffp-contract=off keeps every product and sum
// apart.
VANTRICS_PUSH_TARGET("avx512f,avx512vl,bmi2")

// Lane indices that move lanes n.. down to lane 0, for each n (the rest wrap round).
struct FollowingLanes {
    alignas(64) std::int32_t lanes[17][16];
    constexpr FollowingLanes() : lanes{}
    {
        for (int n = 0; n <= 16; ++n) {
            for (int lane = 0; lane < 16; ++lane) {
                lanes[n][lane] = (n + lane) % 16;
            }
        }
    }
};
constexpr FollowingLanes kFollowingLanes{};
constexpr const std::int32_t (&kFollowing)[17][16] = kFollowingLanes.lanes;

struct Lanes {
    static constexpr std::int32_t kCount = 16;
    using Floats = __m512;
    using Ints = __m512i;
    using Mask = __mmask16;

    static Floats zero() noexcept { return _mm512_setzero_ps(); }
    static Floats broadcast(float x) noexcept { return _mm512_set1_ps(x); }
    static Floats loadFloats(const float* p) noexcept { return _mm512_loadu_ps(p); }
    static Ints loadInts(const std::int32_t* p) noexcept { return _mm512_loadu_si512(p); }

    // The lanes whose range [first, end) holds step k.
    static Mask stepping(Ints first, Ints end, std::int32_t k) noexcept
    {
        const Ints step = _mm512_set1_epi32(k);
        return _mm512_mask_cmplt_epi32_mask(_mm512_cmple_epi32_mask(first, step), step, end);
    }

    // The sampling test z >= 0 and z < limit is made on the floor of z, as an unsigned integer:
    // with limit a whole number, z lies in [0, limit) exactly when floor(z) lies in
    // [0, limit - 1]. Negative z floors to a negative index (-0.0 to 0, as it compares), and
    // NaN, infinities and values beyond the integers convert to 2^31, which no limit exceeds.
    using Limit = Ints;
    static Limit limit(float bound) noexcept
    {
        // bound is a whole number in [0, 2^31]: the width, or one less, as a float.
        return _mm512_set1_epi32(static_cast<std::int32_t>(static_cast<std::uint32_t>(bound)));
    }

    // The lanes of `stepping` that sample, and the pixel index of z, which is its truncation
    // wherever it samples.
    static Mask sampling(Mask stepping, Floats z, Limit bound, Ints& index) noexcept
    {
        index = _mm512_cvt_roundps_epi32(z, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
        return _mm512_mask_cmplt_epu32_mask(stepping, index, bound);
    }

    // The pixel index of a z known to lie over the slice: its truncation.
    static Ints pixelIndex(Floats z) noexcept { return _mm512_cvttps_epi32(z); }
    static Floats toFloats(Ints i) noexcept { return _mm512_cvtepi32_ps(i); }
    static Floats add(Floats a, Floats b) noexcept { return _mm512_add_ps(a, b); }
    static Floats sub(Floats a, Floats b) noexcept { return _mm512_sub_ps(a, b); }
    static Floats mul(Floats a, Floats b) noexcept { return _mm512_mul_ps(a, b); }

    // acc + x in the lanes of m; the other lanes keep acc unchanged, bits included.
    static Floats addWhere(Floats acc, Mask m, Floats x) noexcept { return _mm512_mask_add_ps(acc, m, acc, x); }

    // For each of n groups side by side (so that their chains of operations overlap): z[g] after
    // lane i has added `slope` once for each step k in [from[g], to[g]) with
    // firsts[g][i] <= k < ends[g][i] (carry.h says how, and why that gives the bits of the
    // additions themselves).
    template <int n>
    static void carry(Floats* z, const Ints* firsts, const Ints* ends, const std::int32_t* from,
                      const std::int32_t* to, Floats slope) noexcept
    {
        const Ints zero = _mm512_setzero_si512();
        const Ints one = _mm512_set1_epi32(1);
        const Ints magnitude = _mm512_set1_epi32(0x7fffffff);
        const Ints sign = _mm512_set1_epi32(static_cast<std::int32_t>(0x80000000u));
        const Ints tie = _mm512_set1_epi32(tieExponent(_mm512_cvtss_f32(slope)));
        Ints left[n];
        Ints bits[n];
        Mask active[n];
        for (int g = 0; g < n; ++g) {
            const Ints begin = _mm512_max_epi32(firsts[g], _mm512_set1_epi32(from[g]));
            const Ints end = _mm512_min_epi32(ends[g], _mm512_set1_epi32(to[g]));
            left[g] = _mm512_max_epi32(_mm512_sub_epi32(end, begin), zero);
            bits[g] = _mm512_castps_si512(z[g]);
        }
        for (;;) {
            Mask any = 0;
            for (int g = 0; g < n; ++g) {
                active[g] = _mm512_test_epi32_mask(left[g], left[g]);
                any |= active[g];
            }
            if (any == 0) {
                break;
            }
            for (int g = 0; g < n; ++g) {
                const Floats a = _mm512_castsi512_ps(bits[g]);
                const Floats next = _mm512_add_ps(a, slope);
                const Ints nextBits = _mm512_castps_si512(next);
                const Ints ma = _mm512_and_si512(bits[g], magnitude);
                const Ints mn = _mm512_and_si512(nextBits, magnitude);
                const Ints exponent = _mm512_srli_epi32(ma, 23);
                const Ints m = _mm512_sub_epi32(mn, ma);
                Mask usable = _mm512_cmpeq_epi32_mask(_mm512_srli_epi32(mn, 23), exponent);
                usable &= _mm512_testn_epi32_mask(_mm512_xor_si512(bits[g], nextBits), sign);
                usable &= _mm512_cmpgt_epi32_mask(exponent, zero);
                usable &= _mm512_cmplt_epi32_mask(exponent, _mm512_set1_epi32(255));
                usable &= _mm512_cmpneq_epi32_mask(exponent, tie);
                usable &= _mm512_test_epi32_mask(m, m);
                const Ints lo = _mm512_add_epi32(_mm512_slli_epi32(exponent, 23), one);
                const Ints hi = _mm512_add_epi32(_mm512_slli_epi32(exponent, 23), _mm512_set1_epi32(0x7fffff));
                const Mask rising = _mm512_cmpgt_epi32_mask(m, zero);
                const Ints room = _mm512_mask_sub_epi32(_mm512_sub_epi32(ma, lo), rising, hi, ma);
                const Ints stride = _mm512_max_epi32(_mm512_abs_epi32(m), one);
                Ints j = _mm512_cvttps_epi32(_mm512_div_ps(_mm512_cvtepi32_ps(room), _mm512_cvtepi32_ps(stride)));
                j = _mm512_min_epi32(j, left[g]);
                Ints reached = _mm512_add_epi32(ma, _mm512_mullo_epi32(j, m));
                const Mask over = _mm512_cmplt_epi32_mask(reached, lo) | _mm512_cmpgt_epi32_mask(reached, hi);
                j = _mm512_mask_sub_epi32(j, over, j, one);
                reached = _mm512_mask_sub_epi32(reached, over, reached, m);
                const Mask fixed = _mm512_cmpeq_epi32_mask(nextBits, bits[g]);
                const Mask jump = static_cast<Mask>(usable & _mm512_cmpgt_epi32_mask(j, zero) & ~fixed);
                const Ints jumped = _mm512_or_si512(_mm512_and_si512(bits[g], sign), reached);
                Ints taken = _mm512_mask_mov_epi32(one, jump, j);
                taken = _mm512_mask_mov_epi32(taken, fixed, left[g]);
                taken = _mm512_maskz_mov_epi32(active[g], taken);
                const Ints moved = _mm512_mask_mov_epi32(nextBits, jump, jumped);
                bits[g] = _mm512_mask_mov_epi32(bits[g], static_cast<Mask>(active[g] & ~fixed), moved);
                left[g] = _mm512_sub_epi32(left[g], taken);
                // A jump stops short of where the rule ends: the next addition, for real.
                const Mask again = static_cast<Mask>(jump & _mm512_test_epi32_mask(left[g], left[g]));
                bits[g] = _mm512_mask_mov_epi32(
                    bits[g], again, _mm512_castps_si512(_mm512_add_ps(_mm512_castsi512_ps(bits[g]), slope)));
                left[g] = _mm512_mask_sub_epi32(left[g], again, left[g], one);
            }
        }
        for (int g = 0; g < n; ++g) {
            z[g] = _mm512_castsi512_ps(bits[g]);
        }
    }

    static void storeFirst(float* p, Floats v, std::int32_t count) noexcept
    {
        _mm512_mask_storeu_ps(p, static_cast<Mask>((1u << count) - 1u), v);
    }

    static Mask all() noexcept { return static_cast<Mask>(0xffff); }

    // The lanes of a step read a window of this many consecutive pixels of one line: sixteen
    // rays at most about 1.42 pixels apart, plus the second pixel of a linear sample.
    static constexpr std::int32_t kWindow = 32;

    // Where each lane's pixel lies in a window that starts at `start`.
    static Ints offsets(Ints index, std::int32_t start) noexcept
    {
        return _mm512_sub_epi32(index, _mm512_set1_epi32(start));
    }

    // Whether a lane of `take` reads outside the window. Unsigned: a lane left of the window
    // counts as beyond it.
    template <int taps>
    static bool outside(Mask take, Ints offsets) noexcept
    {
        return _mm512_mask_cmpgt_epu32_mask(take, offsets, _mm512_set1_epi32(kWindow - taps)) != 0;
    }

    // The pixels at `offsets` from p (and the ones after them), all in [0, kWindow): two loads
    // and a permute each.
    template <int taps>
    static void window(const float* p, Ints offsets, Floats& a, Floats& b) noexcept
    {
        const Floats low = _mm512_loadu_ps(p);
        const Floats high = _mm512_loadu_ps(p + 16);
        a = _mm512_permutex2var_ps(low, offsets, high);
        if constexpr (taps == 2) {
            b = _mm512_permutex2var_ps(low, _mm512_add_epi32(offsets, _mm512_set1_epi32(1)), high);
        }
    }

    // Asks for the cache lines of the next `count` pixels from p, at most the 48 a pair of
    // groups reads.
    static void prefetchRun(const float* p, std::int32_t count) noexcept
    {
        const char* bytes = reinterpret_cast<const char*>(p);
        for (std::int32_t line = 0; line < 3 && line * 16 < count; ++line) {
            _mm_prefetch(bytes + 64 * line, _MM_HINT_T0);
        }
    }

    // The same for a run known to hold at least kWindow pixels, without branches.
    static void prefetchRunOf(const float* p, std::int32_t count) noexcept
    {
        _mm_prefetch(reinterpret_cast<const char*>(p), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(p + 16), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(p + (count > 32 ? 32 : count - 1)), _MM_HINT_T0);
    }

    // Row stepping, where the window does not serve: the lanes of `take` gather from one row.
    template <int taps>
    static void readAlongRow(const float* line, Ints columns, Mask take, Floats& a, Floats& b) noexcept
    {
        a = _mm512_mask_i32gather_ps(_mm512_setzero_ps(), take, columns, line, 4);
        if constexpr (taps == 2) {
            const Ints next = _mm512_add_epi32(columns, _mm512_set1_epi32(1));
            b = _mm512_mask_i32gather_ps(_mm512_setzero_ps(), take, next, line, 4);
        }
    }

    // Column stepping, at the edges of the slice: `rows` rows of sixteen columns (fewer where
    // the slice ends, the rest not read), from src on, become sixteen lines of a strip, `rows`
    // pixels from dst on each, dstStride apart. Rows past `rows` are written as zero; no step
    // reads them.
    static void transpose(const float* src, std::size_t srcStride, std::int32_t rows, std::int32_t columns,
                          float* dst, std::size_t dstStride) noexcept
    {
        const auto present = static_cast<Mask>((1u << columns) - 1u);
        Floats r[16];
        for (std::int32_t i = 0; i < 16; ++i) {
            r[i] = i < rows ? _mm512_maskz_loadu_ps(present, src + static_cast<std::size_t>(i) * srcStride)
                            : _mm512_setzero_ps();
        }
        // Pairs of rows interleaved, then quadruples: u[4q + c] holds rows 4q to 4q + 3 of
        // columns c, c + 4, c + 8 and c + 12, one per 128-bit quarter.
        Floats t[16];
        for (int i = 0; i < 8; ++i) {
            t[2 * i] = _mm512_unpacklo_ps(r[2 * i], r[2 * i + 1]);
            t[2 * i + 1] = _mm512_unpackhi_ps(r[2 * i], r[2 * i + 1]);
        }
        Floats u[16];
        for (int q = 0; q < 4; ++q) {
            u[4 * q] = _mm512_shuffle_ps(t[4 * q], t[4 * q + 2], _MM_SHUFFLE(1, 0, 1, 0));
            u[4 * q + 1] = _mm512_shuffle_ps(t[4 * q], t[4 * q + 2], _MM_SHUFFLE(3, 2, 3, 2));
            u[4 * q + 2] = _mm512_shuffle_ps(t[4 * q + 1], t[4 * q + 3], _MM_SHUFFLE(1, 0, 1, 0));
            u[4 * q + 3] = _mm512_shuffle_ps(t[4 * q + 1], t[4 * q + 3], _MM_SHUFFLE(3, 2, 3, 2));
        }
        // The quarters gathered in row order: column c + 4L takes quarter L of u[c], u[c + 4],
        // u[c + 8] and u[c + 12].
        for (int c = 0; c < 4; ++c) {
            const Floats even01 = _mm512_shuffle_f32x4(u[c], u[c + 4], _MM_SHUFFLE(2, 0, 2, 0));
            const Floats odd01 = _mm512_shuffle_f32x4(u[c], u[c + 4], _MM_SHUFFLE(3, 1, 3, 1));
            const Floats even23 = _mm512_shuffle_f32x4(u[c + 8], u[c + 12], _MM_SHUFFLE(2, 0, 2, 0));
            const Floats odd23 = _mm512_shuffle_f32x4(u[c + 8], u[c + 12], _MM_SHUFFLE(3, 1, 3, 1));
            _mm512_store_ps(dst + static_cast<std::size_t>(c) * dstStride,
                            _mm512_shuffle_f32x4(even01, even23, _MM_SHUFFLE(2, 0, 2, 0)));
            _mm512_store_ps(dst + static_cast<std::size_t>(c + 8) * dstStride,
                            _mm512_shuffle_f32x4(even01, even23, _MM_SHUFFLE(3, 1, 3, 1)));
            _mm512_store_ps(dst + static_cast<std::size_t>(c + 4) * dstStride,
                            _mm512_shuffle_f32x4(odd01, odd23, _MM_SHUFFLE(2, 0, 2, 0)));
            _mm512_store_ps(dst + static_cast<std::size_t>(c + 12) * dstStride,
                            _mm512_shuffle_f32x4(odd01, odd23, _MM_SHUFFLE(3, 1, 3, 1)));
        }
    }

    // Column stepping, where the strip does not serve: the lanes read one column at different
    // rows, by gather. Masked lanes read nothing.
    template <int taps, bool wide>
    static void readDownColumn(const float* column, Ints rows, std::int32_t width, Mask take, Floats& a,
                               Floats& b) noexcept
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
            const Ints lowOffsets = _mm512_mul_epi32(_mm512_cvtepi32_epi64(_mm512_castsi512_si256(rows)), stride);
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

    // A whole 16 x 16 block, into a strip (dst aligned to 64 bytes) or, `toSlice`, back into the
    // slice (dst anywhere). The loads do half the work: register m of column quarter q holds,
    // in its quarter L, row 4L + m of columns 4q to 4q + 3, so one 4 x 4 transpose inside the
    // quarters of four registers finishes the columns of the quarter.
    template <bool toSlice = false>
    __attribute__((always_inline)) static void transposeWhole(const float* src, std::size_t srcStride, float* dst,
                                                              std::size_t dstStride) noexcept
    {
        // Four row pointers and three strides address every load without arithmetic.
        const float* rows[4] = {src, src + srcStride, src + 2 * srcStride, src + 3 * srcStride};
        const std::size_t four = 4 * srcStride;
        const std::size_t eight = 8 * srcStride;
        const std::size_t twelve = 12 * srcStride;
        for (int q = 0; q < 4; ++q) {
            Floats x[4];
            for (int m = 0; m < 4; ++m) {
                const float* p = rows[m] + 4 * q;
                Floats v = _mm512_castps128_ps512(_mm_loadu_ps(p));
                v = _mm512_insertf32x4(v, _mm_loadu_ps(p + four), 1);
                v = _mm512_insertf32x4(v, _mm_loadu_ps(p + eight), 2);
                v = _mm512_insertf32x4(v, _mm_loadu_ps(p + twelve), 3);
                x[m] = v;
            }
            const Floats t0 = _mm512_unpacklo_ps(x[0], x[1]);
            const Floats t1 = _mm512_unpackhi_ps(x[0], x[1]);
            const Floats t2 = _mm512_unpacklo_ps(x[2], x[3]);
            const Floats t3 = _mm512_unpackhi_ps(x[2], x[3]);
            float* out = dst + static_cast<std::size_t>(4 * q) * dstStride;
            const auto store = [](float* p, Floats v) {
                if constexpr (toSlice) {
                    _mm512_storeu_ps(p, v);
                } else {
                    _mm512_store_ps(p, v);
                }
            };
            store(out, _mm512_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0)));
            store(out + dstStride, _mm512_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2)));
            store(out + 2 * dstStride, _mm512_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0)));
            store(out + 3 * dstStride, _mm512_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2)));
        }
    }

    // binWalk for sixteen neighbouring bins at once, lane by lane the same float operations in
    // the same order. The bin counter of lane i is t + i, exact while t + 16 stays below 2^24,
    // where the reference's running sum of 1.0 is exact too; callers check that.
    static constexpr bool kVectorSetUp = true;
    static void binWalks(const AngleGeometry& geometry, std::int32_t width, float binOffset, float t,
                         std::int32_t* first, std::int32_t* end, float* crossing) noexcept
    {
        const Floats widthF = _mm512_set1_ps(static_cast<float>(width));
        const Floats g = _mm512_set1_ps(geometry.slope);
        const Floats margin = _mm512_set1_ps(kEdgeMargin);
        const Floats counters =
            _mm512_add_ps(_mm512_set1_ps(t), _mm512_set_ps(15.0f, 14.0f, 13.0f, 12.0f, 11.0f, 10.0f, 9.0f, 8.0f,
                                                           7.0f, 6.0f, 5.0f, 4.0f, 3.0f, 2.0f, 1.0f, 0.0f));
        const Floats position = _mm512_add_ps(_mm512_set1_ps(binOffset), counters);
        const Floats m =
            _mm512_div_ps(_mm512_sub_ps(position, _mm512_set1_ps(geometry.q)), _mm512_set1_ps(geometry.divisor));
        Ints v = _mm512_setzero_si512();
        Ints u = _mm512_set1_epi32(width);
        const double slope = static_cast<double>(geometry.slope);
        if (slope > kFlatSlope || slope < -kFlatSlope) {
            const Floats h = _mm512_add_ps(_mm512_set1_ps(0.5f), m);
            // -(h - margin): the sign flipped, as negation does.
            const Floats a = _mm512_div_ps(
                _mm512_castsi512_ps(_mm512_xor_si512(_mm512_castps_si512(_mm512_sub_ps(h, margin)),
                                                     _mm512_set1_epi32(static_cast<std::int32_t>(0x80000000u)))),
                g);
            const Floats b = _mm512_div_ps(_mm512_sub_ps(_mm512_sub_ps(widthF, h), margin), g);
            const Floats entry = slope > kFlatSlope ? a : b;
            const Floats exit = slope > kFlatSlope ? b : a;
            v = stepIndices(_mm512_maskz_roundscale_ps(all(), entry, _MM_FROUND_TO_POS_INF | _MM_FROUND_NO_EXC),
                            widthF);
            u = _mm512_add_epi32(
                stepIndices(_mm512_maskz_roundscale_ps(all(), exit, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC),
                            widthF),
                _mm512_set1_epi32(1));
            v = _mm512_maskz_max_epi32(all(), v, _mm512_setzero_si512());
            u = _mm512_maskz_min_epi32(all(), u, _mm512_set1_epi32(width));
        }
        v = _mm512_maskz_min_epi32(all(), v, _mm512_set1_epi32(width - 1));
        _mm512_storeu_si512(first, v);
        _mm512_storeu_si512(end, u);
        _mm512_storeu_ps(crossing, _mm512_add_ps(m, _mm512_mul_ps(_mm512_maskz_cvtepi32_ps(all(), v), g)));
    }

    // stepIndex lane by lane: below -1 or NaN becomes -1, above W + 1 becomes W + 1, then truncated.
    static Ints stepIndices(Floats position, Floats widthF) noexcept
    {
        const Floats low = _mm512_set1_ps(-1.0f);
        const Floats high = _mm512_add_ps(widthF, _mm512_set1_ps(1.0f));
        position = _mm512_mask_blend_ps(_mm512_cmp_ps_mask(position, low, _CMP_GE_OQ), low, position);
        position = _mm512_mask_blend_ps(_mm512_cmp_ps_mask(position, high, _CMP_GT_OQ), position, high);
        return _mm512_maskz_cvttps_epi32(all(), position);
    }

    // The back walk's operations (backwalk-inl.h).

    static Floats loadFirst(const float* p, std::int32_t count) noexcept
    {
        return _mm512_maskz_loadu_ps(static_cast<Mask>((1u << count) - 1u), p);
    }

    static bool none(Mask m) noexcept { return m == 0; }

    // The lanes of `take` whose index lies in [first, end).
    static Mask within(Mask take, Ints index, std::int32_t first, std::int32_t end) noexcept
    {
        const Mask above = _mm512_mask_cmpge_epi32_mask(take, index, _mm512_set1_epi32(first));
        return _mm512_mask_cmplt_epi32_mask(above, index, _mm512_set1_epi32(end));
    }

    // Where each lane's pixel lies in a window that starts at `start`.
    static Ints scatterOffsets(Ints index, std::int32_t start) noexcept
    {
        return _mm512_sub_epi32(index, _mm512_set1_epi32(start));
    }

    template <int taps>
    static bool scatterOutside(Mask take, Ints offsets) noexcept
    {
        return outside<taps>(take, offsets);
    }

    // Adds `x` to the window positions of `positions` (bits), the lowest position taking the
    // first lane of x, the next the second, and so on; only positions of `allowed` change.
    static void addExpanded(Floats& low, Floats& high, std::uint32_t positions, Floats x,
                            std::uint32_t allowed) noexcept
    {
        const auto lowPositions = static_cast<Mask>(positions & 0xffffu);
        const auto highPositions = static_cast<Mask>(positions >> 16);
        const Ints lane = _mm512_set_epi32(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
        const Ints rest = _mm512_and_si512(
            _mm512_add_epi32(lane, _mm512_set1_epi32(__builtin_popcount(lowPositions))), _mm512_set1_epi32(15));
        const Floats toLow = _mm512_maskz_expand_ps(lowPositions, x);
        const Floats toHigh = _mm512_maskz_expand_ps(highPositions, _mm512_permutexvar_ps(rest, x));
        low = _mm512_mask_add_ps(low, static_cast<Mask>(lowPositions & allowed), low, toLow);
        high = _mm512_mask_add_ps(high, static_cast<Mask>(highPositions & (allowed >> 16)), high, toHigh);
    }

    // The lanes of `take` add `lower` to the pixel at their offset from p and, for two taps,
    // `upper` to the next one, all inside the window, in the order of backprojection.h. Returns
    // false, having changed nothing, unless the offsets rise (or fall, not `increasing`) strictly
    // from lane to lane.
    template <int taps>
    static bool scatterWindow(float* p, Ints offsets, Mask take, Floats lower, Floats upper, bool increasing,
                              std::uint32_t allowed) noexcept
    {
        const bool whole = take == all();
        const int n = whole ? kCount : __builtin_popcount(take);
        const Ints lane = _mm512_set_epi32(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
        const Ints packed = whole ? offsets : _mm512_maskz_compress_epi32(take, offsets);
        // Lane i + 1 beside lane i; the last pair compared is lanes n - 2 and n - 1.
        const Ints following = _mm512_alignr_epi32(packed, packed, 1);
        const auto pairs = static_cast<Mask>(whole ? 0x7fffu : (1u << (n - 1)) - 1u);
        const Mask ordered = increasing ? _mm512_mask_cmpgt_epi32_mask(pairs, following, packed)
                                        : _mm512_mask_cmplt_epi32_mask(pairs, following, packed);
        if (ordered != pairs) {
            return false;
        }
        const auto positions = static_cast<std::uint32_t>(
            _mm512_mask_reduce_or_epi32(take, _mm512_sllv_epi32(_mm512_set1_epi32(1), offsets)));
        Floats a = whole ? lower : _mm512_maskz_compress_ps(take, lower);
        Floats b = whole || taps == 1 ? upper : _mm512_maskz_compress_ps(take, upper);
        if (!increasing) {
            // Positions rise from the last lane to the first.
            const Ints reversed =
                _mm512_and_si512(_mm512_sub_epi32(_mm512_set1_epi32(n - 1), lane), _mm512_set1_epi32(15));
            a = _mm512_permutexvar_ps(reversed, a);
            b = _mm512_permutexvar_ps(reversed, b);
        }
        Floats low = _mm512_loadu_ps(p);
        Floats high = _mm512_loadu_ps(p + 16);
        if constexpr (taps == 1) {
            addExpanded(low, high, positions, a, allowed);
        } else {
            // Both taps are placed at the lower pixels; the upper ones then move up one position
            // (no offset exceeds kWindow - 2, so none leaves the window).
            const auto lowPositions = static_cast<Mask>(positions & 0xffffu);
            const auto highPositions = static_cast<Mask>(positions >> 16);
            const Ints rest =
                _mm512_and_si512(_mm512_add_epi32(lane, _mm512_set1_epi32(__builtin_popcount(lowPositions))),
                                 _mm512_set1_epi32(15));
            const Floats aLow = _mm512_maskz_expand_ps(lowPositions, a);
            const Floats aHigh = _mm512_maskz_expand_ps(highPositions, _mm512_permutexvar_ps(rest, a));
            const Floats bPlacedLow = _mm512_maskz_expand_ps(lowPositions, b);
            const Floats bPlacedHigh = _mm512_maskz_expand_ps(highPositions, _mm512_permutexvar_ps(rest, b));
            const Floats bLow = _mm512_castsi512_ps(
                _mm512_alignr_epi32(_mm512_castps_si512(bPlacedLow), _mm512_setzero_si512(), 15));
            const Floats bHigh = _mm512_castsi512_ps(
                _mm512_alignr_epi32(_mm512_castps_si512(bPlacedHigh), _mm512_castps_si512(bPlacedLow), 15));
            const std::uint32_t upperPositions = positions << 1;
            const auto aLowTake = static_cast<Mask>(lowPositions & allowed);
            const auto aHighTake = static_cast<Mask>(highPositions & (allowed >> 16));
            const auto bLowTake = static_cast<Mask>(upperPositions & allowed & 0xffffu);
            const auto bHighTake = static_cast<Mask>((upperPositions & allowed) >> 16);
            if (increasing) {
                low = _mm512_mask_add_ps(low, bLowTake, low, bLow);
                high = _mm512_mask_add_ps(high, bHighTake, high, bHigh);
                low = _mm512_mask_add_ps(low, aLowTake, low, aLow);
                high = _mm512_mask_add_ps(high, aHighTake, high, aHigh);
            } else {
                low = _mm512_mask_add_ps(low, aLowTake, low, aLow);
                high = _mm512_mask_add_ps(high, aHighTake, high, aHigh);
                low = _mm512_mask_add_ps(low, bLowTake, low, bLow);
                high = _mm512_mask_add_ps(high, bHighTake, high, bHigh);
            }
        }
        _mm512_storeu_ps(p, low);
        _mm512_storeu_ps(p + 16, high);
        return true;
    }

    // The lanes in the opposite order: lane i takes lane kCount - 1 - i.
    static Floats reverse(Floats x) noexcept
    {
        return _mm512_permutexvar_ps(_mm512_set_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15), x);
    }
    static Ints reverse(Ints x) noexcept
    {
        return _mm512_permutexvar_epi32(_mm512_set_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15), x);
    }

    // Adds the lanes of x, in order, to the window positions of `positions` (bits) in a window
    // of 32: the lowest position takes lane 0, the next lane 1, and so on.
    __attribute__((always_inline)) static void addPlaced(Floats& low, Floats& high, std::uint32_t positions,
                                                         Floats x) noexcept
    {
        const auto lowPositions = static_cast<Mask>(positions);
        const auto highPositions = static_cast<Mask>(positions >> 16);
        // The lanes past those of the first half, moved down to lane 0.
        const auto rest = static_cast<Mask>(0xffffu << __builtin_popcount(lowPositions));
        low = _mm512_mask_add_ps(low, lowPositions, low, _mm512_maskz_expand_ps(lowPositions, x));
        high = _mm512_mask_add_ps(high, highPositions, high,
                                  _mm512_maskz_expand_ps(highPositions, _mm512_maskz_compress_ps(rest, x)));
    }

    // The same in a window of 24, whose last eight positions take at most the last eight lanes:
    // those are moved down by a permute, and placed by an expand of eight lanes.
    __attribute__((always_inline)) static void addPlacedNarrow(Floats& low, __m256& high, std::uint32_t positions,
                                                               Floats x) noexcept
    {
        const auto lowPositions = static_cast<Mask>(positions);
        const auto highPositions = static_cast<__mmask8>(positions >> 16);
        const Ints from = _mm512_load_si512(kFollowing[__builtin_popcount(lowPositions)]);
        low = _mm512_mask_add_ps(low, lowPositions, low, _mm512_maskz_expand_ps(lowPositions, x));
        high = _mm256_mask_add_ps(
            high, highPositions, high,
            _mm256_maskz_expand_ps(highPositions, _mm512_castps512_ps256(_mm512_permutexvar_ps(from, x))));
    }

    // Places `lower` at `positions` of the window (low, high) and, for two taps, `upper` one
    // position further, with `place` (addPlaced or addPlacedNarrow). A pixel that takes both an
    // upper and a lower tap takes the upper one first when `upperFirst`.
    template <int taps, typename High, void (*place)(Floats&, High&, std::uint32_t, Floats) noexcept>
    __attribute__((always_inline)) static void addTaps(Floats& low, High& high, std::uint32_t positions,
                                                       Floats lower, Floats upper, bool upperFirst) noexcept
    {
        if constexpr (taps == 1) {
            place(low, high, positions, lower);
        } else if (upperFirst) {
            place(low, high, positions << 1, upper);
            place(low, high, positions, lower);
        } else {
            place(low, high, positions, lower);
            place(low, high, positions << 1, upper);
        }
    }

    // The lanes add `lower` to the pixel at `index` on `line` and, for two taps, `upper` to the
    // next one, when their pixels rise from lane to lane by 1 or 2. The caller guarantees that
    // every pixel written lies on the line, crossing indices [low, end), and that the line holds
    // kWindow pixels. A pixel that hears from two lanes takes the upper tap of the lower lane
    // first when `upperFirst`, its own lower tap first otherwise. Returns false, having changed
    // nothing, where the pixels do not rise so. The gaps of 2 give the positions without a
    // reduction: lane i sits at its rank plus the number of wide gaps below it, which pext reads
    // off a pattern of "1" per lane and "10" per lane followed by a wide gap. The window starts
    // at the first lane's pixel and takes 24 pixels, or, where that would leave the line or the
    // lanes reach further, 32 held inside the line.
    template <int taps>
    static bool scatterRising(float* line, std::int32_t low, std::int32_t end, Ints index, Floats lower,
                              Floats upper, bool upperFirst) noexcept
    {
        const Ints gaps = _mm512_sub_epi32(_mm512_alignr_epi32(index, index, 1), index);
        const Mask wide = _mm512_mask_cmpeq_epi32_mask(0x7fff, gaps, _mm512_set1_epi32(2));
        const Mask narrow = _mm512_mask_cmpeq_epi32_mask(0x7fff, gaps, _mm512_set1_epi32(1));
        const std::int32_t first = _mm_cvtsi128_si32(_mm512_castsi512_si128(index));
        if (static_cast<Mask>(wide | narrow) != 0x7fff || first < low) {
            return false;
        }
        const std::uint32_t positions = _pext_u32(0x55555555u, 0x55555555u | _pdep_u32(wide, 0xaaaaaaaau));
        if (first <= end - 24 && (positions >> (24 - taps)) == 0) {
            float* p = line + first;
            Floats lowWindow = _mm512_loadu_ps(p);
            __m256 highWindow = _mm256_loadu_ps(p + 16);
            addTaps<taps, __m256, addPlacedNarrow>(lowWindow, highWindow, positions, lower, upper, upperFirst);
            _mm512_storeu_ps(p, lowWindow);
            _mm256_storeu_ps(p + 16, highWindow);
            return true;
        }
        const std::int32_t start = first < end - kWindow ? first : end - kWindow;
        if (start < low) {
            return false;
        }
        const std::uint32_t shifted = positions << (first - start);
        float* p = line + start;
        Floats lowWindow = _mm512_loadu_ps(p);
        Floats highWindow = _mm512_loadu_ps(p + 16);
        addTaps<taps, Floats, addPlaced>(lowWindow, highWindow, shifted, lower, upper, upperFirst);
        _mm512_storeu_ps(p, lowWindow);
        _mm512_storeu_ps(p + 16, highWindow);
        return true;
    }

    // Lane after lane, as the reference adds: the lanes of `take` add `lower` to the pixel at
    // line[index * stride] and, for two taps, `upper` to the next one, where its index lies in
    // [bandLow, bandEnd).
    template <int taps>
    static void scatterLanesStrided(float* line, std::size_t stride, Ints index, Mask take, Floats lower,
                                    Floats upper, std::int32_t bandLow, std::int32_t bandEnd) noexcept
    {
        alignas(64) std::int32_t indices[kCount];
        alignas(64) float a[kCount];
        alignas(64) float b[kCount];
        _mm512_store_si512(indices, index);
        _mm512_store_ps(a, lower);
        _mm512_store_ps(b, upper);
        for (std::uint32_t bits = take; bits != 0; bits &= bits - 1) {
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

    static Floats join(__m256 low, __m256 high) noexcept
    {
        return _mm512_castpd_ps(
            _mm512_insertf64x4(_mm512_castps_pd(_mm512_castps256_ps512(low)), _mm256_castps_pd(high), 1));
    }
};

#include "projection/detail/groupwalk-inl.h"
#include "projection/detail/backwalk-inl.h"

VANTRICS_POP_TARGET()

#include "projection/detail/cpukernels-inl.h"

} // namespace avx512
} // namespace

void binWalksAvx512(const AngleGeometry& geometry, std::int32_t width, float t, BinWalk* walks) noexcept
{
    alignas(64) std::int32_t first[16];
    alignas(64) std::int32_t end[16];
    alignas(64) float crossing[16];
    avx512::Lanes::binWalks(geometry, width, static_cast<float>(-(width / 2)), t, first, end, crossing);
    for (int i = 0; i < 16; ++i) {
        walks[i] = BinWalk{first[i], end[i], crossing[i]};
    }
}

void walkAngleAvx512(NearestSampler, const float* slice, std::int32_t width, const AngleGeometry& geometry,
                     float* row, GatherIndices indices) noexcept
{
    avx512::walkAngleLanes<NearestSampler>(slice, width, geometry, row, wideIndices(indices, width));
}

void walkAngleAvx512(LinearSampler, const float* slice, std::int32_t width, const AngleGeometry& geometry,
                     float* row, GatherIndices indices) noexcept
{
    avx512::walkAngleLanes<LinearSampler>(slice, width, geometry, row, wideIndices(indices, width));
}

void walkAnglesAvx512(NearestSampler, const float* slice, std::int32_t width, const AngleGeometry* geometries,
                      std::int32_t count, float* rows, GatherIndices indices) noexcept
{
    avx512::walkAnglesLanes<NearestSampler>(slice, width, geometries, count, rows, wideIndices(indices, width));
}

void walkAnglesAvx512(LinearSampler, const float* slice, std::int32_t width, const AngleGeometry* geometries,
                      std::int32_t count, float* rows, GatherIndices indices) noexcept
{
    avx512::walkAnglesLanes<LinearSampler>(slice, width, geometries, count, rows, wideIndices(indices, width));
}

const CpuKernels kAvx512Kernels = avx512::kKernels;

} // namespace vantrics::detail
