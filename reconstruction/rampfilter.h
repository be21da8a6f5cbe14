#ifndef VANTRICS_RECONSTRUCTION_RAMPFILTER_H
#define VANTRICS_RECONSTRUCTION_RAMPFILTER_H

#include <cstddef>
#include <string>
#include <vector>

#include "reconstruction/reconstructionexport.h"

namespace vantrics {

/// The window that shapes the ramp. At a frequency nu, as a fraction of the cut-off (nu = 1 at
/// the cut-off; the response is 0 above it):
///   RamLak      1
///   SheppLogan  sin(pi nu / 2) / (pi nu / 2)
///   Cosine      cos(pi nu / 2)
///   Hamming     0.54 + 0.46 cos(pi nu)
///   Hann        0.5 + 0.5 cos(pi nu)
enum class FilterKind { RamLak, SheppLogan, Cosine, Hamming, Hann };

/// The filter of filtered back projection: the discrete ramp built in real space on a padded
/// row (h[0] = 1/4, h[n] = -1/(pi n)^2 for odd n, 0 for even n, in units of one bin), which has
/// no offset at zero frequency, transformed and multiplied by a window.
class VANTRICS_RECONSTRUCTION_EXPORT RampFilter {
public:
    /// `cutoff` is the highest frequency passed, as a fraction of the Nyquist frequency, in
    /// (0, 1]. Throws ReconstructionException for any other value, NaN included.
    explicit RampFilter(FilterKind kind = FilterKind::RamLak, double cutoff = 1.0);

    FilterKind kind() const noexcept { return kind_; }
    double cutoff() const noexcept { return cutoff_; }

    /// The real response at the paddedSize / 2 + 1 frequencies k / paddedSize, k = 0, 1, ...,
    /// of a row of paddedSize bins (even, at least 2). Computed in double precision.
    std::vector<double> response(std::size_t paddedSize) const;

    /// The padded row length for a detector of `width` bins: the smallest even size of at
    /// least 2 * width whose half has no prime factor above 5, so the FFT stays fast and the
    /// circular convolution never wraps onto the detector.
    static std::size_t paddedSize(std::size_t width);

    /// "ram-lak" (also "ramp"), "shepp-logan", "cosine", "hamming", "hann". Throws
    /// ReconstructionException naming the choices for any other name.
    static FilterKind parse(const std::string& name);
    static const char* name(FilterKind kind) noexcept;

private:
    FilterKind kind_;
    double cutoff_;
};

} // namespace vantrics

#endif
