// The set-up of a group of bins: step ranges, first crossings, window estimate, and the steps
// that provably need no test.
// Part of the vector walk, included by groupwalk-inl.h only, inside an instruction set's namespace.

// The step ranges and first crossings of a whole group at once, on the instruction sets that
// provide it (L::kVectorSetUp); the others set their bins up one at a time.
template <class L>
void setUpLanes(const AngleGeometry& geometry, std::int32_t width, float binOffset, float t, std::int32_t* first,
                std::int32_t* end, float* crossing) noexcept
{
    if constexpr (L::kVectorSetUp) {
        L::binWalks(geometry, width, binOffset, t, first, end, crossing);
    }
}

// The steps of a group over which no lane's sample needs testing: every lane steps, its
// crossing z lies over the slice (z >= 0 and z < the sampler's limit), and its pixels lie in the
// window the group's estimate picks, whether clamped to its line or not.
//
// Lane i's ray crosses step k at exactly ray_i + k * slope, ray_i its crossing at step 0 (the
// group's lowest and highest bound them). Its z differs from that by the rounding of at most W
// additions, each within an ulp of the largest |z| the walk can reach: `drift` below. The
// window estimate is lowest - 1 + k * slope in 32.32 fixed point, off by `offset` at most (its
// truncations, one per step). With err = drift + offset:
//  - every z >= lowest_k - drift >= the estimate, so z's pixel is at or right of the window
//    start, as long as err <= 1; where the start is clamped up to the start of the line, z >= 0
//    and the pixel is there too;
//  - every z <= highest_k + drift, and the estimate's floor is at least lowest_k - 2 - offset,
//    so the last pixel read lies in the window while spread + err + taps <= kWindow - 2; where the
//    start is clamped down to the end of the line, z < limit puts it inside the line as well.
// Column stepping reads lines of a strip. The strips of a batch hold whole columns, so the
// argument is the same; the strip of a single angle holds a band of rows that holds the block's
// rays with a pixel of margin and more (walkBlockThroughStrips), and the argument runs with the
// band in place of the slice.
template <class Sampler>
void insideSteps(std::int32_t width, double slope, Group& group) noexcept
{
    if (group.count != Lanes::kCount || group.allFirst >= group.allEnd) {
        return;
    }
    const double lowest = group.lowest;
    const double highest = group.highest;
    const double reach =
        std::fmax(std::fabs(lowest), std::fabs(highest)) + static_cast<double>(width) * std::fabs(slope) + 2.0;
    if (!(reach < 0x1p22)) {
        return;
    }
    int exponent = 0;
    static_cast<void>(std::frexp(reach, &exponent)); // reach < 2^exponent
    const double drift = static_cast<double>(width) * std::ldexp(1.0, exponent - 24) + 0x1p-20;
    const double offset = static_cast<double>(width + 2) * 0x1p-32 + 0x1p-20;
    const double err = drift + offset;
    if (err > 0.25 || (highest - lowest) + err + Sampler::kTaps > Lanes::kWindow - 2) {
        return;
    }
    const double limit = static_cast<double>(Sampler::limit(width));
    const auto holds = [&](std::int32_t k) {
        const double shift = static_cast<double>(k) * slope;
        return lowest + shift - err >= 0.0 && highest + shift + err < limit;
    };
    std::int32_t first = group.allFirst;
    std::int32_t end = group.allEnd;
    // Both conditions are linear in k: the steps that meet them are one interval. Its ends are
    // found by division, then settled by testing them directly.
    if (slope != 0.0) {
        const double k0 = (err - lowest) / slope;
        const double k1 = (limit - err - highest) / slope;
        const double from = std::ceil(slope > 0.0 ? k0 : k1);
        const double to = std::floor(slope > 0.0 ? k1 : k0) + 1.0;
        first = from > static_cast<double>(first)
                    ? (from < static_cast<double>(end) ? static_cast<std::int32_t>(from) : end)
                    : first;
        end = to < static_cast<double>(end)
                  ? (to > static_cast<double>(first) ? static_cast<std::int32_t>(to) : first)
                  : end;
    }
    for (int settle = 0; settle < 2 && first < end && !holds(first); ++settle) {
        ++first;
    }
    for (int settle = 0; settle < 2 && first < end && !holds(end - 1); ++settle) {
        --end;
    }
    if (first < end && holds(first) && holds(end - 1)) {
        group.insideFirst = first;
        group.insideEnd = end;
    }
}

// The ranges and first crossings of the next `count` bins, from the reference's bin counter t.
// `untested` asks for the steps that need no test (insideSteps), which only the forward's step
// loops use.
template <class Sampler, bool untested = true>
void setUpGroup(const AngleGeometry& geometry, std::int32_t width, float binOffset, std::int32_t count, float& t,
                Group& group) noexcept
{
    constexpr std::int32_t lanes = Lanes::kCount;
    alignas(64) std::int32_t first[lanes];
    alignas(64) std::int32_t end[lanes];
    alignas(64) float crossing[lanes];
    // The bin counters of the group are exact integers below 2^24, so lane i's counter is t + i
    // and the group moves t on by `count`, as the reference's additions of 1.0 do.
    const bool vectorSetUp = Lanes::kVectorSetUp && t < 0x1p24f - static_cast<float>(lanes);
    if (vectorSetUp) {
        setUpLanes<Lanes>(geometry, width, binOffset, t, first, end, crossing);
        t = t + static_cast<float>(count);
    } else {
        for (std::int32_t lane = 0; lane < count; ++lane) {
            const BinWalk walk = binWalk(geometry, binOffset + t, width);
            t = t + 1.0f;
            first[lane] = walk.first;
            end[lane] = walk.end;
            crossing[lane] = walk.crossing;
        }
    }
    for (std::int32_t lane = count; lane < lanes; ++lane) {
        first[lane] = 0; // an empty range: the lane past the last bin never steps
        end[lane] = 0;
        crossing[lane] = 0.0f;
    }
    // The bounds of the lanes, in locals: the loop reads only the arrays.
    std::int32_t groupFirst = width;
    std::int32_t groupEnd = 0;
    std::int32_t allFirst = 0;
    std::int32_t allEnd = count == lanes ? width : 0;
    double lowest = std::numeric_limits<double>::infinity();
    double highest = -std::numeric_limits<double>::infinity();
    const double slopeValue = static_cast<double>(geometry.slope);
    bool rayNaN = false; // a ray no window can follow
    for (std::int32_t lane = 0; lane < count; ++lane) {
        const std::int32_t f = first[lane];
        const std::int32_t e = end[lane];
        if (f < e) {
            groupFirst = f < groupFirst ? f : groupFirst;
            groupEnd = e > groupEnd ? e : groupEnd;
        }
        allFirst = f > allFirst ? f : allFirst;
        allEnd = e < allEnd ? e : allEnd;
        // The crossing this ray would have at step 0, for the window estimate.
        const double ray = static_cast<double>(crossing[lane]) - static_cast<double>(f) * slopeValue;
        lowest = ray < lowest ? ray : lowest;
        highest = ray > highest ? ray : highest;
        rayNaN = rayNaN || std::isnan(ray);
    }
    group.count = count;
    group.first = groupFirst;
    group.end = groupEnd;
    group.allFirst = allFirst;
    group.allEnd = allEnd;
    group.firsts = Lanes::loadInts(first);
    group.ends = Lanes::loadInts(end);
    group.z = Lanes::loadFloats(crossing);
    group.sum = Lanes::zero();
    group.lowest = lowest;
    group.highest = highest;
    // Fixed point holds the estimate while rays and slope stay moderate; NaN fails.
    group.estimated =
        !rayNaN && std::fabs(lowest) < 0x1p28 && std::fabs(highest) < 0x1p28 && std::fabs(slopeValue) < 8.0;
    group.window = WindowStart{0, 0};
    group.insideFirst = 0;
    group.insideEnd = 0;
    if (group.estimated) {
        group.window.slope = static_cast<std::int64_t>(slopeValue * 0x1p32);
        group.window.position =
            static_cast<std::int64_t>((lowest - 1.0 + static_cast<double>(group.first) * slopeValue) * 0x1p32);
        if constexpr (untested) {
            insideSteps<Sampler>(width, slopeValue, group);
        }
    }
}
