/*
 * Updates the whole slice at once from all angles: back project the weighted residual, add it with
 * per-pixel weights, clamp, project again and form the new residual. Row and column weights are
 * computed once before the loop, using the estimate and projection images as scratch. The loop
 * depends on projection_ holding the weighted residual whenever an iteration begins.
 */
#include "reconstruction/sirt.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "reconstruction/detail/iterativesteps.h"
#include "reconstruction/detail/matchedpair.h"
#include "reconstruction/detail/weights.h"

namespace vantrics {

Sirt::Sirt(const IterativeOptions& options) : Sirt(options, ProjectionPair::matched(options.projector)) {}

Sirt::Sirt(const IterativeOptions& options, std::shared_ptr<ProjectionPair> pair)
    : IterativeMethod(options, std::move(pair), true)
{
}

Sirt::~Sirt() = default;

void Sirt::iterate(std::uint64_t width, vesk::base::TImage<float, 2>& slice)
{
    const std::uint64_t rows = angles_.size();
    const std::uint64_t bins = width * rows;
    const std::uint64_t pixels = width * width;
    const float lower = options_.nonNegative ? std::max(0.0f, options_.lower) : options_.lower;
    const float upper = options_.upper;
    const bool circle = options_.supportCircle;

    // The row sums of the columns solved for: A applied to 1, or to the circle's indicator.
    estimate_.resize({width, width});
    if (circle) {
        std::copy(inside_.pixels(), inside_.pixels() + pixels, estimate_.pixels());
    } else {
        estimate_.fill(1.0f);
    }
    pair_->forward(estimate_, angles_, rowWeights_);
    detail::invertSums(rowWeights_);
    projection_.resize({width, rows});
    projection_.fill(1.0f);
    pair_->back(projection_, angles_, columnWeights_);
    detail::invertSums(columnWeights_);
    float* cw = columnWeights_.pixels();
    if (circle) {
        // No update reaches the pixels outside the circle.
        const float* m = inside_.pixels();
        for (std::uint64_t i = 0; i < pixels; ++i) {
            cw[i] = m[i] * cw[i];
        }
    }
    detail::relaxWeights(cw, options_.relaxation, pixels);
    // The estimate held the indicator or ones for the row sums, so it must be cleared before it
    // serves as the starting slice.
    estimate_.fill(0.0f);
    update_.resize({width, width});
    const float* b = measured_.pixels();
    // With x = 0 the residual is b itself, so no projection is needed.
    residuals_.push_back(std::sqrt(detail::squaredNorm(b, bins)));

    // projection_ holds R (b - A x) for the current x; at the start x = 0.
    const float* rw = rowWeights_.pixels();
    float* p = projection_.pixels();
    for (std::uint64_t i = 0; i < bins; ++i) {
        p[i] = rw[i] * b[i];
    }
    for (int iteration = 1; iteration <= options_.iterations; ++iteration) {
        pair_->back(projection_, angles_, update_);
        float* x = estimate_.pixels();
        const float* u = update_.pixels();
        detail::sirtUpdate(x, cw, u, lower, upper, pixels);
        if (circle) {
            // Outside the circle: 0, whatever the box.
            const float* m = inside_.pixels();
            for (std::uint64_t i = 0; i < pixels; ++i) {
                // A box with lower = 0.1 would have lifted these pixels from 0 to 0.1 in
                // sirtUpdate, even though their weight is 0.
                x[i] = m[i] != 0.0f ? x[i] : 0.0f;
            }
        }
        pair_->forward(estimate_, angles_, projection_);
        // Besides returning the squared norm, this has to leave the weighted residual in
        // projection_, which the next back projection reads.
        const double squares = detail::sirtResidual(projection_.pixels(), rw, b, bins);
        if (!finish(iteration, std::sqrt(squares), estimate_, slice)) {
            break;
        }
    }
}

} // namespace vantrics
