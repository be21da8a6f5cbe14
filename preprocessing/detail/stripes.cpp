#include "preprocessing/detail/stripes.h"

#include <kiss_fft.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <memory>
#include <new>
#include <numeric>

#include "preprocessing/detail/wavelet.h"

namespace vantrics::detail {

static_assert(sizeof(kiss_fft_scalar) == sizeof(float), "the FFT must be the single-precision build");

namespace {

std::ptrdiff_t reflectIndex(std::ptrdiff_t i, std::ptrdiff_t n)
{
    while (i < 0 || i >= n) {
        i = i < 0 ? -i - 1 : 2 * n - i - 1;
    }
    return i;
}

std::vector<float> smoothRows(const std::vector<float>& sorted, std::size_t angles, std::size_t columns,
                              unsigned size)
{
    std::vector<float> smooth(angles * columns);
    for (std::size_t k = 0; k < angles; ++k) {
        medianAlongRow(sorted.data() + k * columns, columns, size, smooth.data() + k * columns);
    }
    return smooth;
}

struct FftDeleter {
    void operator()(kiss_fft_state* state) const { kiss_fft_free(state); }
};
using Fft = std::unique_ptr<kiss_fft_state, FftDeleter>;

Fft fftOf(std::size_t n, int inverse)
{
    Fft fft(kiss_fft_alloc(static_cast<int>(n), inverse, nullptr, nullptr));
    if (!fft) {
        throw std::bad_alloc();
    }
    return fft;
}

// A rows x columns array of one level.
struct Band {
    std::size_t rows = 0;
    std::size_t columns = 0;
    std::vector<float> values;
};

// One level of the 2-D analysis: along the angles (axis 0) first, then along the columns.
void analyse2(const Wavelet& w, const Band& in, Band& a, Band& h, Band& v, Band& d)
{
    const std::size_t taps = w.taps();
    const std::size_t mr = coefficientCount(in.rows, taps);
    const std::size_t mc = coefficientCount(in.columns, taps);
    std::vector<float> low(mr * in.columns);
    std::vector<float> high(mr * in.columns);
    for (std::size_t c = 0; c < in.columns; ++c) {
        analyse(w, in.values.data() + c, in.rows, in.columns, low.data() + c, high.data() + c, in.columns);
    }
    for (Band* band : {&a, &h, &v, &d}) {
        band->rows = mr;
        band->columns = mc;
        band->values.assign(mr * mc, 0.0f);
    }
    for (std::size_t r = 0; r < mr; ++r) {
        analyse(w, low.data() + r * in.columns, in.columns, 1, a.values.data() + r * mc, v.values.data() + r * mc,
                1);
        analyse(w, high.data() + r * in.columns, in.columns, 1, h.values.data() + r * mc, d.values.data() + r * mc,
                1);
    }
}

// One level of the 2-D synthesis, along the columns first, then along the angles. `a` is
// cropped to the other bands' shape first.
Band synthesise2(const Wavelet& w, const Band& a, const Band& h, const Band& v, const Band& d)
{
    const std::size_t taps = w.taps();
    const std::size_t mr = h.rows;
    const std::size_t mc = h.columns;
    const std::size_t nc = 2 * mc + 2 - taps;
    const std::size_t nr = 2 * mr + 2 - taps;
    std::vector<float> croppedA(mr * mc);
    for (std::size_t r = 0; r < mr; ++r) {
        std::copy(a.values.data() + r * a.columns, a.values.data() + r * a.columns + mc, croppedA.data() + r * mc);
    }
    std::vector<float> low(mr * nc);
    std::vector<float> high(mr * nc);
    for (std::size_t r = 0; r < mr; ++r) {
        synthesise(w, croppedA.data() + r * mc, v.values.data() + r * mc, mc, 1, low.data() + r * nc, 1);
        synthesise(w, h.values.data() + r * mc, d.values.data() + r * mc, mc, 1, high.data() + r * nc, 1);
    }
    Band out;
    out.rows = nr;
    out.columns = nc;
    out.values.resize(nr * nc);
    for (std::size_t c = 0; c < nc; ++c) {
        synthesise(w, low.data() + c, high.data() + c, mr, nc, out.values.data() + c, nc);
    }
    return out;
}

// Multiplies the Fourier transform of each column of `band` (along its rows, the angles) by
// 1 − exp(−k² / (2 sigma²)), k the signed frequency index.
void dampColumns(Band& band, float sigma)
{
    const std::size_t n = band.rows;
    if (n == 0) {
        return;
    }
    const Fft forward = fftOf(n, 0);
    const Fft inverse = fftOf(n, 1);
    std::vector<float> damping(n);
    const double twoSigma2 = 2.0 * static_cast<double>(sigma) * static_cast<double>(sigma);
    for (std::size_t j = 0; j < n; ++j) {
        const double k = j <= n / 2 ? static_cast<double>(j) : static_cast<double>(j) - static_cast<double>(n);
        damping[j] = static_cast<float>(-std::expm1(-k * k / twoSigma2) / static_cast<double>(n));
    }
    std::vector<kiss_fft_cpx> in(n);
    std::vector<kiss_fft_cpx> spectrum(n);
    for (std::size_t c = 0; c < band.columns; ++c) {
        for (std::size_t r = 0; r < n; ++r) {
            in[r].r = band.values[r * band.columns + c];
            in[r].i = 0.0f;
        }
        kiss_fft(forward.get(), in.data(), spectrum.data());
        for (std::size_t j = 0; j < n; ++j) {
            spectrum[j].r *= damping[j];
            spectrum[j].i *= damping[j];
        }
        kiss_fft(inverse.get(), spectrum.data(), in.data());
        for (std::size_t r = 0; r < n; ++r) {
            band.values[r * band.columns + c] = in[r].r;
        }
    }
}

} // namespace

void medianAlongRow(const float* row, std::size_t n, unsigned size, float* out)
{
    const std::size_t half = size / 2;
    std::vector<float> extended(n + 2 * half);
    for (std::size_t i = 0; i < extended.size(); ++i) {
        const auto source = reflectIndex(static_cast<std::ptrdiff_t>(i) - static_cast<std::ptrdiff_t>(half),
                                         static_cast<std::ptrdiff_t>(n));
        extended[i] = row[source];
    }
    // A sorted window slides along the row: one value leaves, one enters.
    std::vector<float> window(extended.begin(), extended.begin() + size);
    std::sort(window.begin(), window.end());
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = window[half];
        if (i + 1 == n) {
            break;
        }
        const float leaving = extended[i];
        const float entering = extended[i + size];
        window.erase(std::lower_bound(window.begin(), window.end(), leaving));
        window.insert(std::upper_bound(window.begin(), window.end(), entering), entering);
    }
}

std::vector<std::uint32_t> sortColumns(const float* sinogram, std::size_t angles, std::size_t columns,
                                       std::vector<float>* sorted)
{
    // Each column's values beside their angles, contiguous, sorted by value and then angle.
    struct Entry {
        float value;
        std::uint32_t angle;
    };
    std::vector<std::uint32_t> order(angles * columns);
    if (sorted != nullptr) {
        sorted->resize(angles * columns);
    }
    std::vector<Entry> column(angles);
    for (std::size_t c = 0; c < columns; ++c) {
        for (std::size_t a = 0; a < angles; ++a) {
            column[a] = Entry{sinogram[a * columns + c], static_cast<std::uint32_t>(a)};
        }
        std::sort(column.begin(), column.end(), [](const Entry& x, const Entry& y) {
            return x.value < y.value || (x.value == y.value && x.angle < y.angle);
        });
        for (std::size_t k = 0; k < angles; ++k) {
            order[k * columns + c] = column[k].angle;
        }
        if (sorted != nullptr) {
            for (std::size_t k = 0; k < angles; ++k) {
                (*sorted)[k * columns + c] = column[k].value;
            }
        }
    }
    return order;
}

std::vector<std::uint8_t> detectStripes(const std::vector<double>& values, double snr)
{
    const std::size_t n = values.size();
    std::vector<std::uint8_t> mask(n, 0);
    const std::size_t drop = n / 4;
    // The fit takes the sorted values drop to n − drop − 2, at least two of them.
    if (n < 2 * drop + 3) {
        return mask;
    }
    std::vector<double> sorted(values);
    std::sort(sorted.begin(), sorted.end(), [](double a, double b) { return a > b; });
    const std::size_t first = drop;
    const std::size_t end = n - drop - 1;
    const double count = static_cast<double>(end - first);
    double meanX = 0.0;
    double meanY = 0.0;
    for (std::size_t i = first; i < end; ++i) {
        meanX += static_cast<double>(i);
        meanY += sorted[i];
    }
    meanX /= count;
    meanY /= count;
    double sxy = 0.0;
    double sxx = 0.0;
    for (std::size_t i = first; i < end; ++i) {
        sxy += (static_cast<double>(i) - meanX) * (sorted[i] - meanY);
        sxx += (static_cast<double>(i) - meanX) * (static_cast<double>(i) - meanX);
    }
    const double slope = sxy / sxx;
    const double intercept = meanY - slope * meanX;
    const double last = intercept + slope * static_cast<double>(n - 1);
    const double noise = std::max(std::fabs(last - intercept), 1e-6);
    const double upper = std::fabs(sorted.front() - intercept) / noise;
    const double lower = std::fabs(sorted.back() - last) / noise;
    if (upper >= snr) {
        const double threshold = intercept + noise * snr * 0.5;
        for (std::size_t i = 0; i < n; ++i) {
            mask[i] = values[i] > threshold ? 1 : mask[i];
        }
    }
    if (lower >= snr) {
        const double threshold = last - noise * snr * 0.5;
        for (std::size_t i = 0; i < n; ++i) {
            mask[i] = values[i] <= threshold ? 1 : mask[i];
        }
    }
    return mask;
}

void removeStripesSorting(float* sinogram, std::size_t angles, std::size_t columns, unsigned size)
{
    std::vector<float> sorted;
    const std::vector<std::uint32_t> order = sortColumns(sinogram, angles, columns, &sorted);
    const std::vector<float> smooth = smoothRows(sorted, angles, columns, size);
    for (std::size_t k = 0; k < angles; ++k) {
        for (std::size_t c = 0; c < columns; ++c) {
            sinogram[order[k * columns + c] * columns + c] = smooth[k * columns + c];
        }
    }
}

void removeStripesLarge(float* sinogram, std::size_t angles, std::size_t columns, const StripeOptions& options)
{
    // The method works on intensities, where a column's gain is a factor: the line integrals
    // become transmission first and line integrals again at the end. (On line integrals the
    // factors of the columns outside the object, ratios of values near 0, are noise.)
    const std::size_t count = angles * columns;
    for (std::size_t i = 0; i < count; ++i) {
        sinogram[i] = static_cast<float>(std::exp(-static_cast<double>(sinogram[i])));
    }
    largeStripesOnIntensities(sinogram, angles, columns, options);
    for (std::size_t i = 0; i < count; ++i) {
        sinogram[i] = static_cast<float>(-std::log(static_cast<double>(sinogram[i])));
    }
}

void removeStripesCombined(float* sinogram, std::size_t angles, std::size_t columns, const StripeOptions& options)
{
    removeStripesLarge(sinogram, angles, columns, options);
    removeStripesWaveletFourier(sinogram, angles, columns, options);
}

void largeStripesOnIntensities(float* sinogram, std::size_t angles, std::size_t columns,
                               const StripeOptions& options)
{
    std::vector<float> sorted;
    sortColumns(sinogram, angles, columns, &sorted);
    const std::vector<float> smooth = smoothRows(sorted, angles, columns, options.largeSize);
    // The means of each column's sorted values without the `drop` lowest and highest.
    std::size_t drop =
        static_cast<std::size_t>(0.5 * static_cast<double>(options.dropRatio) * static_cast<double>(angles));
    if (2 * drop >= angles) {
        drop = 0;
    }
    std::vector<double> factor(columns);
    std::vector<float> factorSingle(columns);
    for (std::size_t c = 0; c < columns; ++c) {
        double kept = 0.0;
        double smoothed = 0.0;
        for (std::size_t k = drop; k < angles - drop; ++k) {
            kept += static_cast<double>(sorted[k * columns + c]);
            smoothed += static_cast<double>(smooth[k * columns + c]);
        }
        factor[c] = smoothed != 0.0 ? kept / smoothed : 1.0;
        factorSingle[c] = static_cast<float>(factor[c]);
    }
    const std::vector<std::uint8_t> detected = detectStripes(factor, static_cast<double>(options.snr));
    std::vector<std::uint8_t> mask(detected);
    for (std::size_t c = 0; c < columns; ++c) {
        if (detected[c] != 0) {
            mask[c == 0 ? 0 : c - 1] = 1;
            mask[c + 1 < columns ? c + 1 : c] = 1;
        }
    }
    if (options.largeNormalise) {
        for (std::size_t a = 0; a < angles; ++a) {
            for (std::size_t c = 0; c < columns; ++c) {
                sinogram[a * columns + c] /= factorSingle[c];
            }
        }
    }
    const std::vector<std::uint32_t> order = sortColumns(sinogram, angles, columns);
    for (std::size_t c = 0; c < columns; ++c) {
        if (mask[c] == 0) {
            continue;
        }
        for (std::size_t k = 0; k < angles; ++k) {
            sinogram[order[k * columns + c] * columns + c] = smooth[k * columns + c];
        }
    }
}

void removeStripesWaveletFourier(float* sinogram, std::size_t angles, std::size_t columns,
                                 const StripeOptions& options)
{
    const Wavelet w = daubechies(options.waveletOrder);
    const unsigned levels = options.levels == 0 ? maxLevels(std::min(angles, columns), w.taps()) : options.levels;
    if (levels == 0) {
        return;
    }
    Band approximation;
    approximation.rows = angles;
    approximation.columns = columns;
    approximation.values.assign(sinogram, sinogram + angles * columns);
    std::vector<Band> horizontal(levels);
    std::vector<Band> vertical(levels);
    std::vector<Band> diagonal(levels);
    for (unsigned l = 0; l < levels; ++l) {
        Band next;
        analyse2(w, approximation, next, horizontal[l], vertical[l], diagonal[l]);
        dampColumns(vertical[l], options.sigma);
        approximation = std::move(next);
    }
    for (unsigned l = levels; l-- > 0;) {
        approximation = synthesise2(w, approximation, horizontal[l], vertical[l], diagonal[l]);
    }
    for (std::size_t a = 0; a < angles; ++a) {
        std::copy(approximation.values.data() + a * approximation.columns,
                  approximation.values.data() + a * approximation.columns + columns, sinogram + a * columns);
    }
}

} // namespace vantrics::detail
