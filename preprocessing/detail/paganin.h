#ifndef VANTRICS_PREPROCESSING_DETAIL_PAGANIN_H
#define VANTRICS_PREPROCESSING_DETAIL_PAGANIN_H

// The single-distance phase retrieval filter on projections of rows x columns, with KissFFT's
// single-precision transforms (scalar code: the same bits on every processor). A projection is
// extended by its edge values to paddedRows() x paddedColumns(), centred; its rows are
// transformed (real), then its columns (complex); each frequency is multiplied by
// 1 / ((1 + π λ z (δ/β) (fx² + fy²)) Pr Pc), computed in double precision and rounded, with
// fx = jx / (Pc p) and fy = jy / (Pr p) the signed frequencies of indices jx, jy; the columns
// and then the rows are transformed back, and the projection cut out again.

#include <complex>
#include <cstddef>
#include <vector>

#include "preprocessing/preprocessingoptions.h"

struct kiss_fft_state;
struct kiss_fftr_state;

namespace vantrics::detail {

// The wavelength in metres of a photon of `energyKeV`: h c / E, h c = 1.23984198433 keV nm.
double wavelength(double energyKeV);

// The padded length of n samples: with `pad`, the smallest even length of factors 2, 3 and 5
// at least 2n; without, n rounded up to even when `even`, otherwise n.
std::size_t paganinLength(std::size_t n, bool pad, bool even);

class PaganinFilter {
public:
    PaganinFilter(std::size_t rows, std::size_t columns, const PhaseOptions& options);
    ~PaganinFilter();
    PaganinFilter(const PaganinFilter&) = delete;
    PaganinFilter& operator=(const PaganinFilter&) = delete;

    std::size_t paddedRows() const noexcept { return paddedRows_; }
    std::size_t paddedColumns() const noexcept { return paddedColumns_; }

    // Filters projection[0, rows * columns) (row by row) in place. Allocates nothing.
    void apply(float* projection);

private:
    void release() noexcept;

    std::size_t rows_;
    std::size_t columns_;
    std::size_t paddedRows_;
    std::size_t paddedColumns_;
    std::size_t spectrumColumns_;
    kiss_fftr_state* rowForward_ = nullptr;
    kiss_fftr_state* rowInverse_ = nullptr;
    kiss_fft_state* columnForward_ = nullptr;
    kiss_fft_state* columnInverse_ = nullptr;
    std::vector<float> factors_; // paddedRows x spectrumColumns
    std::vector<float> padded_;
    std::vector<std::complex<float>> spectrum_; // paddedRows x spectrumColumns
    std::vector<std::complex<float>> column_;
    std::vector<std::complex<float>> columnOut_;
};

} // namespace vantrics::detail

#endif
