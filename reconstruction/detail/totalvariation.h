#ifndef VANTRICS_RECONSTRUCTION_DETAIL_TOTALVARIATION_H
#define VANTRICS_RECONSTRUCTION_DETAIL_TOTALVARIATION_H

// Isotropic total variation of a W x W slice and its proximal step, for FISTA-TV and PDHG-TV.
//
// Differences are forward ones: for pixel (r, k), p = x[r][k] - x[r + 1][k] (0 on the last
// row) and q = x[r][k] - x[r][k + 1] (0 on the last column); TV(x) = sum sqrt(p^2 + q^2). The
// transpose of the differences, for a dual field (p, q) with p = 0 on the last row and q = 0 on
// the last column, is
//
//     L(p, q)[r][k] = ((p[r][k] + q[r][k]) - p[r - 1][k]) - q[r][k - 1]   (0 outside the slice),
//
// each operation in single precision, in this order.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "base/core/timage.h"
#include "reconstruction/projectionpair.h"

namespace vantrics::detail {

// The bounds of the pixels solved for: [lower, upper], either end infinite for none.
struct Box {
    float lower;
    float upper;

    float clamp(float value) const noexcept { return std::min(upper, std::max(lower, value)); }
};

// TV(x): each pixel's magnitude sqrt(p^2 + q^2) in single precision (into `magnitudes`, W x W),
// summed in double, each row's in index order, then the rows' in order.
double totalVariation(ProjectionPair& rows, const vesk::base::TImage<float, 2>& x,
                      vesk::base::TImage<float, 2>& magnitudes, std::vector<double>& partials);

// The proximal step of weight * TV plus the indicator of C = {x : x = 0 where `unknowns` is 0,
// and lower <= x <= upper elsewhere}:
//
//     argmin_x 1/2 ||x - v||^2 + weight TV(x)  over C,
//
// by the fast gradient projection of Beck and Teboulle (2009) on the dual problem, in
// `iterations` steps: with lambda = weight and (r, s) = (p, q) from where the last call ended
// (0 after reset()), t = 1,
//
//     (p', q') = P[(r, s) + (1 / (8 lambda)) D P_C(v - lambda L(r, s))],  D the differences,
//     P the projection of every pixel's pair onto the unit disk,
//     t' = (1 + sqrt(1 + 4 t^2)) / 2,   (r, s) = (p', q') + ((t - 1) / t') ((p', q') - (p, q)),
//
// and then x = P_C(v - lambda L(p, q)). Weight 0 is P_C(v). Every pixel's value depends on
// its neighbours alone: the rows are shared out through `rows` with the same result.
class TvProximal {
public:
    // Sizes the buffers for W x W and sets the dual field to 0.
    void reset(std::uint64_t width);

    void apply(ProjectionPair& rows, const vesk::base::TImage<float, 2>& v, float weight, int iterations, Box box,
               const vesk::base::TImage<float, 2>& unknowns, vesk::base::TImage<float, 2>& x);

private:
    std::uint64_t width_ = 0;
    // The dual field and the next one, turn about (current_), and the extrapolated point.
    vesk::base::TImage<float, 2> p_[2], q_[2], r_, s_;
    int current_ = 0;
};

// x[i] = P_C(v[i] - lambda L(p, q)[i]) over rows [begin, end): the primal point of a dual field.
void primalOfDual(const float* v, const float* p, const float* q, float lambda, const float* unknowns, Box box,
                  std::uint64_t width, std::uint64_t begin, std::uint64_t end, float* x) noexcept;

// (p, q) <- projection onto the disk of radius `radius` of (p, q) + sigma D x, over rows
// [begin, end) (PDHG-TV's dual step).
void dualStep(const float* x, float sigma, float radius, std::uint64_t width, std::uint64_t begin,
              std::uint64_t end, float* p, float* q) noexcept;

// out[i] = L(p, q)[i] over rows [begin, end).
void transposedDifferences(const float* p, const float* q, std::uint64_t width, std::uint64_t begin,
                           std::uint64_t end, float* out) noexcept;

} // namespace vantrics::detail

#endif
