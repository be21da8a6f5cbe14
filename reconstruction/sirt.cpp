#include "reconstruction/sirt.h"

#include <algorithm>
#include <cmath>

#include "reconstruction/detail/matchedpair.h"
#include "reconstruction/detail/throw.h"

namespace vantrics {

namespace {

// 1 / sum where a bin or pixel is reached at all; sums this small come only from rays that
// graze a pixel, whose weight would then blow up.
void invert(vesk::base::TImage<float, 2>& sums)
{
    float* v = sums.pixels();
    for (std::uint64_t i = 0; i < sums.elementCount(); ++i) {
        v[i] = v[i] > 1e-6f ? 1.0f / v[i] : 0.0f;
    }
}

} // namespace

Sirt::Sirt(const IterativeOptions& options)
    : options_(options),
      pair_(std::make_unique<detail::MatchedPair>(options.projector))
{
    if (options.iterations < 1) {
        VANTRICS_RECONSTRUCTION_THROW("the iteration count must be at least 1");
    }
}

Sirt::~Sirt() = default;

void Sirt::reconstruct(const vesk::base::TImage<float, 2>& sinogram, const std::list<float>& angles,
                       vesk::base::TImage<float, 2>& slice)
{
    detail::checkIterative(options_, sinogram, angles, true);
    const std::uint64_t width = sinogram.dims()[0];
    const std::uint64_t bins = width * angles.size();
    const std::uint64_t pixels = width * width;
    const float lower = options_.nonNegative ? std::max(0.0f, options_.lower) : options_.lower;
    const float upper = options_.upper;

    // Set up once: everything the iterations touch keeps its size, so no buffer moves.
    angles_ = angles;
    detail::shiftedSinogram(sinogram, options_.centreOffset, measured_);
    estimate_.resize({width, width});
    estimate_.fill(1.0f);
    if (options_.supportCircle) {
        // The row sums of the columns that are solved for: A applied to the circle's indicator.
        const std::int64_t half = static_cast<std::int64_t>(width / 2);
        inside_.assign(pixels, 1);
        float* e = estimate_.pixels();
        for (std::uint64_t r = 0; r < width; ++r) {
            for (std::uint64_t k = 0; k < width; ++k) {
                const std::int64_t x = static_cast<std::int64_t>(k) - half;
                const std::int64_t y = static_cast<std::int64_t>(r) - half;
                if (x * x + y * y > half * half) {
                    e[r * width + k] = 0.0f;
                    inside_[r * width + k] = 0;
                }
            }
        }
    }
    pair_->forward(estimate_, angles_, rowWeights_);
    invert(rowWeights_);
    projection_.resize({width, angles.size()});
    projection_.fill(1.0f);
    pair_->back(projection_, angles_, columnWeights_);
    invert(columnWeights_);
    if (options_.supportCircle) {
        // estimate_ still holds the circle's indicator: no update reaches the other pixels.
        float* cw = columnWeights_.pixels();
        const float* e = estimate_.pixels();
        for (std::uint64_t i = 0; i < pixels; ++i) {
            cw[i] = e[i] * cw[i];
        }
    }
    if (options_.relaxation != 1.0f) {
        float* cw = columnWeights_.pixels();
        for (std::uint64_t i = 0; i < pixels; ++i) {
            cw[i] = options_.relaxation * cw[i];
        }
    }
    estimate_.fill(0.0f);
    update_.resize({width, width});
    residuals_.clear();
    residuals_.reserve(static_cast<std::size_t>(options_.iterations) + 1);
    residuals_.push_back(std::sqrt(detail::squaredNorm(measured_.pixels(), bins)));

    // projection_ holds R (b - A x) for the current x; at the start x = 0.
    const float* b = measured_.pixels();
    const float* rw = rowWeights_.pixels();
    float* p = projection_.pixels();
    for (std::uint64_t i = 0; i < bins; ++i) {
        p[i] = rw[i] * b[i];
    }
    slice.resize({width, width});
    for (int iteration = 1; iteration <= options_.iterations; ++iteration) {
        pair_->back(projection_, angles_, update_);
        float* x = estimate_.pixels();
        const float* u = update_.pixels();
        const float* cw = columnWeights_.pixels();
        for (std::uint64_t i = 0; i < pixels; ++i) {
            x[i] = std::min(upper, std::max(lower, x[i] + cw[i] * u[i]));
        }
        if (options_.supportCircle) {
            // Outside the circle: 0, whatever the box.
            for (std::uint64_t i = 0; i < pixels; ++i) {
                x[i] = inside_[i] != 0 ? x[i] : 0.0f;
            }
        }
        pair_->forward(estimate_, angles_, projection_);
        p = projection_.pixels();
        double squares = 0.0;
        for (std::uint64_t i = 0; i < bins; ++i) {
            const float r = b[i] - p[i];
            squares += static_cast<double>(r) * static_cast<double>(r);
            p[i] = rw[i] * r;
        }
        residuals_.push_back(std::sqrt(squares));
        std::copy(x, x + pixels, slice.pixels());
        if (options_.callback && !options_.callback(iteration, residuals_.back())) {
            break;
        }
    }
}

} // namespace vantrics
