#include "reconstruction/detail/totalvariation.h"

#include <algorithm>
#include <cmath>

#include "reconstruction/detail/rowtasks.h"

namespace vantrics::detail {

namespace {

// L(p, q) at pixel i of row r, column k.
inline float transposed(const float* p, const float* q, std::uint64_t width, std::uint64_t r, std::uint64_t k,
                        std::uint64_t i) noexcept
{
    const float up = r > 0 ? p[i - width] : 0.0f;
    const float left = k > 0 ? q[i - 1] : 0.0f;
    return ((p[i] + q[i]) - up) - left;
}

inline float clampToSet(float value, float unknown, bool nonNegative) noexcept
{
    const float v = nonNegative ? std::max(0.0f, value) : value;
    return unknown != 0.0f ? v : 0.0f;
}

} // namespace

double totalVariation(ProjectionPair& rows, const vesk::base::TImage<float, 2>& image,
                      std::vector<double>& partials)
{
    const std::uint64_t width = image.dims()[0];
    const float* x = image.pixels();
    return sumOverRows(rows, width, partials, [&](std::uint64_t r) {
        double sum = 0.0;
        for (std::uint64_t k = 0; k < width; ++k) {
            const std::uint64_t i = r * width + k;
            const double p = r + 1 < width ? static_cast<double>(x[i]) - x[i + width] : 0.0;
            const double q = k + 1 < width ? static_cast<double>(x[i]) - x[i + 1] : 0.0;
            sum += std::sqrt(p * p + q * q);
        }
        return sum;
    });
}

void transposedDifferences(const float* p, const float* q, std::uint64_t width, std::uint64_t begin,
                           std::uint64_t end, float* out) noexcept
{
    for (std::uint64_t r = begin; r < end; ++r) {
        for (std::uint64_t k = 0; k < width; ++k) {
            const std::uint64_t i = r * width + k;
            out[i] = transposed(p, q, width, r, k, i);
        }
    }
}

void primalOfDual(const float* v, const float* p, const float* q, float lambda, const float* unknowns,
                  bool nonNegative, std::uint64_t width, std::uint64_t begin, std::uint64_t end, float* x) noexcept
{
    for (std::uint64_t r = begin; r < end; ++r) {
        for (std::uint64_t k = 0; k < width; ++k) {
            const std::uint64_t i = r * width + k;
            x[i] = clampToSet(v[i] - lambda * transposed(p, q, width, r, k, i), unknowns[i], nonNegative);
        }
    }
}

void dualStep(const float* x, float sigma, float radius, std::uint64_t width, std::uint64_t begin,
              std::uint64_t end, float* p, float* q) noexcept
{
    for (std::uint64_t r = begin; r < end; ++r) {
        for (std::uint64_t k = 0; k < width; ++k) {
            const std::uint64_t i = r * width + k;
            const float a = r + 1 < width ? p[i] + sigma * (x[i] - x[i + width]) : 0.0f;
            const float b = k + 1 < width ? q[i] + sigma * (x[i] - x[i + 1]) : 0.0f;
            const float norm = std::sqrt(a * a + b * b);
            const float scale = norm > radius ? radius / norm : 1.0f;
            p[i] = a * scale;
            q[i] = b * scale;
        }
    }
}

void TvProximal::reset(std::uint64_t width)
{
    width_ = width;
    current_ = 0;
    for (vesk::base::TImage<float, 2>* image : {&p_[0], &q_[0], &p_[1], &q_[1], &r_, &s_}) {
        image->resize({width, width});
        image->fill(0.0f);
    }
}

void TvProximal::apply(ProjectionPair& rows, const vesk::base::TImage<float, 2>& v, float weight, int iterations,
                       bool nonNegative, const vesk::base::TImage<float, 2>& unknowns,
                       vesk::base::TImage<float, 2>& x)
{
    const std::uint64_t width = width_;
    const float* in = v.pixels();
    const float* m = unknowns.pixels();
    float* out = x.pixels();
    if (!(weight > 0.0f)) {
        forRows(rows, width, [&](std::uint64_t begin, std::uint64_t end) {
            for (std::uint64_t i = begin * width; i < end * width; ++i) {
                out[i] = clampToSet(in[i], m[i], nonNegative);
            }
        });
        return;
    }
    const float lambda = weight;
    const float step = 1.0f / (8.0f * lambda);
    // Start from the dual field the last call ended with.
    std::copy(p_[current_].pixels(), p_[current_].pixels() + width * width, r_.pixels());
    std::copy(q_[current_].pixels(), q_[current_].pixels() + width * width, s_.pixels());
    float t = 1.0f;
    for (int iteration = 0; iteration < iterations; ++iteration) {
        const float next = (1.0f + std::sqrt(1.0f + 4.0f * (t * t))) / 2.0f;
        const float beta = (t - 1.0f) / next;
        t = next;
        float* r = r_.pixels();
        float* s = s_.pixels();
        const float* p = p_[current_].pixels();
        const float* q = q_[current_].pixels();
        float* np = p_[1 - current_].pixels();
        float* nq = q_[1 - current_].pixels();
        // out = P_C(v - lambda L(r, s)), then the projected gradient step and the momentum.
        forRows(rows, width, [&](std::uint64_t begin, std::uint64_t end) {
            primalOfDual(in, r, s, lambda, m, nonNegative, width, begin, end, out);
        });
        forRows(rows, width, [&](std::uint64_t begin, std::uint64_t end) {
            for (std::uint64_t row = begin; row < end; ++row) {
                for (std::uint64_t k = 0; k < width; ++k) {
                    const std::uint64_t i = row * width + k;
                    const float a = row + 1 < width ? r[i] + step * (out[i] - out[i + width]) : 0.0f;
                    const float b = k + 1 < width ? s[i] + step * (out[i] - out[i + 1]) : 0.0f;
                    const float norm = std::sqrt(a * a + b * b);
                    const float scale = norm > 1.0f ? 1.0f / norm : 1.0f;
                    np[i] = a * scale;
                    nq[i] = b * scale;
                    r[i] = np[i] + beta * (np[i] - p[i]);
                    s[i] = nq[i] + beta * (nq[i] - q[i]);
                }
            }
        });
        current_ = 1 - current_;
    }
    forRows(rows, width, [&](std::uint64_t begin, std::uint64_t end) {
        primalOfDual(in, p_[current_].pixels(), q_[current_].pixels(), lambda, m, nonNegative, width, begin, end,
                     out);
    });
}

} // namespace vantrics::detail
