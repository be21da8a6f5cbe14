/*
 * Corrects a slice subset by subset: back project a subset's weighted residual, add it with
 * per-pixel weights, clamp, then compute the residual of the subset that comes next. Setup gathers
 * the measured rows, weights and buffers of the subsets, in visiting order. The loop relies on
 * projections[j] holding the weighted residual for the current slice when subset j's turn comes,
 * so each update ends by preparing its successor. Column weights are either stored or rebuilt at
 * each turn, depending on their total size.
 */
#include "reconstruction/sart.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "reconstruction/detail/orderedsubsets.h"
#include "reconstruction/detail/rowtasks.h"
#include "reconstruction/detail/throw.h"
#include "reconstruction/detail/weights.h"

namespace vantrics {

namespace {

using Image = vesk::base::TImage<float, 2>;

// Column weights of all subsets are kept up to this many floats.
constexpr std::uint64_t kKeptWeights = std::uint64_t{1} << 24;

} // namespace

struct Sart::Subsets {
    detail::OrderedSubsets order;
    // Per subset, in visiting order: the measured rows, R_s, the projection buffer, C_s (kept)
    // or the subset's rows of ones (computed again).
    std::vector<Image> measured;
    // Inverted row sums of the unknowns' indicator, one image per subset.
    std::vector<Image> rowWeights;
    // Holds A_j x briefly, then R_j (b_j - A_j x), which the next back projection of subset j
    // reads.
    std::vector<Image> projections;
    std::vector<Image> columnWeights;
    std::vector<Image> ones;
    Image weights; // C_s of the current subset, when not kept
    Image update;
    Image estimate;
    Image unknowns;
    // Scratch for sumOverRows, kept here so that its storage can be reused between sums.
    std::vector<double> partials;
};

Sart::Sart(const IterativeOptions& options) : Sart(options, ProjectionPair::matched(options.projector)) {}

Sart::Sart(const IterativeOptions& options, std::shared_ptr<ProjectionPair> pair)
    : IterativeMethod(options, std::move(pair), false, true),
      subsets_(std::make_unique<Subsets>())
{
}

Sart::~Sart() = default;

void Sart::check(const Image&, const std::list<float>& angles) const
{
    const IterativeOptions& o = options_;
    // NaN is tested by itself because comparisons with it are false. An upper bound below 0
    // together with nonNegative is refused since iterate raises lower to at least 0, which would
    // leave the box empty.
    if (std::isnan(o.lower) || std::isnan(o.upper) || o.lower > o.upper || (o.nonNegative && o.upper < 0.0f)) {
        VANTRICS_RECONSTRUCTION_THROW("the bounds must be numbers with lower <= upper");
    }
    // Written as a negation so that NaN is refused too. A relaxation of 0.15 gives a step of 0.363
    // and passes; 0.9 gives 2.178 and is refused.
    if (!(o.sartRelaxation > 0.0f && kStepScale * o.sartRelaxation < 2.0f)) {
        VANTRICS_RECONSTRUCTION_THROW("the SART relaxation must lie in (0, 2 / " + std::to_string(kStepScale) +
                                      ")");
    }
    // The sign is tested before the cast, which would turn a negative count into a huge unsigned
    // one.
    if (o.subsets < 0 || static_cast<std::uint64_t>(o.subsets) > angles.size()) {
        VANTRICS_RECONSTRUCTION_THROW("the subset count must lie from 1 to the number of angles (" +
                                      std::to_string(angles.size()) + "), or be 0 for one per angle");
    }
}

void Sart::iterate(std::uint64_t width, Image& slice)
{
    Subsets& s = *subsets_;
    const std::uint64_t pixels = width * width;
    const std::uint64_t count =
        options_.subsets == 0 ? angles_.size() : static_cast<std::uint64_t>(options_.subsets);
    const float lower = options_.nonNegative ? std::max(0.0f, options_.lower) : options_.lower;
    const float upper = options_.upper;
    const float step = kStepScale * options_.sartRelaxation;
    // A slice 256 wide has 65536 pixels, so 256 subsets come to exactly 2^24 floats and are kept,
    // while 257 are recomputed.
    const bool keep = count * pixels <= kKeptWeights;
    ProjectionPair& pair = *pair_;

    s.order.assign(angles_, count);
    s.measured.resize(count);
    s.rowWeights.resize(count);
    s.projections.resize(count);
    s.columnWeights.resize(keep ? count : 0);
    s.ones.resize(keep ? 0 : count);
    detail::unknowns(inside_, options_.supportCircle, width, s.unknowns);
    const float* m = s.unknowns.pixels();
    // C_s into `weights`: the subset's column sums, inverted, scaled by the step, 0 off the unknowns.
    const auto columnWeights = [&](std::uint64_t j, const Image& ones, Image& weights) {
        pair.back(ones, s.order.angles[j], weights);
        detail::invertSums(weights);
        float* c = weights.pixels();
        for (std::uint64_t i = 0; i < pixels; ++i) {
            // The step is folded in here, so the update loop needs no further factor.
            c[i] = m[i] * (step * c[i]);
        }
    };
    for (std::uint64_t j = 0; j < count; ++j) {
        s.order.gather(measured_, j, s.measured[j]);
        pair.forward(s.unknowns, s.order.angles[j], s.rowWeights[j]);
        detail::invertSums(s.rowWeights[j]);
        s.projections[j].resize({width, s.order.rows[j].size()});
        // When weights are kept, the ones are needed just once and can borrow the projection
        // buffer, which the starting residual then overwrites. Otherwise they need their own
        // image, because columnWeights reads them again at each turn.
        Image& ones = keep ? s.projections[j] : s.ones[j];
        ones.resize({width, s.order.rows[j].size()});
        ones.fill(1.0f);
        if (keep) {
            columnWeights(j, ones, s.columnWeights[j]);
        }
    }
    if (!keep) {
        s.weights.resize({width, width});
    }
    s.update.resize({width, width});
    s.estimate.resize({width, width});
    float* x = s.estimate.pixels();
    if (warm()) {
        const float* from = start_.pixels();
        for (std::uint64_t i = 0; i < pixels; ++i) {
            x[i] = m[i] != 0.0f ? std::min(upper, std::max(lower, from[i])) : 0.0f;
        }
    } else {
        s.estimate.fill(0.0f);
    }

    // projections[j] <- R_j (b_j - A_j x); returns ||b_j - A_j x||^2, by rows.
    const auto weightedResidual = [&](std::uint64_t j, bool zero) {
        // For a zero slice the projection is 0 and is skipped. The buffer may still hold ones
        // then, so the loop below must take 0 instead of p[i].
        if (!zero) {
            pair.forward(s.estimate, s.order.angles[j], s.projections[j]);
        }
        float* p = s.projections[j].pixels();
        const float* b = s.measured[j].pixels();
        const float* rw = s.rowWeights[j].pixels();
        return detail::sumOverRows(pair, s.order.rows[j].size(), s.partials, [&](std::uint64_t row) {
            double squares = 0.0;
            for (std::uint64_t i = row * width; i < (row + 1) * width; ++i) {
                const float r = b[i] - (zero ? 0.0f : p[i]);
                squares += static_cast<double>(r) * static_cast<double>(r);
                // Replaces the projection by the weighted residual in place; r must be taken
                // first, and the returned sum uses it unweighted.
                p[i] = rw[i] * r;
            }
            return squares;
        });
    };
    // The start's residual over every subset; projections[0] is then ready for the first update.
    double squares = 0.0;
    for (std::uint64_t j = 0; j < count; ++j) {
        // A cold start has x = 0, so no forward projection is needed; the sum is then the squared
        // norm of the measured data.
        squares += weightedResidual(j, !warm());
    }
    residuals_.push_back(std::sqrt(squares));

    for (int iteration = 1; iteration <= options_.iterations; ++iteration) {
        squares = 0.0;
        for (std::uint64_t j = 0; j < count; ++j) {
            const float* c = nullptr;
            if (keep) {
                c = s.columnWeights[j].pixels();
            } else {
                columnWeights(j, s.ones[j], s.weights);
                c = s.weights.pixels();
            }
            pair.back(s.projections[j], s.order.angles[j], s.update);
            const float* u = s.update.pixels();
            detail::forRows(pair, width, [&](std::uint64_t begin, std::uint64_t end) {
                for (std::uint64_t i = begin * width; i < end * width; ++i) {
                    // Off the unknowns c is 0 and x stays 0, whatever the box.
                    const float v = std::min(upper, std::max(lower, x[i] + c[i] * u[i]));
                    x[i] = m[i] != 0.0f ? v : 0.0f;
                }
            });
            // With 3 subsets, turns 0, 1 and 2 prepare 1, 2 and 0, so the last turn of a pass
            // readies the first of the next. The other subsets' buffers go stale meanwhile, but
            // are refreshed before they are read.
            squares += weightedResidual((j + 1) % count, false);
        }
        // finish is asked once per pass, after the last subset, and a false result ends the run.
        if (!finish(iteration, std::sqrt(squares), s.estimate, slice)) {
            break;
        }
    }
}

} // namespace vantrics
