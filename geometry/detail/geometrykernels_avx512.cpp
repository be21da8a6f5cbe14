// The general projectors' walk on the avx512 path.
// The walk lies in one region compiled for the instruction set (projection/detail/targetregion.h):
// this file is built with the library's common flags and runs only where dispatch picks it.

#include "projection/detail/intrinsics.h"

#include <cstdint>

#include "geometry/detail/geometrykernels.h"
#include "geometry/detail/raytable.h"
#include "projection/detail/targetregion.h"

#if VANTRICS_X86_KERNELS

namespace vantrics::detail {
namespace {

// No FMA: every product and sum stays a separately rounded operation.
VANTRICS_PUSH_TARGET("avx512f,avx512vl,bmi2,avx2")

// Sixteen lanes; a mask has a bit per lane.
struct Lanes {
    static constexpr std::int64_t kCount = 16;
    using Floats = __m512;
    using Ints = __m512i;
    using Mask = __mmask16;

    static Floats zero() noexcept { return _mm512_setzero_ps(); }
    static Floats broadcast(float x) noexcept { return _mm512_set1_ps(x); }
    static Ints broadcastInt(std::int32_t x) noexcept { return _mm512_set1_epi32(x); }
    // Lanes [0, n).
    static Mask first(std::int32_t n) noexcept { return static_cast<__mmask16>((1u << n) - 1u); }
    // Zeros in the lanes left out.
    static Floats load(Mask m, const float* p) noexcept { return _mm512_maskz_loadu_ps(m, p); }
    static void store(Mask m, float* p, Floats x) noexcept { _mm512_mask_storeu_ps(p, m, x); }
    static Floats add(Floats a, Floats b) noexcept { return _mm512_add_ps(a, b); }
    static Floats sub(Floats a, Floats b) noexcept { return _mm512_sub_ps(a, b); }
    static Floats mul(Floats a, Floats b) noexcept { return _mm512_mul_ps(a, b); }
    static Floats min(Floats a, Floats b) noexcept { return _mm512_min_ps(a, b); }
    static Floats max(Floats a, Floats b) noexcept { return _mm512_max_ps(a, b); }
    static Floats floor(Floats a) noexcept
    {
        return _mm512_roundscale_ps(a, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
    }
    static Ints truncate(Floats a) noexcept { return _mm512_cvttps_epi32(a); }
    static Ints addInt(Ints a, Ints b) noexcept { return _mm512_add_epi32(a, b); }
    static Ints mulInt(Ints a, Ints b) noexcept { return _mm512_mullo_epi32(a, b); }
    // The lanes of m whose i lies in [0, count).
    static Mask within(Mask m, Ints i, Ints count) noexcept
    {
        return m & _mm512_cmpge_epi32_mask(i, _mm512_setzero_si512()) & _mm512_cmplt_epi32_mask(i, count);
    }
    // base[index] in the lanes of m, 0 elsewhere.
    static Floats gather(const float* base, Ints index, Mask m) noexcept
    {
        return _mm512_mask_i32gather_ps(_mm512_setzero_ps(), m, index, base, 4);
    }
    // acc + x in the lanes of m; the other lanes keep acc, bits included.
    static Floats addWhere(Floats acc, Mask m, Floats x) noexcept { return _mm512_mask_add_ps(acc, m, acc, x); }
};

#include "geometry/detail/geometrylanes-inl.h"
#include "geometry/detail/geometrywalk-inl.h"

VANTRICS_POP_TARGET()

} // namespace

const GeometryKernels kGeometryKernelsAvx512 = {
    "avx512", InstructionSet::avx512, forwardNearest, forwardLinear, backNearest, backLinear};

} // namespace vantrics::detail

#endif
