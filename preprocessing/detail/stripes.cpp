#include "preprocessing/detail/stripes.h"

#include <kiss_fft.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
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

// The median filter's buffers, kept from one row to the next.
struct MedianScratch {
    std::vector<float> extended;
    std::vector<float> window;
};

void medianAlongRowInto(const float* row, std::size_t n, unsigned size, float* out, MedianScratch& scratch)
{
    const std::size_t half = size / 2;
    std::vector<float>& extended = scratch.extended;
    extended.resize(n + 2 * half);
    for (std::size_t i = 0; i < extended.size(); ++i) {
        const auto source = reflectIndex(static_cast<std::ptrdiff_t>(i) - static_cast<std::ptrdiff_t>(half),
                                         static_cast<std::ptrdiff_t>(n));
        extended[i] = row[source];
    }
    // A sorted window slides along the row: the value that leaves is overwritten by the one
    // that enters, moved to its place past the values between them (few, where the row is
    // smooth).
    scratch.window.assign(extended.begin(), extended.begin() + size);
    float* window = scratch.window.data();
    std::sort(window, window + size);
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = window[half];
        if (i + 1 == n) {
            break;
        }
        const float leaving = extended[i];
        const float entering = extended[i + size];
        // The leaving value's place (the first of its equals) and the entering one's (after
        // its equals, once the leaving one is out), by counting: no branch on the data.
        std::size_t below = 0;
        std::size_t belowOrEqual = 0;
        for (std::size_t j = 0; j < size; ++j) {
            below += window[j] < leaving ? 1u : 0u;
            belowOrEqual += window[j] <= entering ? 1u : 0u;
        }
        std::size_t p = below;
        // (The counts' conditions always hold on finite values; they keep a NaN in bounds.)
        if (entering > leaving && belowOrEqual > p) {
            // Every value at or below `entering` but the leaving one goes before it.
            const std::size_t q = belowOrEqual - 1;
            for (; p < q; ++p) {
                window[p] = window[p + 1];
            }
        } else if (entering < leaving && belowOrEqual <= p) {
            const std::size_t q = belowOrEqual;
            for (; p > q; --p) {
                window[p] = window[p - 1];
            }
        }
        window[p] = entering;
    }
}

std::vector<float> smoothRows(const std::vector<float>& sorted, std::size_t angles, std::size_t columns,
                              unsigned size)
{
    std::vector<float> smooth(angles * columns);
    MedianScratch scratch;
    for (std::size_t k = 0; k < angles; ++k) {
        medianAlongRowInto(sorted.data() + k * columns, columns, size, smooth.data() + k * columns, scratch);
    }
    return smooth;
}

// The bits of a float as an unsigned integer in the order of the values: negative values'
// bits inverted, positive ones' sign bit set; −0 as +0, so that the two tie.
std::uint32_t orderedBits(float value)
{
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    if ((bits & 0x7fffffffu) == 0) {
        bits = 0;
    }
    return (bits & 0x80000000u) != 0 ? ~bits : bits | 0x80000000u;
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

// out (columns x rows) = the transpose of in (rows x columns).
void transpose(const float* in, std::size_t rows, std::size_t columns, float* out)
{
    constexpr std::size_t kTile = 16;
    for (std::size_t r0 = 0; r0 < rows; r0 += kTile) {
        for (std::size_t c0 = 0; c0 < columns; c0 += kTile) {
            const std::size_t r1 = std::min(rows, r0 + kTile);
            const std::size_t c1 = std::min(columns, c0 + kTile);
            for (std::size_t r = r0; r < r1; ++r) {
                for (std::size_t c = c0; c < c1; ++c) {
                    out[c * rows + r] = in[r * columns + c];
                }
            }
        }
    }
}

// One level of the 2-D analysis: along the angles (axis 0) first, then along the columns.
// Both passes run on many signals at once (interleaved, the second on the transposes).
void analyse2(const Wavelet& w, const Band& in, Band& a, Band& h, Band& v, Band& d)
{
    const std::size_t taps = w.taps();
    const std::size_t mr = coefficientCount(in.rows, taps);
    const std::size_t mc = coefficientCount(in.columns, taps);
    std::vector<float> low(mr * in.columns);
    std::vector<float> high(mr * in.columns);
    analyseInterleaved(w, in.values.data(), in.rows, in.columns, low.data(), high.data());
    for (Band* band : {&a, &h, &v, &d}) {
        band->rows = mr;
        band->columns = mc;
        band->values.assign(mr * mc, 0.0f);
    }
    std::vector<float> lowT(in.columns * mr);
    std::vector<float> highT(in.columns * mr);
    transpose(low.data(), mr, in.columns, lowT.data());
    transpose(high.data(), mr, in.columns, highT.data());
    std::vector<float> first(mc * mr);
    std::vector<float> second(mc * mr);
    analyseInterleaved(w, lowT.data(), in.columns, mr, first.data(), second.data());
    transpose(first.data(), mc, mr, a.values.data());
    transpose(second.data(), mc, mr, v.values.data());
    analyseInterleaved(w, highT.data(), in.columns, mr, first.data(), second.data());
    transpose(first.data(), mc, mr, h.values.data());
    transpose(second.data(), mc, mr, d.values.data());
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
    // Along the columns on the transposes, many rows at once.
    std::vector<float> lowT(mc * mr);
    std::vector<float> highT(mc * mr);
    std::vector<float> back(nc * mr);
    std::vector<float> low(mr * nc);
    std::vector<float> high(mr * nc);
    transpose(croppedA.data(), mr, mc, lowT.data());
    transpose(v.values.data(), mr, mc, highT.data());
    synthesiseInterleaved(w, lowT.data(), highT.data(), mc, mr, back.data());
    transpose(back.data(), nc, mr, low.data());
    transpose(h.values.data(), mr, mc, lowT.data());
    transpose(d.values.data(), mr, mc, highT.data());
    synthesiseInterleaved(w, lowT.data(), highT.data(), mc, mr, back.data());
    transpose(back.data(), nc, mr, high.data());
    Band out;
    out.rows = nr;
    out.columns = nc;
    out.values.resize(nr * nc);
    synthesiseInterleaved(w, low.data(), high.data(), mr, nc, out.values.data());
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
    MedianScratch scratch;
    medianAlongRowInto(row, n, size, out, scratch);
}

std::vector<std::uint32_t> sortColumns(const float* sinogram, std::size_t angles, std::size_t columns,
                                       std::vector<float>* sorted)
{
    // Each column by a least-significant-digit radix sort of its values' ordered bits, eight
    // bits a pass: stable, so that equal values keep the order of their angles. A pass whose
    // digit is the same for every value is skipped. The columns go by blocks of 16, gathered
    // into contiguous lists and written back row by row, so that the sinogram's rows are read
    // and written a cache line at a time.
    constexpr std::size_t kBlock = 16;
    std::vector<std::uint32_t> order(angles * columns);
    if (sorted != nullptr) {
        sorted->resize(angles * columns);
    }
    std::vector<std::uint32_t> keys(kBlock * angles);
    std::vector<std::uint32_t> angle(kBlock * angles);
    std::vector<std::uint32_t> keysOut(angles);
    std::vector<std::uint32_t> angleOut(angles);
    std::uint32_t counts[4][256];
    for (std::size_t c0 = 0; c0 < columns; c0 += kBlock) {
        const std::size_t block = std::min(kBlock, columns - c0);
        for (std::size_t a = 0; a < angles; ++a) {
            const float* row = sinogram + a * columns + c0;
            for (std::size_t j = 0; j < block; ++j) {
                keys[j * angles + a] = orderedBits(row[j]);
            }
        }
        for (std::size_t j = 0; j < block; ++j) {
            // The passes go back and forth between the block's lists and the spare ones.
            std::uint32_t* key = keys.data() + j * angles;
            std::uint32_t* index = angle.data() + j * angles;
            std::uint32_t* spareKey = keysOut.data();
            std::uint32_t* spareIndex = angleOut.data();
            std::memset(counts, 0, sizeof counts);
            for (std::size_t a = 0; a < angles; ++a) {
                index[a] = static_cast<std::uint32_t>(a);
                ++counts[0][key[a] & 0xffu];
                ++counts[1][(key[a] >> 8) & 0xffu];
                ++counts[2][(key[a] >> 16) & 0xffu];
                ++counts[3][key[a] >> 24];
            }
            for (unsigned pass = 0; pass < 4; ++pass) {
                const unsigned shift = 8 * pass;
                std::uint32_t* count = counts[pass];
                if (count[(key[0] >> shift) & 0xffu] == angles) {
                    continue;
                }
                std::uint32_t start = 0;
                for (unsigned d = 0; d < 256; ++d) {
                    const std::uint32_t n = count[d];
                    count[d] = start;
                    start += n;
                }
                for (std::size_t i = 0; i < angles; ++i) {
                    const std::uint32_t at = count[(key[i] >> shift) & 0xffu]++;
                    spareKey[at] = key[i];
                    spareIndex[at] = index[i];
                }
                std::swap(key, spareKey);
                std::swap(index, spareIndex);
            }
            if (index != angle.data() + j * angles) {
                std::copy(index, index + angles, angle.data() + j * angles);
            }
        }
        for (std::size_t k = 0; k < angles; ++k) {
            std::uint32_t* orderRow = order.data() + k * columns + c0;
            for (std::size_t j = 0; j < block; ++j) {
                orderRow[j] = angle[j * angles + k];
            }
            if (sorted != nullptr) {
                float* sortedRow = sorted->data() + k * columns + c0;
                for (std::size_t j = 0; j < block; ++j) {
                    sortedRow[j] = sinogram[angle[j * angles + k] * columns + c0 + j];
                }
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
    // The method works on transmission t = exp(−p), where a column's gain is a factor (on line
    // integrals, the factors of the columns in air would be ratios of values near 0). Its
    // steps are done on the line integrals themselves, each the same as on exp(−p):
    //  - a column sorted by t is the column sorted by p, reversed: the sorted rows are those of
    //    p in the opposite order, and the means below leave out the same rows;
    //  - the median across the columns of exp(−p) is exp(−(the median of p)), the same element;
    //  - dividing a column's t by its factor f adds ln f to its p, which keeps its order, so
    //    the normalised column needs no sort of its own.
    std::vector<float> sorted;
    const std::vector<std::uint32_t> order = sortColumns(sinogram, angles, columns, &sorted);
    const std::vector<float> smooth = smoothRows(sorted, angles, columns, options.largeSize);
    // The means of each column's sorted exp(−p) without the `drop` lowest and highest: sums
    // in double precision over the rows of sorted p in increasing order.
    std::size_t drop =
        static_cast<std::size_t>(0.5 * static_cast<double>(options.dropRatio) * static_cast<double>(angles));
    if (2 * drop >= angles) {
        drop = 0;
    }
    std::vector<double> kept(columns, 0.0);
    std::vector<double> smoothed(columns, 0.0);
    for (std::size_t k = drop; k < angles - drop; ++k) {
        const float* sortedRow = sorted.data() + k * columns;
        const float* smoothRow = smooth.data() + k * columns;
        for (std::size_t c = 0; c < columns; ++c) {
            kept[c] += static_cast<double>(std::exp(-sortedRow[c]));
            smoothed[c] += static_cast<double>(std::exp(-smoothRow[c]));
        }
    }
    std::vector<double> factor(columns);
    std::vector<float> logFactor(columns);
    for (std::size_t c = 0; c < columns; ++c) {
        factor[c] = smoothed[c] != 0.0 ? kept[c] / smoothed[c] : 1.0;
        logFactor[c] = static_cast<float>(std::log(factor[c]));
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
            float* row = sinogram + a * columns;
            for (std::size_t c = 0; c < columns; ++c) {
                row[c] += logFactor[c];
            }
        }
    }
    for (std::size_t c = 0; c < columns; ++c) {
        if (mask[c] == 0) {
            continue;
        }
        for (std::size_t k = 0; k < angles; ++k) {
            sinogram[order[k * columns + c] * columns + c] = smooth[k * columns + c];
        }
    }
}

void removeStripesCombined(float* sinogram, std::size_t angles, std::size_t columns, const StripeOptions& options)
{
    removeStripesLarge(sinogram, angles, columns, options);
    removeStripesWaveletFourier(sinogram, angles, columns, options);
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
