/*
 * Reduces stacks of flat and dark frames to one dark frame, the flat − dark denominators and a
 * mask of dead pixels, and gives the denominator of a projection on request. Both constructors
 * validate first, then combine the stacks, subtract the dark and call build(), which needs
 * before_, after_ and interpolated_ already set. The frames keep their raw differences, even
 * negative ones; the floor is applied only when denominator() is asked for a value.
 */
#include "preprocessing/flatfield.h"

#include <cmath>
#include <string>
#include <vector>

#include "preprocessing/detail/median.h"
#include "preprocessing/detail/throw.h"

namespace vantrics {

namespace {

using Frames = vesk::base::TImage<float, 3>;
using Frame = vesk::base::TImage<float, 2>;

// Has to run before combine, which divides by the number of frames or takes the median of that
// many values.
void checkFrames(const Frames& frames, const char* what)
{
    if (frames.dims()[0] == 0 || frames.dims()[1] == 0 || frames.dims()[2] == 0) {
        VANTRICS_PREPROCESSING_THROW(std::string("FlatField: the ") + what +
                                     " hold no frame, or frames of no pixel");
    }
}

// Only the frame sizes must agree, since the numbers of frames may differ. The later steps use one
// pixel index for both frames and rely on this. Sizes are reported as rows x columns, the reverse
// of dims().
void checkSameFrame(const Frames& a, const Frames& b, const char* what)
{
    if (a.dims()[0] != b.dims()[0] || a.dims()[1] != b.dims()[1]) {
        VANTRICS_PREPROCESSING_THROW(std::string("FlatField: the ") + what + " are frames of " +
                                     std::to_string(b.dims()[1]) + " x " + std::to_string(b.dims()[0]) +
                                     " pixels, the flats of " + std::to_string(a.dims()[1]) + " x " +
                                     std::to_string(a.dims()[0]));
    }
}

void checkOptions(const FlatFieldOptions& options)
{
    if (!std::isfinite(options.denominatorFloor) || !(options.denominatorFloor > 0.0f)) {
        VANTRICS_PREPROCESSING_THROW("FlatField: the denominator floor must be finite and positive");
    }
    // Written as a negated range so that NaN, which fails both comparisons, is refused too.
    if (!(options.deadFraction >= 0.0f && options.deadFraction < 1.0f)) {
        VANTRICS_PREPROCESSING_THROW("FlatField: the dead fraction must lie in [0, 1)");
    }
    // An odd size puts the pixel at the centre: 5 reaches 2 pixels to each side.
    if (options.deadWindow < 3 || options.deadWindow % 2 == 0) {
        VANTRICS_PREPROCESSING_THROW("FlatField: the dead window must be odd and at least 3");
    }
}

// Each pixel of the frames combined over the frames, by the median or by the mean.
Frame combine(const Frames& frames, Combine how)
{
    const std::uint64_t pixels = frames.dims()[0] * frames.dims()[1];
    const std::uint64_t count = frames.dims()[2];
    Frame out({frames.dims()[0], frames.dims()[1]});
    std::vector<float> values(count);
    const float* in = frames.pixels();
    for (std::uint64_t p = 0; p < pixels; ++p) {
        if (how == Combine::Mean) {
            double sum = 0.0;
            for (std::uint64_t f = 0; f < count; ++f) {
                sum += static_cast<double>(in[f * pixels + p]);
            }
            out.pixels()[p] = static_cast<float>(sum / static_cast<double>(count));
        } else {
            for (std::uint64_t f = 0; f < count; ++f) {
                // One pixel's values lie a whole frame apart in the stack, so they are gathered
                // into a contiguous buffer, refilled for each pixel.
                values[f] = in[f * pixels + p];
            }
            out.pixels()[p] = detail::medianOf(values.data(), count);
        }
    }
    return out;
}

// The result may be zero, negative or non-finite; markDead deals with such pixels.
Frame difference(const Frame& flat, const Frame& dark)
{
    Frame out({flat.dims()[0], flat.dims()[1]});
    for (std::uint64_t p = 0; p < flat.elementCount(); ++p) {
        out.pixels()[p] = flat.pixels()[p] - dark.pixels()[p];
    }
    return out;
}

// Marks the dead pixels of one denominator frame in `dead`; counts the non-positive ones.
std::uint64_t markDead(const Frame& denominator, const FlatFieldOptions& options, std::vector<std::uint8_t>& dead,
                       std::vector<std::uint8_t>& nonPositive)
{
    const std::uint64_t columns = denominator.dims()[0];
    const std::uint64_t rows = denominator.dims()[1];
    const std::uint64_t half = options.deadWindow / 2;
    const float* d = denominator.pixels();
    std::vector<float> window(std::uint64_t{options.deadWindow} * options.deadWindow);
    std::uint64_t count = 0;
    for (std::uint64_t r = 0; r < rows; ++r) {
        for (std::uint64_t c = 0; c < columns; ++c) {
            const std::uint64_t p = r * columns + c;
            const float v = d[p];
            if (!std::isfinite(v) || !(v > 0.0f)) {
                dead[p] = 1;
                // nonPositive is shared by the calls for the two sets of flats, so a pixel that is
                // bad in both is counted once, by the first call.
                if (nonPositive[p] == 0) {
                    nonPositive[p] = 1;
                    ++count;
                }
                continue;
            }
            // v is positive here, so a zero fraction could mark nothing and the window is skipped.
            if (options.deadFraction == 0.0f) {
                continue;
            }
            std::size_t n = 0;
            // The start is clipped before subtracting because the indices are unsigned and would
            // wrap. With half = 2, row 1 looks at rows 0 to 3.
            for (std::uint64_t rr = (r >= half ? r - half : 0); rr <= std::min(rows - 1, r + half); ++rr) {
                for (std::uint64_t cc = (c >= half ? c - half : 0); cc <= std::min(columns - 1, c + half); ++cc) {
                    const float w = d[rr * columns + cc];
                    if (std::isfinite(w)) {
                        // Finite values that are zero or negative enter the median as well. A
                        // corner pixel of a large frame with a 5 x 5 window has at most 9 values.
                        window[n++] = w;
                    }
                }
            }
            // v itself is finite, so the window holds at least one value.
            if (v <= options.deadFraction * detail::medianOf(window.data(), n)) {
                // With a fraction of 0.2 and a local median of 1000, a pixel at 150 is dead and
                // one at 250 is not. Marks are only ever set here, so a second call adds to those
                // of the first.
                dead[p] = 1;
            }
        }
    }
    return count;
}

} // namespace

FlatField::FlatField(const vesk::base::TImage<float, 3>& flats, const vesk::base::TImage<float, 3>& darks,
                     const FlatFieldOptions& options)
    : options_(options)
{
    checkOptions(options);
    checkFrames(flats, "flats");
    checkFrames(darks, "darks");
    checkSameFrame(flats, darks, "darks");
    dark_ = combine(darks, options.darks);
    before_ = difference(combine(flats, options.flats), dark_);
    // interpolated_ stays false, so build() and denominator() work from before_ alone.
    after_ = before_;
    build();
}

FlatField::FlatField(const vesk::base::TImage<float, 3>& flatsBefore,
                     const vesk::base::TImage<float, 3>& flatsAfter, const vesk::base::TImage<float, 3>& darks,
                     std::uint64_t angles, const FlatFieldOptions& options)
    : options_(options),
      angles_(angles),
      interpolated_(true)
{
    checkOptions(options);
    // A single projection is accepted: weight() is then 0 and the flats before the scan set its
    // denominator, though the flats after it still add to the dead mask.
    if (angles == 0) {
        VANTRICS_PREPROCESSING_THROW("FlatField: flats before and after a scan of no projection");
    }
    checkFrames(flatsBefore, "flats before the scan");
    checkFrames(flatsAfter, "flats after the scan");
    checkFrames(darks, "darks");
    checkSameFrame(flatsBefore, flatsAfter, "flats after the scan");
    checkSameFrame(flatsBefore, darks, "darks");
    dark_ = combine(darks, options.darks);
    before_ = difference(combine(flatsBefore, options.flats), dark_);
    // The same dark is subtracted from both sets, so the two denominators differ only through
    // their flats.
    after_ = difference(combine(flatsAfter, options.flats), dark_);
    build();
}

void FlatField::build()
{
    const std::uint64_t pixels = before_.elementCount();
    // The mask must start at zero because markDead sets entries and does not clear them.
    dead_.assign(pixels, 0);
    std::vector<std::uint8_t> nonPositive(pixels, 0);
    nonPositive_ = markDead(before_, options_, dead_, nonPositive);
    if (interpolated_) {
        // Adds only the pixels that the first pass did not count.
        nonPositive_ += markDead(after_, options_, dead_, nonPositive);
    }
    deadCount_ = 0;
    for (const std::uint8_t d : dead_) {
        // Entries are 0 or 1, so their sum is the number of dead pixels.
        deadCount_ += d;
    }
}

std::uint64_t FlatField::rows() const noexcept
{
    return before_.dims()[1];
}

std::uint64_t FlatField::columns() const noexcept
{
    return before_.dims()[0];
}

bool FlatField::interpolated() const noexcept
{
    return interpolated_;
}

std::uint64_t FlatField::angles() const noexcept
{
    return angles_;
}

const FlatFieldOptions& FlatField::options() const noexcept
{
    return options_;
}

const vesk::base::TImage<float, 2>& FlatField::dark() const noexcept
{
    return dark_;
}

const vesk::base::TImage<float, 2>& FlatField::denominatorBefore() const noexcept
{
    return before_;
}

const vesk::base::TImage<float, 2>& FlatField::denominatorAfter() const noexcept
{
    return after_;
}

const std::vector<std::uint8_t>& FlatField::deadMask() const noexcept
{
    return dead_;
}

std::uint64_t FlatField::deadPixels() const noexcept
{
    return deadCount_;
}

std::uint64_t FlatField::nonPositivePixels() const noexcept
{
    return nonPositive_;
}

float FlatField::weight(std::uint64_t angle) const noexcept
{
    // Also keeps the division below away from zero when the scan has one projection.
    if (!interpolated_ || angles_ <= 1) {
        return 0.0f;
    }
    // The angle is not checked: it must be below angles_ for the weight to stay in [0, 1]. Of 5
    // projections, angle 1 gets 0.25.
    return static_cast<float>(angle) / static_cast<float>(angles_ - 1);
}

float FlatField::denominator(std::uint64_t angle, std::uint64_t row, std::uint64_t column) const noexcept
{
    const std::uint64_t p = row * columns() + column;
    const float d0 = before_.pixels()[p];
    float d = d0;
    if (interpolated_) {
        // With 100 before, 80 after and a weight of 0.25 this gives 95.
        d = d0 + weight(angle) * (after_.pixels()[p] - d0);
    }
    // NaN fails the comparison and +inf fails isfinite, so both give the floor. The dead mask is
    // not consulted: a dead pixel above the floor returns its own value.
    return d > options_.denominatorFloor && std::isfinite(d) ? d : options_.denominatorFloor;
}

} // namespace vantrics
