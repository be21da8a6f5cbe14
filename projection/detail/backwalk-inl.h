// The back walk: the transpose of the walk of groupwalk-inl.h, on the same groups of bins. Not a
// header of its own: each vector kernel source includes it inside its own namespace right after
// groupwalk-inl.h, so it sees that source's `Lanes` and is compiled in its target region.
//
// A group is set up by the forward's setUpGroup and carried step by step as the forward carries
// it: each lane steps over its own range with the same crossing z, the same sampling test and the
// same pixel index. Where the forward reads a window of its line, the back walk adds the lanes'
// values to it. A pixel lies on one line of an angle and so hears from one step of each bin; the
// additions keep the order of backprojection.h (bins in increasing order, the lower pixel of a
// linear sample before the upper one):
//  - over a group's inside steps (insideSteps) the lanes are walked in the order their pixels
//    rise, and Lanes::scatterRising adds them to a window that starts at the first lane's pixel
//    when the pixels rise by 1 or 2 from lane to lane, as they do wherever the rays lie more than
//    a pixel apart: the gaps alone then give every lane's place in the window. A pixel hears from
//    at most one lane through its lower tap and one through its upper tap; where the bins rise
//    with the pixels the upper tap of the earlier bin comes first, where they fall the lower tap
//    of the earlier bin, and the window adds them in that order;
//  - Lanes::scatterWindow does the same on the other steps, for any lanes of a step whose pixels
//    run strictly one way across the window, lane after lane;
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
void scatterStepsTested(float* firstLine, std::size_t lineStride, std::int32_t low, std::int32_t end,
                        std::int32_t bandLow, std::int32_t bandEnd, std::int32_t from, std::int32_t to,
                        Group& group, typename Lanes::Floats value, typename Lanes::Floats slope,
                        typename Lanes::Limit limit, bool increasing) noexcept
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
    // A band's window may reach a pixel past either end of its lines, for the lanes whose upper
    // tap only (or lower tap only) lies in the band: the strips keep a pixel to spare there, and
    // the pixels outside the band are loaded and stored back unchanged.
    const std::int32_t lowest = banded ? low - (taps - 1) : low;
    const std::int32_t high = banded ? end - Lanes::kWindow + (taps - 1) : end - Lanes::kWindow;
    float* line = firstLine;
    for (std::int32_t k = from; k < to; ++k, line += lineStride) {
        const Mask stepping = Lanes::stepping(group.firsts, group.ends, k);
        Ints index;
        Mask sampling = Lanes::sampling(stepping, z, limit, index);
        const std::int64_t guess = position >> 32;
        position += positionStep;
        const Floats zHere = z;
        z = Lanes::addWhere(z, stepping, slope);
        if (banded) {
            // Only the lanes with a pixel in the band.
            sampling = Lanes::within(sampling, index, bandLow - (taps - 1), bandEnd);
        }
        if (Lanes::none(sampling)) {
            continue;
        }
        Floats lower;
        Floats upper;
        scatterWeights<taps>(value, zHere, index, lower, upper);
        if (windows) {
            const std::int32_t start = guess < lowest ? lowest
                                       : guess > high ? high
                                                      : static_cast<std::int32_t>(guess);
            const Ints offsets = Lanes::scatterOffsets(index, start);
            if (!Lanes::template scatterOutside<taps>(sampling, offsets)) {
                // Without a band the window lies inside the line, all of it writable.
                const std::uint32_t allowed = banded ? windowBand(bandLow - start, bandEnd - start) : 0xffffffffu;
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

// The steps [from, to) of a group over which every lane provably samples a pixel of its line
// (insideSteps, as the forward walk uses them): nothing is tested but the spacing of the lanes'
// pixels. The lanes are walked in the order their pixels rise (reversed where they fall), which
// changes no bit: each lane's z takes the same additions in either order.
template <class Sampler>
void scatterStepsInside(float* firstLine, std::size_t lineStride, std::int32_t low, std::int32_t end,
                        std::int32_t from, std::int32_t to, Group& group, typename Lanes::Floats value,
                        typename Lanes::Floats slope, bool increasing) noexcept
{
    using Floats = typename Lanes::Floats;
    using Ints = typename Lanes::Ints;
    constexpr int taps = Sampler::kTaps;
    if (from >= to) {
        return;
    }
    Floats z = increasing ? group.z : Lanes::reverse(group.z);
    const Floats rising = increasing ? value : Lanes::reverse(value);
    float* line = firstLine;
    for (std::int32_t k = from; k < to; ++k, line += lineStride) {
        const Ints index = Lanes::pixelIndex(z);
        Floats lower;
        Floats upper;
        scatterWeights<taps>(rising, z, index, lower, upper);
        if (!Lanes::template scatterRising<taps>(line, low, end, index, lower, upper, increasing)) {
            // Lanes that meet or skip: lane after lane, in the order of the bins.
            if (increasing) {
                Lanes::template scatterLanes<taps>(line, index, Lanes::all(), lower, upper, low, end);
            } else {
                Lanes::template scatterLanes<taps>(line, Lanes::reverse(index), Lanes::all(),
                                                   Lanes::reverse(lower), Lanes::reverse(upper), low, end);
            }
        }
        z = Lanes::add(z, slope);
    }
    group.z = increasing ? z : Lanes::reverse(z);
    group.window.position += static_cast<std::int64_t>(to - from) * group.window.slope;
}

// scatterStepsTested over [from, to), except over the group's untested steps, where it runs
// scatterStepsInside: lines without a band only, as the forward walk's proof has them.
template <class Sampler, bool banded>
void scatterSteps(float* firstLine, std::size_t lineStride, std::int32_t low, std::int32_t end,
                  std::int32_t bandLow, std::int32_t bandEnd, std::int32_t from, std::int32_t to, Group& group,
                  typename Lanes::Floats value, typename Lanes::Floats slope, typename Lanes::Limit limit,
                  bool increasing) noexcept
{
    if (from >= to) {
        return;
    }
    if (banded || group.insideFirst >= group.insideEnd || end - low < Lanes::kWindow) {
        scatterStepsTested<Sampler, banded>(firstLine, lineStride, low, end, bandLow, bandEnd, from, to, group,
                                            value, slope, limit, increasing);
        return;
    }
    const std::int32_t a = group.insideFirst < from ? from : group.insideFirst > to ? to : group.insideFirst;
    const std::int32_t b = group.insideEnd < a ? a : group.insideEnd > to ? to : group.insideEnd;
    const auto lineOf = [&](std::int32_t k) {
        return firstLine + static_cast<std::size_t>(k - from) * lineStride;
    };
    scatterStepsTested<Sampler, banded>(firstLine, lineStride, low, end, bandLow, bandEnd, from, a, group, value,
                                        slope, limit, increasing);
    scatterStepsInside<Sampler>(lineOf(a), lineStride, low, end, a, b, group, value, slope, increasing);
    scatterStepsTested<Sampler, banded>(lineOf(b), lineStride, low, end, bandLow, bandEnd, b, to, group, value,
                                        slope, limit, increasing);
}

// Moves a group on to step `to` without adding anything: its crossings and window estimate are
// then those the walk has there. Lanes::carry jumps over the additions it can predict
// (carry.h).
inline void advanceGroup(Group& group, std::int32_t to, typename Lanes::Floats slope) noexcept
{
    const std::int32_t end = to < group.end ? to : group.end;
    if (end > group.first) {
        Lanes::template carry<1>(&group.z, &group.firsts, &group.ends, &group.first, &end, slope);
        group.window.position += static_cast<std::int64_t>(end - group.first) * group.window.slope;
    }
}

// The values the lanes of a group add: the sinogram entries of its bins times the step length.
inline typename Lanes::Floats groupValues(const float* row, std::int32_t bin, std::int32_t count,
                                          float stepLength) noexcept
{
    return Lanes::mul(Lanes::loadFirst(row + bin, count), Lanes::broadcast(stepLength));
}

// One step of a group down column k of the slice itself, lane after lane: for slices too wide
// for a strip.
template <class Sampler>
void scatterColumnStep(float* column, std::size_t stride, std::int32_t bandLow, std::int32_t bandEnd,
                       std::int32_t k, Group& group, typename Lanes::Floats value, typename Lanes::Floats slope,
                       typename Lanes::Limit limit) noexcept
{
    using Floats = typename Lanes::Floats;
    using Ints = typename Lanes::Ints;
    constexpr int taps = Sampler::kTaps;
    const typename Lanes::Mask stepping = Lanes::stepping(group.firsts, group.ends, k);
    Ints index;
    const typename Lanes::Mask sampling = Lanes::sampling(stepping, group.z, limit, index);
    if (!Lanes::none(sampling)) {
        Floats lower;
        Floats upper;
        scatterWeights<taps>(value, group.z, index, lower, upper);
        Lanes::template scatterLanesStrided<taps>(column, stride, index, sampling, lower, upper, bandLow, bandEnd);
    }
    group.z = Lanes::addWhere(group.z, stepping, slope);
}

// CarryWalk (walkkernels.h): the lanes a group at a time, the missing ones of the last stepping
// nowhere.
inline void carryLanesOf(float* z, const std::int32_t* firsts, const std::int32_t* ends, std::int32_t count,
                         std::int32_t from, std::int32_t to, float slope) noexcept
{
    constexpr std::int32_t lanes = Lanes::kCount;
    for (std::int32_t base = 0; base < count; base += lanes) {
        const std::int32_t n = count - base < lanes ? count - base : lanes;
        alignas(64) float zs[lanes] = {};
        alignas(64) std::int32_t fs[lanes] = {};
        alignas(64) std::int32_t es[lanes] = {};
        for (std::int32_t i = 0; i < n; ++i) {
            zs[i] = z[base + i];
            fs[i] = firsts[base + i];
            es[i] = ends[base + i];
        }
        typename Lanes::Floats v = Lanes::loadFloats(zs);
        const typename Lanes::Ints f = Lanes::loadInts(fs);
        const typename Lanes::Ints e = Lanes::loadInts(es);
        Lanes::template carry<1>(&v, &f, &e, &from, &to, Lanes::broadcast(slope));
        Lanes::storeFirst(z + base, v, n);
    }
}

// Moves groups on, each to its own step targets[i] (no further than its end), four side by side.
// Nothing is added to the slice.
inline void advanceGroupsTo(Group* groups, const std::int32_t* targets, std::int32_t count,
                            typename Lanes::Floats slope) noexcept
{
    constexpr std::int32_t side = 4;
    std::int32_t base = 0;
    for (; count - base >= side; base += side) {
        typename Lanes::Floats z[side];
        typename Lanes::Ints firsts[side];
        typename Lanes::Ints ends[side];
        std::int32_t from[side];
        std::int32_t to[side];
        for (std::int32_t j = 0; j < side; ++j) {
            const Group& group = groups[base + j];
            z[j] = group.z;
            firsts[j] = group.firsts;
            ends[j] = group.ends;
            from[j] = group.first;
            to[j] = targets[base + j] < group.end ? targets[base + j] : group.end;
        }
        Lanes::template carry<side>(z, firsts, ends, from, to, slope);
        for (std::int32_t j = 0; j < side; ++j) {
            Group& group = groups[base + j];
            group.z = z[j];
            if (to[j] > group.first) {
                group.window.position += static_cast<std::int64_t>(to[j] - group.first) * group.window.slope;
            }
        }
    }
    for (; base < count; ++base) {
        advanceGroup(groups[base], targets[base], slope);
    }
}

// The steps of a group whose lanes may add to rows [bandLow, bandEnd) in column stepping: every
// step outside [*from, *to) provably adds nothing there. Lane i crosses step k at exactly
// ray_i + k * slope, within [lowest, highest] + k * slope, and its z differs from that by at most
// `drift`, the rounding of the additions that carried it (as in insideSteps). Without a usable
// bound the range is the group's own.
template <class Sampler>
void bandSteps(const Group& group, double slope, std::int32_t width, std::int32_t bandLow, std::int32_t bandEnd,
               std::int32_t& from, std::int32_t& to) noexcept
{
    from = group.first;
    to = group.end;
    if (!group.estimated || group.first >= group.end) {
        return;
    }
    const double reach = std::fmax(std::fabs(group.lowest), std::fabs(group.highest)) +
                         static_cast<double>(width) * std::fabs(slope) + 2.0;
    if (!(reach < 0x1p22)) {
        return;
    }
    int exponent = 0;
    static_cast<void>(std::frexp(reach, &exponent));
    // A whole pixel more than the drift, and a step more on either side of the interval.
    const double err = static_cast<double>(width) * std::ldexp(1.0, exponent - 24) + 1.0;
    // A lane writes to the band when its z lies in [bandLow - (taps - 1), bandEnd).
    const double low = static_cast<double>(bandLow - (Sampler::kTaps - 1)) - err;
    const double high = static_cast<double>(bandEnd) + err;
    double first = static_cast<double>(group.first);
    double end = static_cast<double>(group.end);
    if (slope > 0.0) {
        first = std::fmax(first, std::floor((low - group.highest) / slope) - 1.0);
        end = std::fmin(end, std::ceil((high - group.lowest) / slope) + 1.0);
    } else if (slope < 0.0) {
        first = std::fmax(first, std::floor((high - group.lowest) / slope) - 1.0);
        end = std::fmin(end, std::ceil((low - group.highest) / slope) + 1.0);
    } else if (!(group.highest >= low && group.lowest < high)) {
        end = first;
    }
    if (!(first < end)) {
        from = group.first;
        to = group.first;
        return;
    }
    from = static_cast<std::int32_t>(first);
    to = static_cast<std::int32_t>(end);
}

// The most rows of a strip of whole columns, and the most groups set up at once.
constexpr std::int32_t kBackStripRows = 1024;
// Column stepping walks this many columns of the band at a time (a multiple of Lanes::kCount):
// a group's steps over them run long enough that its windows' stores have left the core before
// the next group of the angle loads the same pixels.
constexpr std::int32_t kBackStripColumns = 64;
// 512 groups (1024 on AVX2): a batch of 16 angles at W 512, so that column stepping transposes
// each chunk of columns into its strip and back once for 16 angles.
constexpr std::int32_t kBackGroups = 8192 / Lanes::kCount;
// Row stepping walks this many bytes of rows at a time, for every angle of a batch.
constexpr std::int32_t kBackChunkBytes = 131072;

// Column stepping over the band of rows [bandLow, bandEnd), at most kBackStripRows of them, and the
// columns [columnBegin, columnEnd), for the `angles` angles of a batch whose groups are set up:
// chunk of kBackStripColumns columns by chunk, each transposed into a strip (line c of the strip is
// column k0 + c, from row bandLow down), walked by every angle of the batch in order, and
// transposed back. No column outside [columnBegin, columnEnd) is read or written, so that threads
// may walk neighbouring bands of columns of one slice.
template <class Sampler>
void walkStripChunks(Group* groups, const typename Lanes::Floats* values, const std::int32_t* walkFrom,
                     const std::int32_t* walkTo, const AngleGeometry* geometries, std::int32_t angles,
                     std::int32_t groupsPerAngle, std::int32_t width, float* slice, std::int32_t bandLow,
                     std::int32_t bandEnd, std::int32_t columnBegin, std::int32_t columnEnd,
                     typename Lanes::Limit limit) noexcept
{
    // The steps that some group walks: each group walks [walkFrom, walkTo), having been moved on to
    // walkFrom.
    std::int32_t stepsFirst = width;
    std::int32_t stepsEnd = 0;
    for (std::int32_t i = 0; i < angles * groupsPerAngle; ++i) {
        if (walkFrom[i] < walkTo[i]) {
            stepsFirst = walkFrom[i] < stepsFirst ? walkFrom[i] : stepsFirst;
            stepsEnd = walkTo[i] > stepsEnd ? walkTo[i] : stepsEnd;
        }
    }
    constexpr std::int32_t lanes = Lanes::kCount;
    constexpr std::int32_t span = kBackStripColumns;
    const auto w = static_cast<std::size_t>(width);
    const std::int32_t height = bandEnd - bandLow;
    const auto stride = static_cast<std::size_t>((height + lanes - 1) / lanes * lanes);
    const bool whole = bandLow == 0 && bandEnd == width;
    // A pixel to spare before the first line and after the last (scatterSteps).
    alignas(64) float stripStore[span * kBackStripRows + 2 * lanes];
    float* strip = stripStore + lanes;
    alignas(64) float block[lanes * lanes];
    // Whole blocks of Lanes::kCount columns from the slice's first column on, cut to the band.
    const std::int32_t aligned = stepsFirst / lanes * lanes;
    for (std::int32_t k0 = aligned > columnBegin ? aligned : columnBegin; k0 < stepsEnd; k0 += span) {
        const std::int32_t k1 = stepsEnd - k0 < span ? stepsEnd : k0 + span;
        // The strip's lines [0, k1 - k0) are the columns k0.., in blocks of Lanes::kCount.
        for (std::int32_t c0 = 0; c0 < k1 - k0; c0 += lanes) {
            const std::int32_t columns = columnEnd - k0 - c0 < lanes ? columnEnd - k0 - c0 : lanes;
            const float* band = slice + static_cast<std::size_t>(bandLow) * w + static_cast<std::size_t>(k0 + c0);
            float* lines = strip + static_cast<std::size_t>(c0) * stride;
            std::int32_t r = 0;
            if (columns == lanes) {
                for (; height - r >= lanes; r += lanes) {
                    Lanes::transposeWhole(band + static_cast<std::size_t>(r) * w, w, lines + r, stride);
                }
            }
            for (; r < height; r += lanes) {
                const std::int32_t present = height - r < lanes ? height - r : lanes;
                Lanes::transpose(band + static_cast<std::size_t>(r) * w, w, present, columns, lines + r, stride);
            }
        }
        for (std::int32_t a = 0; a < angles; ++a) {
            const typename Lanes::Floats slope = Lanes::broadcast(geometries[a].slope);
            const bool increasing = geometries[a].divisor > 0.0f;
            for (std::int32_t i = 0; i < groupsPerAngle; ++i) {
                Group& group = groups[a * groupsPerAngle + i];
                const std::int32_t from =
                    walkFrom[a * groupsPerAngle + i] > k0 ? walkFrom[a * groupsPerAngle + i] : k0;
                const std::int32_t to = walkTo[a * groupsPerAngle + i] < k1 ? walkTo[a * groupsPerAngle + i] : k1;
                float* firstLine = strip + static_cast<std::size_t>(from - k0) * stride - bandLow;
                if (whole) {
                    // Whole columns, as the forward's batches read them: its untested steps hold.
                    scatterSteps<Sampler, false>(firstLine, stride, 0, width, 0, width, from, to, group,
                                                 values[a * groupsPerAngle + i], slope, limit, increasing);
                } else {
                    scatterSteps<Sampler, true>(firstLine, stride, bandLow, bandEnd, bandLow, bandEnd, from, to,
                                                group, values[a * groupsPerAngle + i], slope, limit, increasing);
                }
            }
        }
        // The strip's lines back into the columns, row by row.
        for (std::int32_t c0 = 0; c0 < k1 - k0; c0 += lanes) {
            const std::int32_t columns = columnEnd - k0 - c0 < lanes ? columnEnd - k0 - c0 : lanes;
            float* band = slice + static_cast<std::size_t>(bandLow) * w + static_cast<std::size_t>(k0 + c0);
            const float* lines = strip + static_cast<std::size_t>(c0) * stride;
            std::int32_t r = 0;
            if (columns == lanes) {
                for (; height - r >= lanes; r += lanes) {
                    Lanes::template transposeWhole<true>(lines + r, stride, band + static_cast<std::size_t>(r) * w,
                                                         w);
                }
            }
            for (; r < height; r += lanes) {
                const std::int32_t present = height - r < lanes ? height - r : lanes;
                Lanes::transpose(lines + r, stride, columns, present, block, lanes);
                for (std::int32_t j = 0; j < present; ++j) {
                    Lanes::storeFirst(band + static_cast<std::size_t>(r + j) * w,
                                      Lanes::loadFloats(block + j * lanes), columns);
                }
            }
        }
    }
}

// Slices too wide for the groups of one angle to be set up at once: each group walks alone, its
// rows in place, its columns lane after lane.
template <class Sampler>
void backWalkWideLanes(const float* const* rows, const AngleGeometry* geometries, std::int32_t count,
                       std::int32_t width, float* slice, const BackBand& band) noexcept
{
    const std::int32_t rowBegin = band.rowBegin;
    const std::int32_t rowEnd = band.rowEnd;
    constexpr std::int32_t lanes = Lanes::kCount;
    const auto w = static_cast<std::size_t>(width);
    const float binOffset = static_cast<float>(-(width / 2));
    const typename Lanes::Limit limit = Lanes::limit(Sampler::limit(width));
    for (std::int32_t a = 0; a < count; ++a) {
        const AngleGeometry& geometry = geometries[a];
        const typename Lanes::Floats slope = Lanes::broadcast(geometry.slope);
        float t = 0.0f;
        for (std::int32_t bin = 0; bin < width; bin += lanes) {
            const std::int32_t binCount = width - bin < lanes ? width - bin : lanes;
            Group group;
            setUpGroup<Sampler, false>(geometry, width, binOffset, binCount, t, group);
            const typename Lanes::Floats value = groupValues(rows[a], bin, binCount, geometry.stepLength);
            if (!geometry.columnStepping) {
                const std::int32_t from = group.first > rowBegin ? group.first : rowBegin;
                const std::int32_t to = group.end < rowEnd ? group.end : rowEnd;
                if (from < to) {
                    advanceGroup(group, from, slope);
                    scatterSteps<Sampler, false>(slice + static_cast<std::size_t>(from) * w, w, 0, width, 0, width,
                                                 from, to, group, value, slope, limit, geometry.divisor > 0.0f);
                }
                continue;
            }
            // Each step's line is a column: crossing index i of column k at slice + k + i * W.
            const std::int32_t from = group.first > band.columnBegin ? group.first : band.columnBegin;
            const std::int32_t to = group.end < band.columnEnd ? group.end : band.columnEnd;
            if (from < to) {
                advanceGroup(group, from, slope);
            }
            for (std::int32_t k = from; k < to; ++k) {
                scatterColumnStep<Sampler>(slice + k, w, rowBegin, rowEnd, k, group, value, slope, limit);
            }
        }
    }
}

// The back walk of `count` angles of one stepping axis, in order, into the pixels of `band` (for
// row stepping a band of rows only: BackBand).
// The angles go in batches whose groups are set up together. Row stepping walks the batch's rows
// a chunk at a time, every angle of the batch over the chunk before the next, so that the chunk
// stays in the cache; column stepping does the same with chunks of kBackStripColumns columns,
// transposed into a strip of whole columns of the band (at most kBackStripRows rows at a time)
// and back.
template <class Sampler>
void backWalkAnglesLanes(const float* const* rows, const AngleGeometry* geometries, std::int32_t count,
                         std::int32_t width, float* slice, const BackBand& band) noexcept
{
    constexpr std::int32_t lanes = Lanes::kCount;
    const std::int32_t rowBegin = band.rowBegin;
    const std::int32_t rowEnd = band.rowEnd;
    if (count <= 0 || width <= 0 || rowBegin >= rowEnd || band.columnBegin >= band.columnEnd) {
        return;
    }
    const std::int32_t groupsPerAngle = (width + lanes - 1) / lanes;
    if (groupsPerAngle > kBackGroups) {
        backWalkWideLanes<Sampler>(rows, geometries, count, width, slice, band);
        return;
    }
    const bool columnStepping = geometries[0].columnStepping;
    const std::int32_t perBatch = kBackGroups / groupsPerAngle;
    const auto w = static_cast<std::size_t>(width);
    const float binOffset = static_cast<float>(-(width / 2));
    const typename Lanes::Limit limit = Lanes::limit(Sampler::limit(width));
    Group groups[kBackGroups];
    typename Lanes::Floats values[kBackGroups];
    std::int32_t walkFrom[kBackGroups];
    std::int32_t walkTo[kBackGroups];
    // Column stepping walks one band of rows after another, each with its groups set up anew.
    const std::int32_t bandRows = columnStepping ? kBackStripRows : rowEnd - rowBegin;
    for (std::int32_t bandLow = rowBegin; bandLow < rowEnd; bandLow += bandRows) {
        const std::int32_t bandEnd = rowEnd - bandLow < bandRows ? rowEnd : bandLow + bandRows;
        for (std::int32_t next = 0; next < count;) {
            const std::int32_t first = next;
            const std::int32_t batchEnd = count - next < perBatch ? count : next + perBatch;
            next = batchEnd;
            std::int32_t stepsFirst = width;
            std::int32_t stepsEnd = 0;
            for (std::int32_t a = first; a < batchEnd; ++a) {
                Group* angleGroups = groups + (a - first) * groupsPerAngle;
                float t = 0.0f; // the reference's bin counter, carried the same way
                for (std::int32_t i = 0; i < groupsPerAngle; ++i) {
                    const std::int32_t bin = i * lanes;
                    const std::int32_t binCount = width - bin < lanes ? width - bin : lanes;
                    // The untested steps serve rows, and whole columns (walkStripChunks).
                    if (columnStepping && (bandLow != 0 || bandEnd != width)) {
                        setUpGroup<Sampler, false>(geometries[a], width, binOffset, binCount, t, angleGroups[i]);
                    } else {
                        setUpGroup<Sampler, true>(geometries[a], width, binOffset, binCount, t, angleGroups[i]);
                    }
                    values[(a - first) * groupsPerAngle + i] =
                        groupValues(rows[a], bin, binCount, geometries[a].stepLength);
                    if (angleGroups[i].first < angleGroups[i].end) {
                        stepsFirst = angleGroups[i].first < stepsFirst ? angleGroups[i].first : stepsFirst;
                        stepsEnd = angleGroups[i].end > stepsEnd ? angleGroups[i].end : stepsEnd;
                    }
                }
                // Each group starts where it may first add to the band: for row stepping at the band's
                // first row, for column stepping where bandSteps says.
                for (std::int32_t i = 0; i < groupsPerAngle; ++i) {
                    if (columnStepping) {
                        std::int32_t& from = walkFrom[(a - first) * groupsPerAngle + i];
                        std::int32_t& to = walkTo[(a - first) * groupsPerAngle + i];
                        bandSteps<Sampler>(angleGroups[i], static_cast<double>(geometries[a].slope), width,
                                           bandLow, bandEnd, from, to);
                        // Steps are columns: the band of columns cuts them.
                        from = from > band.columnBegin ? from : band.columnBegin;
                        to = to < band.columnEnd ? to : band.columnEnd;
                        to = to > from ? to : from;
                    } else {
                        walkFrom[(a - first) * groupsPerAngle + i] = bandLow;
                        walkTo[(a - first) * groupsPerAngle + i] = bandEnd;
                    }
                }
                advanceGroupsTo(angleGroups, walkFrom + (a - first) * groupsPerAngle, groupsPerAngle,
                                Lanes::broadcast(geometries[a].slope));
            }
            if (!columnStepping) {
                const std::int32_t from = stepsFirst > bandLow ? stepsFirst : bandLow;
                const std::int32_t to = stepsEnd < bandEnd ? stepsEnd : bandEnd;
                const std::int32_t chunk = kBackChunkBytes / static_cast<std::int32_t>(sizeof(float)) / width > 4
                                               ? kBackChunkBytes / static_cast<std::int32_t>(sizeof(float)) / width
                                               : 4;
                for (std::int32_t k0 = from; k0 < to; k0 += chunk) {
                    const std::int32_t k1 = to - k0 < chunk ? to : k0 + chunk;
                    for (std::int32_t a = first; a < batchEnd; ++a) {
                        const typename Lanes::Floats slope = Lanes::broadcast(geometries[a].slope);
                        const bool increasing = geometries[a].divisor > 0.0f;
                        for (std::int32_t i = 0; i < groupsPerAngle; ++i) {
                            Group& group = groups[(a - first) * groupsPerAngle + i];
                            const std::int32_t groupFrom = group.first > k0 ? group.first : k0;
                            const std::int32_t groupTo = group.end < k1 ? group.end : k1;
                            // Groups start at the band (advanceGroupsTo); steps before it are rows outside.
                            scatterSteps<Sampler, false>(slice + static_cast<std::size_t>(groupFrom) * w, w, 0,
                                                         width, 0, width, groupFrom, groupTo, group,
                                                         values[(a - first) * groupsPerAngle + i], slope, limit,
                                                         increasing);
                        }
                    }
                }
                continue;
            }
            walkStripChunks<Sampler>(groups, values, walkFrom, walkTo, geometries + first, batchEnd - first,
                                     groupsPerAngle, width, slice, bandLow, bandEnd, band.columnBegin,
                                     band.columnEnd, limit);
        }
    }
}

// A group of a stage and the value its lanes add.
struct StagedGroup {
    Group group;
    typename Lanes::Floats value;
};

// The staged back walk (AnglesStagedBackWalk, raywalk.h), over whole rows: every group of every
// angle is set up once and carried from chunk to chunk, as the batches above carry theirs, but
// all the angles walk a chunk before any walks the next, so that the chunk can be handed on to
// the next stage. The groups live on the heap (a stage may hold more angles than a batch); where
// they cannot be had, or the slice is too wide for the batches, each chunk is walked as a band of
// rows (backWalkAnglesLanes), which gives the same bits.
template <class Sampler>
void backWalkStagedLanes(const float* const* rows, const AngleGeometry* geometries, std::int32_t count,
                         std::int32_t width, float* slice, bool clear, const RowGate& gate) noexcept
{
    using Floats = typename Lanes::Floats;
    constexpr std::int32_t lanes = Lanes::kCount;
    const auto w = static_cast<std::size_t>(width);
    const std::int32_t groupsPerAngle = (width + lanes - 1) / lanes;
    const std::size_t groupCount = count > 0 ? static_cast<std::size_t>(count) * groupsPerAngle : 0;
    std::unique_ptr<StagedGroup[]> groups;
    if (groupCount > 0 && groupsPerAngle <= kBackGroups) {
        groups.reset(new (std::nothrow) StagedGroup[groupCount]);
    }
    const bool carried = groups != nullptr;
    const float binOffset = static_cast<float>(-(width / 2));
    const typename Lanes::Limit limit = Lanes::limit(Sampler::limit(width));
    if (carried) {
        for (std::int32_t a = 0; a < count; ++a) {
            float t = 0.0f; // the reference's bin counter, carried the same way
            for (std::int32_t i = 0; i < groupsPerAngle; ++i) {
                const std::int32_t bin = i * lanes;
                const std::int32_t binCount = width - bin < lanes ? width - bin : lanes;
                const std::size_t g = static_cast<std::size_t>(a) * groupsPerAngle + i;
                setUpGroup<Sampler, true>(geometries[a], width, binOffset, binCount, t, groups[g].group);
                groups[g].value = groupValues(rows[a], bin, binCount, geometries[a].stepLength);
            }
        }
    }
    walkStageChunks(width, slice, clear, gate, [&](std::int32_t k0, std::int32_t k1) {
        if (carried) {
            for (std::int32_t a = 0; a < count; ++a) {
                const Floats slope = Lanes::broadcast(geometries[a].slope);
                const bool increasing = geometries[a].divisor > 0.0f;
                for (std::int32_t i = 0; i < groupsPerAngle; ++i) {
                    const std::size_t g = static_cast<std::size_t>(a) * groupsPerAngle + i;
                    Group& group = groups[g].group;
                    const std::int32_t from = group.first > k0 ? group.first : k0;
                    const std::int32_t to = group.end < k1 ? group.end : k1;
                    scatterSteps<Sampler, false>(slice + static_cast<std::size_t>(from) * w, w, 0, width, 0, width,
                                                 from, to, group, groups[g].value, slope, limit, increasing);
                }
            }
        } else if (count > 0) {
            backWalkAnglesLanes<Sampler>(rows, geometries, count, width, slice, BackBand::rows(k0, k1, width));
        }
    });
}
