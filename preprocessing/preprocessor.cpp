/*
 * Turns raw detector counts into line integrals by running independent steps over a 3-D block of
 * floats. Each step checks its options and, where it needs them, the block's axes and place in the
 * scan, then hands a line, row or projection range to State::sum, which spreads it over one arena
 * and adds up the counts of altered values. Steps that look only along a line work in place; the
 * outlier filter reads from copies of each sinogram, and stripe removal and phase retrieval write
 * to a second block copied back at the end. preprocess validates everything first, then chains the
 * steps in a fixed order.
 */
#include "preprocessing/preprocessor.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "parallel/parallelprojector.h"
#include "preprocessing/detail/blocklayout.h"
#include "preprocessing/detail/linefill.h"
#include "preprocessing/detail/median.h"
#include "preprocessing/detail/paganin.h"
#include "preprocessing/detail/stripes.h"
#include "preprocessing/detail/wavelet.h"
#include "preprocessing/detail/throw.h"

namespace vantrics {

using detail::BlockLayout;

// Holds what the public methods share: the thread count and the arena their loops run in. Working
// buffers are not kept here; each call allocates its own.
struct Preprocessor::State {
    // Also the number of per-thread buffers removeOutliers allocates, so it must equal the arena's
    // concurrency.
    unsigned threads;
    // Mutable because task_arena::execute is not const, while sum and the public steps are.
    mutable tbb::task_arena arena;

    explicit State(unsigned count) : threads(count), arena(static_cast<int>(count)) {}

    // Runs body(begin, end) over [0, count) in chunks on the arena's threads and returns the
    // sum of what the chunks return (integers: the same in any order).
    template <typename Body>
    std::uint64_t sum(std::uint64_t count, std::uint64_t grain, Body body) const
    {
        // Chunks finish in any order on several threads, so the total is atomic. It is read only
        // after parallel_for has returned, when every chunk has added its share.
        std::atomic<std::uint64_t> total{0};
        // execute blocks until the loop is done, so capturing locals by reference is valid, and an
        // exception from body reaches the caller from here.
        arena.execute([&] {
            // A blocked_range needs a positive grain, hence the lower bound of 1. With count 0 the
            // body is not called and the sum is 0.
            tbb::parallel_for(tbb::blocked_range<std::uint64_t>(0, count, std::max<std::uint64_t>(grain, 1)),
                              [&](const tbb::blocked_range<std::uint64_t>& range) {
                                  total += body(range.begin(), range.end());
                              });
        });
        return total.load();
    }
};

namespace {

// Lines of columns per task: about 64 Ki pixels.
std::uint64_t lineGrain(std::uint64_t columns)
{
    // For 2048 columns this gives 65536 / 2048 = 32 lines; for 100000 columns the quotient is 0
    // and is raised to 1. The inner max keeps a block without columns from dividing by zero.
    return std::max<std::uint64_t>(1, (std::uint64_t{1} << 16) / std::max<std::uint64_t>(columns, 1));
}

// Shared by the steps that read the flat field's frames or mask. It runs before they form pointers
// from firstRow, so a misplaced block is refused rather than read out of range. The step name only
// serves the message.
void checkPlacement(const BlockLayout& layout, const StackBlock& where, const FlatField& flatField,
                    const char* step)
{
    const std::string name = std::string("Preprocessor::") + step;
    if (layout.columns != flatField.columns()) {
        VANTRICS_PREPROCESSING_THROW(name + ": the block has " + std::to_string(layout.columns) +
                                     " columns, the flat field " + std::to_string(flatField.columns()));
    }
    // The first test guarantees that the unsigned subtraction in the second cannot wrap, and
    // comparing with the remainder avoids an overflowing firstRow + rows. With 100 flat-field rows
    // and firstRow 90, a block of 20 rows is refused because 20 > 10.
    if (where.firstRow > flatField.rows() || layout.rows > flatField.rows() - where.firstRow) {
        VANTRICS_PREPROCESSING_THROW(name + ": the block's rows " + std::to_string(where.firstRow) + " to " +
                                     std::to_string(where.firstRow + layout.rows) +
                                     " lie outside the flat field's " + std::to_string(flatField.rows()) +
                                     " rows");
    }
    // The projection range matters only when the denominator is interpolated between two flats;
    // otherwise the angles are left unchecked.
    if (flatField.interpolated() &&
        (where.firstAngle > flatField.angles() || layout.angles > flatField.angles() - where.firstAngle)) {
        VANTRICS_PREPROCESSING_THROW(name + ": the block's projections " + std::to_string(where.firstAngle) +
                                     " to " + std::to_string(where.firstAngle + layout.angles) +
                                     " lie outside the flat field's " + std::to_string(flatField.angles()) +
                                     " projections");
    }
}

// The 3 x 3 outlier filter of the interior columns [1, columns − 1) of one sinogram row, the
// rows above and below given: the columns of three sorted once, the median of the nine as
// med3(max of the minima, med3 of the middles, min of the maxima), which is the value the
// general selection picks. Branch-free, so that the loops run on vectors: every interior value
// is written, most of them back as they were.
template <bool Both, bool Relative>
std::uint64_t outlierLine3(const float* __restrict up, const float* __restrict here, const float* __restrict down,
                           std::uint64_t columns, float threshold, float* __restrict low, float* __restrict middle,
                           float* __restrict high, float* __restrict out)
{
    // Runs over every column, edges included, because the second loop reads the sorted triples at
    // c − 1 and c + 1.
    for (std::uint64_t c = 0; c < columns; ++c) {
        const float lo = std::min(up[c], here[c]);
        const float hi = std::max(up[c], here[c]);
        low[c] = std::min(lo, down[c]);
        high[c] = std::max(hi, down[c]);
        // Clamping down[c] to [lo, hi] yields the middle of the three: for 2, 9 and 4, lo is 2, hi
        // is 9 and the middle is 4.
        middle[c] = std::max(lo, std::min(hi, down[c]));
    }
    std::uint32_t replaced = 0;
    // With up = (1, 2, 0), here = (5, 9, 6) and down = (3, 4, 7), the columns sort to (1, 3, 5),
    // (2, 4, 9) and (0, 6, 7). Then a = 2, b = 4, z = 5 and m = 4, the median of all nine. The
    // centre 9 differs by 5, so a threshold of 3 replaces it with 4.
    for (std::uint64_t c = 1; c + 1 < columns; ++c) {
        const float a = std::max(std::max(low[c - 1], low[c]), low[c + 1]);
        const float b = std::max(std::min(middle[c - 1], middle[c]),
                                 std::min(std::max(middle[c - 1], middle[c]), middle[c + 1]));
        const float z = std::min(std::min(high[c - 1], high[c]), high[c + 1]);
        const float m = std::max(std::min(a, b), std::min(std::max(a, b), z));
        const float v = here[c];
        const float difference = Both ? std::fabs(v - m) : v - m;
        const float limit = Relative ? threshold * std::fabs(m) : threshold;
        // The comparison is strict: a value exactly at the limit stays, so a threshold of 0 still
        // leaves values equal to their median alone. The general path in removeOutliers must keep
        // the same test, or edge and interior columns would be judged differently.
        const bool outlier = difference > limit;
        out[c] = outlier ? m : v;
        replaced += outlier ? 1u : 0u;
    }
    return replaced;
}

void checkOutliers(const OutlierOptions& options)
{
    // An odd size gives a window centred on its pixel, reaching size / 2 to each side.
    if (options.size < 3 || options.size % 2 == 0) {
        VANTRICS_PREPROCESSING_THROW("Preprocessor::removeOutliers: the window size must be odd and at least 3");
    }
    if (!std::isfinite(options.threshold) || options.threshold < 0.0f) {
        VANTRICS_PREPROCESSING_THROW(
            "Preprocessor::removeOutliers: the threshold must be finite and non-negative");
    }
}

// Checks only the options the chosen method is listed with below; None accepts any values in the
// other fields. The layout is needed for the limit on wavelet levels, which depends on the
// sinogram's size.
void checkStripes(const StripeOptions& options, const BlockLayout& layout)
{
    const auto refuse = [](const std::string& message) {
        VANTRICS_PREPROCESSING_THROW("Preprocessor::removeStripes: " + message);
    };
    const auto checkLarge = [&] {
        if (options.largeSize < 3 || options.largeSize % 2 == 0) {
            refuse("the large-stripe filter's size must be odd and at least 3");
        }
        if (!std::isfinite(options.snr) || !(options.snr > 0.0f)) {
            refuse("the large-stripe ratio snr must be finite and positive");
        }
        // Written as a negated range test so that NaN, which fails both comparisons, is refused as
        // well.
        if (!(options.dropRatio >= 0.0f && options.dropRatio <= 0.8f)) {
            refuse("the large-stripe drop ratio must lie in [0, 0.8]");
        }
    };
    const auto checkWavelet = [&] {
        if (options.waveletOrder < 1 || options.waveletOrder > 10) {
            refuse("the wavelet's order must lie in 1 to 10 (db1 to db10)");
        }
        if (!std::isfinite(options.sigma) || !(options.sigma > 0.0f)) {
            refuse("the damping's sigma must be finite and positive");
        }
        // At most ceil(log2(the larger side)) levels: deeper ones hold only the edges' reflections.
        const std::uint64_t side = std::max(layout.angles, layout.columns);
        unsigned most = 0;
        // Finds the smallest power of two not below side: 1500 and 2048 both give 11, while a side
        // of 0 or 1 gives 0. The bound of 63 keeps the 64-bit shift defined.
        while (most < 63 && (std::uint64_t{1} << most) < side) {
            ++most;
        }
        if (options.levels > most) {
            refuse(std::to_string(options.levels) + " wavelet levels asked for, a sinogram of " +
                   std::to_string(layout.angles) + " x " + std::to_string(layout.columns) + " allows at most " +
                   std::to_string(most));
        }
    };
    switch (options.method) {
    case StripeMethod::None:
        return;
    case StripeMethod::Sorting:
        if (options.sortingSize < 3 || options.sortingSize % 2 == 0) {
            refuse("the sorting filter's size must be odd and at least 3");
        }
        return;
    case StripeMethod::LargeStripes:
        checkLarge();
        return;
    case StripeMethod::WaveletFourier:
        checkWavelet();
        return;
    case StripeMethod::Combined:
        checkLarge();
        checkWavelet();
        return;
    }
    // Reached only by a method value that matches no case above, since every case returns.
    refuse("unknown stripe removal method");
}

void checkPhase(const PhaseOptions& options)
{
    // Pairing each value with its name lets one loop apply the same rule and name the first
    // offender in the message.
    const std::pair<float, const char*> values[] = {{options.energyKeV, "energy"},
                                                    {options.distance, "distance"},
                                                    {options.pixelSize, "pixel size"},
                                                    {options.deltaOverBeta, "delta/beta ratio"}};
    for (const auto& [value, name] : values) {
        if (!std::isfinite(value) || !(value > 0.0f)) {
            VANTRICS_PREPROCESSING_THROW(std::string("Preprocessor::retrievePhase: the ") + name +
                                         " must be finite and positive");
        }
    }
}

void checkLog(const MinusLogOptions& options)
{
    // A positive floor keeps the logarithm of a floored value finite.
    if (!std::isfinite(options.floor) || !(options.floor > 0.0f)) {
        VANTRICS_PREPROCESSING_THROW("Preprocessor::minusLog: the floor must be finite and positive");
    }
}

// (I − dark) / d(i) over the lines [begin, end) of a block; `in` may be `out`.
template <typename T>
std::uint64_t normaliseLines(const T* in, float* out, const BlockLayout& layout, const StackBlock& where,
                             const FlatField& flatField, std::uint64_t begin, std::uint64_t end)
{
    const std::uint64_t columns = layout.columns;
    const float floor = flatField.options().denominatorFloor;
    const bool interpolated = flatField.interpolated();
    std::uint64_t floored = 0;
    // A line is one detector row at one angle. The layout turns its number into row and angle, so
    // this loop is the same for both axis orders.
    for (std::uint64_t line = begin; line < end; ++line) {
        const std::uint64_t row = layout.rowOfLine(line);
        const std::uint64_t angle = layout.angleOfLine(line);
        const std::uint64_t offset = layout.lineOffset(row, angle);
        // Flat-field frames are indexed by the row in the scan, not in the block: with firstRow
        // 10, row 2 and 2048 columns the offset is 12 × 2048 = 24576.
        const std::uint64_t frame = (where.firstRow + row) * columns;
        const float* dark = flatField.dark().pixels() + frame;
        const float* d0 = flatField.denominatorBefore().pixels() + frame;
        const float* d1 = flatField.denominatorAfter().pixels() + frame;
        // The weight is taken at the projection's place in the whole scan, so cutting the scan
        // into other blocks does not change it.
        const float w = flatField.weight(where.firstAngle + angle);
        for (std::uint64_t c = 0; c < columns; ++c) {
            float d = d0[c];
            // Linear interpolation between the two denominators: with d0 = 100, d1 = 110 and w =
            // 0.5, d is 105, so a count of 52 over a dark of 10 becomes 42 / 105 = 0.4.
            if (interpolated) {
                d = d0[c] + w * (d1[c] - d0[c]);
            }
            // The negated comparison also catches NaN, and isfinite catches +inf. A denominator
            // equal to the floor is counted too, as it divides by the floor.
            if (!(d > floor) || !std::isfinite(d)) {
                d = floor;
                ++floored;
            }
            // Each input value is read before its own position is written and is not needed again,
            // which is what allows in and out to be the same buffer.
            out[offset + c] = (static_cast<float>(in[offset + c]) - dark[c]) / d;
        }
    }
    return floored;
}

} // namespace

Preprocessor::Preprocessor(unsigned threads)
    : state_(std::make_unique<State>(threads == 0 ? ParallelProjector::hardwareThreads() : threads))
{
}

// Defined here, where State is complete, because unique_ptr needs the full type to delete it.
Preprocessor::~Preprocessor() = default;

unsigned Preprocessor::threads() const noexcept
{
    return state_->threads;
}

std::uint64_t Preprocessor::normalise(Block& block, const StackBlock& where, const FlatField& flatField) const
{
    const BlockLayout layout(where.axes, block.dims());
    checkPlacement(layout, where, flatField, "normalise");
    float* pixels = block.pixels();
    return state_->sum(layout.lines(), lineGrain(layout.columns), [&](std::uint64_t begin, std::uint64_t end) {
        return normaliseLines(pixels, pixels, layout, where, flatField, begin, end);
    });
}

std::uint64_t Preprocessor::normalise(const vesk::base::TImage<std::uint16_t, 3>& counts, const StackBlock& where,
                                      const FlatField& flatField, Block& transmission) const
{
    const BlockLayout layout(where.axes, counts.dims());
    checkPlacement(layout, where, flatField, "normalise");
    // The result is built in a separate block and moved into transmission only after the loop has
    // finished, so an exception before that leaves the caller's block unchanged.
    Block out({counts.dims()[0], counts.dims()[1], counts.dims()[2]});
    const std::uint16_t* in = counts.pixels();
    float* pixels = out.pixels();
    const std::uint64_t floored =
        state_->sum(layout.lines(), lineGrain(layout.columns), [&](std::uint64_t begin, std::uint64_t end) {
            return normaliseLines(in, pixels, layout, where, flatField, begin, end);
        });
    transmission = std::move(out);
    return floored;
}

std::uint64_t Preprocessor::minusLog(Block& block, const MinusLogOptions& options) const
{
    checkLog(options);
    float* pixels = block.pixels();
    const float floor = options.floor;
    const std::uint64_t count = block.elementCount();
    return state_->sum(count, std::uint64_t{1} << 16, [&](std::uint64_t begin, std::uint64_t end) {
        std::uint64_t floored = 0;
        for (std::uint64_t i = begin; i < end; ++i) {
            float t = pixels[i];
            // Only finite values are floored and counted: with a floor of 0.001, a transmission of
            // 0 becomes about 6.9. NaN stays NaN, +inf becomes −inf and −inf becomes NaN, so
            // non-finite input remains visible unless it was repaired earlier.
            if (std::isfinite(t) && t <= floor) {
                t = floor;
                ++floored;
            }
            pixels[i] = -std::log(t);
        }
        return floored;
    });
}

std::uint64_t Preprocessor::removeNonFinite(Block& block) const
{
    // No StackAxes are needed: the columns are the first dimension in either order, and each line
    // is repaired from its own values alone.
    const std::uint64_t columns = block.dims()[0];
    const std::uint64_t lines = block.dims()[1] * block.dims()[2];
    float* pixels = block.pixels();
    return state_->sum(lines, lineGrain(columns), [&](std::uint64_t begin, std::uint64_t end) {
        std::uint64_t replaced = 0;
        for (std::uint64_t line = begin; line < end; ++line) {
            float* values = pixels + line * columns;
            bool any = false;
            for (std::uint64_t c = 0; c < columns; ++c) {
                any = any || !std::isfinite(values[c]);
            }
            // Lines without a non-finite value are only read, so the fill and its count are
            // limited to lines that need it.
            if (any) {
                replaced += detail::fillLine(values, columns,
                                             [values](std::uint64_t c) { return !std::isfinite(values[c]); });
            }
        }
        return replaced;
    });
}

std::uint64_t Preprocessor::removeDeadPixels(Block& block, const StackBlock& where,
                                             const FlatField& flatField) const
{
    const BlockLayout layout(where.axes, block.dims());
    checkPlacement(layout, where, flatField, "removeDeadPixels");
    const std::uint64_t columns = layout.columns;
    const std::uint8_t* mask = flatField.deadMask().data();
    float* pixels = block.pixels();
    return state_->sum(layout.lines(), lineGrain(columns), [&](std::uint64_t begin, std::uint64_t end) {
        std::uint64_t replaced = 0;
        for (std::uint64_t line = begin; line < end; ++line) {
            const std::uint64_t row = layout.rowOfLine(line);
            float* values = pixels + layout.lineOffset(row, layout.angleOfLine(line));
            // The mask holds one entry per detector pixel, so it is addressed by the row in the
            // scan and is the same for all angles.
            const std::uint8_t* dead = mask + (where.firstRow + row) * columns;
            bool any = false;
            for (std::uint64_t c = 0; c < columns; ++c) {
                any = any || dead[c] != 0 || !std::isfinite(values[c]);
            }
            if (any) {
                replaced += detail::fillLine(values, columns, [values, dead](std::uint64_t c) {
                    return dead[c] != 0 || !std::isfinite(values[c]);
                });
            }
        }
        return replaced;
    });
}

std::uint64_t Preprocessor::removeOutliers(Block& block, StackAxes axes, const OutlierOptions& options) const
{
    checkOutliers(options);
    const BlockLayout layout(axes, block.dims());
    const std::uint64_t columns = layout.columns;
    const std::uint64_t angles = layout.angles;
    const std::uint64_t rowPixels = columns * angles;
    // Besides saving work, this keeps angles − 1 and columns − 1 below from wrapping around at
    // zero.
    if (rowPixels == 0) {
        return 0;
    }
    // One copy of a row's sinogram per thread, allocated before any value changes.
    const std::uint64_t slots = state_->threads;
    std::vector<std::vector<float>> copies(slots, std::vector<float>(rowPixels));
    std::vector<std::vector<float>> windows(slots, std::vector<float>(std::uint64_t{options.size} * options.size));
    // For 3 x 3 windows wholly inside a sinogram without a non-finite value, the median of the
    // nine is med3(max of the columns' minima, med3 of their middles, min of their maxima), each
    // column of three sorted once: the same value the general selection picks.
    std::vector<std::vector<float>> columnSorts(slots, std::vector<float>(options.size == 3 ? 3 * columns : 0));
    const std::uint64_t half = options.size / 2;
    float* pixels = block.pixels();
    return state_->sum(layout.rows, 1, [&](std::uint64_t begin, std::uint64_t end) {
        // The index is below the arena's concurrency and no two running threads share it, so each
        // chunk has its copy, window and sort buffers to itself.
        const auto slot = static_cast<std::uint64_t>(tbb::this_task_arena::current_thread_index());
        std::vector<float>& copy = copies[slot];
        float* window = windows[slot].data();
        float* low = columnSorts[slot].data();
        float* middle = low + columns;
        float* high = middle + columns;
        std::uint64_t replaced = 0;
        // Writes only when the value is an outlier; otherwise the block already holds v, as the
        // copy was taken from it.
        const auto test = [&](float v, float m, float* out) {
            const float limit = options.relative ? options.threshold * std::fabs(m) : options.threshold;
            if ((options.bothSigns ? std::fabs(v - m) : v - m) > limit) {
                *out = m;
                ++replaced;
            }
        };
        for (std::uint64_t row = begin; row < end; ++row) {
            // The whole sinogram is copied before any of its pixels is tested, because windows
            // reach into neighbouring angles. Reading the block instead would mix in values
            // already replaced and make the result depend on the order of the loop.
            bool finite = true;
            for (std::uint64_t a = 0; a < angles; ++a) {
                const float* source = pixels + layout.lineOffset(row, a);
                std::memcpy(copy.data() + a * columns, source, columns * sizeof(float));
                for (std::uint64_t c = 0; c < columns; ++c) {
                    finite = finite && std::isfinite(source[c]);
                }
            }
            for (std::uint64_t a = 0; a < angles; ++a) {
                float* out = pixels + layout.lineOffset(row, a);
                // The fast path needs a full 3 x 3 window, hence an angle above and below and at
                // least three columns. It also needs the whole row finite, since std::min and
                // std::max do not order NaN and the general path leaves non-finite values out of
                // its median.
                const bool fast = finite && options.size == 3 && a >= 1 && a + 1 < angles && columns >= 3;
                if (fast) {
                    const float* up = copy.data() + (a - 1) * columns;
                    const float* here = copy.data() + a * columns;
                    const float* down = copy.data() + (a + 1) * columns;
                    // Choosing the variant once per line turns both options into compile-time
                    // constants within the loop.
                    const auto line =
                        options.bothSigns
                            ? (options.relative ? &outlierLine3<true, true> : &outlierLine3<true, false>)
                            : (options.relative ? &outlierLine3<false, true> : &outlierLine3<false, false>);
                    replaced += line(up, here, down, columns, options.threshold, low, middle, high, out);
                }
                // Windows are cut off at the sinogram's edges, not reflected. The comparison comes
                // before the subtraction because the type is unsigned: with half = 2 and a = 1, a0
                // is 0.
                const std::uint64_t a0 = a >= half ? a - half : 0;
                const std::uint64_t a1 = std::min(angles - 1, a + half);
                for (std::uint64_t c = 0; c < columns; ++c) {
                    // On a fast line only the first and last columns are left to do here; testing
                    // the others again would count them twice.
                    if (fast && c >= 1 && c + 1 < columns) {
                        continue;
                    }
                    const float v = copy[a * columns + c];
                    // A non-finite centre is left as it is; repairing it is the task of
                    // removeNonFinite. Skipping it also means the window below holds at least one
                    // value, the centre itself.
                    if (!std::isfinite(v)) {
                        continue;
                    }
                    std::size_t n = 0;
                    const std::uint64_t c0 = c >= half ? c - half : 0;
                    const std::uint64_t c1 = std::min(columns - 1, c + half);
                    for (std::uint64_t aa = a0; aa <= a1; ++aa) {
                        const float* source = copy.data() + aa * columns;
                        for (std::uint64_t cc = c0; cc <= c1; ++cc) {
                            if (std::isfinite(source[cc])) {
                                window[n++] = source[cc];
                            }
                        }
                    }
                    test(v, detail::medianOf(window, n), out + c);
                }
            }
        }
        return replaced;
    });
}

void Preprocessor::removeStripes(Block& block, StackAxes axes, const StripeOptions& options) const
{
    const BlockLayout layout(axes, block.dims());
    checkStripes(options, layout);
    if (options.method == StripeMethod::None || layout.rows * layout.angles * layout.columns == 0) {
        return;
    }
    const std::uint64_t columns = layout.columns;
    const std::uint64_t angles = layout.angles;
    // The sinograms are filtered into a copy, which replaces the block's values once every
    // one is done: a failure leaves the block as it was.
    Block result({block.dims()[0], block.dims()[1], block.dims()[2]});
    const float* in = block.pixels();
    float* out = result.pixels();
    // One detector row is one sinogram, the unit the filters work on, so rows are filtered
    // independently. The body returns 0 only because sum expects a count.
    state_->sum(layout.rows, 1, [&](std::uint64_t begin, std::uint64_t end) {
        std::vector<float> sinogram(columns * angles);
        for (std::uint64_t row = begin; row < end; ++row) {
            // Gathers the row's lines into a contiguous angles x columns array, whatever the order
            // of the block's axes; the loop after the filter puts them back at the same offsets.
            for (std::uint64_t a = 0; a < angles; ++a) {
                std::memcpy(sinogram.data() + a * columns, in + layout.lineOffset(row, a),
                            columns * sizeof(float));
            }
            switch (options.method) {
            case StripeMethod::Sorting:
                detail::removeStripesSorting(sinogram.data(), angles, columns, options.sortingSize);
                break;
            case StripeMethod::LargeStripes:
                detail::removeStripesLarge(sinogram.data(), angles, columns, options);
                break;
            case StripeMethod::WaveletFourier:
                detail::removeStripesWaveletFourier(sinogram.data(), angles, columns, options);
                break;
            case StripeMethod::Combined:
                detail::removeStripesCombined(sinogram.data(), angles, columns, options);
                break;
            case StripeMethod::None:
                break;
            }
            for (std::uint64_t a = 0; a < angles; ++a) {
                std::memcpy(out + layout.lineOffset(row, a), sinogram.data() + a * columns,
                            columns * sizeof(float));
            }
        }
        return std::uint64_t{0};
    });
    // Copying the values keeps the block's own storage, and memcpy cannot throw, so no failure can
    // come between old and new contents.
    std::memcpy(block.pixels(), result.pixels(), block.elementCount() * sizeof(float));
}

void Preprocessor::retrievePhase(Block& block, StackAxes axes, const PhaseOptions& options) const
{
    checkPhase(options);
    const BlockLayout layout(axes, block.dims());
    if (layout.rows * layout.angles * layout.columns == 0) {
        return;
    }
    const std::uint64_t columns = layout.columns;
    const std::uint64_t rows = layout.rows;
    // Into a copy, as removeStripes: a failure leaves the block as it was.
    Block result({block.dims()[0], block.dims()[1], block.dims()[2]});
    const float* in = block.pixels();
    float* out = result.pixels();
    // One projection is filtered as a whole, so the work is split by angle here rather than by
    // row.
    state_->sum(layout.angles, 1, [&](std::uint64_t begin, std::uint64_t end) {
        // Each chunk builds its own filter and buffer, so no two threads work through the same
        // one; both are reused for all projections of the chunk.
        detail::PaganinFilter filter(rows, columns, options);
        std::vector<float> projection(rows * columns);
        for (std::uint64_t a = begin; a < end; ++a) {
            for (std::uint64_t r = 0; r < rows; ++r) {
                std::memcpy(projection.data() + r * columns, in + layout.lineOffset(r, a),
                            columns * sizeof(float));
            }
            filter.apply(projection.data());
            for (std::uint64_t r = 0; r < rows; ++r) {
                std::memcpy(out + layout.lineOffset(r, a), projection.data() + r * columns,
                            columns * sizeof(float));
            }
        }
        return std::uint64_t{0};
    });
    std::memcpy(block.pixels(), result.pixels(), block.elementCount() * sizeof(float));
}

PreprocessReport Preprocessor::preprocess(Block& block, const StackBlock& where, const FlatField* flatField,
                                          const PreprocessOptions& options) const
{
    const BlockLayout layout(where.axes, block.dims());
    if (flatField != nullptr) {
        checkPlacement(layout, where, *flatField, "preprocess");
    }
    if (options.removeOutliers) {
        checkOutliers(options.outliers);
    }
    if (options.minusLog) {
        checkLog(options.log);
    }
    // Called without a condition because method None passes at once. The steps repeat their own
    // checks later; making them all here stops a bad stripe option from being found only after the
    // block has been normalised.
    checkStripes(options.stripes, layout);
    if (options.retrievePhase) {
        checkPhase(options.phase);
    }
    PreprocessReport report;
    if (flatField != nullptr) {
        report.flooredDenominators = normalise(block, where, *flatField);
        if (options.repairDead) {
            report.deadFilled = removeDeadPixels(block, where, *flatField);
        }
    }
    // removeDeadPixels also fills non-finite values, so after it this count covers only what is
    // still non-finite, and the earlier repairs are in deadFilled.
    if (options.repairNonFinite) {
        report.nonFiniteRepaired = removeNonFinite(block);
    }
    if (options.removeOutliers) {
        report.outliersReplaced = removeOutliers(block, where.axes, options.outliers);
    }
    // Phase retrieval works on transmission, so it has to come before the logarithm; outliers are
    // removed first, so that the filter does not spread them over their neighbours.
    if (options.retrievePhase) {
        retrievePhase(block, where.axes, options.phase);
    }
    if (options.minusLog) {
        report.logFloored = minusLog(block, options.log);
    }
    // Stripe removal expects line integrals and therefore comes last, after the logarithm.
    if (options.stripes.method != StripeMethod::None) {
        removeStripes(block, where.axes, options.stripes);
    }
    return report;
}

} // namespace vantrics
