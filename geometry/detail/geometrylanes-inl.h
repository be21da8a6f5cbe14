// The forward projection of an angle whose rays share their axis and slope (a parallel beam),
// Lanes::kCount neighbouring bins side by side, one per lane, each lane giving the bits of
// forwardAngles' sum for its ray. Written once for every instruction set with lanes: the kernel
// source defines its lane type `Lanes` (the operations below, each one instruction or two, the
// same IEEE operations on every set) and includes this inside its region, before
// geometrywalk-inl.h.
//
// A lane steps over the group's steps and adds a sample only where the walk's exact test takes
// it (the steps outside its own range take none); crossings are clamped to [-2, across + 1]
// before the pixel index is taken, which changes no sample that is taken and keeps the
// conversion defined. 32-bit pixel offsets: volumes of fewer than 2^31 pixels.

// The group's steps: the union of its rays' ranges (stepRange of geometrywalk-inl.h, computed the
// same way, so that no step the exact test takes is left out).
inline void groupSteps(const RayView& view, std::int64_t firstRay, std::int64_t lanes, std::int64_t steps,
                       std::int64_t across, std::int64_t& first, std::int64_t& end) noexcept;

template <class Taps>
bool forwardLanes(const RayView& view, const float* slice, float* sinogram, std::int64_t angle) noexcept
{
    using Floats = typename Lanes::Floats;
    using Ints = typename Lanes::Ints;
    using Mask = typename Lanes::Mask;
    constexpr std::int64_t kCount = Lanes::kCount;
    if (view.columns * view.rows >= (std::int64_t{1} << 31)) {
        return false;
    }
    constexpr bool linear = Taps::kLinear;
    const std::int64_t firstRay = angle * view.bins;
    const bool byColumns = view.axis[firstRay] == static_cast<std::uint8_t>(StepAxis::columns);
    const std::int64_t steps = byColumns ? view.columns : view.rows;
    const std::int32_t across = static_cast<std::int32_t>(byColumns ? view.rows : view.columns);
    const Ints stepStride = Lanes::broadcastInt(byColumns ? 1 : static_cast<std::int32_t>(view.columns));
    const Ints acrossStride = Lanes::broadcastInt(byColumns ? static_cast<std::int32_t>(view.columns) : 1);
    const Floats slope = Lanes::broadcast(view.slope[firstRay]);
    const Floats low = Lanes::broadcast(-2.0f);
    const Floats high = Lanes::broadcast(static_cast<float>(across) + 1.0f);
    const Ints count = Lanes::broadcastInt(across);
    const Ints one = Lanes::broadcastInt(1);
    for (std::int64_t b0 = 0; b0 < view.bins; b0 += kCount) {
        const std::int64_t lanes = view.bins - b0 < kCount ? view.bins - b0 : kCount;
        const Mask used = Lanes::first(static_cast<std::int32_t>(lanes));
        const Floats a0 = Lanes::load(used, view.a0 + firstRay + b0);
        std::int64_t first = 0;
        std::int64_t end = 0;
        groupSteps(view, firstRay + b0, lanes, steps, across, first, end);
        Floats sum = Lanes::zero();
        for (std::int64_t s = first; s < end; ++s) {
            Floats crossing = Lanes::add(a0, Lanes::mul(Lanes::broadcast(static_cast<float>(s)), slope));
            crossing = Lanes::max(Lanes::min(crossing, high), low);
            const Ints base = Lanes::mulInt(Lanes::broadcastInt(static_cast<std::int32_t>(s)), stepStride);
            if constexpr (linear) {
                const Floats below = Lanes::floor(crossing);
                const Ints i0 = Lanes::truncate(below);
                const Floats f = Lanes::sub(crossing, below);
                const Ints i1 = Lanes::addInt(i0, one);
                const Mask takeA = Lanes::within(used, i0, count);
                const Mask takeB = Lanes::within(used, i1, count);
                const Floats a = Lanes::gather(slice, Lanes::addInt(base, Lanes::mulInt(i0, acrossStride)), takeA);
                const Floats b = Lanes::gather(slice, Lanes::addInt(base, Lanes::mulInt(i1, acrossStride)), takeB);
                sum = Lanes::addWhere(sum, takeA, Lanes::mul(Lanes::sub(Lanes::broadcast(1.0f), f), a));
                sum = Lanes::addWhere(sum, takeB, Lanes::mul(f, b));
            } else {
                const Ints i = Lanes::truncate(Lanes::floor(Lanes::add(crossing, Lanes::broadcast(0.5f))));
                const Mask take = Lanes::within(used, i, count);
                const Floats p = Lanes::gather(slice, Lanes::addInt(base, Lanes::mulInt(i, acrossStride)), take);
                sum = Lanes::addWhere(sum, take, Lanes::mul(Lanes::broadcast(1.0f), p));
            }
        }
        const Floats step = Lanes::load(used, view.step + firstRay + b0);
        Lanes::store(used, sinogram + firstRay + b0, Lanes::mul(sum, step));
    }
    return true;
}
