/*
 * Solves for the volume by conjugate gradients, at the cost of one forward and one back projection
 * per full iteration. The residual, gradient, direction and estimate are local images, so each
 * reconstruct call starts again from zero, and only the residual norms outlive it. A pass moves
 * the estimate, updates the residual, back projects it and then turns the direction, in that
 * order.
 */
#include "cone/conecgls.h"

#include <algorithm>
#include <cmath>

#include "cone/coneprojector.h"
#include "cone/detail/iterative.h"

namespace vantrics {

ConeCgls::ConeCgls(const ConeGeometry& geometry, const ConeIterativeOptions& options, unsigned threads)
    : options_(options)
{
    detail::checkConeIterations(options, "ConeCgls");
    projector_ = std::make_unique<ConeProjector>(geometry, threads);
}

// Defined here, where ConeProjector is complete, because unique_ptr needs the full type to delete
// it.
ConeCgls::~ConeCgls() = default;

void ConeCgls::reconstruct(const vesk::base::TImage<float, 3>& projections, vesk::base::TImage<float, 3>& volume)
{
    const ConeGeometry& geometry = projector_->geometry();
    detail::checkConeProjections(geometry, projections, "ConeCgls");
    const auto vs = geometry.volumeSize();
    const std::uint64_t voxels = vs[0] * vs[1] * vs[2];
    const std::uint64_t pixels = projections.elementCount();
    residuals_.clear();

    using Image3 = vesk::base::TImage<float, 3>;
    // r = b - A 0 = b, which the recurrence then overwrites.
    Image3 residual = detail::coneCopy(projections);
    Image3 gradient;
    Image3 projected;
    Image3 estimate(std::vector<std::uint64_t>{vs[0], vs[1], vs[2]});
    estimate.fill(0.0f);
    float* r = residual.pixels();
    projector_->back(residual, gradient);
    Image3 direction = detail::coneCopy(gradient);
    float* p = direction.pixels();
    float* x = estimate.pixels();
    double gamma = detail::coneSquaredNorm(gradient.pixels(), voxels);
    residuals_.push_back(std::sqrt(detail::coneSquaredNorm(r, pixels)));
    // Copied before the loop so that volume receives zeros if no iteration runs, as when gamma is
    // 0.
    Image3 result = detail::coneCopy(estimate);
    for (int iteration = 1; iteration <= options_.iterations && gamma > 0.0; ++iteration) {
        projector_->forward(direction, projected); // q = A p
        const float* q = projected.pixels();
        const double qq = detail::coneSquaredNorm(q, pixels);
        // The negated test also stops on NaN, and a zero qq never reaches the division.
        if (!(qq > 0.0)) {
            break;
        }
        const auto alpha = static_cast<float>(gamma / qq);
        for (std::uint64_t i = 0; i < voxels; ++i) {
            x[i] = x[i] + alpha * p[i];
        }
        double rr = 0.0;
        for (std::uint64_t i = 0; i < pixels; ++i) {
            r[i] = r[i] - alpha * q[i];
            rr += static_cast<double>(r[i]) * static_cast<double>(r[i]);
        }
        projector_->back(residual, gradient);
        const float* s = gradient.pixels();
        const double gammaNext = detail::coneSquaredNorm(s, voxels);
        // Needs the old gamma, so that is replaced only afterwards: 4 falling to 1 gives beta
        // 0.25.
        const auto beta = static_cast<float>(gammaNext / gamma);
        gamma = gammaNext;
        for (std::uint64_t i = 0; i < voxels; ++i) {
            p[i] = s[i] + beta * p[i];
        }
        residuals_.push_back(std::sqrt(rr));
        // The recurrence keeps x to itself; the call below gets this copy, rewritten in full each
        // time.
        std::copy(x, x + voxels, result.pixels());
        if (!detail::coneAfterIteration(options_, iteration, residuals_.back(), volume, result)) {
            break;
        }
    }
    volume.swap(result);
}

const std::vector<double>& ConeCgls::residuals() const noexcept
{
    return residuals_;
}

} // namespace vantrics
