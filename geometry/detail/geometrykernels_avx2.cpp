// The general projectors' walk on the avx2 path.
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
VANTRICS_PUSH_TARGET("avx2")

// Eight lanes; a mask has all bits set in a selected lane.
struct Lanes {
    static constexpr std::int64_t kCount = 8;
    using Floats = __m256;
    using Ints = __m256i;
    using Mask = __m256i;

    static Floats zero() noexcept { return _mm256_setzero_ps(); }
    static Floats broadcast(float x) noexcept { return _mm256_set1_ps(x); }
    static Ints broadcastInt(std::int32_t x) noexcept { return _mm256_set1_epi32(x); }
    // Lanes [0, n).
    static Mask first(std::int32_t n) noexcept
    {
        return _mm256_cmpgt_epi32(_mm256_set1_epi32(n), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    }
    // Zeros in the lanes left out.
    static Floats load(Mask m, const float* p) noexcept { return _mm256_maskload_ps(p, m); }
    static void store(Mask m, float* p, Floats x) noexcept { _mm256_maskstore_ps(p, m, x); }
    static Floats add(Floats a, Floats b) noexcept { return _mm256_add_ps(a, b); }
    static Floats sub(Floats a, Floats b) noexcept { return _mm256_sub_ps(a, b); }
    static Floats mul(Floats a, Floats b) noexcept { return _mm256_mul_ps(a, b); }
    static Floats min(Floats a, Floats b) noexcept { return _mm256_min_ps(a, b); }
    static Floats max(Floats a, Floats b) noexcept { return _mm256_max_ps(a, b); }
    static Floats floor(Floats a) noexcept
    {
        return _mm256_round_ps(a, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
    }
    static Ints truncate(Floats a) noexcept { return _mm256_cvttps_epi32(a); }
    static Ints addInt(Ints a, Ints b) noexcept { return _mm256_add_epi32(a, b); }
    static Ints mulInt(Ints a, Ints b) noexcept { return _mm256_mullo_epi32(a, b); }
    // The lanes of m whose i lies in [0, count).
    static Mask within(Mask m, Ints i, Ints count) noexcept
    {
        return _mm256_and_si256(
            m, _mm256_and_si256(_mm256_cmpgt_epi32(i, _mm256_set1_epi32(-1)), _mm256_cmpgt_epi32(count, i)));
    }
    // base[index] in the lanes of m, 0 elsewhere.
    static Floats gather(const float* base, Ints index, Mask m) noexcept
    {
        return _mm256_mask_i32gather_ps(_mm256_setzero_ps(), base, index, _mm256_castsi256_ps(m), 4);
    }
    // acc + x in the lanes of m; the other lanes keep acc, bits included.
    static Floats addWhere(Floats acc, Mask m, Floats x) noexcept
    {
        return _mm256_blendv_ps(acc, _mm256_add_ps(acc, x), _mm256_castsi256_ps(m));
    }
};

#include "geometry/detail/geometrylanes-inl.h"
#include "geometry/detail/geometrywalk-inl.h"

VANTRICS_POP_TARGET()

} // namespace

const GeometryKernels kGeometryKernelsAvx2 = {"avx2",        InstructionSet::avx2, forwardNearest,
                                              forwardLinear, backNearest,          backLinear};

} // namespace vantrics::detail

#endif
