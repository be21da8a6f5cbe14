/*
 * Reconstructs one slice by conjugate gradients, reaching the projector only through pair_, with
 * one forward and one back projection in each full iteration. The residual lives in measured_ and
 * its back projection in gradient_, so each gradient depends on the residual update just before
 * it. Step lengths and directions follow from gamma, the squared norm of that gradient.
 */
#include "reconstruction/cgls.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "reconstruction/detail/iterativesteps.h"
#include "reconstruction/detail/matchedpair.h"

namespace vantrics {

Cgls::Cgls(const IterativeOptions& options) : Cgls(options, ProjectionPair::matched(options.projector)) {}

Cgls::Cgls(const IterativeOptions& options, std::shared_ptr<ProjectionPair> pair)
    : IterativeMethod(options, std::move(pair), false)
{
}

Cgls::~Cgls() = default;

void Cgls::iterate(std::uint64_t width, vesk::base::TImage<float, 2>& slice)
{
    const std::uint64_t bins = width * angles_.size();
    const std::uint64_t pixels = width * width;
    // s = A^T r
    const auto gradient = [&] {
        pair_->back(measured_, angles_, gradient_);
        return gradient_.pixels();
    };

    // r = b - A 0 is the measured sinogram, which the recurrence then overwrites.
    float* r = measured_.pixels();
    projected_.resize({width, angles_.size()});
    estimate_.resize({width, width});
    estimate_.fill(0.0f);
    direction_.resize({width, width});
    float* s = gradient();
    float* p = direction_.pixels();
    float* x = estimate_.pixels();
    std::copy(s, s + pixels, p);
    double gamma = detail::squaredNorm(s, pixels);
    residuals_.push_back(std::sqrt(detail::squaredNorm(r, bins)));

    // Written before the loop so that data whose back projection is zero, which runs no iteration,
    // still yields a zero slice.
    std::copy(x, x + pixels, slice.pixels());
    for (int iteration = 1; iteration <= options_.iterations && gamma > 0.0; ++iteration) {
        pair_->forward(direction_, angles_, projected_); // q = A p
        const float* q = projected_.pixels();
        const double qq = detail::squaredNorm(q, bins);
        // Negated so that NaN stops the loop as well as zero, which would make alpha infinite.
        if (!(qq > 0.0)) {
            break;
        }
        const auto alpha = static_cast<float>(gamma / qq);
        const double rr = detail::cglsStep(x, p, r, q, alpha, pixels, bins);
        s = gradient();
        const double gammaNext = detail::squaredNorm(s, pixels);
        // Needs the old gamma, so it comes before the overwrite: 8 falling to 2 gives beta 0.25.
        const auto beta = static_cast<float>(gammaNext / gamma);
        gamma = gammaNext;
        detail::cglsDirection(p, s, beta, pixels);
        if (!finish(iteration, std::sqrt(rr), estimate_, slice)) {
            break;
        }
    }
}

} // namespace vantrics
