// The drivers of the vector walk: a sinogram row, a block of groups through strips of columns,
// and batches of angles that share their reading of the slice.
// Part of the vector walk, included by groupwalk-inl.h only, inside an instruction set's namespace.

// Groups walked together in column stepping: they share the strips of their chunks.
constexpr std::int32_t kBlockGroups = 8;
// The most rows a strip holds; the stack holds Lanes::kCount lines of them.
constexpr std::int32_t kStripRows = 256;

// Column stepping through strips: for each chunk of Lanes::kCount columns, the band of rows the
// block's rays can reach is transposed into `strip`, and each group walks the chunk's steps
// reading its windows from there. Returns false, having walked nothing, when the band would not
// fit the strip.
template <class Sampler, Reading reading>
bool walkBlockThroughStrips(const float* slice, std::int32_t width, const AngleGeometry& geometry, Group* groups,
                            std::int32_t groupCount, typename Lanes::Floats slope, typename Lanes::Limit limit,
                            float* strip) noexcept
{
    constexpr std::int32_t chunk = Lanes::kCount;
    if (width < Lanes::kWindow) {
        return false;
    }
    std::int32_t blockFirst = width;
    std::int32_t blockEnd = 0;
    double lowest = std::numeric_limits<double>::infinity();
    double highest = -std::numeric_limits<double>::infinity();
    for (std::int32_t i = 0; i < groupCount; ++i) {
        const Group& group = groups[i];
        if (!group.estimated) {
            return false;
        }
        if (group.first < group.end) {
            blockFirst = group.first < blockFirst ? group.first : blockFirst;
            blockEnd = group.end > blockEnd ? group.end : blockEnd;
        }
        lowest = group.lowest < lowest ? group.lowest : lowest;
        highest = group.highest > highest ? group.highest : highest;
    }
    if (blockFirst >= blockEnd) {
        return true; // no bin of the block steps
    }
    // The rays' spread plus their drift over a chunk, with a pixel of margin on either side.
    const double slopeValue = static_cast<double>(geometry.slope);
    const double needed = (highest - lowest) + (chunk - 1) * std::fabs(slopeValue) + 4.0;
    std::int32_t rows =
        needed >= static_cast<double>(width) ? width : static_cast<std::int32_t>(std::ceil(needed));
    rows = rows < Lanes::kWindow ? Lanes::kWindow : rows;
    const std::int32_t stride = (rows + chunk - 1) / chunk * chunk;
    if (stride > kStripRows) {
        return false;
    }

    // Chunks start at multiples of their length, so the rows of a band are read whole, from
    // the first column of a cache line on when the slice is aligned.
    for (std::int32_t k0 = blockFirst / chunk * chunk; k0 < blockEnd; k0 += chunk) {
        const std::int32_t k1 = blockEnd - k0 < chunk ? blockEnd : k0 + chunk;
        // The band starts a pixel below the lowest ray over the chunk.
        const double atFirst = static_cast<double>(k0) * slopeValue;
        const double atLast = static_cast<double>(k1 - 1) * slopeValue;
        const double below = std::floor(lowest + (atFirst < atLast ? atFirst : atLast)) - 1.0;
        const double highestTop = static_cast<double>(width - rows);
        const std::int32_t top = static_cast<std::int32_t>(below < 0.0          ? 0.0
                                                           : below > highestTop ? highestTop
                                                                                : below);
        const std::int32_t columns = width - k0 < chunk ? width - k0 : chunk;
        const auto w = static_cast<std::size_t>(width);
        const float* band = slice + static_cast<std::size_t>(top) * w + static_cast<std::size_t>(k0);
        std::int32_t r = 0;
        if (columns == chunk) {
            for (; rows - r >= chunk; r += chunk) {
                Lanes::transposeWhole(band + static_cast<std::size_t>(r) * w, w, strip + r,
                                      static_cast<std::size_t>(stride));
            }
        }
        for (; r < rows; r += chunk) {
            const std::int32_t present = rows - r < chunk ? rows - r : chunk;
            Lanes::transpose(band + static_cast<std::size_t>(r) * w, w, present, columns, strip + r,
                             static_cast<std::size_t>(stride));
        }
        const Lines lines{strip, static_cast<std::size_t>(stride), k0, top, top + rows - Lanes::kWindow};
        std::int32_t i = 0;
        for (; i + 1 < groupCount; i += 2) {
            walkPairSteps<Sampler, reading>(slice, width, lines, k0, k1, groups[i], groups[i + 1], slope, limit);
        }
        if (i < groupCount) {
            Group& group = groups[i];
            const std::int32_t from = group.first > k0 ? group.first : k0;
            const std::int32_t to = group.end < k1 ? group.end : k1;
            walkGroupSteps<Sampler, reading, true>(slice, width, lines, from, to, group, slope, limit);
        }
    }
    return true;
}

template <class Sampler>
void walkAngleLanes(const float* slice, std::int32_t width, const AngleGeometry& geometry, float* row,
                    bool wideIndices) noexcept
{
    // No bins; and the linear sampler's limit, one less than the width, would be negative.
    if (width <= 0) {
        return;
    }
    constexpr std::int32_t lanes = Lanes::kCount;
    const float binOffset = static_cast<float>(-(width / 2));
    const typename Lanes::Limit limit = Lanes::limit(Sampler::limit(width));
    const typename Lanes::Floats slope = Lanes::broadcast(geometry.slope);
    const typename Lanes::Floats stepLength = Lanes::broadcast(geometry.stepLength);
    // Row stepping reads its windows straight from the rows of the slice.
    const Lines rows{slice, static_cast<std::size_t>(width), 0, 0, width - Lanes::kWindow};
    const bool rowWindows = width >= Lanes::kWindow;
    alignas(64) float strip[lanes * kStripRows];
    Group groups[kBlockGroups];

    float t = 0.0f; // the reference's bin counter, carried the same way
    for (std::int32_t block = 0; block < width; block += lanes * kBlockGroups) {
        std::int32_t groupCount = 0;
        for (std::int32_t bin = block; bin < width && groupCount < kBlockGroups; bin += lanes) {
            const std::int32_t count = width - bin < lanes ? width - bin : lanes;
            setUpGroup<Sampler>(geometry, width, binOffset, count, t, groups[groupCount]);
            ++groupCount;
        }

        if (!geometry.columnStepping) {
            std::int32_t i = 0;
            for (; rowWindows && i + 1 < groupCount && groups[i].estimated && groups[i + 1].estimated; i += 2) {
                walkPairSteps<Sampler, Reading::alongRow>(slice, width, rows, 0, width, groups[i], groups[i + 1],
                                                          slope, limit);
            }
            for (; i < groupCount; ++i) {
                Group& group = groups[i];
                if (rowWindows && group.estimated) {
                    walkGroupSteps<Sampler, Reading::alongRow, true>(slice, width, rows, group.first, group.end,
                                                                     group, slope, limit);
                } else {
                    walkGroupSteps<Sampler, Reading::alongRow, false>(slice, width, rows, group.first, group.end,
                                                                      group, slope, limit);
                }
            }
        } else {
            const bool walked = wideIndices ? walkBlockThroughStrips<Sampler, Reading::downColumnWide>(
                                                  slice, width, geometry, groups, groupCount, slope, limit, strip)
                                            : walkBlockThroughStrips<Sampler, Reading::downColumn>(
                                                  slice, width, geometry, groups, groupCount, slope, limit, strip);
            if (!walked) {
                // Too tall a band (or too narrow a slice): every step gathers down its column.
                for (std::int32_t i = 0; i < groupCount; ++i) {
                    Group& group = groups[i];
                    if (wideIndices) {
                        walkGroupSteps<Sampler, Reading::downColumnWide, false>(slice, width, rows, group.first,
                                                                                group.end, group, slope, limit);
                    } else {
                        walkGroupSteps<Sampler, Reading::downColumn, false>(slice, width, rows, group.first,
                                                                            group.end, group, slope, limit);
                    }
                }
            }
        }

        for (std::int32_t i = 0; i < groupCount; ++i) {
            Lanes::storeFirst(row + block + i * lanes, Lanes::mul(groups[i].sum, stepLength), groups[i].count);
        }
    }
}

// Several angles of one stepping axis walked together. Their rays read the same lines, and
// reading them is what costs most on large slices: row stepping streams every row of the slice
// through the cache once per angle, and column stepping transposes every column once per angle.
// A batch instead walks the steps in chunks: each chunk's lines are brought in (or transposed,
// the whole height of the slice at once) a single time and every angle of the batch walks its
// groups over them, carrying its groups' running values from one chunk to the next. Each lane
// still takes its own steps in order, so the bits are those of one angle at a time.

// The most groups a batch holds, over all its angles (4096 bins: 8 angles at W 512, 4 at 1024,
// 2 at 2048), and the most angles. Twice as many bins as this spill the groups out of the nearest
// cache at W 512; half as many read a 1024-wide slice twice as often (bench/, about 20 % slower).
constexpr std::int32_t kBatchGroups = 4096 / Lanes::kCount;
constexpr std::int32_t kBatchAngles = 16;
// The strip of column stepping holds whole columns, of slices up to this height.
constexpr std::int32_t kBatchStripRows = 2048;
// The steps of one chunk in row stepping.
constexpr std::int32_t kBatchRowSteps = 128;

// One angle of a batch: where its sinogram row goes, and its groups.
struct BatchAngle {
    typename Lanes::Floats slope;
    typename Lanes::Floats stepLength;
    float* row;
    Group* groups;
    std::int32_t groupCount;
};

// The groups of one angle over the steps [from, to): side by side in pairs, the last one alone.
template <class Sampler, Reading reading>
void walkAngleChunk(const float* slice, std::int32_t width, const Lines& lines, std::int32_t from, std::int32_t to,
                    BatchAngle& angle, typename Lanes::Limit limit) noexcept
{
    Group* groups = angle.groups;
    std::int32_t i = 0;
    for (; i + 1 < angle.groupCount; i += 2) {
        walkPairSteps<Sampler, reading>(slice, width, lines, from, to, groups[i], groups[i + 1], angle.slope,
                                        limit);
    }
    if (i < angle.groupCount) {
        Group& group = groups[i];
        const std::int32_t groupFrom = group.first > from ? group.first : from;
        const std::int32_t groupTo = group.end < to ? group.end : to;
        walkGroupSteps<Sampler, reading, true>(slice, width, lines, groupFrom, groupTo, group, angle.slope, limit);
    }
}

// Walks the angles of a batch, all of the stepping axis `reading` belongs to, and writes their
// sinogram rows.
template <class Sampler, Reading reading>
void walkBatch(const float* slice, std::int32_t width, BatchAngle* batch, std::int32_t angleCount,
               float* strip) noexcept
{
    constexpr std::int32_t lanes = Lanes::kCount;
    const typename Lanes::Limit limit = Lanes::limit(Sampler::limit(width));
    // The steps any group of the batch takes.
    std::int32_t first = width;
    std::int32_t end = 0;
    for (std::int32_t a = 0; a < angleCount; ++a) {
        for (std::int32_t i = 0; i < batch[a].groupCount; ++i) {
            const Group& group = batch[a].groups[i];
            if (group.first < group.end) {
                first = group.first < first ? group.first : first;
                end = group.end > end ? group.end : end;
            }
        }
    }
    const auto w = static_cast<std::size_t>(width);
    if constexpr (reading == Reading::alongRow) {
        const Lines lines{slice, w, 0, 0, width - Lanes::kWindow};
        for (std::int32_t k0 = first; k0 < end; k0 += kBatchRowSteps) {
            const std::int32_t k1 = end - k0 < kBatchRowSteps ? end : k0 + kBatchRowSteps;
            for (std::int32_t a = 0; a < angleCount; ++a) {
                walkAngleChunk<Sampler, reading>(slice, width, lines, k0, k1, batch[a], limit);
            }
        }
    } else {
        // Each line of the strip is one column of the slice, top to bottom.
        const std::size_t stride = (w + lanes - 1) / lanes * lanes;
        for (std::int32_t k0 = first / lanes * lanes; k0 < end; k0 += lanes) {
            const std::int32_t k1 = end - k0 < lanes ? end : k0 + lanes;
            const std::int32_t columns = width - k0 < lanes ? width - k0 : lanes;
            const float* band = slice + static_cast<std::size_t>(k0);
            std::int32_t r = 0;
            if (columns == lanes) {
                for (; width - r >= lanes; r += lanes) {
                    Lanes::transposeWhole(band + static_cast<std::size_t>(r) * w, w, strip + r, stride);
                }
            }
            for (; r < width; r += lanes) {
                const std::int32_t present = width - r < lanes ? width - r : lanes;
                Lanes::transpose(band + static_cast<std::size_t>(r) * w, w, present, columns, strip + r, stride);
            }
            const Lines lines{strip, stride, k0, 0, width - Lanes::kWindow};
            for (std::int32_t a = 0; a < angleCount; ++a) {
                walkAngleChunk<Sampler, reading>(slice, width, lines, k0, k1, batch[a], limit);
            }
        }
    }
    for (std::int32_t a = 0; a < angleCount; ++a) {
        for (std::int32_t i = 0; i < batch[a].groupCount; ++i) {
            const Group& group = batch[a].groups[i];
            Lanes::storeFirst(batch[a].row + i * lanes, Lanes::mul(group.sum, batch[a].stepLength), group.count);
        }
    }
}

// Sinogram rows of `count` angles: row i, at rows + i * width, is the walk of geometries[i].
template <class Sampler>
void walkAnglesLanes(const float* slice, std::int32_t width, const AngleGeometry* geometries, std::int32_t count,
                     float* rows, bool wideIndices) noexcept
{
    constexpr std::int32_t lanes = Lanes::kCount;
    const auto w = static_cast<std::size_t>(width);
    const std::int32_t groupsPerAngle = width > 0 ? (width + lanes - 1) / lanes : 0;
    const std::int32_t perBatch =
        width < Lanes::kWindow
            ? 1
            : (kBatchGroups / groupsPerAngle < kBatchAngles ? kBatchGroups / groupsPerAngle : kBatchAngles);
    if (perBatch < 2) {
        for (std::int32_t i = 0; i < count; ++i) {
            walkAngleLanes<Sampler>(slice, width, geometries[i], rows + static_cast<std::size_t>(i) * w,
                                    wideIndices);
        }
        return;
    }
    // A slice that batches has at most kBatchGroups / 2 groups a row: its columns fit the strip.
    static_assert(kBatchGroups / 2 * lanes <= kBatchStripRows, "a batched column must fit the strip");
    alignas(64) float strip[lanes * kBatchStripRows];
    Group groups[kBatchGroups];
    BatchAngle batch[kBatchAngles];
    const float binOffset = static_cast<float>(-(width / 2));
    for (const bool columnStepping : {false, true}) {
        std::int32_t next = 0;
        while (next < count) {
            std::int32_t angleCount = 0;
            for (; next < count && angleCount < perBatch; ++next) {
                const AngleGeometry& geometry = geometries[next];
                float* row = rows + static_cast<std::size_t>(next) * w;
                if (geometry.columnStepping != columnStepping) {
                    continue;
                }
                BatchAngle& angle = batch[angleCount];
                angle.groups = groups + angleCount * groupsPerAngle;
                angle.groupCount = groupsPerAngle;
                bool estimated = true;
                float t = 0.0f; // the reference's bin counter, carried the same way
                for (std::int32_t i = 0; i < groupsPerAngle; ++i) {
                    const std::int32_t bin = i * lanes;
                    const std::int32_t binCount = width - bin < lanes ? width - bin : lanes;
                    setUpGroup<Sampler>(geometry, width, binOffset, binCount, t, angle.groups[i]);
                    estimated = estimated && angle.groups[i].estimated;
                }
                if (!estimated) {
                    // Rays no window can follow (a NaN or infinite angle): this angle walks alone.
                    walkAngleLanes<Sampler>(slice, width, geometry, row, wideIndices);
                    continue;
                }
                angle.slope = Lanes::broadcast(geometry.slope);
                angle.stepLength = Lanes::broadcast(geometry.stepLength);
                angle.row = row;
                ++angleCount;
            }
            if (angleCount == 0) {
                break;
            }
            if (!columnStepping) {
                walkBatch<Sampler, Reading::alongRow>(slice, width, batch, angleCount, strip);
            } else if (wideIndices) {
                walkBatch<Sampler, Reading::downColumnWide>(slice, width, batch, angleCount, strip);
            } else {
                walkBatch<Sampler, Reading::downColumn>(slice, width, batch, angleCount, strip);
            }
        }
    }
}
