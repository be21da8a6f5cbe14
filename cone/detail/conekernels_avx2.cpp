// The AVX2 cone walk: eight rays per step. The lane type and the walk lie in one region compiled
// for the instruction set (projection/detail/targetregion.h); the rest of the library runs on any
// x86-64 and dispatch calls this only where the processor has AVX2.

#include "projection/detail/intrinsics.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "cone/detail/conekernels.h"
#include "projection/detail/targetregion.h"

namespace vantrics::detail {
namespace {
namespace avx2 {

// Only AVX2: no FMA is enabled, and -ffp-contract=off keeps every product and sum apart.
VANTRICS_PUSH_TARGET("avx2")

struct Lanes {
    static constexpr int kLanes = 8;
    using F = __m256;
    using I = __m256i;
    using M = __m256; // all ones in the lanes that are set

    static F set(float x) { return _mm256_set1_ps(x); }
    static I seti(std::int32_t x) { return _mm256_set1_epi32(x); }
    static F iota() { return _mm256_setr_ps(0.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f); }
    static F add(F a, F b) { return _mm256_add_ps(a, b); }
    static F sub(F a, F b) { return _mm256_sub_ps(a, b); }
    static F mul(F a, F b) { return _mm256_mul_ps(a, b); }
    static F div(F a, F b) { return _mm256_div_ps(a, b); }
    static F sqrt(F a) { return _mm256_sqrt_ps(a); }
    static F floor(F a) { return _mm256_floor_ps(a); }
    static F abs(F a) { return _mm256_andnot_ps(_mm256_set1_ps(-0.0f), a); }
    static F min(F a, F b) { return _mm256_min_ps(a, b); }
    static F max(F a, F b) { return _mm256_max_ps(a, b); }
    static I toInt(F a) { return _mm256_cvttps_epi32(a); }
    static I addi(I a, I b) { return _mm256_add_epi32(a, b); }
    static M ge(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_GE_OQ); }
    static M le(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_LE_OQ); }
    static M gt(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_GT_OQ); }
    static M lti(I a, I b) { return _mm256_castsi256_ps(_mm256_cmpgt_epi32(b, a)); }
    static M gei(I a, I b) { return _mm256_xor_ps(lti(a, b), _mm256_castsi256_ps(_mm256_set1_epi32(-1))); }
    static M andm(M a, M b) { return _mm256_and_ps(a, b); }
    static M orm(M a, M b) { return _mm256_or_ps(a, b); }
    static M andnot(M a, M b) { return _mm256_andnot_ps(a, b); }
    static bool any(M m) { return _mm256_movemask_ps(m) != 0; }
    static unsigned bits(M m) { return static_cast<unsigned>(_mm256_movemask_ps(m)); }
    static M laneMask(unsigned bits)
    {
        const I lanes = _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128);
        const I set = _mm256_and_si256(_mm256_set1_epi32(static_cast<std::int32_t>(bits)), lanes);
        return _mm256_castsi256_ps(_mm256_cmpeq_epi32(set, lanes));
    }
    static M firstLanes(int n)
    {
        return _mm256_castsi256_ps(
            _mm256_cmpgt_epi32(_mm256_set1_epi32(n), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7)));
    }
    static F select(M m, F a, F b) { return _mm256_blendv_ps(b, a, m); }
    static void store(float* out, F a) { _mm256_storeu_ps(out, a); }
    static void storei(std::int32_t* out, I a) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), a); }
    static F loadFirst(const float* in, int n)
    {
        return _mm256_maskload_ps(in, _mm256_castps_si256(firstLanes(n)));
    }
    static void storeMasked(float* out, F a, M m) { _mm256_maskstore_ps(out, _mm256_castps_si256(m), a); }
    // The volume has fewer than 2^31 voxels here (bestConePath), so the offsets fit 32 bits.
    using O = I;
    static O offsets(I ib, I ic, std::int64_t sb, std::int64_t sc)
    {
        return _mm256_add_epi32(_mm256_mullo_epi32(ib, _mm256_set1_epi32(static_cast<std::int32_t>(sb))),
                                _mm256_mullo_epi32(ic, _mm256_set1_epi32(static_cast<std::int32_t>(sc))));
    }
    static void storeOffsets(std::int64_t* out, O o)
    {
        alignas(64) std::int32_t lanes[kLanes];
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes), o);
        for (int i = 0; i < kLanes; ++i) {
            out[i] = lanes[i];
        }
    }
    static F gather(const float* plane, O at, std::int64_t delta, M m)
    {
        return _mm256_mask_i32gather_ps(_mm256_setzero_ps(), plane,
                                        _mm256_add_epi32(at, _mm256_set1_epi32(static_cast<std::int32_t>(delta))),
                                        m, 4);
    }
};

using V = Lanes;
#include "cone/detail/josephwalk-inl.h"

VANTRICS_POP_TARGET()

} // namespace avx2
} // namespace

const ConeKernels kConeAvx2Kernels = {"avx2", avx2::forwardViews<avx2::V>, avx2::backViews<avx2::V>};

} // namespace vantrics::detail
