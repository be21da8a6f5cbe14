// Included by the AVX2 kernel source inside its region, before geometrywalk-inl.h: the forward
// projection of an angle whose rays share their axis and slope (a parallel beam), eight
// neighbouring bins side by side, one per lane, each lane giving the bits of forwardAngles' sum
// for its ray. A lane steps over the group's steps and adds a sample only where the walk's exact
// test takes it (the steps outside its own range take none); crossings are clamped to
// [-2, across + 1] before the pixel index is taken, which changes no sample that is taken and
// keeps the conversion defined. 32-bit pixel offsets: volumes of fewer than 2^31 pixels.

// The group's steps: the union of its rays' ranges (stepRange of geometrywalk-inl.h, computed the
// same way, so that no step the exact test takes is left out).
inline void groupSteps(const RayView& view, std::int64_t firstRay, std::int64_t lanes, std::int64_t steps,
                       std::int64_t across, std::int64_t& first, std::int64_t& end) noexcept;

template <class Taps>
bool forwardLanes(const RayView& view, const float* slice, float* sinogram, std::int64_t angle) noexcept
{
    if (view.columns * view.rows >= (std::int64_t{1} << 31)) {
        return false;
    }
    constexpr bool linear = Taps::kLinear;
    const std::int64_t firstRay = angle * view.bins;
    const bool byColumns = view.axis[firstRay] == static_cast<std::uint8_t>(StepAxis::columns);
    const std::int64_t steps = byColumns ? view.columns : view.rows;
    const std::int32_t across = static_cast<std::int32_t>(byColumns ? view.rows : view.columns);
    const __m256i stepStride = _mm256_set1_epi32(byColumns ? 1 : static_cast<std::int32_t>(view.columns));
    const __m256i acrossStride = _mm256_set1_epi32(byColumns ? static_cast<std::int32_t>(view.columns) : 1);
    const __m256 slope = _mm256_set1_ps(view.slope[firstRay]);
    const __m256 low = _mm256_set1_ps(-2.0f);
    const __m256 high = _mm256_set1_ps(static_cast<float>(across) + 1.0f);
    const __m256i count = _mm256_set1_epi32(across);
    const __m256i minusOne = _mm256_set1_epi32(-1);
    const __m256i one = _mm256_set1_epi32(1);
    const __m256i laneIndex = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    for (std::int64_t b0 = 0; b0 < view.bins; b0 += 8) {
        const std::int64_t lanes = view.bins - b0 < 8 ? view.bins - b0 : 8;
        const __m256i used = _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<std::int32_t>(lanes)), laneIndex);
        const __m256 a0 = _mm256_maskload_ps(view.a0 + firstRay + b0, used);
        std::int64_t first = 0;
        std::int64_t end = 0;
        groupSteps(view, firstRay + b0, lanes, steps, across, first, end);
        __m256 sum = _mm256_setzero_ps();
        for (std::int64_t s = first; s < end; ++s) {
            __m256 crossing = _mm256_add_ps(a0, _mm256_mul_ps(_mm256_set1_ps(static_cast<float>(s)), slope));
            crossing = _mm256_max_ps(_mm256_min_ps(crossing, high), low);
            const __m256i base = _mm256_mullo_epi32(_mm256_set1_epi32(static_cast<std::int32_t>(s)), stepStride);
            if constexpr (linear) {
                const __m256 below = _mm256_round_ps(crossing, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
                const __m256i i0 = _mm256_cvttps_epi32(below);
                const __m256 f = _mm256_sub_ps(crossing, below);
                const __m256i i1 = _mm256_add_epi32(i0, one);
                const __m256i takeA = _mm256_and_si256(
                    used, _mm256_and_si256(_mm256_cmpgt_epi32(i0, minusOne), _mm256_cmpgt_epi32(count, i0)));
                const __m256i takeB = _mm256_and_si256(
                    used, _mm256_and_si256(_mm256_cmpgt_epi32(i1, minusOne), _mm256_cmpgt_epi32(count, i1)));
                const __m256 a = _mm256_mask_i32gather_ps(
                    _mm256_setzero_ps(), slice, _mm256_add_epi32(base, _mm256_mullo_epi32(i0, acrossStride)),
                    _mm256_castsi256_ps(takeA), 4);
                const __m256 b = _mm256_mask_i32gather_ps(
                    _mm256_setzero_ps(), slice, _mm256_add_epi32(base, _mm256_mullo_epi32(i1, acrossStride)),
                    _mm256_castsi256_ps(takeB), 4);
                const __m256 withA = _mm256_add_ps(sum, _mm256_mul_ps(_mm256_sub_ps(_mm256_set1_ps(1.0f), f), a));
                sum = _mm256_blendv_ps(sum, withA, _mm256_castsi256_ps(takeA));
                const __m256 withB = _mm256_add_ps(sum, _mm256_mul_ps(f, b));
                sum = _mm256_blendv_ps(sum, withB, _mm256_castsi256_ps(takeB));
            } else {
                const __m256 nearest = _mm256_round_ps(_mm256_add_ps(crossing, _mm256_set1_ps(0.5f)),
                                                       _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
                const __m256i i = _mm256_cvttps_epi32(nearest);
                const __m256i take = _mm256_and_si256(
                    used, _mm256_and_si256(_mm256_cmpgt_epi32(i, minusOne), _mm256_cmpgt_epi32(count, i)));
                const __m256 p = _mm256_mask_i32gather_ps(
                    _mm256_setzero_ps(), slice, _mm256_add_epi32(base, _mm256_mullo_epi32(i, acrossStride)),
                    _mm256_castsi256_ps(take), 4);
                const __m256 with = _mm256_add_ps(sum, _mm256_mul_ps(_mm256_set1_ps(1.0f), p));
                sum = _mm256_blendv_ps(sum, with, _mm256_castsi256_ps(take));
            }
        }
        const __m256 step = _mm256_maskload_ps(view.step + firstRay + b0, used);
        _mm256_maskstore_ps(sinogram + firstRay + b0, used, _mm256_mul_ps(sum, step));
    }
    return true;
}
