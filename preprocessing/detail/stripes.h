#ifndef VANTRICS_PREPROCESSING_DETAIL_STRIPES_H
#define VANTRICS_PREPROCESSING_DETAIL_STRIPES_H

// The stripe removal methods on one sinogram of `angles` rows of `columns` bins, contiguous,
// in place. Every temporary is allocated by the call; each method's steps are documented in
// preprocessing/preprocessingoptions.h and docs/preprocessing.rst.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "preprocessing/preprocessingoptions.h"

namespace vantrics::detail {

// The median over `size` (odd) values centred on each value of row[0, n), the row extended
// by reflection about its edges (d c b a | a b c d | d c b a), into out[0, n).
void medianAlongRow(const float* row, std::size_t n, unsigned size, float* out);

// For each column, the angles in increasing order of the column's values (ties by angle):
// order[k * columns + c] is the angle of column c's k-th smallest value, which `sorted`, when
// given, receives at the same place.
std::vector<std::uint32_t> sortColumns(const float* sinogram, std::size_t angles, std::size_t columns,
                                       std::vector<float>* sorted = nullptr);

// The stripe detection of Vo et al. on a list of normalised values: 1 where a stripe is.
std::vector<std::uint8_t> detectStripes(const std::vector<double>& values, double snr);

void removeStripesSorting(float* sinogram, std::size_t angles, std::size_t columns, unsigned size);
// The large-stripe method of Vo et al., which works on transmission exp(−p), done on the
// line integrals p (see the steps in stripes.cpp).
void removeStripesLarge(float* sinogram, std::size_t angles, std::size_t columns, const StripeOptions& options);
// The large-stripe method, then the wavelet–Fourier filter.
void removeStripesCombined(float* sinogram, std::size_t angles, std::size_t columns, const StripeOptions& options);
void removeStripesWaveletFourier(float* sinogram, std::size_t angles, std::size_t columns,
                                 const StripeOptions& options);

} // namespace vantrics::detail

#endif
