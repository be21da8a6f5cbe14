/*
 * Runs conjugate gradients on the normal equations by alternating the pair's back and forward
 * projections. The constructor validates the options, and each reconstruct() call starts again
 * from a zero estimate, whatever the slice held before. The work images are members, so one object
 * cannot run two reconstructions at once. residual_, gradient_ and direction_ depend on each
 * other, so the steps inside the loop must keep their order.
 */
#include "reconstruction/geometrycgls.h"

#include <algorithm>
#include <cmath>

#include "reconstruction/detail/iterativesteps.h"
#include "reconstruction/detail/geometrydata.h"
#include "reconstruction/detail/matchedpair.h"
#include "reconstruction/detail/throw.h"

namespace vantrics {

GeometryCgls::GeometryCgls(const GeometryProjector& pair, const IterativeOptions& options)
    : pair_(pair),
      options_(options)
{
    if (options.iterations < 1) {
        VANTRICS_RECONSTRUCTION_THROW("the iteration count must be at least 1");
    }
}

void GeometryCgls::reconstruct(const vesk::base::TImage<float, 2>& sinogram, vesk::base::TImage<float, 2>& slice)
{
    const Geometry& geometry = pair_.geometry();
    detail::checkGeometrySinogram(geometry, sinogram);
    const auto sinogramSize = geometry.sinogramSize();
    const auto sliceSize = geometry.sliceSize();
    const std::uint64_t bins = sinogramSize[0] * sinogramSize[1];
    const std::uint64_t pixels = sliceSize[0] * sliceSize[1];
    residuals_.clear();

    // r = b - A 0, then s = A^T r, p = s.
    residual_.resize({sinogramSize[0], sinogramSize[1]});
    float* r = residual_.pixels();
    std::copy(sinogram.pixels(), sinogram.pixels() + bins, r);
    pair_.back(residual_, gradient_);
    direction_.resize({sliceSize[0], sliceSize[1]});
    estimate_.resize({sliceSize[0], sliceSize[1]});
    estimate_.fill(0.0f);
    const float* s = gradient_.pixels();
    float* p = direction_.pixels();
    float* x = estimate_.pixels();
    std::copy(s, s + pixels, p);
    double gamma = detail::squaredNorm(s, pixels);
    // Entry 0 is ||b||, so after k completed iterations residuals_ holds k + 1 values.
    residuals_.push_back(std::sqrt(detail::squaredNorm(r, bins)));
    slice.resize({sliceSize[0], sliceSize[1]});
    slice.fill(0.0f);
    // An all-zero sinogram gives gamma = 0, so the loop is skipped and the slice stays zero. A NaN
    // gamma fails the comparison as well and ends the loop.
    for (int iteration = 1; iteration <= options_.iterations && gamma > 0.0; ++iteration) {
        pair_.forward(direction_, projected_); // q = A p
        const float* q = projected_.pixels();
        const double qq = detail::squaredNorm(q, bins);
        // Written as a negation so that NaN stops the iteration as zero does; alpha is never
        // divided by either.
        if (!(qq > 0.0)) {
            break;
        }
        const auto alpha = static_cast<float>(gamma / qq);
        const double rr = detail::cglsStep(x, p, r, q, alpha, pixels, bins);
        pair_.back(residual_, gradient_);
        s = gradient_.pixels();
        const double gammaNext = detail::squaredNorm(s, pixels);
        // beta needs the previous gamma, so the division must come before gamma is overwritten.
        const auto beta = static_cast<float>(gammaNext / gamma);
        gamma = gammaNext;
        detail::cglsDirection(p, s, beta, pixels);
        residuals_.push_back(std::sqrt(rr));
        // The slice is brought up to date before the callback runs, so stopping there leaves the
        // iterate whose residual was just reported.
        std::copy(x, x + pixels, slice.pixels());
        if (options_.callback && !options_.callback(iteration, residuals_.back())) {
            break;
        }
    }
}

} // namespace vantrics
