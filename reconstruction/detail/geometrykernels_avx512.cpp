// The AVX-512 pixel-driven back projection on a general geometry: sixteen pixels of a slice row
// per step, the rows read by masked gathers. Every function that uses the instruction set
// carries the target attribute, so this file is built with the library's common flags.

#include "projection/detail/intrinsics.h"

#include <cstddef>
#include <cstdint>

#include "reconstruction/detail/geometrykernels.h"

// Only AVX512F: no FMA is enabled, and -ffp-contract=off keeps every product and sum apart.
#define VANTRICS_GEOMETRY_TARGET __attribute__((target("avx512f")))

namespace vantrics::detail {

namespace {

struct Avx512Ops {
    static constexpr std::int32_t lanes = 16;
    using F = __m512;
    using I = __m512i;
    using M = __mmask16;
    VANTRICS_GEOMETRY_TARGET static F splat(float v) noexcept { return _mm512_set1_ps(v); }
    VANTRICS_GEOMETRY_TARGET static F load(const float* p) noexcept { return _mm512_loadu_ps(p); }
    VANTRICS_GEOMETRY_TARGET static void store(float* p, F v) noexcept { _mm512_storeu_ps(p, v); }
    VANTRICS_GEOMETRY_TARGET static F add(F a, F b) noexcept { return _mm512_add_ps(a, b); }
    VANTRICS_GEOMETRY_TARGET static F sub(F a, F b) noexcept { return _mm512_sub_ps(a, b); }
    VANTRICS_GEOMETRY_TARGET static F mul(F a, F b) noexcept { return _mm512_mul_ps(a, b); }
    VANTRICS_GEOMETRY_TARGET static F div(F a, F b) noexcept { return _mm512_div_ps(a, b); }
    VANTRICS_GEOMETRY_TARGET static F floor(F a) noexcept
    {
        return _mm512_roundscale_ps(a, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
    }
    VANTRICS_GEOMETRY_TARGET static F abs(F a) noexcept
    {
        return _mm512_castsi512_ps(_mm512_and_si512(_mm512_castps_si512(a), _mm512_set1_epi32(0x7fffffff)));
    }
    VANTRICS_GEOMETRY_TARGET static F min(F a, F b) noexcept { return _mm512_min_ps(a, b); }
    VANTRICS_GEOMETRY_TARGET static F max(F a, F b) noexcept { return _mm512_max_ps(a, b); }
    VANTRICS_GEOMETRY_TARGET static M greater(F a, F b) noexcept { return _mm512_cmp_ps_mask(a, b, _CMP_GT_OQ); }
    VANTRICS_GEOMETRY_TARGET static F select(M m, F a, F b) noexcept { return _mm512_mask_blend_ps(m, b, a); }
    VANTRICS_GEOMETRY_TARGET static I truncate(F a) noexcept { return _mm512_cvttps_epi32(a); }
    VANTRICS_GEOMETRY_TARGET static I addInt(I a, std::int32_t b) noexcept
    {
        return _mm512_add_epi32(a, _mm512_set1_epi32(b));
    }
    VANTRICS_GEOMETRY_TARGET static F gather(const float* row, I i, std::int32_t first, std::int32_t end) noexcept
    {
        const __mmask16 inside = _mm512_cmpgt_epi32_mask(i, _mm512_set1_epi32(first - 1)) &
                                 _mm512_cmpgt_epi32_mask(_mm512_set1_epi32(end), i);
        return _mm512_mask_i32gather_ps(_mm512_setzero_ps(), inside, i, row, 4);
    }
};

#include "reconstruction/detail/geometrykernels-inl.h"

} // namespace

VANTRICS_GEOMETRY_TARGET void backprojectGeometryAvx512(const GeometryRows& rows, const GeometryPixels& pixels,
                                                        float* slice, std::int32_t rowBegin,
                                                        std::int32_t rowEnd) noexcept
{
    backprojectAll<Avx512Ops>(rows, pixels, slice, rowBegin, rowEnd);
}

} // namespace vantrics::detail
