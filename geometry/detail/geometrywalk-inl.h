// The walk of the general projectors, written once: the forward projection sums what the walk
// visits, the back projection adds into what it visits, and both take every sample's place and
// weight from the same expressions. Included by each kernel source inside its anonymous
// namespace and its instruction-set region (targetregion.h), after the headers it needs
// (<cstdint>, geometry/detail/raytable.h); compiled once per CPU path, with the same bits on
// each: every operation is a separate IEEE operation, no fused multiply-add, no reassociation.
//
// A sample at step s of a ray: across = a0 + (float)s * slope, in float.
//  - Linear: i0 = floor(across), f = across - i0; pixel i0 with weight 1 - f and pixel i0 + 1
//    with weight f, each only where it lies in the volume (so the border pixels count in full:
//    a ray between pixel coordinates -1 and 0 still samples pixel 0 with weight f).
//  - Nearest: pixel floor(across + 0.5) with weight 1, where it lies in the volume.
// The forward value of a ray is (sum of weight * pixel over its samples, in step order, the
// pixel i0 before the pixel i0 + 1) * step. The back projection adds (value * step) * weight
// into each sampled pixel; a pixel's sum runs angle by angle, each angle's bins in order, from
// 0. With a unit image or sinogram both give the weight * step of the same float operations,
// so the back projection is the forward one's transpose bit for bit.

// The steps [first, end) of [0, count) at which a ray's crossing coordinate may lie in
// [lo, hi]: computed in double with a margin above the rounding of the float crossing, so that
// it never leaves out a step the exact test below would take. The kernels test every step of it.
inline void stepRange(float a0, float slope, double lo, double hi, std::int64_t count, std::int64_t& first,
                      std::int64_t& end) noexcept
{
    const double a = a0;
    const double g = slope;
    if (g == 0.0) {
        const bool inside = a >= lo - 1.0 && a <= hi + 1.0;
        first = 0;
        end = inside ? count : 0;
        return;
    }
    const double magnitude = g < 0.0 ? -g : g;
    const double absA = a < 0.0 ? -a : a;
    // The float crossing differs from a + s * g by less than two roundings of its largest term.
    const double error = (absA + static_cast<double>(count) * magnitude) * 0x1p-22;
    const double margin = 2.0 + error / magnitude;
    double t1 = (lo - a) / g;
    double t2 = (hi - a) / g;
    if (t1 > t2) {
        const double t = t1;
        t1 = t2;
        t2 = t;
    }
    const double limit = static_cast<double>(count);
    double from = __builtin_floor(t1 - margin);
    double to = __builtin_ceil(t2 + margin) + 1.0;
    from = from < 0.0 ? 0.0 : (from > limit ? limit : from);
    to = to < 0.0 ? 0.0 : (to > limit ? limit : to);
    first = static_cast<std::int64_t>(from);
    end = static_cast<std::int64_t>(to);
    if (end < first) {
        end = first;
    }
}

struct LinearTaps {
    static constexpr bool kLinear = true;
    // Calls visit(index across, weight) for each pixel of the sample in [lo, hi).
    template <class Visit>
    static void sample(float across, std::int64_t lo, std::int64_t hi, Visit&& visit) noexcept
    {
        const float floorAcross = __builtin_floorf(across);
        const std::int64_t i0 = static_cast<std::int64_t>(floorAcross);
        const float f = across - floorAcross;
        if (i0 >= lo && i0 < hi) {
            visit(i0, 1.0f - f);
        }
        if (i0 + 1 >= lo && i0 + 1 < hi) {
            visit(i0 + 1, f);
        }
    }
};

struct NearestTaps {
    static constexpr bool kLinear = false;
    template <class Visit>
    static void sample(float across, std::int64_t lo, std::int64_t hi, Visit&& visit) noexcept
    {
        const std::int64_t i = static_cast<std::int64_t>(__builtin_floorf(across + 0.5f));
        if (i >= lo && i < hi) {
            visit(i, 1.0f);
        }
    }
};

// Walks ray `ray` over steps [first, end), visiting its samples' pixels whose index across lies
// in [lo, hi): visit(pixel offset in the slice, weight).
template <class Taps, class Visit>
inline void walkRay(const RayView& view, std::int64_t ray, std::int64_t first, std::int64_t end, std::int64_t lo,
                    std::int64_t hi, Visit&& visit) noexcept
{
    const float a0 = view.a0[ray];
    const float slope = view.slope[ray];
    const std::int64_t columns = view.columns;
    if (view.axis[ray] == static_cast<std::uint8_t>(StepAxis::columns)) {
        for (std::int64_t s = first; s < end; ++s) {
            const float across = a0 + static_cast<float>(s) * slope;
            Taps::sample(across, lo, hi,
                         [&](std::int64_t row, float weight) { visit(row * columns + s, weight); });
        }
    } else {
        for (std::int64_t s = first; s < end; ++s) {
            const float across = a0 + static_cast<float>(s) * slope;
            Taps::sample(across, lo, hi,
                         [&](std::int64_t column, float weight) { visit(s * columns + column, weight); });
        }
    }
}

// Keeps of [first, end) the steps the ray takes: a fan's ray starts at its source (raytable.h).
inline void halfLine(const RayView& view, std::int64_t ray, std::int64_t& first, std::int64_t& end) noexcept
{
    first = first > view.lower[ray] ? first : view.lower[ray];
    end = end < view.upper[ray] ? end : view.upper[ray];
    if (end < first) {
        end = first;
    }
}

// The steps of a ray and the extent across them, by its axis.
inline void raySteps(const RayView& view, std::int64_t ray, std::int64_t& steps, std::int64_t& across) noexcept
{
    const bool byColumns = view.axis[ray] == static_cast<std::uint8_t>(StepAxis::columns);
    steps = byColumns ? view.columns : view.rows;
    across = byColumns ? view.rows : view.columns;
}

inline void groupSteps(const RayView& view, std::int64_t firstRay, std::int64_t lanes, std::int64_t steps,
                       std::int64_t across, std::int64_t& first, std::int64_t& end) noexcept
{
    first = steps;
    end = 0;
    for (std::int64_t l = 0; l < lanes; ++l) {
        std::int64_t f = 0;
        std::int64_t e = 0;
        stepRange(view.a0[firstRay + l], view.slope[firstRay + l], -1.0, static_cast<double>(across), steps, f, e);
        if (f < e) {
            first = f < first ? f : first;
            end = e > end ? e : end;
        }
    }
}

// Forward: the sinogram rows of angles [angleBegin, angleEnd). An angle of a parallel beam goes
// to the kernel source's forwardLanes (which the portable source declines), any other ray by ray.
template <class Taps>
void forwardAngles(const RayView& view, const float* slice, float* sinogram, std::int64_t angleBegin,
                   std::int64_t angleEnd) noexcept
{
    for (std::int64_t i = angleBegin; i < angleEnd; ++i) {
        if (view.uniform[i] != 0 && forwardLanes<Taps>(view, slice, sinogram, i)) {
            continue;
        }
        for (std::int64_t b = 0; b < view.bins; ++b) {
            const std::int64_t ray = i * view.bins + b;
            std::int64_t steps = 0;
            std::int64_t across = 0;
            raySteps(view, ray, steps, across);
            std::int64_t first = 0;
            std::int64_t end = 0;
            stepRange(view.a0[ray], view.slope[ray], -1.0, static_cast<double>(across), steps, first, end);
            halfLine(view, ray, first, end);
            float sum = 0.0f;
            walkRay<Taps>(view, ray, first, end, 0, across,
                          [&](std::int64_t pixel, float weight) { sum = sum + weight * slice[pixel]; });
            sinogram[ray] = sum * view.step[ray];
        }
    }
}

// Back: adds every angle's contribution to the pixels of columns [columnBegin, columnEnd), angle
// by angle, bins in order. The slice holds what it is to be added to (zeros for A^T y).
template <class Taps>
void backColumns(const RayView& view, const float* sinogram, float* slice, std::int64_t columnBegin,
                 std::int64_t columnEnd) noexcept
{
    for (std::int64_t i = 0; i < view.angles; ++i) {
        for (std::int64_t b = 0; b < view.bins; ++b) {
            const std::int64_t ray = i * view.bins + b;
            const float value = sinogram[ray];
            // A zero adds nothing; a NaN or infinity is added as any other value.
            if (value == 0.0f) {
                continue;
            }
            const float scaled = value * view.step[ray];
            const auto add = [&](std::int64_t pixel, float weight) {
                slice[pixel] = slice[pixel] + scaled * weight;
            };
            std::int64_t first = 0;
            std::int64_t end = 0;
            if (view.axis[ray] == static_cast<std::uint8_t>(StepAxis::columns)) {
                stepRange(view.a0[ray], view.slope[ray], -1.0, static_cast<double>(view.rows), view.columns, first,
                          end);
                halfLine(view, ray, first, end);
                first = first > columnBegin ? first : columnBegin;
                end = end < columnEnd ? end : columnEnd;
                walkRay<Taps>(view, ray, first, end, 0, view.rows, add);
            } else {
                stepRange(view.a0[ray], view.slope[ray], static_cast<double>(columnBegin) - 1.0,
                          static_cast<double>(columnEnd), view.rows, first, end);
                halfLine(view, ray, first, end);
                walkRay<Taps>(view, ray, first, end, columnBegin, columnEnd, add);
            }
        }
    }
}

void forwardNearest(const RayView& view, const float* slice, float* sinogram, std::int64_t angleBegin,
                    std::int64_t angleEnd) noexcept
{
    forwardAngles<NearestTaps>(view, slice, sinogram, angleBegin, angleEnd);
}

void forwardLinear(const RayView& view, const float* slice, float* sinogram, std::int64_t angleBegin,
                   std::int64_t angleEnd) noexcept
{
    forwardAngles<LinearTaps>(view, slice, sinogram, angleBegin, angleEnd);
}

void backNearest(const RayView& view, const float* sinogram, float* slice, std::int64_t columnBegin,
                 std::int64_t columnEnd) noexcept
{
    backColumns<NearestTaps>(view, sinogram, slice, columnBegin, columnEnd);
}

void backLinear(const RayView& view, const float* sinogram, float* slice, std::int64_t columnBegin,
                std::int64_t columnEnd) noexcept
{
    backColumns<LinearTaps>(view, sinogram, slice, columnBegin, columnEnd);
}
