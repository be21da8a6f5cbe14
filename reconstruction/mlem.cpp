/*
 * Reconstructs by multiplicative updates: each pixel is scaled by the back projected ratios of
 * measured to projected values, divided by the back projection of ones. The angles are split into
 * subsets, and the estimate is updated after each of them. The ratios for a subset must be
 * computed from the current estimate before its update, so every update ends by preparing those of
 * the next subset. The same pass over the ratios adds up the residual and the divergence that are
 * reported per iteration.
 */
#include "reconstruction/mlem.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "reconstruction/detail/orderedsubsets.h"
#include "reconstruction/detail/rowtasks.h"
#include "reconstruction/detail/throw.h"
#include "reconstruction/detail/weights.h"

namespace vantrics {

namespace {

using Image = vesk::base::TImage<float, 2>;

// Sensitivity images of all subsets are kept up to this many floats.
constexpr std::uint64_t kKeptWeights = std::uint64_t{1} << 24;
// Below this a projection counts as 0.
constexpr float kEmptyRay = 1e-30f;

} // namespace

struct Mlem::Subsets {
    detail::OrderedSubsets order;
    // Per subset, in visiting order: the measured rows (negative ones at 0), the projection
    // buffer (then the ratios), 1 / s_s (kept) or the subset's rows of ones.
    std::vector<Image> measured;
    std::vector<Image> projections;
    std::vector<Image> sensitivities;
    std::vector<Image> ones;
    Image sensitivity; // 1 / s_s of the current subset, when not kept
    Image update;
    Image estimate;
    Image unknowns;
    std::vector<double> partials;
    std::vector<double> divergences;
};

Mlem::Mlem(const IterativeOptions& options) : Mlem(options, ProjectionPair::matched(options.projector)) {}

// The base flags are false for the bounds and relaxation, which this method does not use, and true
// for the warm start, which makes reconstruct() fill start_.
Mlem::Mlem(const IterativeOptions& options, std::shared_ptr<ProjectionPair> pair)
    : IterativeMethod(options, std::move(pair), false, true),
      subsets_(std::make_unique<Subsets>())
{
}

// Defined here, where Subsets is a complete type, as deleting it requires.
Mlem::~Mlem() = default;

void Mlem::check(const Image&, const std::list<float>& angles) const
{
    if (options_.subsets < 0 || static_cast<std::uint64_t>(options_.subsets) > angles.size()) {
        VANTRICS_RECONSTRUCTION_THROW("the subset count must lie from 1 to the number of angles (" +
                                      std::to_string(angles.size()) + "), or be 0 for one");
    }
}

void Mlem::iterate(std::uint64_t width, Image& slice)
{
    Subsets& s = *subsets_;
    const std::uint64_t pixels = width * width;
    const std::uint64_t count = options_.subsets <= 1 ? 1 : static_cast<std::uint64_t>(options_.subsets);
    // Trades memory for time. At width 512 an image has 262144 pixels, so 64 subsets just reach
    // the limit and are kept; with 65 the sensitivity image is computed again at each update.
    const bool keep = count * pixels <= kKeptWeights;
    ProjectionPair& pair = *pair_;

    s.order.assign(angles_, count);
    s.measured.resize(count);
    s.projections.resize(count);
    s.sensitivities.resize(keep ? count : 0);
    s.ones.resize(keep ? 0 : count);
    detail::unknowns(inside_, options_.supportCircle, width, s.unknowns);
    const float* m = s.unknowns.pixels();
    // 1 / s_s into `weights`, 0 off the unknowns and where no ray of the subset goes.
    const auto sensitivity = [&](std::uint64_t j, const Image& ones, Image& weights) {
        pair.back(ones, s.order.angles[j], weights);
        detail::invertSums(weights);
        float* c = weights.pixels();
        for (std::uint64_t i = 0; i < pixels; ++i) {
            c[i] = m[i] * c[i];
        }
    };
    for (std::uint64_t j = 0; j < count; ++j) {
        s.order.gather(measured_, j, s.measured[j]);
        float* b = s.measured[j].pixels();
        for (std::uint64_t i = 0; i < s.measured[j].elementCount(); ++i) {
            // Together with a start at 0 or above, this keeps the ratios and so the pixels from
            // turning negative. Only the gathered copy is changed, and the residuals are measured
            // against it.
            b[i] = std::max(0.0f, b[i]);
        }
        s.projections[j].resize({width, s.order.rows[j].size()});
        // When the weights are kept, the ones are needed just once and can borrow the projection
        // buffer, which ratios() overwrites later. Otherwise they need their own image, since they
        // are projected again at each update.
        Image& ones = keep ? s.projections[j] : s.ones[j];
        ones.resize({width, s.order.rows[j].size()});
        ones.fill(1.0f);
        if (keep) {
            sensitivity(j, ones, s.sensitivities[j]);
        }
    }
    if (!keep) {
        s.sensitivity.resize({width, width});
    }
    s.update.resize({width, width});
    s.estimate.resize({width, width});
    float* x = s.estimate.pixels();
    const float* from = warm() ? start_.pixels() : nullptr;
    for (std::uint64_t i = 0; i < pixels; ++i) {
        // Updates multiply, so a pixel that starts at 0 stays there. This holds the pixels off the
        // unknowns at 0, but also freezes zero or negative pixels of a warm start.
        x[i] = m[i] != 0.0f ? (from != nullptr ? std::max(0.0f, from[i]) : 1.0f) : 0.0f;
    }
    objectives_.reserve(static_cast<std::size_t>(options_.iterations) + 1);

    // projections[j] <- A_j x, then the ratios b_j / A_j x; adds ||b_j - A_j x||^2 and the
    // divergence of subset j, by rows.
    double squares = 0.0;
    double divergence = 0.0;
    const auto ratios = [&](std::uint64_t j) {
        pair.forward(s.estimate, s.order.angles[j], s.projections[j]);
        float* p = s.projections[j].pixels();
        const float* b = s.measured[j].pixels();
        const std::uint64_t rows = s.order.rows[j].size();
        s.divergences.resize(rows);
        squares += detail::sumOverRows(pair, rows, s.partials, [&](std::uint64_t row) {
            double sum = 0.0;
            double kl = 0.0;
            for (std::uint64_t i = row * width; i < (row + 1) * width; ++i) {
                const double measured = b[i];
                const double projected = p[i];
                sum += (measured - projected) * (measured - projected);
                // The term is 0 when both values agree and positive otherwise: measured 2 and
                // projected 1 give 2 ln 2 - 2 + 1, about 0.386. For measured 0 the logarithm is
                // undefined, and the limit of the term is the projected value.
                if (measured > 0.0) {
                    kl += measured * std::log(measured / std::max(projected, 1e-30)) - measured + projected;
                } else {
                    kl += projected;
                }
                // Replaces the projection in place, so the sums above must read it first. An empty
                // ray gets ratio 0 instead of a division by almost nothing.
                p[i] = p[i] > kEmptyRay ? b[i] / p[i] : 0.0f;
            }
            s.divergences[row] = kl;
            return sum;
        });
        // Each row stored its own part, so adding them here in row order makes the total
        // independent of the order in which rows were handled.
        for (std::uint64_t row = 0; row < rows; ++row) {
            divergence += s.divergences[row];
        }
    };
    // Every subset is projected once for the residual and objective of the start. The first update
    // then uses the ratios of subset 0; the others are computed anew before their turn.
    for (std::uint64_t j = 0; j < count; ++j) {
        ratios(j);
    }
    residuals_.push_back(std::sqrt(squares));
    objectives_.push_back(divergence);

    for (int iteration = 1; iteration <= options_.iterations; ++iteration) {
        squares = 0.0;
        divergence = 0.0;
        for (std::uint64_t j = 0; j < count; ++j) {
            const float* c = nullptr;
            if (keep) {
                c = s.sensitivities[j].pixels();
            } else {
                sensitivity(j, s.ones[j], s.sensitivity);
                c = s.sensitivity.pixels();
            }
            pair.back(s.projections[j], s.order.angles[j], s.update);
            const float* u = s.update.pixels();
            detail::forRows(pair, width, [&](std::uint64_t begin, std::uint64_t end) {
                for (std::uint64_t i = begin * width; i < end * width; ++i) {
                    // Where no ray of the subset goes (c = 0) the pixel keeps its value.
                    x[i] = c[i] != 0.0f ? (x[i] * c[i]) * u[i] : x[i];
                }
            });
            // With three subsets the calls after the updates measure subsets 1, 2 and 0, so each
            // is counted once per iteration, but at different stages of the estimate. With one
            // subset the sums belong exactly to the estimate passed to finish(). The last call
            // also leaves the ratios that open the next iteration.
            ratios((j + 1) % count);
        }
        objectives_.push_back(divergence);
        if (!finish(iteration, std::sqrt(squares), s.estimate, slice)) {
            break;
        }
    }
}

} // namespace vantrics
