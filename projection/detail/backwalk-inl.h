// The back walk: the transpose of the walk of groupwalk.inc, on the same groups of bins. Not a
// header of its own: each vector kernel source includes it inside its own namespace right after
// groupwalk.inc, so it sees that source's `Lanes` and VANTRICS_LANES_TARGET.
//
// A group is set up by the forward's setUpGroup and carried step by step as the forward carries
// it: each lane steps over its own range with the same crossing z, the same sampling test and the
// same pixel index. Where the forward reads a window of its line, the back walk adds the lanes'
// values to it. A pixel lies on one line of an angle and so hears from one step of each bin; the
// additions keep the order of backprojection.h (bins in increasing order, the lower pixel of a
// linear sample before the upper one):
//  - Lanes::scatterWindow adds the lanes' values to a window of the line at once, when the lanes'
//    pixels run strictly one way across the window, lane after lane. A pixel then hears from at
//    most one lane through its lower tap and one lane through its upper tap; with pixels rising
//    from lane to lane the upper tap of the earlier lane comes first, falling they come the other
//    way round, and the window adds them in that order;
//  - any other step (lanes that meet or cross, or fall outside the window) adds lane after lane,
//    as the reference does (Lanes::scatterLanes).
// Column stepping adds to whole columns of the band of rows, transposed into a strip and back,
// which moves pixels without changing a bit.

// The window positions [first, end) as bits, clipped to the window.
inline std::uint32_t windowBand(std::int32_t first, std::int32_t end) noexcept
{
    first = first < 0 ? 0 : first;
    end = end > Lanes::kWindow ? Lanes::kWindow : end;
    if (first >= end) {
        return 0;
    }
    const std::uint32_t below = end >= 32 ? 0xffffffffu : (1u << end) - 1u;
    return below & ~((1u << first) - 1u);
}

// The steps [from, to) of one group, adding its lanes' values to the lines they cross. The line of
// step k starts at firstLine + (k - from) * lineStride and holds the crossing indices [low, end);
// only pixels of crossing index in [bandLow, bandEnd) are written. `banded` says that the band may
// be narrower than the line.
template <class Sampler, bool banded>
VANTRICS_LANES_TARGET void scatterSteps(float* firstLine, std::size_t lineStride, std::int32_t low, std::int32_t end,
                                        std::int32_t bandLow, std::int32_t bandEnd, std::int32_t from,
                                        std::int32_t to, Group& group, typename Lanes::Floats value,
                                        typename Lanes::Floats slope, typename Lanes::Limit limit,
                                        bool increasing) noexcept
{
    using Floats = typename Lanes::Floats;
    using Ints = typename Lanes::Ints;
    using Mask = typename Lanes::Mask;
    constexpr int taps = Sampler::kTaps;
    if (from >= to) {
        return;
    }
    Floats z = group.z;
    std::int64_t position = group.window.position;
    const std::int64_t positionStep = group.window.slope;
    const bool windows = end - low >= Lanes::kWindow;
    const std::int32_t high = end - Lanes::kWindow;
    float* line = firstLine;
    for (std::int32_t k = from; k < to; ++k, line += lineStride) {
        const Mask stepping = Lanes::stepping(group.firsts, group.ends, k);
        Ints index;
        const Mask sampling = Lanes::sampling(stepping, z, limit, index);
        const std::int64_t guess = position >> 32;
        position += positionStep;
        const Floats zHere = z;
        z = Lanes::addWhere(z, stepping, slope);
        if (Lanes::none(sampling) || (banded && !Lanes::reaches(sampling, index, bandLow - (taps - 1), bandEnd))) {
            continue;
        }
        Floats lower = value;
        Floats upper = value;
        if constexpr (taps == 2) {
            // The weights of LinearSampler::scatter: 1 - fraction below, fraction above.
            const Floats fraction = Lanes::sub(zHere, Lanes::toFloats(index));
            lower = Lanes::mul(value, Lanes::sub(Lanes::broadcast(1.0f), fraction));
            upper = Lanes::mul(value, fraction);
        }
        if (windows) {
            const std::int32_t start = guess < low ? low : guess > high ? high : static_cast<std::int32_t>(guess);
            const Ints offsets = Lanes::scatterOffsets(index, start);
            if (!Lanes::template scatterOutside<taps>(sampling, offsets)) {
                const std::uint32_t allowed = windowBand(bandLow - start, bandEnd - start);
                if (Lanes::template scatterWindow<taps>(line + start, offsets, sampling, lower, upper, increasing,
                                                        allowed)) {
                    continue;
                }
            }
        }
        Lanes::template scatterLanes<taps>(line, index, sampling, lower, upper, bandLow, bandEnd);
    }
    group.z = z;
    group.window.position = position;
}

// Moves a group on to step `to` without adding anything: its crossings and window estimate are
// then those the walk has there.
VANTRICS_LANES_TARGET inline void advanceGroup(Group& group, std::int32_t to, typename Lanes::Floats slope) noexcept
{
    using Floats = typename Lanes::Floats;
    const std::int32_t end = to < group.end ? to : group.end;
    Floats z = group.z;
    for (std::int32_t k = group.first; k < end; ++k) {
        z = Lanes::addWhere(z, Lanes::stepping(group.firsts, group.ends, k), slope);
    }
    group.z = z;
    if (end > group.first) {
        group.window.position += static_cast<std::int64_t>(end - group.first) * group.window.slope;
    }
}

// The values the lanes of a group add: the sinogram entries of its bins times the step length.
VANTRICS_LANES_TARGET inline typename Lanes::Floats groupValues(const float* row, std::int32_t bin,
                                                                std::int32_t count, float stepLength) noexcept
{
    return Lanes::mul(Lanes::loadFirst(row + bin, count), Lanes::broadcast(stepLength));
}

// One angle that steps along rows: the steps are the rows, so a band of rows is a range of steps.
template <class Sampler>
VANTRICS_LANES_TARGET void backWalkRowsLanes(const float* row, const AngleGeometry& geometry, std::int32_t width,
                                             float* slice, std::int32_t rowBegin, std::int32_t rowEnd) noexcept
{
    constexpr std::int32_t lanes = Lanes::kCount;
    const float binOffset = static_cast<float>(-(width / 2));
    const typename Lanes::Limit limit = Lanes::limit(Sampler::limit(width));
    const typename Lanes::Floats slope = Lanes::broadcast(geometry.slope);
    const bool increasing = geometry.divisor > 0.0f;
    const auto w = static_cast<std::size_t>(width);
    float t = 0.0f; // the reference's bin counter, carried the same way
    for (std::int32_t bin = 0; bin < width; bin += lanes) {
        const std::int32_t count = width - bin < lanes ? width - bin : lanes;
        Group group;
        setUpGroup<Sampler>(geometry, width, binOffset, count, t, group);
        const std::int32_t from = group.first > rowBegin ? group.first : rowBegin;
        const std::int32_t to = group.end < rowEnd ? group.end : rowEnd;
        if (from >= to) {
            continue;
        }
        advanceGroup(group, from, slope);
        scatterSteps<Sampler, false>(slice + static_cast<std::size_t>(from) * w, w, 0, width, 0, width, from, to,
                                     group, groupValues(row, bin, count, geometry.stepLength), slope, limit,
                                     increasing);
    }
}

// One step of a group down column k of the slice itself, lane after lane: for slices too wide
// for a strip.
template <class Sampler>
VANTRICS_LANES_TARGET void scatterColumnStep(float* column, std::size_t stride, std::int32_t bandLow,
                                             std::int32_t bandEnd, std::int32_t k, Group& group,
                                             typename Lanes::Floats value, typename Lanes::Floats slope,
                                             typename Lanes::Limit limit) noexcept
{
    using Floats = typename Lanes::Floats;
    using Ints = typename Lanes::Ints;
    constexpr int taps = Sampler::kTaps;
    const typename Lanes::Mask stepping = Lanes::stepping(group.firsts, group.ends, k);
    Ints index;
    const typename Lanes::Mask sampling = Lanes::sampling(stepping, group.z, limit, index);
    if (!Lanes::none(sampling)) {
        Floats lower = value;
        Floats upper = value;
        if constexpr (taps == 2) {
            const Floats fraction = Lanes::sub(group.z, Lanes::toFloats(index));
            lower = Lanes::mul(value, Lanes::sub(Lanes::broadcast(1.0f), fraction));
            upper = Lanes::mul(value, fraction);
        }
        Lanes::template scatterLanesStrided<taps>(column, stride, index, sampling, lower, upper, bandLow, bandEnd);
    }
    group.z = Lanes::addWhere(group.z, stepping, slope);
}

// The most rows of a strip of whole columns, and the most groups set up at once.
constexpr std::int32_t kBackStripRows = 1024;
constexpr std::int32_t kBackGroups = 2048 / Lanes::kCount;

// Angles that step along columns, in order: each band of at most kBackStripRows rows is walked
// chunk of Lanes::kCount columns by chunk, each chunk transposed into a strip, walked by every
// angle of a batch in order and transposed back.
template <class Sampler>
VANTRICS_LANES_TARGET void backWalkColumnsLanes(const float* const* rows, const AngleGeometry* geometries,
                                                std::int32_t count, std::int32_t width, float* slice,
                                                std::int32_t rowBegin, std::int32_t rowEnd) noexcept
{
    constexpr std::int32_t lanes = Lanes::kCount;
    const auto w = static_cast<std::size_t>(width);
    const std::int32_t groupsPerAngle = (width + lanes - 1) / lanes;
    const std::int32_t perBatch = groupsPerAngle <= kBackGroups ? kBackGroups / groupsPerAngle : 0;
    const float binOffset = static_cast<float>(-(width / 2));
    const typename Lanes::Limit limit = Lanes::limit(Sampler::limit(width));
    alignas(64) float strip[lanes * kBackStripRows];
    alignas(64) float block[lanes * lanes];
    Group groups[kBackGroups];
    typename Lanes::Floats values[kBackGroups];
    if (perBatch == 0) {
        // Too wide a slice for the groups of one angle: each group walks on its own, lane by lane.
        for (std::int32_t a = 0; a < count; ++a) {
            const AngleGeometry& geometry = geometries[a];
            const typename Lanes::Floats slope = Lanes::broadcast(geometry.slope);
            float t = 0.0f;
            for (std::int32_t bin = 0; bin < width; bin += lanes) {
                const std::int32_t binCount = width - bin < lanes ? width - bin : lanes;
                Group& group = groups[0];
                setUpGroup<Sampler>(geometry, width, binOffset, binCount, t, group);
                // Each step's line is a column: crossing index i of column k at slice + k + i * W.
                for (std::int32_t k = group.first; k < group.end; ++k) {
                    scatterColumnStep<Sampler>(slice + k, w, rowBegin, rowEnd, k, group,
                                               groupValues(rows[a], bin, binCount, geometry.stepLength), slope,
                                               limit);
                }
            }
        }
        return;
    }
    for (std::int32_t bandLow = rowBegin; bandLow < rowEnd; bandLow += kBackStripRows) {
        const std::int32_t bandEnd = rowEnd - bandLow < kBackStripRows ? rowEnd : bandLow + kBackStripRows;
        const std::int32_t height = bandEnd - bandLow;
        const auto stride = static_cast<std::size_t>((height + lanes - 1) / lanes * lanes);
        for (std::int32_t next = 0; next < count;) {
            const std::int32_t first = next;
            const std::int32_t batchEnd = count - next < perBatch ? count : next + perBatch;
            std::int32_t stepsFirst = width;
            std::int32_t stepsEnd = 0;
            for (std::int32_t a = first; a < batchEnd; ++a) {
                float t = 0.0f;
                for (std::int32_t i = 0; i < groupsPerAngle; ++i) {
                    const std::int32_t bin = i * lanes;
                    const std::int32_t binCount = width - bin < lanes ? width - bin : lanes;
                    Group& group = groups[(a - first) * groupsPerAngle + i];
                    setUpGroup<Sampler>(geometries[a], width, binOffset, binCount, t, group);
                    values[(a - first) * groupsPerAngle + i] =
                        groupValues(rows[a], bin, binCount, geometries[a].stepLength);
                    if (group.first < group.end) {
                        stepsFirst = group.first < stepsFirst ? group.first : stepsFirst;
                        stepsEnd = group.end > stepsEnd ? group.end : stepsEnd;
                    }
                }
            }
            next = batchEnd;
            for (std::int32_t k0 = stepsFirst / lanes * lanes; k0 < stepsEnd; k0 += lanes) {
                const std::int32_t k1 = stepsEnd - k0 < lanes ? stepsEnd : k0 + lanes;
                const std::int32_t columns = width - k0 < lanes ? width - k0 : lanes;
                float* band = slice + static_cast<std::size_t>(bandLow) * w + static_cast<std::size_t>(k0);
                // In: line c of the strip is column k0 + c, rows bandLow onwards.
                std::int32_t r = 0;
                if (columns == lanes) {
                    for (; height - r >= lanes; r += lanes) {
                        Lanes::transposeWhole(band + static_cast<std::size_t>(r) * w, w, strip + r, stride);
                    }
                }
                for (; r < height; r += lanes) {
                    const std::int32_t present = height - r < lanes ? height - r : lanes;
                    Lanes::transpose(band + static_cast<std::size_t>(r) * w, w, present, columns, strip + r, stride);
                }
                for (std::int32_t a = first; a < batchEnd; ++a) {
                    const typename Lanes::Floats slope = Lanes::broadcast(geometries[a].slope);
                    const bool increasing = geometries[a].divisor > 0.0f;
                    for (std::int32_t i = 0; i < groupsPerAngle; ++i) {
                        Group& group = groups[(a - first) * groupsPerAngle + i];
                        const std::int32_t from = group.first > k0 ? group.first : k0;
                        const std::int32_t to = group.end < k1 ? group.end : k1;
                        scatterSteps<Sampler, true>(strip + static_cast<std::size_t>(from - k0) * stride - bandLow,
                                                    stride, bandLow, bandEnd, bandLow, bandEnd, from, to, group,
                                                    values[(a - first) * groupsPerAngle + i], slope, limit,
                                                    increasing);
                    }
                }
                // Out: the strip's lines back into the columns, row by row.
                for (r = 0; r < height; r += lanes) {
                    const std::int32_t present = height - r < lanes ? height - r : lanes;
                    Lanes::transpose(strip + r, stride, columns, present, block, lanes);
                    for (std::int32_t j = 0; j < present; ++j) {
                        Lanes::storeFirst(band + static_cast<std::size_t>(r + j) * w,
                                          Lanes::loadFloats(block + j * lanes), columns);
                    }
                }
            }
        }
    }
}

// The back walk of `count` angles of one stepping axis, in order, into the rows [rowBegin, rowEnd).
template <class Sampler>
VANTRICS_LANES_TARGET void backWalkAnglesLanes(const float* const* rows, const AngleGeometry* geometries,
                                               std::int32_t count, std::int32_t width, float* slice,
                                               std::int32_t rowBegin, std::int32_t rowEnd) noexcept
{
    if (count <= 0 || width <= 0 || rowBegin >= rowEnd) {
        return;
    }
    if (geometries[0].columnStepping) {
        backWalkColumnsLanes<Sampler>(rows, geometries, count, width, slice, rowBegin, rowEnd);
        return;
    }
    for (std::int32_t a = 0; a < count; ++a) {
        backWalkRowsLanes<Sampler>(rows[a], geometries[a], width, slice, rowBegin, rowEnd);
    }
}
