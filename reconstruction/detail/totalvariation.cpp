/*
 * Measures the total variation of a square slice and steps between an image and the dual field of
 * its differences. The helpers that take a row range write only those rows but may read a
 * neighbouring one, so a pass must finish before another changes what it reads. The proximal step
 * alternates two such passes, image from dual field and dual field from image. It keeps its dual
 * field between calls as a warm start, which is why reset has to come before the first apply.
 */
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
    // The guards also matter for the indices: they are unsigned, so i - width on the first row
    // would wrap round.
    const float up = r > 0 ? p[i - width] : 0.0f;
    const float left = k > 0 ? q[i - 1] : 0.0f;
    return ((p[i] + q[i]) - up) - left;
}

// Any non-zero `unknown` marks a pixel as solved for. The others become 0 even when the box
// excludes 0, which is why the mask is applied after the clamp.
inline float clampToSet(float value, float unknown, Box box) noexcept
{
    const float v = box.clamp(value);
    return unknown != 0.0f ? v : 0.0f;
}

} // namespace

double totalVariation(ProjectionPair& rows, const vesk::base::TImage<float, 2>& image,
                      vesk::base::TImage<float, 2>& magnitudes, std::vector<double>& partials)
{
    const std::uint64_t width = image.dims()[0];
    magnitudes.resize({width, width});
    const float* x = image.pixels();
    float* m = magnitudes.pixels();
    return sumOverRows(rows, width, partials, [&](std::uint64_t r) {
        const std::uint64_t first = r * width;
        // The last row's and the last column's differences are 0.
        const std::uint64_t below = r + 1 < width ? width : 0;
        // Stops one short of the row's end, because x[i + 1] would there be the next row's first
        // pixel.
        for (std::uint64_t i = first; i + 1 < first + width; ++i) {
            const float p = x[i] - x[i + below];
            const float q = x[i] - x[i + 1];
            m[i] = std::sqrt(p * p + q * q);
        }
        if (width > 0) {
            const std::uint64_t i = first + width - 1;
            const float p = x[i] - x[i + below];
            m[i] = std::sqrt(p * p);
        }
        double sum = 0.0;
        for (std::uint64_t i = first; i < first + width; ++i) {
            sum += m[i];
        }
        return sum;
    });
}

// `out` must not be `p` or `q`: the value above and the value on the left are read again after
// their own pixels have been written.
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

void primalOfDual(const float* v, const float* p, const float* q, float lambda, const float* unknowns, Box box,
                  std::uint64_t width, std::uint64_t begin, std::uint64_t end, float* x) noexcept
{
    for (std::uint64_t r = begin; r < end; ++r) {
        const std::uint64_t row = r * width;
        // The first row has no neighbour above and the first column none on the left: those
        // pixels apart, so that the loop over the others has no branch.
        const std::uint64_t from = r == 0 ? width : 1;
        for (std::uint64_t k = 0; k < std::min(from, width); ++k) {
            x[row + k] =
                clampToSet(v[row + k] - lambda * transposed(p, q, width, r, k, row + k), unknowns[row + k], box);
        }
        // On the first row the pointer stays put rather than pointing before the array; it is not
        // read there, since `from` is already `width`.
        const float* up = p + row - (r == 0 ? 0 : width);
        for (std::uint64_t k = from; k < width; ++k) {
            const std::uint64_t i = row + k;
            // Same order of operations as in transposed(), so that edge and inner pixels are
            // rounded alike.
            const float value = v[i] - lambda * (((p[i] + q[i]) - up[k]) - q[i - 1]);
            const float kept = box.clamp(value);
            x[i] = unknowns[i] != 0.0f ? kept : 0.0f;
        }
    }
}

void dualStep(const float* x, float sigma, float radius, std::uint64_t width, std::uint64_t begin,
              std::uint64_t end, float* p, float* q) noexcept
{
    for (std::uint64_t r = begin; r < end; ++r) {
        for (std::uint64_t k = 0; k < width; ++k) {
            const std::uint64_t i = r * width + k;
            // Zeros on the last row and column keep the field in the form the transpose expects.
            // The update can work in place because each pixel reads only its own p and q; `x` has
            // to stay unchanged meanwhile.
            const float a = r + 1 < width ? p[i] + sigma * (x[i] - x[i + width]) : 0.0f;
            const float b = k + 1 < width ? q[i] + sigma * (x[i] - x[i + 1]) : 0.0f;
            const float norm = std::sqrt(a * a + b * b);
            // Shortens the pair without turning it: with radius 1, (3, 4) has norm 5 and becomes
            // (0.6, 0.8). Pairs inside the disk are kept as they are.
            const float scale = norm > radius ? radius / norm : 1.0f;
            p[i] = a * scale;
            q[i] = b * scale;
        }
    }
}

// Also discards the warm start. apply() takes its width from here and not from its images, so they
// must have this size.
void TvProximal::reset(std::uint64_t width)
{
    width_ = width;
    current_ = 0;
    for (vesk::base::TImage<float, 2>* image : {&p_[0], &q_[0], &p_[1], &q_[1], &r_, &s_}) {
        image->resize({width, width});
        image->fill(0.0f);
    }
}

// `x` serves as workspace in every iteration while `v` is read again each time, so with a positive
// weight the two must be different images.
void TvProximal::apply(ProjectionPair& rows, const vesk::base::TImage<float, 2>& v, float weight, int iterations,
                       Box box, const vesk::base::TImage<float, 2>& unknowns, vesk::base::TImage<float, 2>& x)
{
    const std::uint64_t width = width_;
    const float* in = v.pixels();
    const float* m = unknowns.pixels();
    float* out = x.pixels();
    // Written as a negation so that NaN is caught along with zero and negative weights, before the
    // division by lambda. The stored dual field is left untouched.
    if (!(weight > 0.0f)) {
        forRows(rows, width, [&](std::uint64_t begin, std::uint64_t end) {
            for (std::uint64_t i = begin * width; i < end * width; ++i) {
                out[i] = clampToSet(in[i], m[i], box);
            }
        });
        return;
    }
    const float lambda = weight;
    // 8 bounds the squared norm of the difference operator, so the dual gradient's Lipschitz
    // constant is 8 lambda^2; one lambda cancels against the factor in the gradient.
    const float step = 1.0f / (8.0f * lambda);
    // Start from the dual field the last call ended with.
    std::copy(p_[current_].pixels(), p_[current_].pixels() + width * width, r_.pixels());
    std::copy(q_[current_].pixels(), q_[current_].pixels() + width * width, s_.pixels());
    float t = 1.0f;
    for (int iteration = 0; iteration < iterations; ++iteration) {
        const float next = (1.0f + std::sqrt(1.0f + 4.0f * (t * t))) / 2.0f;
        // Momentum restarts with each call: beta is 0 in the first iteration, then with t = 1.618
        // and next = 2.194 it is about 0.282.
        const float beta = (t - 1.0f) / next;
        t = next;
        float* r = r_.pixels();
        float* s = s_.pixels();
        const float* p = p_[current_].pixels();
        const float* q = q_[current_].pixels();
        // The new field goes to the other pair of buffers because the momentum below still needs
        // the previous one.
        float* np = p_[1 - current_].pixels();
        float* nq = q_[1 - current_].pixels();
        // out = P_C(v - lambda L(r, s)), then the projected gradient step and the momentum.
        forRows(rows, width, [&](std::uint64_t begin, std::uint64_t end) {
            primalOfDual(in, r, s, lambda, m, box, width, begin, end, out);
        });
        // This has to be a second pass: it reads `out` one row further down, which may belong to
        // another range of the first pass. r and s can be overwritten here, as each row touches
        // only its own part of them.
        forRows(rows, width, [&](std::uint64_t begin, std::uint64_t end) {
            for (std::uint64_t row = begin; row < end; ++row) {
                const std::uint64_t first = row * width;
                // The last row's and the last column's differences are 0: their lanes read the
                // row itself (a difference of 0) and are then set to 0.
                const std::uint64_t below = row + 1 < width ? width : 0;
                for (std::uint64_t k = 0; k + 1 < width; ++k) {
                    const std::uint64_t i = first + k;
                    const float a = r[i] + step * (out[i] - out[i + below]);
                    const float b = s[i] + step * (out[i] - out[i + 1]);
                    const float norm = std::sqrt(a * a + b * b);
                    const float scale = norm > 1.0f ? 1.0f / norm : 1.0f;
                    // r is already 0 on the last row, so a is 0 there and the norm is that of b
                    // alone.
                    np[i] = below != 0 ? a * scale : 0.0f;
                    nq[i] = b * scale;
                }
                {
                    const std::uint64_t i = first + width - 1;
                    const float a = below != 0 ? r[i] + step * (out[i] - out[i + below]) : 0.0f;
                    const float norm = std::sqrt(a * a);
                    const float scale = norm > 1.0f ? 1.0f / norm : 1.0f;
                    np[i] = a * scale;
                    nq[i] = 0.0f;
                }
                // The extrapolated point is not projected again and may leave the unit disk; only
                // np and nq are held inside it.
                for (std::uint64_t i = first; i < first + width; ++i) {
                    r[i] = np[i] + beta * (np[i] - p[i]);
                    s[i] = nq[i] + beta * (nq[i] - q[i]);
                }
            }
        });
        // The newest field becomes current, and the older buffers are overwritten next. After the
        // last iteration this is what the next call starts from.
        current_ = 1 - current_;
    }
    // `out` still belongs to the extrapolated point, so it is computed once more from the
    // projected field. With zero iterations this gives the image of the stored field.
    forRows(rows, width, [&](std::uint64_t begin, std::uint64_t end) {
        primalOfDual(in, p_[current_].pixels(), q_[current_].pixels(), lambda, m, box, width, begin, end, out);
    });
}

} // namespace vantrics::detail
