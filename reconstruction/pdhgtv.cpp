/*
 * Alternates dual steps, on one value per sinogram bin and two per pixel, with a clamped primal
 * step on the slice, and records residual and objective as it goes. Setup derives the step sizes
 * and the starting slice; the loop then runs the dual updates on the extrapolated slice, a back
 * projection, the primal update, a pointer swap and a forward projection. The dual values carry
 * over between iterations, and finish can end the loop early.
 */
#include "reconstruction/pdhgtv.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "reconstruction/detail/rowtasks.h"
#include "reconstruction/detail/totalvariation.h"
#include "reconstruction/detail/tvmethod.h"
#include "reconstruction/detail/weights.h"

namespace vantrics {

namespace {

using Image = vesk::base::TImage<float, 2>;

} // namespace

// Working storage that iterate sizes and refills at its start, so nothing computed in an earlier
// run is read.
struct PdhgTv::Buffers {
    Image slices[2];     // x and x', turn about
    Image sinograms[2];  // A x and A x'
    Image extrapolated;  // x_bar
    Image dual;          // y
    Image sigma;         // per bin
    Image tau;           // per pixel
    Image backprojected; // A^T y
    Image p, q;
    Image unknowns;
    Image magnitudes;
    std::vector<double> partials;
};

PdhgTv::PdhgTv(const IterativeOptions& options) : PdhgTv(options, ProjectionPair::matched(options.projector)) {}

PdhgTv::PdhgTv(const IterativeOptions& options, std::shared_ptr<ProjectionPair> pair)
    : IterativeMethod(options, std::move(pair), false, true),
      buffers_(std::make_unique<Buffers>())
{
}

// Defined here, where Buffers is complete, because destroying the unique_ptr needs the full type.
PdhgTv::~PdhgTv() = default;

void PdhgTv::check(const Image&, const std::list<float>&) const
{
    detail::checkTvWeight(options_.tvWeight);
    // The returned box is dropped here; iterate asks for it again.
    detail::checkedBox(options_);
}

void PdhgTv::iterate(std::uint64_t width, Image& slice)
{
    Buffers& s = *buffers_;
    ProjectionPair& pair = *pair_;
    const std::uint64_t pixels = width * width;
    const std::uint64_t rows = angles_.size();
    const float alpha = options_.tvWeight;
    const detail::Box box = detail::checkedBox(options_);
    const float* b = measured_.pixels();

    detail::unknowns(inside_, options_.supportCircle, width, s.unknowns);
    const float* m = s.unknowns.pixels();
    pair.forward(s.unknowns, angles_, s.sigma);
    detail::invertSums(s.sigma);
    // The dual image first serves as a sinogram of ones to obtain the column sums, so it must be
    // zeroed before it becomes y.
    s.dual.resize({width, rows});
    s.dual.fill(1.0f);
    pair.back(s.dual, angles_, s.tau);
    for (std::uint64_t i = 0; i < pixels; ++i) {
        // A column sum of 12 gives tau = 1 / 16 = 0.0625. Off the unknowns m makes tau 0.
        s.tau.pixels()[i] = m[i] * (1.0f / (s.tau.pixels()[i] + 4.0f));
    }
    s.dual.fill(0.0f);
    for (Image* image : {&s.slices[0], &s.slices[1], &s.extrapolated, &s.p, &s.q}) {
        image->resize({width, width});
    }
    s.p.fill(0.0f);
    s.q.fill(0.0f);
    for (Image& image : s.sinograms) {
        image.resize({width, rows});
    }
    Image* x = &s.slices[0];
    Image* next = &s.slices[1];
    Image* ax = &s.sinograms[0];
    Image* axNext = &s.sinograms[1];
    detail::startingSlice(pair, warm(), start_, m, box, angles_, *x, *ax);
    std::copy(x->pixels(), x->pixels() + pixels, s.extrapolated.pixels());
    double squares = 0.0;
    // tvObjective also leaves the squared residual norm in squares, so sqrt(squares) has to be
    // read after this call and belongs to the slice last passed.
    const auto objective = [&](const Image& image, const Image& projection) {
        return detail::tvObjective(pair, width, rows, b, alpha, image, projection, s.magnitudes, s.partials,
                                   squares);
    };
    objectives_.reserve(static_cast<std::size_t>(options_.iterations) + 1);
    objectives_.push_back(objective(*x, *ax));
    residuals_.push_back(std::sqrt(squares));

    const float* sigma = s.sigma.pixels();
    const float* tau = s.tau.pixels();
    float* y = s.dual.pixels();
    float* p = s.p.pixels();
    float* q = s.q.pixels();
    float* xb = s.extrapolated.pixels();
    for (int iteration = 1; iteration <= options_.iterations; ++iteration) {
        // The dual steps at x_bar, whose projection is 2 A x - A x_previous (A x at the start).
        {
            const float* pk = ax->pixels();
            const float* pp = axNext->pixels();
            // On the first pass axNext is sized but not yet computed, so it must not be read.
            const bool first = iteration == 1;
            detail::forRows(pair, rows, [&](std::uint64_t begin, std::uint64_t end) {
                for (std::uint64_t i = begin * width; i < end * width; ++i) {
                    const float bar = first ? pk[i] : 2.0f * pk[i] - pp[i];
                    // With y = 0, sigma = 0.5 and bar - b = 3 this gives 1.5 / 1.5 = 1.
                    y[i] = (y[i] + sigma[i] * (bar - b[i])) / (1.0f + sigma[i]);
                }
            });
            detail::forRows(pair, width, [&](std::uint64_t begin, std::uint64_t end) {
                detail::dualStep(xb, 0.5f, alpha, width, begin, end, p, q);
            });
        }
        pair.back(s.dual, angles_, s.backprojected);
        {
            const float* u = s.backprojected.pixels();
            const float* xk = x->pixels();
            float* xn = next->pixels();
            detail::forRows(pair, width, [&](std::uint64_t begin, std::uint64_t end) {
                // D^T (p, q) first, into x', then the step.
                detail::transposedDifferences(p, q, width, begin, end, xn);
                for (std::uint64_t i = begin * width; i < end * width; ++i) {
                    // xn[i] still holds D^T (p, q) here and is overwritten below, which saves a
                    // separate image.
                    float v = xk[i] - tau[i] * (u[i] + xn[i]);
                    v = box.clamp(v);
                    // The mask must follow the clamp: a box with lower = 0.1 would otherwise lift
                    // a masked pixel from 0 to 0.1.
                    v = m[i] != 0.0f ? v : 0.0f;
                    xn[i] = v;
                    // For xk = 2 and v = 3 this is 4. The old slice has to survive up to here,
                    // hence the two slices.
                    xb[i] = 2.0f * v - xk[i];
                }
            });
        }
        // x_previous keeps its projection in axNext's slot once the two turn about.
        std::swap(x, next);
        std::swap(ax, axNext);
        // Overwrites the older projection, so that ax matches x again for the objective and the
        // next dual step.
        pair.forward(*x, angles_, *ax);
        objectives_.push_back(objective(*x, *ax));
        if (!finish(iteration, std::sqrt(squares), *x, slice)) {
            break;
        }
    }
}

} // namespace vantrics
