// Included by the AVX-512 kernel source inside its region, before geometrywalk-inl.h: the forward
// projection of an angle whose rays share their axis and slope (a parallel beam), sixteen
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
    const __m512i stepStride = _mm512_set1_epi32(byColumns ? 1 : static_cast<std::int32_t>(view.columns));
    const __m512i acrossStride = _mm512_set1_epi32(byColumns ? static_cast<std::int32_t>(view.columns) : 1);
    const __m512 slope = _mm512_set1_ps(view.slope[firstRay]);
    const __m512 low = _mm512_set1_ps(-2.0f);
    const __m512 high = _mm512_set1_ps(static_cast<float>(across) + 1.0f);
    const __m512i count = _mm512_set1_epi32(across);
    const __m512i zero = _mm512_setzero_si512();
    const __m512i one = _mm512_set1_epi32(1);
    for (std::int64_t b0 = 0; b0 < view.bins; b0 += 16) {
        const std::int64_t lanes = view.bins - b0 < 16 ? view.bins - b0 : 16;
        const __mmask16 used = static_cast<__mmask16>((1u << lanes) - 1u);
        const __m512 a0 = _mm512_maskz_loadu_ps(used, view.a0 + firstRay + b0);
        std::int64_t first = 0;
        std::int64_t end = 0;
        groupSteps(view, firstRay + b0, lanes, steps, across, first, end);
        __m512 sum = _mm512_setzero_ps();
        for (std::int64_t s = first; s < end; ++s) {
            __m512 crossing = _mm512_add_ps(a0, _mm512_mul_ps(_mm512_set1_ps(static_cast<float>(s)), slope));
            crossing = _mm512_max_ps(_mm512_min_ps(crossing, high), low);
            const __m512i base = _mm512_mullo_epi32(_mm512_set1_epi32(static_cast<std::int32_t>(s)), stepStride);
            if constexpr (linear) {
                const __m512 below = _mm512_roundscale_ps(crossing, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
                const __m512i i0 = _mm512_cvttps_epi32(below);
                const __m512 f = _mm512_sub_ps(crossing, below);
                const __m512i i1 = _mm512_add_epi32(i0, one);
                const __mmask16 takeA =
                    used & _mm512_cmpge_epi32_mask(i0, zero) & _mm512_cmplt_epi32_mask(i0, count);
                const __mmask16 takeB =
                    used & _mm512_cmpge_epi32_mask(i1, zero) & _mm512_cmplt_epi32_mask(i1, count);
                const __m512 a = _mm512_mask_i32gather_ps(
                    _mm512_setzero_ps(), takeA, _mm512_add_epi32(base, _mm512_mullo_epi32(i0, acrossStride)),
                    slice, 4);
                const __m512 b = _mm512_mask_i32gather_ps(
                    _mm512_setzero_ps(), takeB, _mm512_add_epi32(base, _mm512_mullo_epi32(i1, acrossStride)),
                    slice, 4);
                sum =
                    _mm512_mask_add_ps(sum, takeA, sum, _mm512_mul_ps(_mm512_sub_ps(_mm512_set1_ps(1.0f), f), a));
                sum = _mm512_mask_add_ps(sum, takeB, sum, _mm512_mul_ps(f, b));
            } else {
                const __m512 nearest = _mm512_roundscale_ps(_mm512_add_ps(crossing, _mm512_set1_ps(0.5f)),
                                                            _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
                const __m512i i = _mm512_cvttps_epi32(nearest);
                const __mmask16 take = used & _mm512_cmpge_epi32_mask(i, zero) & _mm512_cmplt_epi32_mask(i, count);
                const __m512 p = _mm512_mask_i32gather_ps(
                    _mm512_setzero_ps(), take, _mm512_add_epi32(base, _mm512_mullo_epi32(i, acrossStride)), slice,
                    4);
                sum = _mm512_mask_add_ps(sum, take, sum, _mm512_mul_ps(_mm512_set1_ps(1.0f), p));
            }
        }
        const __m512 step = _mm512_maskz_loadu_ps(used, view.step + firstRay + b0);
        _mm512_mask_storeu_ps(sinogram + firstRay + b0, used, _mm512_mul_ps(sum, step));
    }
    return true;
}
