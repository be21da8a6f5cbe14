/*
 * Turns the projections of a circular cone-beam scan into a volume: every pixel is weighted, every
 * detector row ramp-filtered, and the filtered rows back-projected voxel by voxel. The constructor
 * works out what depends on geometry and angles alone (maps, pixel weights, angular shares, batch
 * size), and reconstruction only reads those tables. Both public entry points end in run(), which
 * takes the scan batch by batch: read, weight and filter in parallel over rows, then add to one
 * volume. Each batch is back-projected only after all its rows are filtered, and the caller's
 * image is replaced only after the last batch.
 */
#include "cone/fdk.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <limits>
#include <memory>
#include <new>
#include <string>

#include <kiss_fftr.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "cone/detail/conechecks.h"
#include "cone/detail/voxelkernels.h"
#include "cone/detail/voxelmaps.h"

static_assert(sizeof(kiss_fft_scalar) == sizeof(float), "the FFT must be the single-precision build");
// RowRamp hands its std::complex<float> buffer to KissFFT through a reinterpret_cast, so the two
// element sizes have to agree.
static_assert(sizeof(kiss_fft_cpx) == sizeof(std::complex<float>), "kiss_fft_cpx and std::complex<float> differ");

namespace vantrics {

namespace {

constexpr double kPi = 3.14159265358979323846;
// Budget for the raw and framed buffers of one batch; it applies only when FdkOptions::batch is 0.
constexpr std::uint64_t kBatchBytes = std::uint64_t{256} << 20;

// One detector row at a time through the ramp: zero-padded, transformed, multiplied by the
// response (and the inverse transform's 1 / n), transformed back. KissFFT is scalar code: a
// row gives the same bits on every processor. One per thread.
class RowRamp {
public:
    // `factors` is kept by reference, so it must outlive this object, and it needs an entry for
    // each of the padded size / 2 + 1 frequencies.
    RowRamp(std::size_t width, const std::vector<float>& factors)
        : width_(width),
          factors_(factors),
          padded_(RampFilter::paddedSize(width), 0.0f),
          spectrum_(padded_.size() / 2 + 1)
    {
        forward_ = kiss_fftr_alloc(static_cast<int>(padded_.size()), 0, nullptr, nullptr);
        inverse_ = kiss_fftr_alloc(static_cast<int>(padded_.size()), 1, nullptr, nullptr);
        // The destructor does not run for an object whose constructor throws, so whichever state
        // was allocated is released here.
        if (forward_ == nullptr || inverse_ == nullptr) {
            kiss_fftr_free(forward_);
            kiss_fftr_free(inverse_);
            throw std::bad_alloc();
        }
    }
    ~RowRamp()
    {
        kiss_fftr_free(forward_);
        kiss_fftr_free(inverse_);
    }
    // A copy would free the same two FFT states a second time.
    RowRamp(const RowRamp&) = delete;
    RowRamp& operator=(const RowRamp&) = delete;

    // The row in padded_[0, width) (the rest 0) to out[0, width), times `scale`; `out` may be
    // row().
    float* row() noexcept { return padded_.data(); }
    void apply(float scale, float* out)
    {
        // The previous call's inverse transform wrote over the whole buffer, so the padding has to
        // be cleared again before each row.
        std::fill(padded_.begin() + static_cast<std::ptrdiff_t>(width_), padded_.end(), 0.0f);
        auto* spectrum = reinterpret_cast<kiss_fft_cpx*>(spectrum_.data());
        kiss_fftr(forward_, padded_.data(), spectrum);
        // The input is real, so half the spectrum plus one value describes it. KissFFT's inverse
        // does not divide by n; run() has already put 1 / n into the factors.
        for (std::size_t k = 0; k < spectrum_.size(); ++k) {
            spectrum_[k] *= factors_[k];
        }
        kiss_fftri(inverse_, spectrum, padded_.data());
        // Each output value depends only on the padded value at the same index, which is why `out`
        // may be the buffer itself.
        for (std::size_t k = 0; k < width_; ++k) {
            out[k] = padded_[k] * scale;
        }
    }

private:
    std::size_t width_;
    const std::vector<float>& factors_;
    std::vector<float> padded_;
    std::vector<std::complex<float>> spectrum_;
    kiss_fftr_state* forward_ = nullptr;
    kiss_fftr_state* inverse_ = nullptr;
};

// Each angle's share of the turn, in radians: half the angle from its preceding to its
// following neighbour on the circle. The shares add up to 2 pi.
std::vector<double> turnShares(const std::vector<float>& angles)
{
    const std::size_t n = angles.size();
    std::vector<std::pair<double, std::size_t>> sorted(n);
    // fmod keeps the sign, so -90 becomes 270. The index travels with the angle so that the shares
    // can go back into the scan's own order after sorting.
    for (std::size_t i = 0; i < n; ++i) {
        double a = std::fmod(static_cast<double>(angles[i]), 360.0);
        sorted[i] = {a < 0.0 ? a + 360.0 : a, i};
    }
    std::sort(sorted.begin(), sorted.end());
    std::vector<double> shares(n, 2.0 * kPi);
    if (n == 1) {
        return shares;
    }
    // The first and last angles take their missing neighbour from the other end, moved by a turn.
    // For 0, 90, 180, 270 the first has -90 and 90 around it: half of 180 degrees, or pi / 2.
    // Equal angles split a share: 0, 0, 180 gives 90, 90 and 180 degrees.
    for (std::size_t k = 0; k < n; ++k) {
        const double before = k == 0 ? sorted[n - 1].first - 360.0 : sorted[k - 1].first;
        const double after = k + 1 == n ? sorted[0].first + 360.0 : sorted[k + 1].first;
        shares[sorted[k].second] = 0.5 * (after - before) * kPi / 180.0;
    }
    return shares;
}

// The widest gap between neighbours on the circle, in degrees.
double widestGap(const std::vector<float>& angles)
{
    std::vector<double> sorted;
    for (const float angle : angles) {
        const double a = std::fmod(static_cast<double>(angle), 360.0);
        sorted.push_back(a < 0.0 ? a + 360.0 : a);
    }
    std::sort(sorted.begin(), sorted.end());
    // The search starts with the gap across 0 degrees: 10 and 350 give 10 + 360 - 350 = 20.
    // `angles` must not be empty.
    double gap = sorted.front() + 360.0 - sorted.back();
    for (std::size_t k = 1; k < sorted.size(); ++k) {
        gap = std::max(gap, sorted[k] - sorted[k - 1]);
    }
    return gap;
}

// An angle for the messages, in degrees with at most three decimals: 200.5 comes out as "200.5",
// not "200.500000". Since std::to_string prints a decimal point, trimming zeros stops there at the
// latest, and 180 keeps its own zero.
std::string degrees(double radians)
{
    const double value = std::round(radians * 180.0 / kPi * 1000.0) / 1000.0;
    std::string text = std::to_string(value);
    text.erase(text.find_last_not_of('0') + 1);
    if (!text.empty() && text.back() == '.') {
        text.pop_back();
    }
    return text;
}

} // namespace

// The weight rises as sin^2, stays at 1 and falls again, so that a ray and its opposite add up to
// 1. With delta = 10 degrees and gamma = 0 it rises until 20, falls from 180 and ends at 200; at
// 10 degrees it is sin^2(45) = 0.5, and so it is at the opposite ray's 190. At gamma = delta the
// rising part is empty and at gamma = -delta the falling one, so neither division meets a zero.
double Fdk::parkerWeight(double beta, double gamma, double delta) noexcept
{
    if (beta < 0.0 || beta > kPi + 2.0 * delta) {
        return 0.0;
    }
    if (beta < 2.0 * (delta - gamma)) {
        const double s = std::sin(0.25 * kPi * beta / (delta - gamma));
        return s * s;
    }
    if (beta <= kPi - 2.0 * gamma) {
        return 1.0;
    }
    const double s = std::sin(0.25 * kPi * (kPi + 2.0 * delta - beta) / (delta + gamma));
    return s * s;
}

Fdk::Fdk(const ConeGeometry& geometry, const FdkOptions& options)
    : geometry_(geometry),
      options_(options),
      ramp_(options.filter, options.cutoff)
{
    detail::checkCircularScan(geometry);
    threads_ = detail::usableThreads(options.threads);
    maps_ = detail::circularVoxelMaps(geometry);
    const DetectorGeometry2& detector = geometry.detector();
    const std::vector<float>& angles = geometry.angles();
    const std::size_t count = angles.size();
    const double r = geometry.sourceToAxis();
    const double sdd = r + geometry.axisToDetector();

    // Detector coordinates of the pixel centres.
    std::vector<double> u(detector.columns);
    std::vector<double> v(detector.rows);
    // The halved count is an integer, as in circularVoxelMaps: with no offset, column 2 is at 0
    // for 4 columns and for 5. The two must keep the same convention, or the weights shift against
    // the back projection.
    for (std::uint64_t c = 0; c < detector.columns; ++c) {
        u[c] = (static_cast<double>(c) - static_cast<double>(detector.columns / 2) - detector.offsetU) *
               detector.pixelWidth;
    }
    for (std::uint64_t row = 0; row < detector.rows; ++row) {
        v[row] = (static_cast<double>(row) - static_cast<double>(detector.rows / 2) - detector.offsetV) *
                 detector.pixelHeight;
    }
    cosineWeights_.resize(detector.columns * detector.rows);
    for (std::uint64_t row = 0; row < detector.rows; ++row) {
        for (std::uint64_t c = 0; c < detector.columns; ++c) {
            cosineWeights_[row * detector.columns + c] =
                static_cast<float>(sdd / std::sqrt(sdd * sdd + u[c] * u[c] + v[row] * v[row]));
        }
    }

    // 200 angles from 0 to 199 have a mean step of 1.8 degrees and a gap of 161, far above 3.6, so
    // the scan is short; 360 angles one degree apart are a full turn.
    const double step = 360.0 / static_cast<double>(count);
    short_ = options.scan == FdkScan::Short ||
             (options.scan == FdkScan::Automatic && (count < 2 || widestGap(angles) > 2.0 * step));
    // The ramp in units of one column scaled to the axis.
    const double pitch = detector.pixelWidth * r / sdd;
    if (!short_) {
        shares_ = turnShares(angles);
        for (double& share : shares_) {
            share = 0.5 * share / pitch;
        }
    } else {
        if (count < 2) {
            VANTRICS_CONE_THROW("a short scan takes at least two projections");
        }
        const double direction = angles.back() > angles.front() ? 1.0 : -1.0;
        betas_.resize(count);
        // Angles are not folded into one turn here: a scan passing 360 must run on as 350, 355,
        // 360, 365. The negated comparison also rejects equal angles and NaN.
        for (std::size_t i = 0; i < count; ++i) {
            betas_[i] = direction * (static_cast<double>(angles[i]) - angles.front()) * kPi / 180.0;
            if (i > 0 && !(betas_[i] > betas_[i - 1])) {
                VANTRICS_CONE_THROW("the angles of a short scan must go one way: angle " + std::to_string(i) +
                                    " does not follow on from angle " + std::to_string(i - 1));
            }
        }
        // The opposite of the ray at fan angle g (tan g = u / D, towards +u) lies at
        // t + pi - 2 g: Parker's weights take gamma = -g when the angles grow, g otherwise.
        double widest = 0.0;
        fanAngles_.resize(detector.columns);
        for (std::uint64_t c = 0; c < detector.columns; ++c) {
            fanAngles_[c] = -direction * std::atan(u[c] / sdd);
            widest = std::max(widest, std::abs(fanAngles_[c]));
        }
        // The scan covers pi + 2 delta, so 200 degrees give a delta of 10. The small tolerance
        // lets through a scan that covers exactly the required angle but for rounding.
        const double span = betas_.back();
        delta_ = 0.5 * (span - kPi);
        if (delta_ < widest * (1.0 - 1e-9)) {
            VANTRICS_CONE_THROW("a short scan must cover 180 degrees plus the fan angle, " +
                                degrees(kPi + 2.0 * widest) + " degrees; these angles cover " + degrees(span));
        }
        // The end projections have one neighbour and get half an interval: betas of 0, 1 and 2
        // degrees give 0.5, 1 and 0.5. There is no further half as on the full scan, because
        // Parker's weights already share each ray between its two measurements.
        shares_.resize(count);
        for (std::size_t i = 0; i < count; ++i) {
            const double before = i == 0 ? betas_[0] : betas_[i - 1];
            const double after = i + 1 == count ? betas_[i] : betas_[i + 1];
            shares_[i] = 0.5 * (after - before) / pitch;
        }
    }

    // Four bytes per float, for the raw pixels and for the copy with a one-pixel frame. 1000 x
    // 1000 pixels take 8,016,016 bytes, so 33 projections fit. The cap at the scan's length keeps
    // the buffers from outgrowing it.
    const std::uint64_t pixels = detector.columns * detector.rows;
    const std::uint64_t framed = (detector.columns + 2) * (detector.rows + 2);
    const std::uint64_t perProjection = 4 * (pixels + framed);
    batch_ = options.batch != 0 ? options.batch : std::max<std::uint64_t>(1, kBatchBytes / perProjection);
    batch_ = std::min<std::uint64_t>(batch_, count);
}

// Defined here because the header only declares VoxelMap, and destroying the vector of maps needs
// the complete type.
Fdk::~Fdk() = default;

void Fdk::reconstruct(const Reader& read, vesk::base::TImage<float, 3>& volume)
{
    // The parallel loops inside run(), those of backprojectBoxes included, stay within this arena
    // and so within its thread limit.
    tbb::task_arena arena(static_cast<int>(threads_));
    arena.execute([&] { run(read, volume); });
}

void Fdk::run(const Reader& read, vesk::base::TImage<float, 3>& volume)
{
    const DetectorGeometry2& detector = geometry_.detector();
    const VolumeGeometry3& size = geometry_.volume();
    const std::uint64_t columns = detector.columns;
    const std::uint64_t rows = detector.rows;
    const std::uint64_t count = maps_.size();
    const std::size_t stride =
        detail::voxelProjectionSize(static_cast<std::int32_t>(columns), static_cast<std::int32_t>(rows));

    const std::size_t padded = RampFilter::paddedSize(columns);
    const std::vector<double> response = ramp_.response(padded);
    std::vector<float> factors(response.size());
    for (std::size_t k = 0; k < response.size(); ++k) {
        factors[k] = static_cast<float>(response[k] / static_cast<double>(padded));
    }
    // RowRamp has working buffers that threads cannot share. Each thread builds its own on its
    // first row, and all are destroyed before `factors`, which they refer to.
    tbb::enumerable_thread_specific<std::unique_ptr<RowRamp>> ramps;

    vesk::base::TImage<float, 3> result(std::vector<std::uint64_t>{size.x, size.y, size.z});
    result.fill(0.0f);
    std::vector<float> raw(batch_ * rows * columns);
    // The zeros set here have to last for all batches: frameRow writes only pixels, never the
    // frame around them.
    std::vector<float> filtered(batch_ * stride, 0.0f);
    const detail::VoxelKernel kernel = detail::voxelKernel(detail::bestVoxelPath());
    // Ascending batches keep the order in which projections are added to a voxel, and with it the
    // rounding, independent of the batch size.
    for (std::uint64_t first = 0; first < count; first += batch_) {
        const std::uint64_t n = std::min(batch_, count - first);
        read(first, n, raw.data());
        // The loop runs over single rows, so even a batch of one projection is spread over the
        // threads. With 100 rows, item 250 is row 50 of the batch's third projection.
        tbb::parallel_for(std::uint64_t{0}, n * rows, [&](std::uint64_t item) {
            const std::uint64_t j = item / rows;
            const std::uint64_t row = item % rows;
            const std::uint64_t projection = first + j;
            const float* in = raw.data() + item * columns;
            const float* cosines = cosineWeights_.data() + row * columns;
            std::unique_ptr<RowRamp>& local = ramps.local();
            if (!local) {
                local = std::make_unique<RowRamp>(columns, factors);
            }
            RowRamp& ramp = *local;
            float* line = ramp.row();
            for (std::uint64_t c = 0; c < columns; ++c) {
                // Checked before filtering, as the transform would spread one bad value over its
                // whole row. The exception leaves the parallel loop and reaches the caller before
                // `volume` is touched.
                if (!std::isfinite(in[c])) {
                    VANTRICS_CONE_THROW("projection " + std::to_string(projection) + ", row " +
                                        std::to_string(row) + ", column " + std::to_string(c) + " is not finite");
                }
                line[c] = in[c] * cosines[c];
            }
            // Parker's weight varies along the row, so it has to be applied before the ramp; the
            // angular share is one number per projection and can wait until after it.
            if (short_) {
                for (std::uint64_t c = 0; c < columns; ++c) {
                    line[c] =
                        line[c] * static_cast<float>(parkerWeight(betas_[projection], fanAngles_[c], delta_));
                }
            }
            ramp.apply(static_cast<float>(shares_[projection]), line);
            detail::frameRow(line, columns, rows, row, filtered.data() + j * stride);
        });
        // The maps start at `first` so that each lines up with its projection in the buffer. After
        // a shorter last batch the buffer still ends in older projections, which `n` leaves out.
        const detail::VoxelProjections batch{filtered.data(),
                                             stride,
                                             static_cast<std::int32_t>(columns),
                                             static_cast<std::int32_t>(rows),
                                             maps_.data() + first,
                                             static_cast<std::int32_t>(n),
                                             true};
        detail::backprojectBoxes(batch, result.pixels(), static_cast<std::int64_t>(size.x),
                                 static_cast<std::int64_t>(size.y), static_cast<std::int64_t>(size.z), kernel);
    }
    volume.swap(result);
}

void Fdk::reconstruct(const vesk::base::TImage<float, 3>& projections, vesk::base::TImage<float, 3>& volume)
{
    const DetectorGeometry2& detector = geometry_.detector();
    const std::uint64_t* dims = projections.dims();
    // The copy below relies on these sizes: it takes each projection as columns x rows consecutive
    // values and does no range check of its own.
    if (dims[0] != detector.columns || dims[1] != detector.rows || dims[2] != maps_.size()) {
        VANTRICS_CONE_THROW("the projections are " + std::to_string(dims[0]) + " x " + std::to_string(dims[1]) +
                            " x " + std::to_string(dims[2]) + "; the scan has " + std::to_string(maps_.size()) +
                            " projections of " + std::to_string(detector.columns) + " x " +
                            std::to_string(detector.rows) + " pixels");
    }
    const float* pixels = projections.pixels();
    const std::uint64_t size = detector.columns * detector.rows;
    reconstruct([&](std::uint64_t first, std::uint64_t count,
                    float* out) { std::copy(pixels + first * size, pixels + (first + count) * size, out); },
                volume);
}

} // namespace vantrics
