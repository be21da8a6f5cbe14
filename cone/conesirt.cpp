/*
 * Reconstructs a volume by repeated weighted correction: back project the weighted residual, step
 * and clamp the estimate, project it again and form the next residual. The constructor validates
 * the options before it builds the projector, so reconstruct() relies on a valid box and
 * relaxation. The weights are computed anew in each reconstruct() call by projecting images of
 * ones. That call also replaces the residual history, so one object must not run two
 * reconstructions at once.
 */
#include "cone/conesirt.h"

#include <algorithm>
#include <cmath>

#include "cone/coneprojector.h"
#include "cone/detail/iterative.h"
#include "cone/detail/throw.h"

namespace vantrics {

namespace {

// 1 / w, and 0 where w is 0.
void invert(vesk::base::TImage<float, 3>& weights)
{
    float* w = weights.pixels();
    for (std::uint64_t i = 0; i < weights.elementCount(); ++i) {
        // A weight of 0 stays 0 so that its pixel or voxel contributes no correction; an infinite
        // weight times a zero would give NaN, which the next projection would spread.
        w[i] = w[i] != 0.0f ? 1.0f / w[i] : 0.0f;
    }
}

} // namespace

ConeSirt::ConeSirt(const ConeGeometry& geometry, const ConeIterativeOptions& options, unsigned threads)
    : options_(options)
{
    detail::checkConeIterations(options, "ConeSirt");
    // Written as a negated range so that NaN, which fails both comparisons, is refused too.
    if (!(options.relaxation > 0.0f && options.relaxation < 2.0f)) {
        VANTRICS_CONE_THROW("ConeSirt: the relaxation must lie in (0, 2), not " +
                            std::to_string(options.relaxation));
    }
    // With nonNegative, a lower of -5 becomes 0 and one of 0.2 stays. An upper of -1 then leaves
    // an empty box and is refused below.
    const float lower = options.nonNegative ? std::max(0.0f, options.lower) : options.lower;
    if (std::isnan(lower) || std::isnan(options.upper) || lower > options.upper) {
        VANTRICS_CONE_THROW("ConeSirt: the box [lower, upper] must not be empty");
    }
    projector_ = std::make_unique<ConeProjector>(geometry, threads);
}

ConeSirt::~ConeSirt() = default;

void ConeSirt::reconstruct(const vesk::base::TImage<float, 3>& projections, vesk::base::TImage<float, 3>& volume)
{
    const ConeGeometry& geometry = projector_->geometry();
    detail::checkConeProjections(geometry, projections, "ConeSirt");
    const auto vs = geometry.volumeSize();
    const auto ps = geometry.projectionSize();
    const std::uint64_t voxels = vs[0] * vs[1] * vs[2];
    const std::uint64_t pixels = ps[0] * ps[1] * ps[2];
    // options_ keeps the caller's own lower bound, so it is raised again here exactly as the
    // constructor did for its check.
    const float lower = options_.nonNegative ? std::max(0.0f, options_.lower) : options_.lower;
    const float upper = options_.upper;
    // Cleared only after the projections pass their check, so a refused call keeps the previous
    // history.
    residuals_.clear();

    using Image3 = vesk::base::TImage<float, 3>;
    Image3 estimate(std::vector<std::uint64_t>{vs[0], vs[1], vs[2]});
    Image3 rowWeights;
    Image3 columnWeights;
    // The estimate serves first as the volume of ones, whose projection is A 1. A pixel whose ray
    // has weight 10 gets the factor 0.1.
    estimate.fill(1.0f);
    projector_->forward(estimate, rowWeights);
    invert(rowWeights);
    Image3 residual(std::vector<std::uint64_t>{ps[0], ps[1], ps[2]});
    // Likewise the residual is lent as projections of ones, to get A^T 1 per voxel.
    residual.fill(1.0f);
    projector_->back(residual, columnWeights);
    invert(columnWeights);
    float* cw = columnWeights.pixels();
    // Folding the relaxation into the voxel weights once saves a product per voxel in each
    // iteration.
    if (options_.relaxation != 1.0f) {
        for (std::uint64_t i = 0; i < voxels; ++i) {
            cw[i] = options_.relaxation * cw[i];
        }
    }
    // Clears the ones left from the weights; the first residual below is that of x = 0.
    estimate.fill(0.0f);
    const float* b = projections.pixels();
    const float* rw = rowWeights.pixels();
    float* r = residual.pixels();
    residuals_.push_back(std::sqrt(detail::coneSquaredNorm(b, pixels)));
    // r holds R (b - A x) for the current x; at the start x = 0.
    for (std::uint64_t i = 0; i < pixels; ++i) {
        r[i] = rw[i] * b[i];
    }
    Image3 update;
    Image3 projected;
    Image3 result(std::vector<std::uint64_t>{vs[0], vs[1], vs[2]});
    bool stored = false;
    for (int iteration = 1; iteration <= options_.iterations; ++iteration) {
        projector_->back(residual, update);
        float* x = estimate.pixels();
        const float* u = update.pixels();
        for (std::uint64_t i = 0; i < voxels; ++i) {
            // Voxels of weight 0 are clamped as well: with a lower of 0.5 they move from 0 to 0.5
            // in the first iteration.
            x[i] = std::min(upper, std::max(lower, x[i] + cw[i] * u[i]));
        }
        // Projects the clamped estimate, so the recorded norm belongs to the volume that is handed
        // out.
        projector_->forward(estimate, projected);
        const float* q = projected.pixels();
        double norm = 0.0;
        for (std::uint64_t i = 0; i < pixels; ++i) {
            const float difference = b[i] - q[i];
            norm += static_cast<double>(difference) * static_cast<double>(difference);
            // The norm above takes the plain difference; only the copy that the next back
            // projection reads is weighted.
            r[i] = rw[i] * difference;
        }
        residuals_.push_back(std::sqrt(norm));
        // The estimate must survive for the next iteration, so the callback step works with a
        // copy.
        std::copy(x, x + voxels, result.pixels());
        stored = true;
        if (!detail::coneAfterIteration(options_, iteration, residuals_.back(), volume, result)) {
            break;
        }
    }
    if (!stored) {
        result.fill(0.0f);
    }
    volume.swap(result);
}

const std::vector<double>& ConeSirt::residuals() const noexcept
{
    return residuals_;
}

} // namespace vantrics
