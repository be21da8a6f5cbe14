/*
 * Checks a total-variation proximal step on its own, then two solvers built around TV-regularised
 * reconstruction. The step is held against a closed form, against an independent double-precision
 * iteration, and against the bounds and mask it is given. The solvers run on one analytic phantom
 * sinogram, first to check their bounds and then to check that they agree with each other. The
 * last test passes bad options and expects an exception that leaves the output image as it was.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <list>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "analyticsinogram.h"
#include "reconstruction/detail/totalvariation.h"
#include "reconstruction/fistatv.h"
#include "reconstruction/pdhgtv.h"
#include "reconstruction/projectionpair.h"
#include "reconstruction/reconstructionexception.h"

namespace {

using vantrics::IterativeOptions;
using vantrics::ProjectionPair;
using vantrics::ReconstructionException;
using vantrics::detail::TvProximal;
using vantrics::test::AnalyticSinogram;
using vantrics::test::evenAngles;
using Image = vesk::base::TImage<float, 2>;

// Infinite bounds clamp nothing, which leaves the unconstrained problem that the closed form and
// chambolle() solve.
constexpr vantrics::detail::Box kFree{-std::numeric_limits<float>::infinity(),
                                      std::numeric_limits<float>::infinity()};
constexpr vantrics::detail::Box kNonNegative{0.0f, std::numeric_limits<float>::infinity()};

// Serves as the mask of unknowns with every pixel free; ProximalStepKeepsToItsSet zeroes one entry
// to hold that pixel at 0.
Image ones(std::uint64_t width)
{
    Image image({width, width});
    image.fill(1.0f);
    return image;
}

// Chambolle's (2004) projection algorithm for min 1/2 ||x - v||^2 + lambda TV(x), in double:
// p <- (p + tau g) / (1 + tau |g|), g = grad(div p - v / lambda), x = v - lambda div p, grad
// the forward differences x[next] - x[i] (0 at the far edges) and div = -grad^T.
std::vector<double> chambolle(const Image& v, double lambda, int iterations)
{
    // The width stands for both sizes, so v must be square. lambda must not be 0, as v is divided
    // by it below.
    const std::uint64_t w = v.dims()[0];
    std::vector<double> p(w * w, 0.0), q(w * w, 0.0), d(w * w, 0.0);
    const auto divergence = [&] {
        for (std::uint64_t r = 0; r < w; ++r) {
            for (std::uint64_t k = 0; k < w; ++k) {
                const std::uint64_t i = r * w + k;
                // backward differences of (p, q), 0 beyond the far edges, where p and q are 0
                d[i] = (p[i] - (r > 0 ? p[i - w] : 0.0)) + (q[i] - (k > 0 ? q[i - 1] : 0.0));
            }
        }
    };
    // The convergence proof for this iteration asks for tau of at most 1/8, so 0.124 sits just
    // under the limit.
    const double tau = 0.124;
    for (int n = 0; n < iterations; ++n) {
        divergence();
        // u is completed before p and q change, because the differences below read the neighbours
        // u[i + w] and u[i + 1]. The dual fields can then be updated in place.
        std::vector<double> u(w * w);
        for (std::uint64_t i = 0; i < w * w; ++i) {
            u[i] = d[i] - v.pixels()[i] / lambda;
        }
        for (std::uint64_t r = 0; r < w; ++r) {
            for (std::uint64_t k = 0; k < w; ++k) {
                const std::uint64_t i = r * w + k;
                // A zero difference on the last row keeps p there at its initial 0, and likewise q
                // in the last column. divergence() relies on this at the far edges.
                const double gp = r + 1 < w ? u[i + w] - u[i] : 0.0;
                const double gq = k + 1 < w ? u[i + 1] - u[i] : 0.0;
                const double norm = std::sqrt(gp * gp + gq * gq);
                // Both components share one divisor, which keeps the length of (p, q) at most 1:
                // |p + tau g| <= 1 + tau |g| whenever |p| <= 1.
                p[i] = (p[i] + tau * gp) / (1.0 + tau * norm);
                q[i] = (q[i] + tau * gq) / (1.0 + tau * norm);
            }
        }
    }
    // d still belongs to the fields before the last update, so it is refreshed before x is formed
    // from it.
    divergence();
    std::vector<double> x(w * w);
    for (std::uint64_t i = 0; i < w * w; ++i) {
        x[i] = v.pixels()[i] - lambda * d[i];
    }
    return x;
}

TEST(TotalVariation, ProximalStepOfAStepEdgeIsItsClosedForm)
{
    // Every row the same step of height h from column K on: the rows decouple into the 1-D
    // problem, whose solution is h - lambda / K on the left and lambda / (n - K) on the right
    // while those stay apart.
    const std::uint64_t width = 24;
    const std::uint64_t edge = 9;
    const float height = 2.0f;
    const auto pair = ProjectionPair::matched(vantrics::ProjectorKind::Linear);
    Image v({width, width});
    for (std::uint64_t r = 0; r < width; ++r) {
        for (std::uint64_t k = 0; k < width; ++k) {
            v.pixels()[r * width + k] = k < edge ? height : 0.0f;
        }
    }
    // The two levels would meet where lambda (1/9 + 1/15) = 2, at lambda = 11.25, so these weights
    // stay within the closed form. For 6 the left level is 2 - 6/9 = 1.333 and the right one 6/15
    // = 0.4.
    for (const float lambda : {0.5f, 3.0f, 6.0f}) {
        SCOPED_TRACE(lambda);
        // A new object for each weight, so no dual field carries over from the previous one.
        TvProximal prox;
        prox.reset(width);
        Image x({width, width});
        prox.apply(*pair, v, lambda, 3000, kFree, ones(width), x);
        const double left = height - lambda / static_cast<double>(edge);
        const double right = lambda / static_cast<double>(width - edge);
        for (std::uint64_t r = 0; r < width; ++r) {
            for (std::uint64_t k = 0; k < width; ++k) {
                ASSERT_NEAR(x.pixels()[r * width + k], k < edge ? left : right, 2e-4) << r << "," << k;
            }
        }
    }
}

TEST(TotalVariation, ProximalStepAgreesWithChambollesAlgorithmRunLong)
{
    const std::uint64_t width = 20;
    std::mt19937 random(4);
    std::uniform_real_distribution<float> value(-1.0f, 2.0f);
    Image v({width, width});
    for (std::uint64_t i = 0; i < v.elementCount(); ++i) {
        v.pixels()[i] = value(random);
    }
    const auto pair = ProjectionPair::matched(vantrics::ProjectorKind::Linear);
    const double lambda = 0.4;
    const std::vector<double> expected = chambolle(v, lambda, 20000);
    // One long run, and short runs of 10 that each start from the last one's dual field.
    TvProximal once;
    once.reset(width);
    Image x({width, width});
    once.apply(*pair, v, static_cast<float>(lambda), 2000, kFree, ones(width), x);
    TvProximal steps;
    steps.reset(width);
    Image y({width, width});
    // 200 calls of 10 make the same 2000 iterations as the single run. There is no reset between
    // calls: restarting the dual field each time would leave only the accuracy of 10 iterations.
    for (int call = 0; call < 200; ++call) {
        steps.apply(*pair, v, static_cast<float>(lambda), 10, kFree, ones(width), y);
    }
    // Errors are relative, the root of the summed squared differences over the summed squares of
    // the reference.
    double error = 0.0, stepped = 0.0, norm = 0.0;
    for (std::uint64_t i = 0; i < expected.size(); ++i) {
        error += (x.pixels()[i] - expected[i]) * (x.pixels()[i] - expected[i]);
        stepped += (y.pixels()[i] - expected[i]) * (y.pixels()[i] - expected[i]);
        norm += expected[i] * expected[i];
    }
    EXPECT_LT(std::sqrt(error / norm), 1e-4);
    EXPECT_LT(std::sqrt(stepped / norm), 1e-4);
}

TEST(TotalVariation, ProximalStepKeepsToItsSet)
{
    const std::uint64_t width = 16;
    std::mt19937 random(9);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    Image v({width, width});
    for (std::uint64_t i = 0; i < v.elementCount(); ++i) {
        v.pixels()[i] = value(random);
    }
    Image unknowns = ones(width);
    unknowns.pixels()[5] = 0.0f;
    const auto pair = ProjectionPair::matched(vantrics::ProjectorKind::Linear);
    // Both boxes contain 0, so pixel 5, held at 0 by the mask, also meets the bound checks.
    for (const vantrics::detail::Box box : {kNonNegative, vantrics::detail::Box{-0.2f, 0.4f}}) {
        // With weight 0 the step reduces to clamping v, which has an exact answer; with 0.3 only
        // the bounds and the masked pixel are checked.
        for (const float lambda : {0.0f, 0.3f}) {
            SCOPED_TRACE("box [" + std::to_string(box.lower) + ", " + std::to_string(box.upper) + "], weight " +
                         std::to_string(lambda));
            TvProximal prox;
            prox.reset(width);
            Image x({width, width});
            prox.apply(*pair, v, lambda, 50, box, unknowns, x);
            for (std::uint64_t i = 0; i < x.elementCount(); ++i) {
                ASSERT_GE(x.pixels()[i], box.lower) << i;
                ASSERT_LE(x.pixels()[i], box.upper) << i;
                if (lambda == 0.0f) {
                    // In the box [-0.2, 0.4], for example, 0.7 becomes 0.4 and -0.5 becomes -0.2.
                    const float clamped = std::min(box.upper, std::max(box.lower, v.pixels()[i]));
                    ASSERT_EQ(x.pixels()[i], i == 5 ? 0.0f : clamped) << i;
                }
            }
            EXPECT_EQ(x.pixels()[5], 0.0f);
        }
    }
}

// Both methods keep every pixel in the options' box, which binds: the phantom reaches 1.
TEST(TotalVariation, FistaAndPdhgKeepToTheBox)
{
    const std::uint64_t width = 32;
    const std::list<float> angles = evenAngles(16);
    const Image sinogram = AnalyticSinogram::of(AnalyticSinogram::sheppLogan(), width, angles);
    IterativeOptions o;
    o.iterations = 60;
    o.tvWeight = 0.5f;
    // A lower bound above 0 tells pixels clamped to it from those outside the support circle,
    // which stay at 0 although that is below the box.
    o.lower = 0.1f;
    o.upper = 0.5f;
    for (const bool pdhg : {false, true}) {
        SCOPED_TRACE(pdhg ? "pdhg-tv" : "fista-tv");
        Image slice;
        if (pdhg) {
            vantrics::PdhgTv(o).reconstruct(sinogram, angles, slice);
        } else {
            vantrics::FistaTv(o).reconstruct(sinogram, angles, slice);
        }
        int atUpper = 0;
        int atLower = 0;
        for (std::uint64_t r = 0; r < width; ++r) {
            for (std::uint64_t k = 0; k < width; ++k) {
                const float x = slice.pixels()[r * width + k];
                // Offsets from the centre pixel (16, 16). Column 0 of row 16 gives 256, not above
                // 16 * 16, and counts as inside; the corner (0, 0) gives 512 and is outside.
                const std::int64_t dx = static_cast<std::int64_t>(k) - 16;
                const std::int64_t dy = static_cast<std::int64_t>(r) - 16;
                if (dx * dx + dy * dy > 16 * 16) {
                    ASSERT_EQ(x, 0.0f) << "outside the support circle, pixel " << r << ", " << k;
                    continue;
                }
                ASSERT_GE(x, 0.1f) << r << ", " << k;
                ASSERT_LE(x, 0.5f) << r << ", " << k;
                // Exact comparison works because a clamped pixel takes the bound's own float
                // value.
                atUpper += x == 0.5f;
                atLower += x == 0.1f;
            }
        }
        // Without pixels at both bounds, the range checks could pass on a result the box never
        // limited.
        EXPECT_GT(atUpper, 0);
        EXPECT_GT(atLower, 0);
    }
}

// FISTA-TV and PDHG-TV minimise the same objective: run long, both reach its minimiser, and
// FISTA's objective never rises on the way.
TEST(TotalVariation, FistaAndPdhgReachTheSameMinimiser)
{
    const std::uint64_t width = 32;
    const std::list<float> angles = evenAngles(16);
    const Image sinogram = AnalyticSinogram::of(AnalyticSinogram::sheppLogan(), width, angles);
    IterativeOptions o;
    o.iterations = 3000;
    o.tvWeight = 2.0f;
    o.nonNegative = true;
    vantrics::FistaTv fista(o);
    Image a;
    fista.reconstruct(sinogram, angles, a);
    vantrics::PdhgTv pdhg(o);
    Image b;
    pdhg.reconstruct(sinogram, angles, b);
    const std::vector<double>& f = fista.objectives();
    // One entry more than the iterations is expected, and the comparison with f[k - 1] and
    // f.back() needs a non-empty list.
    ASSERT_EQ(f.size(), 3001u);
    for (std::size_t k = 1; k < f.size(); ++k) {
        // Plain FISTA may let its objective rise between iterations, so this demands monotone
        // behaviour; equal neighbours are allowed.
        ASSERT_LE(f[k], f[k - 1]) << k;
    }
    EXPECT_NEAR(f.back(), pdhg.objectives().back(), 2e-4 * f.back());
    double difference = 0.0, norm = 0.0;
    for (std::uint64_t i = 0; i < a.elementCount(); ++i) {
        difference += (a.pixels()[i] - b.pixels()[i]) * (a.pixels()[i] - b.pixels()[i]);
        norm += a.pixels()[i] * a.pixels()[i];
    }
    // Close objectives alone do not show that the images agree, so these are compared too, with a
    // looser relative limit of 0.5%.
    EXPECT_LT(std::sqrt(difference / norm), 5e-3);
}

TEST(TotalVariation, RefusalsOfTheWeightTheDualIterationsAndTheBox)
{
    const std::list<float> angles = evenAngles(8);
    // Each row spoils one setting, and pdhg picks the solver that must refuse it.
    const struct {
        const char* name;
        float weight;
        int iterations;
        bool pdhg;
    } cases[] = {{"negative weight", -1.0f, 10, false},
                 {"NaN weight", std::numeric_limits<float>::quiet_NaN(), 10, false},
                 {"infinite weight", std::numeric_limits<float>::infinity(), 10, true},
                 {"no dual iterations", 1.0f, 0, false},
                 {"empty box", 1.0f, 10, false},
                 {"NaN bound", 1.0f, 10, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        IterativeOptions o;
        o.tvWeight = c.weight;
        o.tvIterations = c.iterations;
        // The bounds are not in the table but chosen by name, so renaming either row here means
        // changing its string below as well.
        if (std::string(c.name) == "empty box") {
            o.lower = 1.0f;
            o.upper = 0.5f;
        } else if (std::string(c.name) == "NaN bound") {
            o.lower = std::numeric_limits<float>::quiet_NaN();
        }
        // A 3 x 3 image of 2s differs in size from the 16-wide sinogram, so resizing the output
        // before the refusal would show in the checks after the throw.
        Image slice({3, 3});
        slice.fill(2.0f);
        // A finite sinogram, so that the weight or the iteration count is what is refused.
        Image sinogram({16, 8});
        sinogram.fill(1.0f);
        if (c.pdhg) {
            EXPECT_THROW(vantrics::PdhgTv(o).reconstruct(sinogram, angles, slice), ReconstructionException);
        } else {
            EXPECT_THROW(vantrics::FistaTv(o).reconstruct(sinogram, angles, slice), ReconstructionException);
        }
        EXPECT_EQ(slice.dims()[0], 3u);
        EXPECT_EQ(slice.pixels()[0], 2.0f);
    }
}

} // namespace
