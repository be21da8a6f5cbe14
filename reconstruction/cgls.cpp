#include "reconstruction/cgls.h"

#include <algorithm>
#include <cmath>

#include "reconstruction/detail/matchedpair.h"
#include "reconstruction/detail/throw.h"

namespace vantrics {

Cgls::Cgls(const IterativeOptions& options)
    : options_(options),
      pair_(std::make_unique<detail::MatchedPair>(options.projector))
{
    if (options.iterations < 1) {
        VANTRICS_RECONSTRUCTION_THROW("the iteration count must be at least 1");
    }
}

Cgls::~Cgls() = default;

void Cgls::reconstruct(const vesk::base::TImage<float, 2>& sinogram, const std::list<float>& angles,
                       vesk::base::TImage<float, 2>& slice)
{
    detail::checkIterative(options_, sinogram, angles, false);
    const std::uint64_t width = sinogram.dims()[0];
    const std::uint64_t bins = width * angles.size();
    const std::uint64_t pixels = width * width;

    // Set up once: everything the iterations touch keeps its size, so no buffer moves.
    angles_ = angles;
    detail::shiftedSinogram(sinogram, options_.centreOffset, residual_); // r = b - A 0
    projected_.resize({width, angles.size()});
    estimate_.resize({width, width});
    estimate_.fill(0.0f);
    direction_.resize({width, width});
    pair_->back(residual_, angles_, gradient_); // s = A^T r
    float* r = residual_.pixels();
    float* s = gradient_.pixels();
    float* p = direction_.pixels();
    float* x = estimate_.pixels();
    std::copy(s, s + pixels, p);
    double gamma = detail::squaredNorm(s, pixels);
    residuals_.clear();
    residuals_.reserve(static_cast<std::size_t>(options_.iterations) + 1);
    residuals_.push_back(std::sqrt(detail::squaredNorm(r, bins)));

    slice.resize({width, width});
    std::copy(x, x + pixels, slice.pixels());
    for (int iteration = 1; iteration <= options_.iterations && gamma > 0.0; ++iteration) {
        pair_->forward(direction_, angles_, projected_); // q = A p
        const float* q = projected_.pixels();
        const double qq = detail::squaredNorm(q, bins);
        if (!(qq > 0.0)) {
            break;
        }
        const auto alpha = static_cast<float>(gamma / qq);
        double rr = 0.0;
        for (std::uint64_t i = 0; i < pixels; ++i) {
            x[i] = x[i] + alpha * p[i];
        }
        for (std::uint64_t i = 0; i < bins; ++i) {
            r[i] = r[i] - alpha * q[i];
            rr += static_cast<double>(r[i]) * static_cast<double>(r[i]);
        }
        residuals_.push_back(std::sqrt(rr));
        pair_->back(residual_, angles_, gradient_); // s = A^T r
        s = gradient_.pixels();
        const double gammaNext = detail::squaredNorm(s, pixels);
        const auto beta = static_cast<float>(gammaNext / gamma);
        gamma = gammaNext;
        for (std::uint64_t i = 0; i < pixels; ++i) {
            p[i] = s[i] + beta * p[i];
        }
        std::copy(x, x + pixels, slice.pixels());
        if (options_.callback && !options_.callback(iteration, residuals_.back())) {
            break;
        }
    }
}

} // namespace vantrics
