// The step loops of the vector walk: one group, or two side by side, over a range of steps.
// Part of the vector walk, included by groupwalk-inl.h only, inside an instruction set's namespace.

// The pixels of step k gathered from the slice: along row k, or down column k.
template <int taps, Reading reading>
void gatherStep(const float* slice, std::int32_t width, std::int32_t k, typename Lanes::Ints index,
                typename Lanes::Mask take, typename Lanes::Floats& a, typename Lanes::Floats& b) noexcept
{
    if constexpr (reading == Reading::alongRow) {
        Lanes::template readAlongRow<taps>(slice + static_cast<std::size_t>(k) * static_cast<std::size_t>(width),
                                           index, take, a, b);
    } else {
        Lanes::template readDownColumn<taps, reading == Reading::downColumnWide>(slice + k, index, width, take, a,
                                                                                 b);
    }
}

// One step of one group: the lanes of `stepping` whose crossing z lies over the slice add their
// sample to `sum`. `line` is the line of step k and `position` the group's window estimate.
template <class Sampler, Reading reading, bool windowed>
__attribute__((always_inline)) inline void sampleStep(const float* slice, std::int32_t width, std::int32_t k,
                                                      const float* line, std::int32_t low, std::int32_t high,
                                                      std::int64_t position, typename Lanes::Mask stepping,
                                                      typename Lanes::Floats z, typename Lanes::Limit limit,
                                                      typename Lanes::Floats& sum) noexcept
{
    using Floats = typename Lanes::Floats;
    using Ints = typename Lanes::Ints;
    using Mask = typename Lanes::Mask;
    constexpr int taps = Sampler::kTaps;
    // The pixel index of z, its truncation, in the lanes that sample.
    Ints index;
    const Mask sampling = Lanes::sampling(stepping, z, limit, index);
    Floats a;
    Floats b;
    if constexpr (windowed) {
        const std::int64_t guess = position >> 32;
        const std::int32_t start = guess < low ? low : guess > high ? high : static_cast<std::int32_t>(guess);
        const Ints offsets = Lanes::offsets(index, start);
        if (__builtin_expect(!Lanes::template outside<taps>(sampling, offsets), 1)) {
            Lanes::template window<taps>(line + (start - low), offsets, a, b);
        } else {
            gatherStep<taps, reading>(slice, width, k, index, sampling, a, b);
        }
    } else {
        gatherStep<taps, reading>(slice, width, k, index, sampling, a, b);
    }
    sum = Lanes::addWhere(sum, sampling, sampleTaps<taps>(a, b, z, index));
}

template <class Sampler, Reading reading, bool windowed, bool allStepping>
void walkSteps(const float* slice, std::int32_t width, const Lines& lines, std::int32_t from, std::int32_t to,
               typename Lanes::Ints firsts, typename Lanes::Ints ends, typename Lanes::Floats& zOut,
               typename Lanes::Floats slope, typename Lanes::Limit limit, typename Lanes::Floats& sumOut,
               WindowStart& windowOut) noexcept
{
    using Floats = typename Lanes::Floats;
    using Mask = typename Lanes::Mask;
    if (from >= to) {
        return;
    }
    // The running values live in registers over the loop, written back once at the end.
    Floats z = zOut;
    Floats sum = sumOut;
    std::int64_t position = windowOut.position;
    const std::int64_t positionStep = windowOut.slope;
    const float* line =
        windowed ? lines.first + static_cast<std::size_t>(from - lines.firstStep) * lines.stride : nullptr;
    for (std::int32_t k = from; k < to; ++k) {
        // Between the last first step and the first end of the group every lane steps.
        const Mask stepping = allStepping ? Lanes::all() : Lanes::stepping(firsts, ends, k);
        sampleStep<Sampler, reading, windowed>(slice, width, k, line, lines.low, lines.high, position, stepping, z,
                                               limit, sum);
        if constexpr (windowed) {
            position += positionStep;
            line += lines.stride;
        }
        z = allStepping ? Lanes::add(z, slope) : Lanes::addWhere(z, stepping, slope);
    }
    zOut = z;
    sumOut = sum;
    windowOut.position = position;
}

// How many steps ahead row stepping fetches its rows.
constexpr std::int32_t kPrefetchSteps = 8;

// One step of a pair whose window starts are known to lie in [low, high]: no clamping, and
// `base` is the line shifted back by low.
template <class Sampler, Reading reading>
__attribute__((always_inline)) inline void sampleStepInside(const float* slice, std::int32_t width, std::int32_t k,
                                                            const float* base, std::int32_t start,
                                                            typename Lanes::Floats z, typename Lanes::Limit limit,
                                                            typename Lanes::Floats& sum) noexcept
{
    using Floats = typename Lanes::Floats;
    using Ints = typename Lanes::Ints;
    using Mask = typename Lanes::Mask;
    constexpr int taps = Sampler::kTaps;
    Ints index;
    const Mask sampling = Lanes::sampling(Lanes::all(), z, limit, index);
    const Ints offsets = Lanes::offsets(index, start);
    Floats a;
    Floats b;
    if (__builtin_expect(!Lanes::template outside<taps>(sampling, offsets), 1)) {
        Lanes::template window<taps>(base + start, offsets, a, b);
    } else {
        gatherStep<taps, reading>(slice, width, k, index, sampling, a, b);
    }
    sum = Lanes::addWhere(sum, sampling, sampleTaps<taps>(a, b, z, index));
}

// One step of a group all of whose lanes are known to sample inside the window that starts at
// `start`: no test at all. Every lane samples, so the plain sum is the masked sum of a tested
// step.
template <class Sampler>
__attribute__((always_inline)) inline void sampleStepUnchecked(const float* base, std::int32_t start,
                                                               typename Lanes::Floats z,
                                                               typename Lanes::Floats& sum) noexcept
{
    using Floats = typename Lanes::Floats;
    using Ints = typename Lanes::Ints;
    constexpr int taps = Sampler::kTaps;
    const Ints index = Lanes::pixelIndex(z);
    Floats a;
    Floats b;
    Lanes::template window<taps>(base + start, Lanes::offsets(index, start), a, b);
    sum = Lanes::add(sum, sampleTaps<taps>(a, b, z, index));
}

// Two groups side by side over steps where every lane of both steps, so that the latencies of
// one group's chains hide behind the work of the other; each step tests its lanes.
template <class Sampler, Reading reading>
void walkStepsPairedChecked(const float* slice, std::int32_t width, const Lines& lines, std::int32_t from,
                            std::int32_t to, Group& one, Group& other, typename Lanes::Floats slope,
                            typename Lanes::Limit limit) noexcept
{
    using Floats = typename Lanes::Floats;
    if (from >= to) {
        return;
    }
    Floats z0 = one.z;
    Floats sum0 = one.sum;
    std::int64_t position0 = one.window.position;
    Floats z1 = other.z;
    Floats sum1 = other.sum;
    std::int64_t position1 = other.window.position;
    const std::int64_t positionStep = one.window.slope;
    const float* line = lines.first + static_cast<std::size_t>(from - lines.firstStep) * lines.stride;
    // The window starts move linearly with the steps: when they lie in [low, high] at the first
    // and the last step, they do at every step between, and need no clamping.
    const std::int64_t last = static_cast<std::int64_t>(to - 1 - from) * positionStep;
    const auto inside = [&](std::int64_t position) {
        const std::int64_t atFirst = position >> 32;
        const std::int64_t atLast = (position + last) >> 32;
        return atFirst >= lines.low && atFirst <= lines.high && atLast >= lines.low && atLast <= lines.high;
    };
    std::int32_t k = from;
    if (inside(position0) && inside(position1)) {
        const float* base = line - lines.low;
        // Row stepping fetches the pair's run kPrefetchSteps rows ahead while that row is one the
        // walk reads; the run is at most 48 pixels and ends inside the slice's rows.
        const std::int32_t fetchTo = reading == Reading::alongRow ? to - kPrefetchSteps : from;
        for (; k < fetchTo; ++k) {
            const auto start0 = static_cast<std::int32_t>(position0 >> 32);
            const auto start1 = static_cast<std::int32_t>(position1 >> 32);
            const std::int32_t run = lines.high - start0 + Lanes::kWindow;
            Lanes::prefetchRunOf(base + kPrefetchSteps * lines.stride + start0, run);
            sampleStepInside<Sampler, reading>(slice, width, k, base, start0, z0, limit, sum0);
            sampleStepInside<Sampler, reading>(slice, width, k, base, start1, z1, limit, sum1);
            position0 += positionStep;
            position1 += positionStep;
            base += lines.stride;
            z0 = Lanes::add(z0, slope);
            z1 = Lanes::add(z1, slope);
        }
        for (; k < to; ++k) {
            const auto start0 = static_cast<std::int32_t>(position0 >> 32);
            const auto start1 = static_cast<std::int32_t>(position1 >> 32);
            sampleStepInside<Sampler, reading>(slice, width, k, base, start0, z0, limit, sum0);
            sampleStepInside<Sampler, reading>(slice, width, k, base, start1, z1, limit, sum1);
            position0 += positionStep;
            position1 += positionStep;
            base += lines.stride;
            z0 = Lanes::add(z0, slope);
            z1 = Lanes::add(z1, slope);
        }
        line = base + lines.low;
    }
    for (; k < to; ++k) {
        if constexpr (reading == Reading::alongRow) {
            // The rows of the slice are far apart: the pair's run of the row kPrefetchSteps ahead
            // is fetched early. Only addresses inside the slice are named.
            if (k + kPrefetchSteps < to) {
                const std::int64_t guess = position0 >> 32;
                const std::int32_t start = guess < lines.low    ? lines.low
                                           : guess > lines.high ? lines.high
                                                                : static_cast<std::int32_t>(guess);
                Lanes::prefetchRun(line + kPrefetchSteps * lines.stride + (start - lines.low),
                                   lines.high - start + Lanes::kWindow);
            }
        }
        sampleStep<Sampler, reading, true>(slice, width, k, line, lines.low, lines.high, position0, Lanes::all(),
                                           z0, limit, sum0);
        sampleStep<Sampler, reading, true>(slice, width, k, line, lines.low, lines.high, position1, Lanes::all(),
                                           z1, limit, sum1);
        position0 += positionStep;
        position1 += positionStep;
        line += lines.stride;
        z0 = Lanes::add(z0, slope);
        z1 = Lanes::add(z1, slope);
    }
    one.z = z0;
    one.sum = sum0;
    one.window.position = position0;
    other.z = z1;
    other.sum = sum1;
    other.window.position = position1;
}

// The window start of a group at its current step, held inside the lines.
__attribute__((always_inline)) inline std::int32_t windowStart(std::int64_t position, const Lines& lines) noexcept
{
    const std::int64_t guess = position >> 32;
    return guess < lines.low ? lines.low : guess > lines.high ? lines.high : static_cast<std::int32_t>(guess);
}

// Two groups side by side over steps inside both groups' unchecked ranges: every lane of both
// samples a pixel of its window at every step, so nothing is tested.
template <class Sampler, Reading reading>
void walkStepsPairedUnchecked(const Lines& lines, std::int32_t from, std::int32_t to, Group& one, Group& other,
                              typename Lanes::Floats slope) noexcept
{
    using Floats = typename Lanes::Floats;
    if (from >= to) {
        return;
    }
    Floats z0 = one.z;
    Floats sum0 = one.sum;
    std::int64_t position0 = one.window.position;
    Floats z1 = other.z;
    Floats sum1 = other.sum;
    std::int64_t position1 = other.window.position;
    const std::int64_t positionStep = one.window.slope;
    const float* base = lines.first + static_cast<std::size_t>(from - lines.firstStep) * lines.stride - lines.low;
    std::int32_t k = from;
    // The window starts move linearly with the steps: where they lie in [low, high] at the first
    // and the last step of a run, they do at every step between, and need no clamping.
    const std::int64_t last = static_cast<std::int64_t>(to - 1 - from) * positionStep;
    const auto held = [&](std::int64_t position) {
        const std::int64_t atFirst = position >> 32;
        const std::int64_t atLast = (position + last) >> 32;
        return atFirst >= lines.low && atFirst <= lines.high && atLast >= lines.low && atLast <= lines.high;
    };
    if (held(position0) && held(position1)) {
        // Row stepping fetches the pair's run kPrefetchSteps rows ahead while that row is one the
        // walk reads.
        const std::int32_t fetchTo = reading == Reading::alongRow ? to - kPrefetchSteps : from;
        for (; k < fetchTo; ++k) {
            const auto start0 = static_cast<std::int32_t>(position0 >> 32);
            Lanes::prefetchRunOf(base + kPrefetchSteps * lines.stride + start0,
                                 lines.high - start0 + Lanes::kWindow);
            sampleStepUnchecked<Sampler>(base, start0, z0, sum0);
            sampleStepUnchecked<Sampler>(base, static_cast<std::int32_t>(position1 >> 32), z1, sum1);
            position0 += positionStep;
            position1 += positionStep;
            base += lines.stride;
            z0 = Lanes::add(z0, slope);
            z1 = Lanes::add(z1, slope);
        }
        for (; k < to; ++k) {
            sampleStepUnchecked<Sampler>(base, static_cast<std::int32_t>(position0 >> 32), z0, sum0);
            sampleStepUnchecked<Sampler>(base, static_cast<std::int32_t>(position1 >> 32), z1, sum1);
            position0 += positionStep;
            position1 += positionStep;
            base += lines.stride;
            z0 = Lanes::add(z0, slope);
            z1 = Lanes::add(z1, slope);
        }
    }
    for (; k < to; ++k) {
        sampleStepUnchecked<Sampler>(base, windowStart(position0, lines), z0, sum0);
        sampleStepUnchecked<Sampler>(base, windowStart(position1, lines), z1, sum1);
        position0 += positionStep;
        position1 += positionStep;
        base += lines.stride;
        z0 = Lanes::add(z0, slope);
        z1 = Lanes::add(z1, slope);
    }
    one.z = z0;
    one.sum = sum0;
    one.window.position = position0;
    other.z = z1;
    other.sum = sum1;
    other.window.position = position1;
}

// Two groups side by side over steps where every lane of both steps: untested where both
// groups' lanes are known to stay inside their windows, tested elsewhere.
template <class Sampler, Reading reading>
void walkStepsPaired(const float* slice, std::int32_t width, const Lines& lines, std::int32_t from,
                     std::int32_t to, Group& one, Group& other, typename Lanes::Floats slope,
                     typename Lanes::Limit limit) noexcept
{
    const std::int32_t insideFirst = one.insideFirst > other.insideFirst ? one.insideFirst : other.insideFirst;
    const std::int32_t insideEnd = one.insideEnd < other.insideEnd ? one.insideEnd : other.insideEnd;
    const std::int32_t uncheckedFrom = insideFirst < from ? from : insideFirst > to ? to : insideFirst;
    const std::int32_t uncheckedTo = insideEnd < uncheckedFrom ? uncheckedFrom : insideEnd > to ? to : insideEnd;
    walkStepsPairedChecked<Sampler, reading>(slice, width, lines, from, uncheckedFrom, one, other, slope, limit);
    walkStepsPairedUnchecked<Sampler, reading>(lines, uncheckedFrom, uncheckedTo, one, other, slope);
    walkStepsPairedChecked<Sampler, reading>(slice, width, lines, uncheckedTo, to, one, other, slope, limit);
}

// The steps [from, to) of one group, in order: masked where some lane is outside its range,
// unmasked where every lane is inside.
template <class Sampler, Reading reading, bool windowed>
void walkGroupSteps(const float* slice, std::int32_t width, const Lines& lines, std::int32_t from, std::int32_t to,
                    Group& group, typename Lanes::Floats slope, typename Lanes::Limit limit) noexcept
{
    const std::int32_t allFrom = group.allFirst < from ? from : group.allFirst > to ? to : group.allFirst;
    const std::int32_t allTo = group.allEnd < allFrom ? allFrom : group.allEnd > to ? to : group.allEnd;
    walkSteps<Sampler, reading, windowed, false>(slice, width, lines, from, allFrom, group.firsts, group.ends,
                                                 group.z, slope, limit, group.sum, group.window);
    walkSteps<Sampler, reading, windowed, true>(slice, width, lines, allFrom, allTo, group.firsts, group.ends,
                                                group.z, slope, limit, group.sum, group.window);
    walkSteps<Sampler, reading, windowed, false>(slice, width, lines, allTo, to, group.firsts, group.ends, group.z,
                                                 slope, limit, group.sum, group.window);
}

// The steps [from, to) of two neighbouring groups, each in order: side by side where every lane
// of both steps, one group at a time elsewhere.
template <class Sampler, Reading reading>
void walkPairSteps(const float* slice, std::int32_t width, const Lines& lines, std::int32_t from, std::int32_t to,
                   Group& one, Group& other, typename Lanes::Floats slope, typename Lanes::Limit limit) noexcept
{
    // Most often both groups need no test over all of [from, to).
    if (from >= one.insideFirst && from >= other.insideFirst && to <= one.insideEnd && to <= other.insideEnd) {
        walkStepsPairedUnchecked<Sampler, reading>(lines, from, to, one, other, slope);
        return;
    }
    const std::int32_t allFirst = one.allFirst > other.allFirst ? one.allFirst : other.allFirst;
    const std::int32_t allEnd = one.allEnd < other.allEnd ? one.allEnd : other.allEnd;
    const std::int32_t pairFrom = allFirst < from ? from : allFirst > to ? to : allFirst;
    const std::int32_t pairTo = allEnd < pairFrom ? pairFrom : allEnd > to ? to : allEnd;
    for (Group* group : {&one, &other}) {
        const std::int32_t groupFrom = group->first > from ? group->first : from;
        const std::int32_t groupTo = group->end < pairFrom ? group->end : pairFrom;
        walkGroupSteps<Sampler, reading, true>(slice, width, lines, groupFrom, groupTo, *group, slope, limit);
    }
    walkStepsPaired<Sampler, reading>(slice, width, lines, pairFrom, pairTo, one, other, slope, limit);
    for (Group* group : {&one, &other}) {
        const std::int32_t groupFrom = group->first > pairTo ? group->first : pairTo;
        const std::int32_t groupTo = group->end < to ? group->end : to;
        walkGroupSteps<Sampler, reading, true>(slice, width, lines, groupFrom, groupTo, *group, slope, limit);
    }
}
