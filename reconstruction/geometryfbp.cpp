/*
 * Turns a geometry into precomputed tables and then reconstructs slices in two passes, filtering
 * views and gathering them into pixels. The constructor does all checking of the geometry and
 * chooses the weights, the row filter and the margin, which later calls only read. filterRows()
 * writes rows widened by the margin, and backprojectRows() expects exactly that layout.
 * reconstruct() runs both over their full ranges, while callers that split the work must finish
 * filtering every view before back projecting any slice row. Filtering a fan beam goes through one
 * scratch row in the object, so two filterRows() calls must not overlap in time.
 */
#include "reconstruction/geometryfbp.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <list>
#include <string>

#include "reconstruction/detail/finitesinogram.h"
#include "reconstruction/detail/geometrykernels.h"
#include "reconstruction/detail/pixelkernels.h"
#include "reconstruction/detail/rowfilter.h"
#include "reconstruction/detail/rowsamples.h"
#include "reconstruction/detail/scanweights.h"
#include "reconstruction/detail/throw.h"

namespace vantrics {

namespace {

constexpr double kPi = 3.14159265358979323846;
// Sizes within this bound survive the casts to std::int32_t in backprojectRows(): 2^24 bins at two
// samples each make 2^25 samples, well below 2^31.
constexpr std::uint64_t kMaxSize = std::uint64_t{1} << 24;

// The centre of element `index` of `count` along one axis: (index - floor(count / 2)) * step +
// offset, rounded to float once.
std::vector<float> centres(std::uint64_t count, double step, double offset)
{
    std::vector<float> values(count);
    // The integer division comes first, so an even count is not symmetric: 4 elements of step 1
    // lie at -2, -1, 0, 1, and 5 elements at -2 to 2.
    const auto half = static_cast<double>(count / 2);
    for (std::uint64_t i = 0; i < count; ++i) {
        values[i] = static_cast<float>((static_cast<double>(i) - half) * step + offset);
    }
    return values;
}

// The arc detector's filter: the ramp's kernel (RampFilter::response, windowed, taken back to
// real space on the padded row) times (gamma / sin gamma)^2 at each lag of gamma = lag *
// binAngle radians, and transformed again. The kernel is even, so both transforms are cosine
// sums, in double, over a table of the padded row's cosines.
std::vector<double> arcResponse(const RampFilter& ramp, std::size_t padded, double binAngle)
{
    // Only entries 0 to padded / 2 are read; the rest of the spectrum follows by symmetry. The two
    // nested sums cost time quadratic in the padded length, which is paid once, in the
    // constructor.
    const std::vector<double> response = ramp.response(padded);
    const std::size_t half = padded / 2;
    std::vector<double> table(padded);
    for (std::size_t j = 0; j < padded; ++j) {
        table[j] = std::cos(2.0 * kPi * static_cast<double>(j) / static_cast<double>(padded));
    }
    // kernel[n] for the lags n = 0 .. half (it is even: lag -n is lag n).
    std::vector<double> kernel(half + 1, 0.0);
    for (std::size_t n = 0; n <= half; ++n) {
        // Entries 0 and padded / 2 occur once in the full transform, while every other entry
        // stands for itself and its mirror image, hence the factor 2 inside the loop only.
        double sum = response[0];
        for (std::size_t k = 1; k < half; ++k) {
            // The cosine has period padded, so the remainder finds the right table entry: with
            // padded = 8, k = 3 and n = 3 the product 9 reads entry 1.
            sum += 2.0 * response[k] * table[(k * n) % padded];
        }
        sum += response[half] * table[(half * n) % padded];
        const double gamma = static_cast<double>(n) * binAngle;
        // At lag 0 the quotient would be 0 / 0, so its limit 1 is used.
        const double factor = n == 0 ? 1.0 : gamma / std::sin(gamma);
        // The division by padded belongs to the inverse transform; the forward sum below has none,
        // so with a factor of 1 throughout the ramp's own response would come back.
        kernel[n] = sum / static_cast<double>(padded) * factor * factor;
    }
    std::vector<double> modified(half + 1, 0.0);
    for (std::size_t k = 0; k <= half; ++k) {
        double sum = kernel[0];
        for (std::size_t n = 1; n < half; ++n) {
            sum += 2.0 * kernel[n] * table[(k * n) % padded];
        }
        sum += kernel[half] * table[(k * half) % padded];
        modified[k] = sum;
    }
    return modified;
}

// The bin coordinate (b - floor(bins / 2) - axisOffset at bin b's centre) where the ray
// through (x, y) meets the detector at view (c, s).
double binCoordinate(const Geometry& g, double x, double y, double c, double s)
{
    const DetectorGeometry& detector = g.detector();
    const double t = x * c + y * s;
    double u = t;
    if (g.beam() == Beam::Fan) {
        // The distance from the source to the point, measured along the central ray. The divisions
        // below need it positive, which the constructor's volumeReach() check guarantees before
        // this function is called for a fan beam.
        const double along = y * c - x * s + g.sourceToAxis();
        const double distance = g.sourceToAxis() + g.axisToDetector();
        // The flat detector uses similar triangles: with the source 100 from the axis and the
        // detector 100 beyond it, t = 10 at along = 100 lands at u = 20. The arc detector takes
        // the ray's angle times the radius instead.
        u = g.fanDetector() == FanDetector::Flat ? distance * t / along : distance * std::atan2(t, along);
    }
    // Lengths become bins and the origin moves to bin 0: a parallel ray with u = 3 on 8 bins of
    // width 0.5 and no offset gives 6 + 4 = 10, which is past the detector's end.
    return u / detector.binWidth + static_cast<double>(detector.bins / 2) + detector.axisOffset;
}

// Bins beyond each end of the detector that the pixels read, within the padded row's room.
std::uint64_t reachBeyond(const Geometry& g)
{
    const VolumeGeometry& volume = g.volume();
    // The outer edges of the volume are used, half a pixel beyond the outermost centres. Its four
    // corners are enough, since in each view the extreme detector coordinates of a rectangle lying
    // in front of the source occur at corners.
    const auto columnHalf = static_cast<double>(volume.columns / 2);
    const auto rowHalf = static_cast<double>(volume.rows / 2);
    const double xs[2] = {(-columnHalf - 0.5) * volume.pixelSize + volume.offsetX,
                          (static_cast<double>(volume.columns - 1) - columnHalf + 0.5) * volume.pixelSize +
                              volume.offsetX};
    const double ys[2] = {(-rowHalf - 0.5) * volume.pixelSize + volume.offsetY,
                          (static_cast<double>(volume.rows - 1) - rowHalf + 0.5) * volume.pixelSize +
                              volume.offsetY};
    const auto bins = static_cast<double>(g.detector().bins);
    double beyond = 0.0;
    const std::vector<float>& angles = g.angles();
    for (std::size_t i = 0; i < angles.size(); ++i) {
        const double phi = static_cast<double>(angles[i]) * (kPi / 180.0);
        for (const double x : xs) {
            for (const double y : ys) {
                const double b = binCoordinate(g, x, y, std::cos(phi), std::sin(phi));
                // -b measures the overshoot below bin 0 and b - bins the overshoot at the upper
                // end. Starting from 0 keeps the result non-negative when the detector sees the
                // whole volume.
                beyond = std::max(beyond, std::max(-b, b - bins));
            }
        }
    }
    // The padding is shared equally between the two ends, so a margin never exceeds half of it.
    const std::uint64_t room = (RampFilter::paddedSize(g.detector().bins) - g.detector().bins) / 2;
    const double wanted = std::ceil(beyond) + 2.0;
    // The comparison is made in double before the cast, so a very large reach is capped and never
    // converted. An overshoot of 2.3 bins asks for 3 + 2 = 5, or gets room if that is smaller.
    return wanted >= static_cast<double>(room) ? room : static_cast<std::uint64_t>(wanted);
}

// The largest distance of the volume's pixels from the rotation axis (their outer corners).
double volumeReach(const VolumeGeometry& volume)
{
    const auto columnHalf = static_cast<double>(volume.columns / 2);
    const auto rowHalf = static_cast<double>(volume.rows / 2);
    // Both edges are compared because even counts and offsets make them unequal: 4 unit columns
    // without an offset span -2.5 to 1.5, so the reach is 2.5. The farthest x and the farthest y
    // always meet in one corner, which makes the hypotenuse exact.
    const double x =
        std::max(std::fabs((-columnHalf - 0.5) * volume.pixelSize + volume.offsetX),
                 std::fabs((static_cast<double>(volume.columns - 1) - columnHalf + 0.5) * volume.pixelSize +
                           volume.offsetX));
    const double y = std::max(
        std::fabs((-rowHalf - 0.5) * volume.pixelSize + volume.offsetY),
        std::fabs((static_cast<double>(volume.rows - 1) - rowHalf + 0.5) * volume.pixelSize + volume.offsetY));
    return std::hypot(x, y);
}

} // namespace

GeometryFbp::GeometryFbp(const Geometry& geometry, const GeometryFbpOptions& options)
    : options_(options),
      ramp_(options.filter, options.cutoff),
      beam_(geometry.beam()),
      detector_(geometry.fanDetector()),
      bins_(geometry.detector().bins),
      views_(geometry.angles().size()),
      columns_(geometry.volume().columns),
      rows_(geometry.volume().rows),
      samples_(detail::pixelRowSamples(options.filter, options.interpolation)),
      margin_(0)
{
    if (options.interpolation != RowInterpolation::Automatic && options.interpolation != RowInterpolation::Bins &&
        options.interpolation != RowInterpolation::HalfBins) {
        VANTRICS_RECONSTRUCTION_THROW("unknown row interpolation");
    }
    if (options.scan != FanScan::Automatic && options.scan != FanScan::Full && options.scan != FanScan::Short) {
        VANTRICS_RECONSTRUCTION_THROW("unknown fan-beam scan");
    }
    if (bins_ == 0 || bins_ > kMaxSize || columns_ == 0 || columns_ > kMaxSize || rows_ == 0 || rows_ > kMaxSize ||
        views_ == 0 || views_ > kMaxSize) {
        VANTRICS_RECONSTRUCTION_THROW(
            "the detector, the volume and the angles must each count between 1 and 2^24");
    }
    const VolumeGeometry& volume = geometry.volume();
    const DetectorGeometry& detector = geometry.detector();
    const std::vector<float>& angles = geometry.angles();
    cosines_ = geometry.cosines();
    sines_ = geometry.sines();
    xs_ = centres(columns_, volume.pixelSize, volume.offsetX);
    ys_ = centres(rows_, volume.pixelSize, volume.offsetY);
    const auto samples = static_cast<double>(samples_);
    // The detector's origin counted in samples rather than bins: 8 bins, an axis offset of 0.5 and
    // two samples per bin give 2 * 4.5 = 9.
    centre_ = static_cast<float>(samples * (static_cast<double>(bins_ / 2) + detector.axisOffset));
    viewWeights_.assign(views_, 0.0);
    const std::size_t padded = RampFilter::paddedSize(bins_);

    if (beam_ == Beam::Parallel) {
        scale_ = static_cast<float>(samples / detector.binWidth);
        const std::vector<double> shares =
            FilteredBackProjection::angleWeights(std::list<float>(angles.begin(), angles.end()));
        for (std::uint64_t i = 0; i < views_; ++i) {
            viewWeights_[i] = shares[i] / detector.binWidth;
        }
        filter_ = std::make_unique<detail::RowFilter>(bins_, &ramp_, 0.0, samples_);
        // The comparisons are exact because the square kernel receives no pixel size, bin width or
        // offset; a geometry that differs at all must take the general kernel.
        square_ = columns_ == bins_ && rows_ == bins_ && volume.pixelSize == 1.0 && volume.offsetX == 0.0 &&
                  volume.offsetY == 0.0 && detector.binWidth == 1.0 && detector.axisOffset == 0.0;
        if (square_) {
            // d = ((x c) + (y s)) S + S floor(W / 2) here is ((x S c) + (y S s)) + S floor(W / 2)
            // there: scaling by S = 1 or 2 is exact.
            for (std::uint64_t i = 0; i < views_; ++i) {
                squareCosines_.push_back(static_cast<float>(samples) * cosines_[i]);
                squareSines_.push_back(static_cast<float>(samples) * sines_[i]);
            }
        }
    } else {
        const double source = geometry.sourceToAxis();
        const double distance = source + geometry.axisToDetector();
        // Strict, so that the distance to the source stays positive for every pixel, and negated
        // so that NaN is refused too.
        if (!(volumeReach(volume) < source)) {
            VANTRICS_RECONSTRUCTION_THROW("the volume reaches the source's circle (radius " +
                                          std::to_string(source) +
                                          "): every pixel must lie between the source and the detector");
        }
        const bool flat = detector_ == FanDetector::Flat;
        scale_ = static_cast<float>(samples * distance / detector.binWidth);
        sourceToAxis_ = static_cast<float>(source);
        sourceSquared_ = static_cast<float>(source * source);
        // Each bin's fan angle, and the widest.
        std::vector<double> gammas(bins_);
        double widest = 0.0;
        for (std::uint64_t b = 0; b < bins_; ++b) {
            // The inverse of the last line of binCoordinate(): with 8 bins and no offset, bin 0
            // sits at -4 bin widths.
            const double u = (static_cast<double>(b) - static_cast<double>(bins_ / 2) - detector.axisOffset) *
                             detector.binWidth;
            gammas[b] = flat ? std::atan(u / distance) : u / distance;
            widest = std::max(widest, std::fabs(gammas[b]));
        }
        short_ =
            options.scan == FanScan::Short || (options.scan == FanScan::Automatic && detail::looksShort(angles));
        // The bin width at the rotation axis.
        const double axisBin = detector.binWidth * source / distance;
        if (short_) {
            const detail::ScanArc arc = detail::scanArc(angles);
            const double step = arc.length / static_cast<double>(views_);
            // Half an angular step is allowed as tolerance. For a fan half angle of 10 degrees the
            // need is 200 degrees: 200 views over 199.6 degrees pass (199.6 + 0.499), but over 199
            // degrees they do not (199 + 0.4975).
            if (arc.length + 0.5 * step < kPi + 2.0 * widest) {
                VANTRICS_RECONSTRUCTION_THROW("a short fan-beam scan must cover 180 degrees plus the fan angle (" +
                                              std::to_string(180.0 + 2.0 * widest * 180.0 / kPi) +
                                              " degrees); these angles cover " +
                                              std::to_string(arc.length * 180.0 / kPi));
            }
            // An arc of 220 degrees gives 20 degrees. The tolerance above can admit an arc
            // slightly under 180 degrees when the fan is very narrow, and the clamp keeps delta
            // from going negative then.
            const double delta = std::max(0.5 * (arc.length - kPi), 0.0);
            preWeights_.assign(bins_ * views_, 0.0f);
            for (std::uint64_t i = 0; i < views_; ++i) {
                // No factor 1/2 here, unlike the full scan: Parker's weights already share each
                // doubly measured ray between its two views.
                viewWeights_[i] = arc.shares[i] / axisBin;
                for (std::uint64_t b = 0; b < bins_; ++b) {
                    preWeights_[i * bins_ + b] = static_cast<float>(
                        std::cos(gammas[b]) * detail::parkerWeight(arc.positions[i], gammas[b], delta));
                }
            }
        } else {
            const std::vector<double> shares = detail::turnShares(angles);
            for (std::uint64_t i = 0; i < views_; ++i) {
                viewWeights_[i] = 0.5 * shares[i] / axisBin;
            }
            // The cosine does not depend on the view, so one row serves all of them. filterRows()
            // tells the two layouts apart by the table's size alone.
            preWeights_.resize(bins_);
            for (std::uint64_t b = 0; b < bins_; ++b) {
                preWeights_[b] = static_cast<float>(std::cos(gammas[b]));
            }
        }
        if (flat) {
            filter_ = std::make_unique<detail::RowFilter>(bins_, &ramp_, 0.0, samples_);
        } else {
            filter_ = std::make_unique<detail::RowFilter>(
                bins_, arcResponse(ramp_, padded, detector.binWidth / distance), 0.0, samples_);
        }
        weighted_.resize(bins_);
    }
    // Must follow the fan beam's source check, because reachBeyond() divides by distances which
    // that check keeps positive. filteredSize() is meaningful only from here on.
    margin_ = reachBeyond(geometry);
}

GeometryFbp::~GeometryFbp() = default;

std::array<std::uint64_t, 2> GeometryFbp::filteredSize() const noexcept
{
    // Two samples per bin, 8 bins and a margin of 5 make rows of 2 * (8 + 10) = 36 samples.
    return {samples_ * (bins_ + 2 * margin_), views_};
}

void GeometryFbp::filterRows(const vesk::base::TImage<float, 2>& sinogram, vesk::base::TImage<float, 2>& filtered,
                             std::uint64_t rowBegin, std::uint64_t rowEnd)
{
    if (sinogram.dims()[0] != bins_ || sinogram.dims()[1] != views_) {
        VANTRICS_RECONSTRUCTION_THROW("the sinogram is " + std::to_string(sinogram.dims()[0]) + " x " +
                                      std::to_string(sinogram.dims()[1]) + " for a geometry of " +
                                      std::to_string(bins_) + " bins and " + std::to_string(views_) + " angles");
    }
    const std::array<std::uint64_t, 2> size = filteredSize();
    if (filtered.dims()[0] != size[0] || filtered.dims()[1] != size[1]) {
        VANTRICS_RECONSTRUCTION_THROW("the filtered rows must be filteredSize() large");
    }
    if (rowBegin > rowEnd || rowEnd > views_) {
        VANTRICS_RECONSTRUCTION_THROW("the row range must lie within the sinogram");
    }
    if (&filtered.buffer() == &sinogram.buffer()) {
        VANTRICS_RECONSTRUCTION_THROW("the filtered rows must not share the sinogram's pixels");
    }
    // Only the requested rows are examined, so a split run reports a bad value in the call that
    // covers its row. All the checks come before the first write to the output.
    detail::requireFiniteRows(sinogram.pixels(), bins_, rowBegin, rowEnd);
    const float* in = sinogram.pixels();
    float* out = filtered.pixels();
    // With a single view both layouts hold bins_ values and start at offset 0, so treating it as
    // shared gives the same weights.
    const bool perView = preWeights_.size() == bins_ * views_ && views_ > 1;
    for (std::uint64_t i = rowBegin; i < rowEnd; ++i) {
        const float* row = in + i * bins_;
        if (!preWeights_.empty()) {
            const float* w = preWeights_.data() + (perView ? i * bins_ : 0);
            for (std::uint64_t b = 0; b < bins_; ++b) {
                // The weights go into the scratch row, which leaves the caller's sinogram
                // unchanged.
                weighted_[b] = row[b] * w[b];
            }
            row = weighted_.data();
        }
        filter_->apply(row, static_cast<float>(viewWeights_[i]), out + i * size[0], margin_);
    }
}

void GeometryFbp::backprojectRows(const vesk::base::TImage<float, 2>& filtered,
                                  vesk::base::TImage<float, 2>& slice, std::uint64_t rowBegin,
                                  std::uint64_t rowEnd) const
{
    const std::array<std::uint64_t, 2> size = filteredSize();
    if (filtered.dims()[0] != size[0] || filtered.dims()[1] != size[1]) {
        VANTRICS_RECONSTRUCTION_THROW("the filtered rows must be filteredSize() large");
    }
    if (slice.dims()[0] != columns_ || slice.dims()[1] != rows_) {
        VANTRICS_RECONSTRUCTION_THROW("the slice must have the geometry's columns and rows");
    }
    if (rowBegin > rowEnd || rowEnd > rows_) {
        VANTRICS_RECONSTRUCTION_THROW("the row range must lie within the slice");
    }
    float* pixels = slice.pixels();
    // Clears just the requested rows, so threads working on disjoint ranges do not disturb each
    // other.
    std::fill(pixels + rowBegin * columns_, pixels + rowEnd * columns_, 0.0f);
    const auto margin = static_cast<std::int32_t>(samples_ * margin_);
    if (square_) {
        // The pointer is moved past the left margin so that index 0 is the first sample of bin 0;
        // samples in the margin then have negative indices.
        const detail::PixelAngles square{filtered.pixels() + margin,
                                         static_cast<std::size_t>(size[0]),
                                         squareCosines_.data(),
                                         squareSines_.data(),
                                         static_cast<std::int32_t>(views_),
                                         margin,
                                         static_cast<std::int32_t>(samples_)};
        // Chosen on the first call and kept for the process. Initialisation of a local static is
        // thread-safe, so first calls may come from several threads at once.
        static const detail::PixelKernel squareKernel = detail::pixelKernel(detail::bestPixelPath());
        squareKernel(square, static_cast<std::int32_t>(columns_), pixels, static_cast<std::int32_t>(rowBegin),
                     static_cast<std::int32_t>(rowEnd));
        return;
    }
    // The sample range given here is relative to the moved pointer: with two samples per bin, 8
    // bins and a margin of 5 bins it runs from -10 up to 26, which is the 36 samples of a row.
    detail::GeometryRows rows{filtered.pixels() + margin,
                              static_cast<std::size_t>(size[0]),
                              cosines_.data(),
                              sines_.data(),
                              static_cast<std::int32_t>(views_),
                              -margin,
                              static_cast<std::int32_t>(samples_ * bins_) + margin,
                              beam_ == Beam::Parallel          ? detail::RayFamily::Parallel
                              : detector_ == FanDetector::Flat ? detail::RayFamily::FanFlat
                                                               : detail::RayFamily::FanArc,
                              scale_,
                              centre_,
                              sourceToAxis_,
                              sourceSquared_};
    const detail::GeometryPixels where{xs_.data(), ys_.data(), static_cast<std::int32_t>(columns_)};
    static const detail::GeometryKernel kernel = detail::geometryKernel(detail::bestGeometryPath());
    kernel(rows, where, pixels, static_cast<std::int32_t>(rowBegin), static_cast<std::int32_t>(rowEnd));
}

void GeometryFbp::reconstruct(const vesk::base::TImage<float, 2>& sinogram, vesk::base::TImage<float, 2>& slice)
{
    const std::array<std::uint64_t, 2> size = filteredSize();
    filtered_.resize({size[0], size[1]});
    // Filtering comes before the slice is resized, so a sinogram that is refused leaves the
    // caller's slice as it was.
    filterRows(sinogram, filtered_, 0, views_);
    slice.resize({columns_, rows_});
    backprojectRows(filtered_, slice, 0, rows_);
}

} // namespace vantrics
