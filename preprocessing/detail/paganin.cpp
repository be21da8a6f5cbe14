/*
 * Low-pass filters a projection in the frequency domain through a real FFT of its rows and a
 * complex FFT of its columns. The constructor does the costly work once: it picks the padded
 * lengths, allocates the four FFT plans, tabulates the factors and sizes the buffers. Each apply()
 * then only runs the transforms and overwrites the member buffers, so calls on one object must not
 * overlap.
 */
#include "preprocessing/detail/paganin.h"

#include <kiss_fft.h>
#include <kiss_fftr.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>

namespace vantrics::detail {

static_assert(sizeof(kiss_fft_scalar) == sizeof(float), "the FFT must be the single-precision build");
// apply() reinterprets std::complex<float> buffers as kiss_fft_cpx, which needs equal element
// sizes.
static_assert(sizeof(kiss_fft_cpx) == sizeof(std::complex<float>), "kiss_fft_cpx and std::complex<float> differ");

namespace {

// Divides out 2, 3 and 5 and checks that nothing else is left: 60 goes to 15, 5, 1. n must not be
// 0, for which the inner loop would never end.
bool fiveSmooth(std::size_t n)
{
    for (const std::size_t f : {2u, 3u, 5u}) {
        while (n % f == 0) {
            n /= f;
        }
    }
    return n == 1;
}

std::size_t clampIndex(std::ptrdiff_t i, std::size_t n)
{
    // The sign is tested before the cast, which would turn a negative index into a huge one. n
    // must be at least 1.
    return i < 0 ? 0 : static_cast<std::size_t>(i) >= n ? n - 1 : static_cast<std::size_t>(i);
}

// Indices past n / 2 stand for negative frequencies: n = 5 gives 0, 1, 2, -2, -1.
double signedFrequency(std::size_t j, std::size_t n)
{
    return j <= n / 2 ? static_cast<double>(j) : static_cast<double>(j) - static_cast<double>(n);
}

} // namespace

double wavelength(double energyKeV)
{
    return 1.23984198433e-9 / energyKeV;
}

std::size_t paganinLength(std::size_t n, bool pad, bool even)
{
    if (!pad) {
        // The real FFT of the rows needs an even length; the complex one of the columns takes any.
        return even && n % 2 == 1 ? n + 1 : n;
    }
    // The minimum of 2 keeps 0 away from fiveSmooth(). For n = 7 the search starts at 14 (a factor
    // 7), passes 15 (odd) and ends at 16.
    std::size_t m = std::max<std::size_t>(2 * n, 2);
    while (m % 2 == 1 || !fiveSmooth(m)) {
        ++m;
    }
    return m;
}

PaganinFilter::PaganinFilter(std::size_t rows, std::size_t columns, const PhaseOptions& options)
    : rows_(rows),
      columns_(columns),
      paddedRows_(paganinLength(rows, options.pad, false)),
      paddedColumns_(paganinLength(columns, options.pad, true)),
      spectrumColumns_(paddedColumns_ / 2 + 1)
{
    rowForward_ = kiss_fftr_alloc(static_cast<int>(paddedColumns_), 0, nullptr, nullptr);
    rowInverse_ = kiss_fftr_alloc(static_cast<int>(paddedColumns_), 1, nullptr, nullptr);
    columnForward_ = kiss_fft_alloc(static_cast<int>(paddedRows_), 0, nullptr, nullptr);
    columnInverse_ = kiss_fft_alloc(static_cast<int>(paddedRows_), 1, nullptr, nullptr);
    if (!rowForward_ || !rowInverse_ || !columnForward_ || !columnInverse_) {
        // The destructor does not run when the constructor throws, so the plans already allocated
        // are freed here.
        release();
        throw std::bad_alloc();
    }
    const double pixel = static_cast<double>(options.pixelSize);
    const double a = M_PI * wavelength(static_cast<double>(options.energyKeV)) *
                     static_cast<double>(options.distance) * static_cast<double>(options.deltaOverBeta);
    // KissFFT does not normalise, so a forward and inverse pass multiplies by the padded size; the
    // factors take that out again.
    const double scale = 1.0 / (static_cast<double>(paddedRows_) * static_cast<double>(paddedColumns_));
    factors_.resize(paddedRows_ * spectrumColumns_);
    for (std::size_t jy = 0; jy < paddedRows_; ++jy) {
        const double fy = signedFrequency(jy, paddedRows_) / (static_cast<double>(paddedRows_) * pixel);
        for (std::size_t jx = 0; jx < spectrumColumns_; ++jx) {
            // No signed index is needed here, since the real transform stores only the
            // non-negative half of the column frequencies.
            const double fx = static_cast<double>(jx) / (static_cast<double>(paddedColumns_) * pixel);
            factors_[jy * spectrumColumns_ + jx] = static_cast<float>(scale / (1.0 + a * (fx * fx + fy * fy)));
        }
    }
    padded_.resize(paddedRows_ * paddedColumns_);
    spectrum_.resize(paddedRows_ * spectrumColumns_);
    column_.resize(paddedRows_);
    columnOut_.resize(paddedRows_);
}

PaganinFilter::~PaganinFilter()
{
    release();
}

void PaganinFilter::release() noexcept
{
    kiss_fftr_free(rowForward_);
    kiss_fftr_free(rowInverse_);
    kiss_fft_free(columnForward_);
    kiss_fft_free(columnInverse_);
    rowForward_ = rowInverse_ = nullptr;
    columnForward_ = columnInverse_ = nullptr;
}

void PaganinFilter::apply(float* projection)
{
    // Signed, because the subtractions below go negative in the leading border. With 5 rows padded
    // to 10 the offset is 2: rows 0 and 1 repeat the first row, 7 to 9 the last.
    const auto rowOffset = static_cast<std::ptrdiff_t>((paddedRows_ - rows_) / 2);
    const auto columnOffset = static_cast<std::ptrdiff_t>((paddedColumns_ - columns_) / 2);
    for (std::size_t y = 0; y < paddedRows_; ++y) {
        const float* source =
            projection + clampIndex(static_cast<std::ptrdiff_t>(y) - rowOffset, rows_) * columns_;
        float* target = padded_.data() + y * paddedColumns_;
        for (std::size_t x = 0; x < paddedColumns_; ++x) {
            target[x] = source[clampIndex(static_cast<std::ptrdiff_t>(x) - columnOffset, columns_)];
        }
        kiss_fftr(rowForward_, target, reinterpret_cast<kiss_fft_cpx*>(spectrum_.data() + y * spectrumColumns_));
    }
    auto* column = reinterpret_cast<kiss_fft_cpx*>(column_.data());
    auto* columnOut = reinterpret_cast<kiss_fft_cpx*>(columnOut_.data());
    for (std::size_t x = 0; x < spectrumColumns_; ++x) {
        for (std::size_t y = 0; y < paddedRows_; ++y) {
            // Gathered into a contiguous buffer, as the plan reads its input with stride 1.
            column_[y] = spectrum_[y * spectrumColumns_ + x];
        }
        kiss_fft(columnForward_, column, columnOut);
        for (std::size_t y = 0; y < paddedRows_; ++y) {
            columnOut_[y] *= factors_[y * spectrumColumns_ + x];
        }
        kiss_fft(columnInverse_, columnOut, column);
        // Only the rows that are cut out again are transformed back.
        for (std::size_t y = 0; y < rows_; ++y) {
            const std::size_t py = y + static_cast<std::size_t>(rowOffset);
            // The other rows of spectrum_ keep their row-transformed values, which the last loop
            // does not read.
            spectrum_[py * spectrumColumns_ + x] = column_[py];
        }
    }
    for (std::size_t y = 0; y < rows_; ++y) {
        const std::size_t py = y + static_cast<std::size_t>(rowOffset);
        float* row = padded_.data() + py * paddedColumns_;
        kiss_fftri(rowInverse_, reinterpret_cast<const kiss_fft_cpx*>(spectrum_.data() + py * spectrumColumns_),
                   row);
        std::copy(row + columnOffset, row + columnOffset + static_cast<std::ptrdiff_t>(columns_),
                  projection + y * columns_);
    }
}

} // namespace vantrics::detail
