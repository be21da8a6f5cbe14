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
    RowFilter(std::size_t width, const RampFilter* filter, double shift);
    ~RowFilter();
    RowFilter(const RowFilter&) = delete;
    RowFilter& operator=(const RowFilter&) = delete;

    std::size_t width() const noexcept { return width_; }
    std::size_t paddedSize() const noexcept { return padded_.size(); }

    // out[margin + b] = weight * (filtered row)[b] for b in [-margin, width + margin): the
    // filtered row does not vanish beyond the detector, and the padded transform holds it
    // there (margin at most (paddedSize() - width) / 2). `in` and `out` may be the same when
    // margin is 0. Allocates nothing.
    void apply(const float* in, float weight, float* out, std::size_t margin = 0);

private:
    std::size_t width_;
    kiss_fftr_state* forward_ = nullptr;
    kiss_fftr_state* inverse_ = nullptr;
    std::vector<float> padded_;
    std::vector<std::complex<float>> spectrum_;
    std::vector<std::complex<float>> factors_;
};

} // namespace vantrics::detail

#endif
