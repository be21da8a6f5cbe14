/*
 * Minimises the TV-regularised least-squares objective with an accelerated proximal gradient
 * method that keeps a new slice only if the objective does not rise. Each iteration takes a
 * gradient step from the extrapolated point y, applies the TV proximal step to get z, accepts or
 * refuses z, and extrapolates again. Every slice travels with its projection, so the projection of
 * y comes from combining stored ones, and an iteration needs one forward and one back projection.
 */
#include "reconstruction/fistatv.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "reconstruction/detail/rowtasks.h"
#include "reconstruction/detail/throw.h"
#include "reconstruction/detail/totalvariation.h"
#include "reconstruction/detail/tvmethod.h"
#include "reconstruction/detail/weights.h"

namespace vantrics {

namespace {

using Image = vesk::base::TImage<float, 2>;

// An empty image gives 0, which iterate() turns into a step of 0.
float largest(const Image& image)
{
    const float* v = image.pixels();
    return image.elementCount() == 0 ? 0.0f : *std::max_element(v, v + image.elementCount());
}

} // namespace

struct FistaTv::Buffers {
    // Slices: x_k, x_{k-1}, z_k turn about; y and the gradient step; their projections too.
    Image slices[3];
    // sinograms[i] is the projection of slices[i]; iterate() swaps its pointers to both in step to
    // keep it so.
    Image sinograms[3];
    Image y;
    Image step;
    // Holds in turn the row sums, an image of ones and, during the iterations, A y - b.
    Image projectedY;
    Image gradient;
    Image unknowns;
    detail::TvProximal proximal;
    Image magnitudes;
    std::vector<double> partials;
};

FistaTv::FistaTv(const IterativeOptions& options) : FistaTv(options, ProjectionPair::matched(options.projector)) {}

FistaTv::FistaTv(const IterativeOptions& options, std::shared_ptr<ProjectionPair> pair)
    : IterativeMethod(options, std::move(pair), false, true),
      buffers_(std::make_unique<Buffers>())
{
}

FistaTv::~FistaTv() = default;

// checkedBox() is called for its exception only; iterate() builds the box again.
void FistaTv::check(const Image&, const std::list<float>&) const
{
    detail::checkTvWeight(options_.tvWeight);
    detail::checkedBox(options_);
    if (options_.tvIterations < 1) {
        VANTRICS_RECONSTRUCTION_THROW("the TV iterations must be at least 1");
    }
}

void FistaTv::iterate(std::uint64_t width, Image& slice)
{
    Buffers& s = *buffers_;
    ProjectionPair& pair = *pair_;
    const std::uint64_t pixels = width * width;
    const std::uint64_t rows = angles_.size();
    const std::uint64_t bins = width * rows;
    const float alpha = options_.tvWeight;
    const detail::Box box = detail::checkedBox(options_);
    const float* b = measured_.pixels();

    // L from the row and column sums of A on the unknowns.
    detail::unknowns(inside_, options_.supportCircle, width, s.unknowns);
    const float* m = s.unknowns.pixels();
    // The unknowns are 1 or 0, so their projection is the row sums of A over the pixels solved
    // for.
    pair.forward(s.unknowns, angles_, s.projectedY);
    const float rowMax = largest(s.projectedY);
    s.projectedY.fill(1.0f);
    pair.back(s.projectedY, angles_, s.gradient);
    float columnMax = 0.0f;
    // Multiplying by m leaves out columns of pixels that stay 0, which would only shorten the
    // step.
    for (std::uint64_t i = 0; i < pixels; ++i) {
        columnMax = std::max(columnMax, m[i] * s.gradient.pixels()[i]);
    }
    // With weights of 0 or more, the largest row sum times the largest column sum bounds the
    // squared norm of A, so its inverse is a usable step length. Sums of 500 and 180 give 90000
    // and a step of about 1.1e-5.
    const float lipschitz = rowMax * columnMax;
    const float inverse = lipschitz > 0.0f ? 1.0f / lipschitz : 0.0f;
    const float weight = alpha * inverse;

    for (Image& image : s.slices) {
        image.resize({width, width});
    }
    for (Image& image : s.sinograms) {
        image.resize({width, rows});
    }
    s.y.resize({width, width});
    s.step.resize({width, width});
    s.proximal.reset(width);
    Image* x = &s.slices[0];
    Image* previous = &s.slices[1];
    Image* z = &s.slices[2];
    Image* ax = &s.sinograms[0];
    Image* axPrevious = &s.sinograms[1];
    Image* az = &s.sinograms[2];
    detail::startingSlice(pair, warm(), start_, m, box, angles_, *x, *ax);
    // F and the residual norm of a slice and its projection.
    double squares = 0.0;
    const auto objective = [&](const Image& image, const Image& projection) {
        return detail::tvObjective(pair, width, rows, b, alpha, image, projection, s.magnitudes, s.partials,
                                   squares);
    };
    double value = objective(*x, *ax);
    // Stored before the loop, because the first iteration already reads residuals_.back().
    residuals_.push_back(std::sqrt(squares));
    objectives_.reserve(static_cast<std::size_t>(options_.iterations) + 1);
    objectives_.push_back(value);
    std::copy(x->pixels(), x->pixels() + pixels, s.y.pixels());
    // A y - b, for the gradient.
    float* ry = s.projectedY.pixels();
    for (std::uint64_t i = 0; i < bins; ++i) {
        ry[i] = ax->pixels()[i] - b[i];
    }
    float t = 1.0f;

    for (int iteration = 1; iteration <= options_.iterations; ++iteration) {
        // A^T (A y - b) is the gradient of the squares term at y.
        pair.back(s.projectedY, angles_, s.gradient);
        {
            const float* y = s.y.pixels();
            const float* g = s.gradient.pixels();
            float* v = s.step.pixels();
            detail::forRows(pair, width, [&](std::uint64_t begin, std::uint64_t end) {
                for (std::uint64_t i = begin * width; i < end * width; ++i) {
                    v[i] = y[i] - inverse * g[i];
                }
            });
        }
        s.proximal.apply(pair, s.step, weight, options_.tvIterations, box, s.unknowns, *z);
        pair.forward(*z, angles_, *az);
        const double candidate = objective(*z, *az);
        // Saved beside the candidate, as each call of objective() overwrites squares.
        const double candidateSquares = squares;
        // x_{k-1} <- x_k's slot before x_k moves on.
        std::swap(previous, x);
        // x and ax now name the slots of x_{k-2}, whose contents are no longer needed and may be
        // overwritten.
        std::swap(axPrevious, ax);
        // A NaN candidate compares false and is refused.
        const bool accepted = candidate <= value;
        double residual = residuals_.back();
        if (accepted) {
            std::swap(x, z); // x_k = z_k
            std::swap(ax, az);
            value = candidate;
            residual = std::sqrt(candidateSquares);
        } else {
            // x_k = x_{k-1}: copied back, so that the three slots stay distinct.
            std::copy(previous->pixels(), previous->pixels() + pixels, x->pixels());
            std::copy(axPrevious->pixels(), axPrevious->pixels() + bins, ax->pixels());
        }
        objectives_.push_back(value);
        // From t = 1, next is 1.618, toZ 0.618 and momentum 0; the following round gives 2.194,
        // 0.738 and 0.282.
        const float next = (1.0f + std::sqrt(1.0f + 4.0f * (t * t))) / 2.0f;
        const float toZ = t / next;
        const float momentum = (t - 1.0f) / next;
        t = next;
        // Accepted, z_k = x_k (z's slot now holds x_{k-2}): the term in z vanishes. Refused,
        // x_k = x_{k-1}: the momentum term does.
        const float* xk = x->pixels();
        const float* xp = previous->pixels();
        const float* zk = accepted ? xk : z->pixels();
        float* y = s.y.pixels();
        detail::forRows(pair, width, [&](std::uint64_t begin, std::uint64_t end) {
            for (std::uint64_t i = begin * width; i < end * width; ++i) {
                y[i] = (xk[i] + toZ * (zk[i] - xk[i])) + momentum * (xk[i] - xp[i]);
            }
        });
        const float* pk = ax->pixels();
        const float* pp = axPrevious->pixels();
        const float* pz = accepted ? pk : az->pixels();
        detail::forRows(pair, rows, [&](std::uint64_t begin, std::uint64_t end) {
            for (std::uint64_t i = begin * width; i < end * width; ++i) {
                // A is linear, so A y is the same combination of projections as y is of slices.
                // The two formulas must keep the same coefficients, or the residual would no
                // longer belong to y.
                ry[i] = ((pk[i] + toZ * (pz[i] - pk[i])) + momentum * (pk[i] - pp[i])) - b[i];
            }
        });
        // Receives x_k, not z_k, so a refused candidate does not reach the caller's slice; false
        // ends the run early.
        if (!finish(iteration, residual, *x, slice)) {
            break;
        }
    }
}

} // namespace vantrics
