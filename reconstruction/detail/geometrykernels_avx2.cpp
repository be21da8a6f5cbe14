// The AVX2 pixel-driven back projection on a general geometry: eight pixels of a slice row per
// step, the rows read by masked gathers. Every function that uses the instruction set carries
// the target attribute, so this file is built with the library's common flags.

#include "projection/detail/intrinsics.h"

#include <cstddef>
#include <cstdint>

#include "reconstruction/detail/geometrykernels.h"

// Only AVX2: no FMA is enabled, and -ffp-contract=off keeps every product and sum apart.
#define VANTRICS_GEOMETRY_TARGET __attribute__((target("avx2")))

namespace vantrics::detail {

namespace {

struct Avx2Ops {
    static constexpr std::int32_t lanes = 8;
    using F = __m256;
    using I = __m256i;
    using M = __m256;
    VANTRICS_GEOMETRY_TARGET static F splat(float v) noexcept { return _mm256_set1_ps(v); }
    VANTRICS_GEOMETRY_TARGET static F load(const float* p) noexcept { return _mm256_loadu_ps(p); }
    VANTRICS_GEOMETRY_TARGET static void store(float* p, F v) noexcept { _mm256_storeu_ps(p, v); }
    VANTRICS_GEOMETRY_TARGET static F add(F a, F b) noexcept { return _mm256_add_ps(a, b); }
    VANTRICS_GEOMETRY_TARGET static F sub(F a, F b) noexcept { return _mm256_sub_ps(a, b); }
    VANTRICS_GEOMETRY_TARGET static F mul(F a, F b) noexcept { return _mm256_mul_ps(a, b); }
    VANTRICS_GEOMETRY_TARGET static F div(F a, F b) noexcept { return _mm256_div_ps(a, b); }
    VANTRICS_GEOMETRY_TARGET static F floor(F a) noexcept
    {
        return _mm256_round_ps(a, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
    }
    VANTRICS_GEOMETRY_TARGET static F abs(F a) noexcept
    {
        return _mm256_and_ps(a, _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff)));
    }
    VANTRICS_GEOMETRY_TARGET static F min(F a, F b) noexcept { return _mm256_min_ps(a, b); }
    VANTRICS_GEOMETRY_TARGET static F max(F a, F b) noexcept { return _mm256_max_ps(a, b); }
    VANTRICS_GEOMETRY_TARGET static M greater(F a, F b) noexcept { return _mm256_cmp_ps(a, b, _CMP_GT_OQ); }
    VANTRICS_GEOMETRY_TARGET static F select(M m, F a, F b) noexcept { return _mm256_blendv_ps(b, a, m); }
    VANTRICS_GEOMETRY_TARGET static I truncate(F a) noexcept { return _mm256_cvttps_epi32(a); }
    VANTRICS_GEOMETRY_TARGET static I addInt(I a, std::int32_t b) noexcept
    {
        return _mm256_add_epi32(a, _mm256_set1_epi32(b));
    }
    VANTRICS_GEOMETRY_TARGET static F gather(const float* row, I i, std::int32_t first, std::int32_t end) noexcept
    {
        const __m256i inside = _mm256_and_si256(_mm256_cmpgt_epi32(i, _mm256_set1_epi32(first - 1)),
                                                _mm256_cmpgt_epi32(_mm256_set1_epi32(end), i));
        return _mm256_mask_i32gather_ps(_mm256_setzero_ps(), row, i, _mm256_castsi256_ps(inside), 4);
    }
};

#include "reconstruction/detail/geometrykernels-inl.h"

} // namespace

VANTRICS_GEOMETRY_TARGET void backprojectGeometryAvx2(const GeometryRows& rows, const GeometryPixels& pixels,
                                                      float* slice, std::int32_t rowBegin,
                                                      std::int32_t rowEnd) noexcept
{
    backprojectAll<Avx2Ops>(rows, pixels, slice, rowBegin, rowEnd);
}

} // namespace vantrics::detail
