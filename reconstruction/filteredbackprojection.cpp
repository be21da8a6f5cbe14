/*
 * Turns a parallel-beam sinogram into a square slice by filtering its rows and then spreading them
 * back over the slice. reconstruct() runs both stages on one thread; callers with several threads
 * combine filterRows() with backprojectRows() or the row and column passes. Both stages derive the
 * layout of the filtered rows from the options through rowMargin() and rowSamples(), so rows must
 * be back-projected under the options they were filtered with. Filtering changes the cached row
 * filter, while back projection only reads the object, which is why its methods are const. Each
 * angle's weight is already in the filtered rows, so back projection applies none.
 */
#include "reconstruction/filteredbackprojection.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numeric>

#include "projection/detail/angletable.h"
#include "projection/detail/backpasses.h"
#include "reconstruction/detail/finitesinogram.h"
#include "reconstruction/detail/pixelkernels.h"
#include "reconstruction/detail/rowfilter.h"
#include "reconstruction/detail/rowsamples.h"
#include "reconstruction/detail/throw.h"

namespace vantrics {

namespace {

constexpr double kPi = 3.14159265358979323846;
// Widths up to 2^24 keep every pixel and bin coordinate an exact float.
constexpr std::uint64_t kMaxWidth = std::uint64_t{1} << 24;

// Also guards the sort in angleWeights(): fmod of an infinite angle is NaN, and a NaN breaks the
// strict ordering std::stable_sort relies on.
void checkAnglesFinite(const std::list<float>& angles)
{
    for (const float angle : angles) {
        if (!std::isfinite(angle)) {
            VANTRICS_RECONSTRUCTION_THROW("every angle must be finite");
        }
    }
}

// Zeroes the pixels outside the support circle in rows [rowBegin, rowEnd) and columns
// [columnBegin, columnEnd).
void applyCircleMask(float* slice, std::int32_t width, std::int32_t rowBegin, std::int32_t rowEnd,
                     std::int32_t columnBegin = 0, std::int32_t columnEnd = -1)
{
    // Pixel W/2, rounded down, is the centre. For W = 4 half is 2: pixel (0, 2) gives 4 + 0, not
    // above 4, and stays, while (0, 0) gives 8 and is cleared. The 64-bit type matters, since half
    // can reach 2^23 and its square 2^46.
    const std::int64_t half = width / 2;
    // A negative columnEnd stands for the full width; 0 is an ordinary empty range.
    const std::int32_t end = columnEnd < 0 ? width : columnEnd;
    for (std::int32_t r = rowBegin; r < rowEnd; ++r) {
        const std::int64_t y = r - half;
        // Widened before multiplying: the offset can pass the 32-bit range well within the
        // permitted widths.
        float* row = slice + static_cast<std::size_t>(r) * static_cast<std::size_t>(width);
        for (std::int32_t k = columnBegin; k < end; ++k) {
            const std::int64_t x = k - half;
            if (x * x + y * y > half * half) {
                row[k] = 0.0f;
            }
        }
    }
}

// The bins beyond each end of the detector that filter() keeps for the pixel-driven back
// projection. The filtered row does not vanish outside the detector (the ramp spreads every
// bin over the whole row), and the padded transform holds it there; a pixel at the edge of the
// support circle reads bin W, and one in a corner of the slice reads up to (sqrt 2 - 1) W/2
// bins beyond either end. The padded row has room for them: at least W bins beyond the row.
std::uint64_t rowMargin(std::uint64_t width, BackProjectionKind kind)
{
    // The matched back projectors take rows exactly as wide as the detector, so a margin would
    // change the geometry they see.
    if (kind != BackProjectionKind::PixelDriven) {
        return 0;
    }
    // For W = 512 half is 256, the product about 106.04, its ceiling 107 and reach 109. The
    // padding leaves at least 256 bins on each side there, so reach wins; the cap by room can
    // matter only for narrow detectors.
    const auto half = static_cast<double>(width / 2);
    const auto reach = static_cast<std::uint64_t>(std::ceil(0.41421356237309515 * half)) + 2;
    const std::uint64_t room = (RampFilter::paddedSize(width) - width) / 2;
    return std::min(reach, room);
}

// Two samples per bin where the pixel-driven back projection reads half bins.
std::uint64_t rowSamples(const FbpOptions& options) noexcept
{
    // The interpolation option is ignored here, even when it asks for half bins.
    if (options.backProjection != BackProjectionKind::PixelDriven) {
        return 1;
    }
    return detail::pixelRowSamples(options.filter, options.interpolation);
}

// The checks of backprojectRows() and the two passes, before check(): a square slice as wide as
// the detector whose rows filter() filtered. Returns that width.
std::uint64_t bandWidth(const vesk::base::TImage<float, 2>& filtered, const vesk::base::TImage<float, 2>& slice,
                        const FbpOptions& options)
{
    // The width comes from the slice and the filtered rows are measured against it: for W = 512
    // with half bins they must be 2 (512 + 2 * 109) = 1460 wide. The width's range and the number
    // of rows are left to check(), which callers run on the result.
    const std::uint64_t width = slice.dims()[0];
    if (slice.dims()[1] != width ||
        filtered.dims()[0] != rowSamples(options) * (width + 2 * rowMargin(width, options.backProjection))) {
        VANTRICS_RECONSTRUCTION_THROW("the slice must be square, with as many columns as the detector that "
                                      "filter() filtered the rows of");
    }
    return width;
}

// And after it: a band [begin, end) within the slice.
void checkBand(const vesk::base::TImage<float, 2>& slice, std::uint64_t begin, std::uint64_t end,
               const char* outside)
{
    // An empty band, begin == end, passes. Comparing with dims()[0] serves rows and columns alike
    // because bandWidth() has already required a square slice.
    if (begin > end || end > slice.dims()[0]) {
        VANTRICS_RECONSTRUCTION_THROW(outside);
    }
}

// The passes of the matched back projector `kind` names. They read the filtered rows in place:
// copies would count references in the shared buffer, which threads running bands of one slice
// must not do.
sibling::BackPasses matchedPasses(BackProjectionKind kind)
{
    // Any kind but MatchedLinear ends up as Nearest, so callers must branch off PixelDriven before
    // they come here.
    return sibling::BackPasses(kind == BackProjectionKind::MatchedLinear ? ProjectorModel::Linear
                                                                         : ProjectorModel::Nearest);
}

// The column pass after the checks of the slice and the angles: the matched back projector's
// (through `transposed` where one is given), then the circle mask on its columns.
void runColumnPass(const FbpOptions& options, const vesk::base::TImage<float, 2>& filtered,
                   const std::list<float>& angles, vesk::base::TImage<float, 2>& slice, std::uint64_t columnBegin,
                   std::uint64_t columnEnd, vesk::base::TImage<float, 2>* transposed)
{
    // Checked ahead of the early return, so that a band outside the slice throws for the
    // pixel-driven kind too, although that has nothing to do here.
    checkBand(slice, columnBegin, columnEnd, "the column range must lie within the slice");
    if (options.backProjection == BackProjectionKind::PixelDriven) {
        return;
    }
    const sibling::BackPasses passes = matchedPasses(options.backProjection);
    // For the matched kinds there is one sample per bin and no margin, so the width of the
    // filtered rows is the detector width W.
    const sibling::AngleTable table(angles, filtered.dims()[0]);
    if (transposed != nullptr) {
        passes.columnPass(filtered, 1.0f, table, slice, columnBegin, columnEnd, *transposed);
    } else {
        passes.columnPass(filtered, 1.0f, table, slice, columnBegin, columnEnd);
    }
    // Pixels get their final value only in this second pass, so the mask has to wait until here.
    // It runs over the full height but only this band's columns, which keeps threads on other
    // bands undisturbed.
    if (options.circleMask) {
        const auto w = static_cast<std::int32_t>(slice.dims()[0]);
        applyCircleMask(slice.pixels(), w, 0, w, static_cast<std::int32_t>(columnBegin),
                        static_cast<std::int32_t>(columnEnd));
    }
}

} // namespace

// Fixes the options for the object's lifetime; later code relies on the kinds being among those
// tested here, because it treats whatever is not PixelDriven as matched. An enum can hold a value
// outside its enumerators after a cast, hence the explicit tests. The bound of the centre offset
// against the width has to wait for check(), which knows the width.
FilteredBackProjection::FilteredBackProjection(const FbpOptions& options)
    : options_(options),
      ramp_(options.filter, options.cutoff)
{
    if (!std::isfinite(options.centreOffset)) {
        VANTRICS_RECONSTRUCTION_THROW("the centre offset must be finite");
    }
    if (options.backProjection != BackProjectionKind::PixelDriven &&
        options.backProjection != BackProjectionKind::MatchedLinear &&
        options.backProjection != BackProjectionKind::MatchedNearest) {
        VANTRICS_RECONSTRUCTION_THROW("unknown back projection kind");
    }
    if (options.interpolation != RowInterpolation::Automatic && options.interpolation != RowInterpolation::Bins &&
        options.interpolation != RowInterpolation::HalfBins) {
        VANTRICS_RECONSTRUCTION_THROW("unknown row interpolation");
    }
}

std::uint64_t FilteredBackProjection::samplesPerBin() const noexcept
{
    return rowSamples(options_);
}

// Defined here, where RowFilter is a complete type: the header only declares it, and the
// unique_ptr needs its full definition to delete it.
FilteredBackProjection::~FilteredBackProjection() = default;

// Reduces the angles to the half turn, sorts them and gives each half the gap between its two
// neighbours. For 0, 10 and 90 degrees the shares are 50, 45 and 85 degrees, 180 in total. Equal
// angles split their direction's share: 0, 0 and 90 give 45, 45 and 90. An empty list gives an
// empty result.
std::vector<double> FilteredBackProjection::angleWeights(const std::list<float>& angles)
{
    checkAnglesFinite(angles);
    const std::size_t count = angles.size();
    std::vector<double> reduced;
    reduced.reserve(count);
    for (const float angle : angles) {
        double r = std::fmod(static_cast<double>(angle), 180.0);
        // fmod keeps the sign of its first argument, so -30 stays -30 and becomes 150 here.
        if (r < 0.0) {
            r += 180.0;
        }
        // A tiny negative remainder plus 180 can round to exactly 180, which is the same direction
        // as 0 and must sort there.
        if (r >= 180.0) {
            r -= 180.0;
        }
        reduced.push_back(r);
    }
    // Sorts indices rather than the angles, so that each weight can go back to the position its
    // angle has in the caller's list.
    std::vector<std::size_t> order(count);
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&reduced](std::size_t a, std::size_t b) { return reduced[a] < reduced[b]; });
    std::vector<double> weights(count, 0.0);
    for (std::size_t j = 0; j < count; ++j) {
        // The ends wrap round the half turn: the first angle's predecessor is the last one less
        // 180, the last one's successor is the first plus 180. A single angle is its own neighbour
        // on both sides and gets 0.5 * 360 degrees, which is pi.
        const double previous = j > 0 ? reduced[order[j - 1]] : reduced[order[count - 1]] - 180.0;
        const double next = j + 1 < count ? reduced[order[j + 1]] : reduced[order[0]] + 180.0;
        weights[order[j]] = 0.5 * (next - previous) * (kPi / 180.0);
    }
    return weights;
}

// The common gate of filtering and back projection. It depends on the sizes and angles alone;
// pixel values are examined in filterRows().
void FilteredBackProjection::check(std::uint64_t width, std::uint64_t rows, const std::list<float>& angles) const
{
    if (width == 0 || width > kMaxWidth) {
        VANTRICS_RECONSTRUCTION_THROW("the sinogram must have between 1 and 2^24 bins per row");
    }
    if (rows != angles.size()) {
        VANTRICS_RECONSTRUCTION_THROW("the sinogram has " + std::to_string(rows) + " rows for " +
                                      std::to_string(angles.size()) + " angles");
    }
    // Needs the width, so it cannot be settled in the constructor. The negated form would also
    // refuse a NaN.
    if (!(std::fabs(options_.centreOffset) < static_cast<double>(width))) {
        VANTRICS_RECONSTRUCTION_THROW("the centre offset must be smaller than the detector width");
    }
    checkAnglesFinite(angles);
}

// The same expression gives the stride in filterRows() and the width bandWidth() expects; the
// three have to change together.
std::uint64_t FilteredBackProjection::filteredWidth(std::uint64_t width) const
{
    if (width == 0 || width > kMaxWidth) {
        VANTRICS_RECONSTRUCTION_THROW("the sinogram must have between 1 and 2^24 bins per row");
    }
    return rowSamples(options_) * (width + 2 * rowMargin(width, options_.backProjection));
}

void FilteredBackProjection::filter(const vesk::base::TImage<float, 2>& sinogram, const std::list<float>& angles,
                                    vesk::base::TImage<float, 2>& filtered)
{
    // Checked before the result is allocated, since its size comes from these dimensions.
    check(sinogram.dims()[0], sinogram.dims()[1], angles);
    // Through a buffer of our own: `filtered` may share the sinogram's pixels.
    vesk::base::TImage<float, 2> result({filteredWidth(sinogram.dims()[0]), angles.size()});
    filterRows(sinogram, angles, result, 0, angles.size());
    // Assigned only once the rows are complete, so an exception on the way leaves the caller's
    // image as it was.
    filtered = std::move(result);
}

// Validates everything before the first write, then filters the band row by row. The method
// updates rows_, so threads filling one image need an object each.
void FilteredBackProjection::filterRows(const vesk::base::TImage<float, 2>& sinogram,
                                        const std::list<float>& angles, vesk::base::TImage<float, 2>& filtered,
                                        std::uint64_t rowBegin, std::uint64_t rowEnd)
{
    check(sinogram.dims()[0], sinogram.dims()[1], angles);
    const std::uint64_t width = sinogram.dims()[0];
    const std::uint64_t margin = rowMargin(width, options_.backProjection);
    const std::uint64_t samples = rowSamples(options_);
    const std::uint64_t stride = samples * (width + 2 * margin);
    if (filtered.dims()[0] != stride || filtered.dims()[1] != angles.size()) {
        VANTRICS_RECONSTRUCTION_THROW("the filtered rows must be filteredWidth(W) wide, one per angle");
    }
    if (rowBegin > rowEnd || rowEnd > angles.size()) {
        VANTRICS_RECONSTRUCTION_THROW("the row range must lie within the sinogram");
    }
    // Looks at this band only, so a bad value elsewhere is reported by the call that covers its
    // row.
    detail::requireFiniteRows(sinogram.pixels(), width, rowBegin, rowEnd);
    // Computed from the full list even for a small band: a row's weight depends on the angles
    // nearest to its own, which may lie in another band.
    const std::vector<double> weights = angleWeights(angles);
    // Only the width can make the cached filter stale, because the ramp, the offset and the sample
    // count follow from options that do not change after construction. Resetting first releases
    // the old filter before the new one is built, and leaves rows_ empty, to be rebuilt by the
    // next call, if construction throws. The filter is handed the address of ramp_, which is
    // declared before rows_ and so outlives it.
    if (!rows_ || rows_->width() != width) {
        rows_.reset();
        rows_ = std::make_unique<detail::RowFilter>(width, &ramp_, options_.centreOffset, samples);
    }
    const float* in = sinogram.pixels();
    float* out = filtered.pixels();
    for (std::uint64_t i = rowBegin; i < rowEnd; ++i) {
        // Input rows are W apart and output rows one stride apart; the weights are in the list's
        // order, so the same i serves all three.
        rows_->apply(in + i * width, static_cast<float>(weights[i]), out + i * stride, margin);
    }
}

void FilteredBackProjection::backprojectRowPass(const vesk::base::TImage<float, 2>& filtered,
                                                const std::list<float>& angles,
                                                vesk::base::TImage<float, 2>& slice, std::uint64_t rowBegin,
                                                std::uint64_t rowEnd) const
{
    // The pixel-driven kind does its whole work here, circle mask included, and leaves the column
    // pass nothing to add.
    if (options_.backProjection == BackProjectionKind::PixelDriven) {
        backprojectRows(filtered, angles, slice, rowBegin, rowEnd);
        return;
    }
    // bandWidth() runs first, as its result is the width check() tests. No mask is applied on this
    // path, since the column pass still has to work on these pixels.
    check(bandWidth(filtered, slice, options_), filtered.dims()[1], angles);
    checkBand(slice, rowBegin, rowEnd, "the row range must lie within the slice");
    matchedPasses(options_.backProjection)
        .rowPass(filtered, sibling::AngleTable(angles, filtered.dims()[0]), slice, rowBegin, rowEnd);
}

void FilteredBackProjection::backprojectColumnPass(const vesk::base::TImage<float, 2>& filtered,
                                                   const std::list<float>& angles,
                                                   vesk::base::TImage<float, 2>& slice, std::uint64_t columnBegin,
                                                   std::uint64_t columnEnd) const
{
    check(bandWidth(filtered, slice, options_), filtered.dims()[1], angles);
    runColumnPass(options_, filtered, angles, slice, columnBegin, columnEnd, nullptr);
}

void FilteredBackProjection::backprojectColumnPass(const vesk::base::TImage<float, 2>& filtered,
                                                   const std::list<float>& angles,
                                                   vesk::base::TImage<float, 2>& slice, std::uint64_t columnBegin,
                                                   std::uint64_t columnEnd,
                                                   vesk::base::TImage<float, 2>& transposed) const
{
    check(bandWidth(filtered, slice, options_), filtered.dims()[1], angles);
    if (transposed.dims()[0] != slice.dims()[0] || transposed.dims()[1] != slice.dims()[0]) {
        VANTRICS_RECONSTRUCTION_THROW("the transposed slice must be as large as the slice");
    }
    // Separate image objects can share one buffer, so the buffers are compared and not the images.
    // The pass would otherwise overwrite pixels it still has to read.
    if (&transposed.buffer() == &slice.buffer() || &transposed.buffer() == &filtered.buffer()) {
        VANTRICS_RECONSTRUCTION_THROW("the transposed slice must not share pixels with the slice or the rows");
    }
    runColumnPass(options_, filtered, angles, slice, columnBegin, columnEnd, &transposed);
}

void FilteredBackProjection::backprojectRows(const vesk::base::TImage<float, 2>& filtered,
                                             const std::list<float>& angles, vesk::base::TImage<float, 2>& slice,
                                             std::uint64_t rowBegin, std::uint64_t rowEnd) const
{
    check(bandWidth(filtered, slice, options_), filtered.dims()[1], angles);
    checkBand(slice, rowBegin, rowEnd, "the row range must lie within the slice");
    const std::uint64_t width = slice.dims()[0];
    const std::uint64_t margin = rowMargin(width, options_.backProjection);
    const auto w = static_cast<std::int32_t>(width);
    const auto begin = static_cast<std::int32_t>(rowBegin);
    const auto end = static_cast<std::int32_t>(rowEnd);
    float* pixels = slice.pixels();
    // Here both matched passes are done in one call for the band of rows, so the mask can follow
    // at once.
    if (options_.backProjection != BackProjectionKind::PixelDriven) {
        matchedPasses(options_.backProjection)
            .rows(filtered, 1.0f, sibling::AngleTable(angles, filtered.dims()[0]), slice, rowBegin, rowEnd);
        if (options_.circleMask) {
            applyCircleMask(pixels, w, begin, end);
        }
        return;
    }
    // Rows of two samples per bin are read at twice the coordinate: the cosine and sine
    // doubled, exactly (PixelAngles).
    const std::uint64_t samples = rowSamples(options_);
    const auto factor = static_cast<float>(samples);
    std::vector<float> cosines;
    std::vector<float> sines;
    cosines.reserve(angles.size());
    sines.reserve(angles.size());
    for (const float angle : angles) {
        const double phi = static_cast<double>(angle) * (kPi / 180.0);
        // Rounded to float before the factor of 1 or 2 is applied: doubling a float is exact, so
        // both sample spacings use the same rounded cosine.
        cosines.push_back(factor * static_cast<float>(std::cos(phi)));
        sines.push_back(factor * static_cast<float>(std::sin(phi)));
    }
    // Clears this band alone, since other threads may be writing the rows around it.
    std::fill(pixels + rowBegin * width, pixels + rowEnd * width, 0.0f);
    // The pointer skips the first margin, so index 0 is bin 0 of the detector and the margin lies
    // at negative indices. With W = 512 and half bins it starts 2 * 109 = 218 samples in, with
    // rows 1460 samples apart. Stride and margin are both counted in samples, not bins.
    const detail::PixelAngles rows{filtered.pixels() + samples * margin,
                                   static_cast<std::size_t>(samples * (width + 2 * margin)),
                                   cosines.data(),
                                   sines.data(),
                                   static_cast<std::int32_t>(angles.size()),
                                   static_cast<std::int32_t>(samples * margin),
                                   static_cast<std::int32_t>(samples)};
    // Chosen once, on the first call, and shared by all objects. Initialisation of a local static
    // is thread-safe, which matters because bands may enter here at the same time.
    static const detail::PixelKernel kernel = detail::pixelKernel(detail::bestPixelPath());
    kernel(rows, w, pixels, begin, end);
    if (options_.circleMask) {
        applyCircleMask(pixels, w, begin, end);
    }
}

// Filters into filtered_, then back-projects the full range of rows, which covers the slice for
// the matched kinds too without a separate column pass.
void FilteredBackProjection::reconstruct(const vesk::base::TImage<float, 2>& sinogram,
                                         const std::list<float>& angles, vesk::base::TImage<float, 2>& slice)
{
    check(sinogram.dims()[0], sinogram.dims()[1], angles);
    const std::uint64_t width = sinogram.dims()[0];
    filter(sinogram, angles, filtered_);
    // Resized only after filter() has accepted the input, so a refused sinogram leaves the slice
    // untouched.
    slice.resize({width, width});
    backprojectRows(filtered_, angles, slice, 0, width);
}

} // namespace vantrics
