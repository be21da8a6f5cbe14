#ifndef VANTRICS_RECONSTRUCTION_DETAIL_ITERATIVESTEPS_H
#define VANTRICS_RECONSTRUCTION_DETAIL_ITERATIVESTEPS_H

// The element-wise steps of SIRT and CGLS, written once for the square methods (Sirt, Cgls) and
// the general-geometry ones (GeometrySirt, GeometryCgls): each a single-precision operation per
// element in this order, with the sums of squares in double in index order, so that every
// method that calls them gives the same bits as it did with the steps written out.

#include <algorithm>
#include <cstdint>

namespace vantrics::detail {

// lambda C: the column weights scaled by the relaxation, unless it is 1.
inline void relaxWeights(float* columnWeights, float relaxation, std::uint64_t pixels) noexcept
{
    if (relaxation != 1.0f) {
        for (std::uint64_t i = 0; i < pixels; ++i) {
            columnWeights[i] = relaxation * columnWeights[i];
        }
    }
}

// x <- clamp(x + lambda C u) into [lower, upper].
inline void sirtUpdate(float* x, const float* columnWeights, const float* u, float lower, float upper,
                       std::uint64_t pixels) noexcept
{
    for (std::uint64_t i = 0; i < pixels; ++i) {
        x[i] = std::min(upper, std::max(lower, x[i] + columnWeights[i] * u[i]));
    }
}

// p <- R (b - p) where p holds A x; returns |b - A x|^2.
inline double sirtResidual(float* p, const float* rowWeights, const float* b, std::uint64_t bins) noexcept
{
    double squares = 0.0;
    for (std::uint64_t i = 0; i < bins; ++i) {
        const float r = b[i] - p[i];
        squares += static_cast<double>(r) * static_cast<double>(r);
        p[i] = rowWeights[i] * r;
    }
    return squares;
}

// x <- x + alpha p, r <- r - alpha q; returns |r|^2 of the new r.
inline double cglsStep(float* x, const float* p, float* r, const float* q, float alpha, std::uint64_t pixels,
                       std::uint64_t bins) noexcept
{
    for (std::uint64_t i = 0; i < pixels; ++i) {
        x[i] = x[i] + alpha * p[i];
    }
    double rr = 0.0;
    for (std::uint64_t i = 0; i < bins; ++i) {
        r[i] = r[i] - alpha * q[i];
        rr += static_cast<double>(r[i]) * static_cast<double>(r[i]);
    }
    return rr;
}

// p <- s + beta p.
inline void cglsDirection(float* p, const float* s, float beta, std::uint64_t pixels) noexcept
{
    for (std::uint64_t i = 0; i < pixels; ++i) {
        p[i] = s[i] + beta * p[i];
    }
}

} // namespace vantrics::detail

#endif
