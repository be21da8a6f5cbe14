/*
 * Solves for a slice by repeated correction: the weighted misfit of the data is back projected,
 * scaled per pixel and clamped to the bounds, and the new estimate is projected to get the next
 * misfit. The constructor rejects unusable options, so reconstruct() has only the sinogram left to
 * check. The weights are rebuilt on each call, and the image members are scratch buffers of which
 * later calls reuse only the storage.
 */
#include "reconstruction/geometrysirt.h"

#include <algorithm>
#include <cmath>

#include "reconstruction/detail/geometrydata.h"
#include "reconstruction/detail/iterativesteps.h"
#include "reconstruction/detail/matchedpair.h"
#include "reconstruction/detail/throw.h"
#include "reconstruction/detail/weights.h"

namespace vantrics {

GeometrySirt::GeometrySirt(const GeometryProjector& pair, const IterativeOptions& options)
    : pair_(pair),
      options_(options)
{
    if (options.iterations < 1) {
        VANTRICS_RECONSTRUCTION_THROW("the iteration count must be at least 1");
    }
    // Written as a negated range test so that NaN, which fails both comparisons, is rejected too.
    if (!(options.relaxation > 0.0f && options.relaxation < 2.0f)) {
        VANTRICS_RECONSTRUCTION_THROW("the relaxation must lie in (0, 2)");
    }
    const float lower = options.nonNegative ? std::max(0.0f, options.lower) : options.lower;
    // Tests options.lower itself, because std::max(0.0f, NaN) gives 0 and would hide the NaN in
    // `lower`. With nonNegative and upper = -1, the raised lower bound 0 exceeds upper and this
    // throws.
    if (std::isnan(options.lower) || std::isnan(options.upper) || !(lower <= options.upper)) {
        VANTRICS_RECONSTRUCTION_THROW("the bounds must be numbers with lower <= upper");
    }
}

void GeometrySirt::reconstruct(const vesk::base::TImage<float, 2>& sinogram, vesk::base::TImage<float, 2>& slice)
{
    const Geometry& geometry = pair_.geometry();
    detail::checkGeometrySinogram(geometry, sinogram);
    const auto sinogramSize = geometry.sinogramSize();
    const auto sliceSize = geometry.sliceSize();
    const std::uint64_t bins = sinogramSize[0] * sinogramSize[1];
    const std::uint64_t pixels = sliceSize[0] * sliceSize[1];
    const float lower = options_.nonNegative ? std::max(0.0f, options_.lower) : options_.lower;
    const float upper = options_.upper;
    residuals_.clear();

    // R = 1 / (A 1) and lambda C = lambda / (A^T 1).
    estimate_.resize({sliceSize[0], sliceSize[1]});
    estimate_.fill(1.0f);
    pair_.forward(estimate_, rowWeights_);
    detail::invertSums(rowWeights_);
    projection_.resize({sinogramSize[0], sinogramSize[1]});
    projection_.fill(1.0f);
    pair_.back(projection_, columnWeights_);
    detail::invertSums(columnWeights_);
    float* cw = columnWeights_.pixels();
    detail::relaxWeights(cw, options_.relaxation, pixels);
    estimate_.fill(0.0f);
    slice.resize({sliceSize[0], sliceSize[1]});
    slice.fill(0.0f);
    const float* b = sinogram.pixels();
    // With x = 0 the misfit is b itself, so the first entry needs no projection.
    residuals_.push_back(std::sqrt(detail::squaredNorm(b, bins)));

    // projection_ holds R (b - A x) for the current x; at the start x = 0.
    const float* rw = rowWeights_.pixels();
    float* p = projection_.pixels();
    for (std::uint64_t i = 0; i < bins; ++i) {
        p[i] = rw[i] * b[i];
    }
    for (int iteration = 1; iteration <= options_.iterations; ++iteration) {
        pair_.back(projection_, update_);
        float* x = estimate_.pixels();
        const float* u = update_.pixels();
        detail::sirtUpdate(x, cw, u, lower, upper, pixels);
        // This one projection serves twice: for the residual of the new estimate and for the
        // weighted misfit that the next back projection reads.
        pair_.forward(estimate_, projection_);
        residuals_.push_back(std::sqrt(detail::sirtResidual(projection_.pixels(), rw, b, bins)));
        // Copied before the callback runs, so a stop keeps this iteration's result.
        std::copy(x, x + pixels, slice.pixels());
        if (options_.callback && !options_.callback(iteration, residuals_.back())) {
            break;
        }
    }
}

} // namespace vantrics
