#include "reconstruction/detail/rowfilter.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

#include <kiss_fftr.h>

#include "reconstruction/detail/throw.h"

static_assert(sizeof(kiss_fft_scalar) == sizeof(float), "the FFT must be the single-precision build");
static_assert(sizeof(kiss_fft_cpx) == sizeof(std::complex<float>), "kiss_fft_cpx and std::complex<float> differ");

namespace vantrics::detail {

namespace {

constexpr double kPi = 3.14159265358979323846;

kiss_fftr_state* allocate(int size, int inverse)
{
    kiss_fftr_state* state = kiss_fftr_alloc(size, inverse, nullptr, nullptr);
    if (state == nullptr) {
        throw std::bad_alloc();
    }
    return state;
}

} // namespace

RowFilter::RowFilter(std::size_t width, const RampFilter* filter, double shift, std::size_t samplesPerBin)
    : RowFilter(width,
                filter != nullptr ? filter->response(RampFilter::paddedSize(width))
                                  : std::vector<double>(RampFilter::paddedSize(width) / 2 + 1, 1.0),
                shift, samplesPerBin)
{
}

RowFilter::RowFilter(std::size_t width, const std::vector<double>& response, double shift,
                     std::size_t samplesPerBin)
    : width_(width),
      samples_(samplesPerBin)
{
    if (samplesPerBin != 1 && samplesPerBin != 2) {
        VANTRICS_RECONSTRUCTION_THROW("a filtered row takes one or two samples per bin");
    }
    const std::size_t size = RampFilter::paddedSize(width);
    if (size > static_cast<std::size_t>(std::numeric_limits<int>::max()) / samplesPerBin) {
        VANTRICS_RECONSTRUCTION_THROW("the detector is too wide to filter");
    }
    padded_.assign(size, 0.0f);
    spectrum_.assign(size / 2 + 1, std::complex<float>(0.0f, 0.0f));
    factors_.resize(size / 2 + 1);
    if (response.size() != size / 2 + 1) {
        VANTRICS_RECONSTRUCTION_THROW("a row filter's response needs one value per frequency of the padded row");
    }
    for (std::size_t k = 0; k <= size / 2; ++k) {
        // A shift by `shift` bins multiplies frequency k / size by exp(2 pi i k shift / size).
        const double phase = 2.0 * kPi * static_cast<double>(k) * shift / static_cast<double>(size);
        double scale = response[k] / static_cast<double>(size);
        if (samplesPerBin == 2 && k > 0) {
            // The average over one bin: sinc of the frequency in cycles per bin. The Nyquist
            // term goes half to each of its mirror images on the longer transform.
            const double a = kPi * static_cast<double>(k) / static_cast<double>(size);
            scale *= std::sin(a) / a;
            if (2 * k == size) {
                scale *= 0.5;
            }
        }
        factors_[k] = std::complex<float>(static_cast<float>(scale * std::cos(phase)),
                                          static_cast<float>(scale * std::sin(phase)));
    }
    if (samplesPerBin == 2) {
        // Frequencies above the row's Nyquist stay zero.
        upSpectrum_.assign(size + 1, std::complex<float>(0.0f, 0.0f));
        upRow_.assign(2 * size, 0.0f);
    }
    forward_ = allocate(static_cast<int>(size), 0);
    try {
        inverse_ = allocate(static_cast<int>(size * samplesPerBin), 1);
    } catch (...) {
        kiss_fftr_free(forward_);
        throw;
    }
}

RowFilter::~RowFilter()
{
    kiss_fftr_free(forward_);
    kiss_fftr_free(inverse_);
}

void RowFilter::apply(const float* in, float weight, float* out, std::size_t margin)
{
    std::copy(in, in + width_, padded_.begin());
    std::fill(padded_.begin() + static_cast<std::ptrdiff_t>(width_), padded_.end(), 0.0f);
    auto* spectrum = reinterpret_cast<kiss_fft_cpx*>(spectrum_.data());
    kiss_fftr(forward_, padded_.data(), spectrum);
    // The filtered spectrum goes to the inverse transform's input: the lower half of the longer
    // one for two samples per bin.
    const bool up = samples_ == 2;
    auto* filtered = up ? reinterpret_cast<kiss_fft_cpx*>(upSpectrum_.data()) : spectrum;
    for (std::size_t k = 0; k < spectrum_.size(); ++k) {
        // Written out, so that the order of the four products and two sums is fixed.
        const float re = spectrum[k].r;
        const float im = spectrum[k].i;
        const float fr = factors_[k].real();
        const float fi = factors_[k].imag();
        filtered[k].r = (re * fr) - (im * fi);
        filtered[k].i = (re * fi) + (im * fr);
    }
    float* row = up ? upRow_.data() : padded_.data();
    kiss_fftri(inverse_, filtered, row);
    // Samples -S * margin .. -1 are the last ones of the circular transform.
    const std::size_t size = padded_.size() * samples_;
    const std::size_t before = samples_ * margin;
    for (std::size_t j = 0; j < before; ++j) {
        out[j] = weight * row[size - before + j];
    }
    for (std::size_t j = 0; j < samples_ * (width_ + margin); ++j) {
        out[before + j] = weight * row[j];
    }
}

} // namespace vantrics::detail
