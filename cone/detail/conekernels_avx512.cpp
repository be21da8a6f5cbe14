// The AVX-512 cone walk: sixteen rays per step. The lane type and the walk lie in one region
// compiled for the instruction set (projection/detail/targetregion.h); the rest of the library
// runs on any x86-64 and dispatch calls this only where the processor has AVX-512.

#include "projection/detail/intrinsics.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "cone/detail/conekernels.h"
#include "projection/detail/targetregion.h"

namespace vantrics::detail {
namespace {
namespace avx512 {

// AVX512F with VL and BMI2, as dispatch checks. No FMA is enabled, and -ffp-contract=off keeps
// every product and sum apart.
VANTRICS_PUSH_TARGET("avx512f,avx512vl,bmi2")

struct Lanes {
    static constexpr int kLanes = 16;
    using F = __m512;
    using I = __m512i;
    using M = __mmask16;

    static F set(float x) { return _mm512_set1_ps(x); }
    static I seti(std::int32_t x) { return _mm512_set1_epi32(x); }
    static F iota()
    {
        return _mm512_setr_ps(0.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f, 8.0f, 9.0f, 10.0f, 11.0f, 12.0f,
                              13.0f, 14.0f, 15.0f);
    }
    static F add(F a, F b) { return _mm512_add_ps(a, b); }
    static F sub(F a, F b) { return _mm512_sub_ps(a, b); }
    static F mul(F a, F b) { return _mm512_mul_ps(a, b); }
    static F div(F a, F b) { return _mm512_div_ps(a, b); }
    static F sqrt(F a) { return _mm512_sqrt_ps(a); }
    static F floor(F a) { return _mm512_roundscale_ps(a, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC); }
    static F abs(F a) { return _mm512_abs_ps(a); }
    static F min(F a, F b) { return _mm512_min_ps(a, b); }
    static F max(F a, F b) { return _mm512_max_ps(a, b); }
    static I toInt(F a) { return _mm512_cvttps_epi32(a); }
    static I addi(I a, I b) { return _mm512_add_epi32(a, b); }
    static M ge(F a, F b) { return _mm512_cmp_ps_mask(a, b, _CMP_GE_OQ); }
    static M le(F a, F b) { return _mm512_cmp_ps_mask(a, b, _CMP_LE_OQ); }
    static M gt(F a, F b) { return _mm512_cmp_ps_mask(a, b, _CMP_GT_OQ); }
    static M lti(I a, I b) { return _mm512_cmplt_epi32_mask(a, b); }
    static M gei(I a, I b) { return _mm512_cmpge_epi32_mask(a, b); }
    static M andm(M a, M b) { return static_cast<M>(a & b); }
    static M orm(M a, M b) { return static_cast<M>(a | b); }
    static M andnot(M a, M b) { return static_cast<M>(~a & b); }
    static bool any(M m) { return m != 0; }
    static unsigned bits(M m) { return m; }
    static M laneMask(unsigned bits) { return static_cast<M>(bits); }
    static M firstLanes(int n) { return n >= kLanes ? static_cast<M>(0xffff) : static_cast<M>((1u << n) - 1u); }
    static F select(M m, F a, F b) { return _mm512_mask_blend_ps(m, b, a); }
    static void store(float* out, F a) { _mm512_storeu_ps(out, a); }
    static void storei(std::int32_t* out, I a) { _mm512_storeu_si512(out, a); }
    static F loadFirst(const float* in, int n) { return _mm512_maskz_loadu_ps(firstLanes(n), in); }
    static void storeMasked(float* out, F a, M m) { _mm512_mask_storeu_ps(out, m, a); }
    // The volume has fewer than 2^31 voxels here (bestConePath), so the offsets fit 32 bits.
    using O = I;
    static O offsets(I ib, I ic, std::int64_t sb, std::int64_t sc)
    {
        return _mm512_add_epi32(_mm512_mullo_epi32(ib, _mm512_set1_epi32(static_cast<std::int32_t>(sb))),
                                _mm512_mullo_epi32(ic, _mm512_set1_epi32(static_cast<std::int32_t>(sc))));
    }
    static void storeOffsets(std::int64_t* out, O o)
    {
        alignas(64) std::int32_t lanes[kLanes];
        _mm512_storeu_si512(lanes, o);
        for (int i = 0; i < kLanes; ++i) {
            out[i] = lanes[i];
        }
    }
    static F gather(const float* plane, O at, std::int64_t delta, M m)
    {
        return _mm512_mask_i32gather_ps(_mm512_setzero_ps(), m,
                                        _mm512_add_epi32(at, _mm512_set1_epi32(static_cast<std::int32_t>(delta))),
                                        plane, 4);
    }
};

using V = Lanes;
#include "cone/detail/josephwalk-inl.h"

VANTRICS_POP_TARGET()

} // namespace avx512
} // namespace

const ConeKernels kConeAvx512Kernels = {"avx512", avx512::forwardViews<avx512::V>, avx512::backViews<avx512::V>};

} // namespace vantrics::detail
