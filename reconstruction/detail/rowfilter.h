#ifndef VANTRICS_RECONSTRUCTION_DETAIL_ROWFILTER_H
#define VANTRICS_RECONSTRUCTION_DETAIL_ROWFILTER_H

// Filters sinogram rows in the Fourier domain with KissFFT's real transform: a row is
// padded with zeros, transformed, multiplied by one complex factor per frequency (the ramp
// filter's response, a sub-bin shift, the inverse transform's 1 / n) and transformed back.
// KissFFT is scalar code, so a row gives the same bits on every processor.

#include <complex>
#include <cstddef>
#include <vector>

#include "reconstruction/rampfilter.h"

struct kiss_fftr_state;

namespace vantrics::detail {

class RowFilter {
public:
    // Rows of `width` bins, padded to RampFilter::paddedSize(width). `filter` null: no
    // filtering, only the shift. `shift` in bins: output bin b is the input at b + shift.
    // `samplesPerBin` 2 writes each filtered row at half-bin spacing: its spectrum is first
    // multiplied by sin(pi f) / (pi f) (f in cycles per bin: the row averaged over one bin),
    // then transformed back on twice as many points, the spectrum's upper half zero and its
    // Nyquist term shared between its two mirror images, so that the even samples are the
    // bins of the averaged row and the odd ones lie half way between them on the same
    // band-limited curve.
    RowFilter(std::size_t width, const RampFilter* filter, double shift, std::size_t samplesPerBin = 1);
    // The same with the filter's response given: RampFilter::paddedSize(width) / 2 + 1 real
    // values, one per frequency k / paddedSize (the arc detector's modified ramp).
    RowFilter(std::size_t width, const std::vector<double>& response, double shift, std::size_t samplesPerBin = 1);
    ~RowFilter();
    RowFilter(const RowFilter&) = delete;
    RowFilter& operator=(const RowFilter&) = delete;

    std::size_t width() const noexcept { return width_; }
    std::size_t samplesPerBin() const noexcept { return samples_; }
    std::size_t paddedSize() const noexcept { return padded_.size(); }

    // With S samples per bin: out[S * margin + j] = weight * (filtered row)[j / S] for j in
    // [-S * margin, S * (width + margin)): the filtered row does not vanish beyond the
    // detector, and the padded transform holds it there (margin at most (paddedSize() - width)
    // / 2). `in` and `out` may be the same when margin is 0 and S is 1. Allocates nothing.
    void apply(const float* in, float weight, float* out, std::size_t margin = 0);

private:
    std::size_t width_;
    std::size_t samples_;
    kiss_fftr_state* forward_ = nullptr;
    kiss_fftr_state* inverse_ = nullptr;
    std::vector<float> padded_;
    std::vector<std::complex<float>> spectrum_;
    std::vector<std::complex<float>> factors_;
    // The inverse transform's input and output, samplesPerBin times as long.
    std::vector<std::complex<float>> upSpectrum_;
    std::vector<float> upRow_;
};

} // namespace vantrics::detail

#endif
