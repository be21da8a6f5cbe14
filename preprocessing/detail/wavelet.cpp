/*
 * Builds Daubechies filters and applies them to signals, one transform level per call, forwards
 * and back. The low-pass comes from factoring a polynomial in double precision; the other three
 * filters are reorderings and sign changes of it, rounded to float. The transforms keep no state,
 * and the caller sizes the outputs: coefficientCount values per band for analysis, 2m + 2 − taps
 * samples for synthesis. With an even number of taps an odd n comes back as n + 1 samples, so one
 * has to be cropped. The interleaved pair repeats the single-signal arithmetic, so a change to one
 * belongs in both.
 */
#include "preprocessing/detail/wavelet.h"

#include <cmath>
#include <algorithm>
#include <complex>

namespace vantrics::detail {

namespace {

using Complex = std::complex<double>;

// The roots of the polynomial Σ c[k] y^k (c[last] ≠ 0) by the simultaneous iteration of
// Weierstrass (Durand–Kerner), started on a circle, to the last bits of double precision.
std::vector<Complex> roots(const std::vector<double>& c)
{
    const std::size_t degree = c.size() - 1;
    std::vector<Complex> z(degree);
    for (std::size_t i = 0; i < degree; ++i) {
        // The radius is the geometric mean of the roots' moduli, and the 0.4 radians keep the
        // start points from lying symmetrically about the real axis. For c = {1, 2} the radius is
        // 0.5 and the first step lands on the root −0.5.
        z[i] = std::polar(1.0, 0.4 + 2.0 * M_PI * static_cast<double>(i) / static_cast<double>(degree)) *
               std::pow(std::fabs(c[0] / c[degree]), 1.0 / static_cast<double>(degree));
    }
    const auto value = [&c, degree](Complex y) {
        Complex v = c[degree];
        for (std::size_t k = degree; k-- > 0;) {
            v = v * y + c[k];
        }
        // The iteration's step formula holds for a leading coefficient of 1, hence the division.
        return v / c[degree];
    };
    for (int iteration = 0; iteration < 500; ++iteration) {
        double change = 0.0;
        for (std::size_t i = 0; i < degree; ++i) {
            Complex denominator = 1.0;
            for (std::size_t j = 0; j < degree; ++j) {
                if (j != i) {
                    denominator *= z[i] - z[j];
                }
            }
            const Complex step = value(z[i]) / denominator;
            // Updated in place, so the later roots of the same sweep already use the new value.
            z[i] -= step;
            change = std::max(change, std::abs(step) / std::max(1.0, std::abs(z[i])));
        }
        if (change < 1e-17) {
            break;
        }
    }
    return z;
}

// Index of x[i] in a signal of n samples extended by half-sample symmetry.
std::ptrdiff_t reflect(std::ptrdiff_t i, std::ptrdiff_t n)
{
    while (i < 0 || i >= n) {
        // One reflection can overshoot the other edge of a short signal, hence the loop: with n =
        // 3, −5 goes to 4, then to 1. n must be at least 1, or the loop never ends.
        i = i < 0 ? -i - 1 : 2 * n - i - 1;
    }
    return i;
}

} // namespace

std::vector<double> daubechiesLowPass(unsigned order)
{
    // Coefficients of increasing powers of 1/z. Each multiply adds one, so `order` factors (1 +
    // 1/z) and order − 1 root factors give 2 order taps.
    std::vector<Complex> h = {1.0};
    const auto multiply = [&h](Complex a, Complex b) { // h *= a + b / z
        std::vector<Complex> next(h.size() + 1, 0.0);
        for (std::size_t k = 0; k < h.size(); ++k) {
            next[k] += a * h[k];
            next[k + 1] += b * h[k];
        }
        h = next;
    };
    for (unsigned k = 0; k < order; ++k) {
        multiply(1.0, 1.0);
    }
    if (order > 1) {
        std::vector<double> q(order);
        double binomial = 1.0; // C(N − 1 + k, k)
        for (unsigned k = 0; k < order; ++k) {
            q[k] = binomial;
            // Multiplying before dividing keeps each binomial a whole number: order 3 gives 1, 3,
            // 6.
            binomial = binomial * static_cast<double>(order + k) / static_cast<double>(k + 1);
        }
        for (const Complex y : roots(q)) {
            const Complex b = 2.0 - 4.0 * y;
            // z solves z² − b z + 1 = 0, whose two roots are reciprocal, so the one inside the
            // unit circle is z1 or 1 / z1. For order 2, y = −0.5 gives b = 4, z1 ≈ 3.732 and z ≈
            // 0.268.
            const Complex z1 = (b + std::sqrt(b * b - 4.0)) / 2.0;
            const Complex z = std::abs(z1) < 1.0 ? z1 : 1.0 / z1;
            multiply(1.0, -z);
        }
    }
    double sum = 0.0;
    for (const Complex v : h) {
        // Complex roots come in conjugate pairs, so the imaginary parts of the product are only
        // rounding and are dropped.
        sum += v.real();
    }
    std::vector<double> out(h.size());
    for (std::size_t k = 0; k < h.size(); ++k) {
        out[k] = h[k].real() * std::sqrt(2.0) / sum;
    }
    return out;
}

Wavelet daubechies(unsigned order)
{
    const std::vector<double> h = daubechiesLowPass(order);
    const std::size_t taps = h.size();
    Wavelet w;
    w.recLow.resize(taps);
    w.decLow.resize(taps);
    w.recHigh.resize(taps);
    w.decHigh.resize(taps);
    for (std::size_t k = 0; k < taps; ++k) {
        // With 4 taps g is h[3], −h[2], h[1], −h[0].
        const double g = (k % 2 == 0 ? 1.0 : -1.0) * h[taps - 1 - k];
        w.recLow[k] = static_cast<float>(h[k]);
        w.decLow[taps - 1 - k] = static_cast<float>(h[k]);
        w.recHigh[k] = static_cast<float>(g);
        w.decHigh[taps - 1 - k] = static_cast<float>(g);
    }
    return w;
}

unsigned maxLevels(std::size_t n, std::size_t taps)
{
    // The largest L with (taps − 1) 2^L <= n.
    if (taps < 2 || n < taps - 1) {
        // Below two taps, taps − 1 would be zero or wrap, and the loop below could not count
        // levels.
        return 0;
    }
    unsigned levels = 0;
    // For n = 100 and 10 taps, 18, 36 and 72 fit and 144 does not, which gives 3 levels.
    while (((taps - 1) << (levels + 1)) <= n) {
        ++levels;
    }
    return levels;
}

void analyse(const Wavelet& w, const float* x, std::size_t n, std::size_t stride, float* low, float* high,
             std::size_t outStride)
{
    const std::size_t taps = w.taps();
    const std::size_t m = coefficientCount(n, taps);
    const auto count = static_cast<std::ptrdiff_t>(n);
    for (std::size_t o = 0; o < m; ++o) {
        float a = 0.0f;
        float d = 0.0f;
        // Each coefficient moves two samples on. With n = 8 and 4 taps, o = 0 reads x[1], x[0],
        // then x[0] and x[1] again by reflection.
        const auto centre = static_cast<std::ptrdiff_t>(2 * o + 1);
        for (std::size_t j = 0; j < taps; ++j) {
            std::ptrdiff_t i = centre - static_cast<std::ptrdiff_t>(j);
            if (i < 0 || i >= count) {
                i = reflect(i, count);
            }
            const float v = x[static_cast<std::size_t>(i) * stride];
            a += w.decLow[j] * v;
            d += w.decHigh[j] * v;
        }
        low[o * outStride] = a;
        high[o * outStride] = d;
    }
}

void synthesise(const Wavelet& w, const float* low, const float* high, std::size_t m, std::size_t stride,
                float* out, std::size_t outStride)
{
    const std::size_t taps = w.taps();
    const std::size_t n = 2 * m + 2 - taps;
    for (std::size_t o = 0; o < n; ++o) {
        const std::size_t t = o + taps - 2;
        // k from ceil((t − F + 1) / 2) to t / 2, within [0, m).
        const std::size_t first = t + 1 >= taps ? (t + 2 - taps) / 2 : 0;
        const std::size_t last = std::min(t / 2, m - 1);
        float v = 0.0f;
        for (std::size_t k = first; k <= last; ++k) {
            const std::size_t j = t - 2 * k;
            v += low[k * stride] * w.recLow[j];
            v += high[k * stride] * w.recHigh[j];
        }
        out[o * outStride] = v;
    }
}

void analyseInterleaved(const Wavelet& w, const float* x, std::size_t n, std::size_t count, float* low,
                        float* high)
{
    const std::size_t taps = w.taps();
    const std::size_t m = coefficientCount(n, taps);
    const auto length = static_cast<std::ptrdiff_t>(n);
    for (std::size_t o = 0; o < m; ++o) {
        float* a = low + o * count;
        float* d = high + o * count;
        std::fill(a, a + count, 0.0f);
        std::fill(d, d + count, 0.0f);
        const auto centre = static_cast<std::ptrdiff_t>(2 * o + 1);
        for (std::size_t j = 0; j < taps; ++j) {
            std::ptrdiff_t i = centre - static_cast<std::ptrdiff_t>(j);
            if (i < 0 || i >= length) {
                i = reflect(i, length);
            }
            const float* v = x + static_cast<std::size_t>(i) * count;
            const float lowTap = w.decLow[j];
            const float highTap = w.decHigh[j];
            // The signals run innermost so that memory is walked contiguously, while each signal
            // still gathers its taps in increasing j.
            for (std::size_t c = 0; c < count; ++c) {
                a[c] += lowTap * v[c];
                d[c] += highTap * v[c];
            }
        }
    }
}

void synthesiseInterleaved(const Wavelet& w, const float* low, const float* high, std::size_t m, std::size_t count,
                           float* out)
{
    const std::size_t taps = w.taps();
    const std::size_t n = 2 * m + 2 - taps;
    for (std::size_t o = 0; o < n; ++o) {
        const std::size_t t = o + taps - 2;
        const std::size_t first = t + 1 >= taps ? (t + 2 - taps) / 2 : 0;
        const std::size_t last = std::min(t / 2, m - 1);
        float* v = out + o * count;
        // The output is cleared and then accumulated, so it must not overlap low or high.
        std::fill(v, v + count, 0.0f);
        for (std::size_t k = first; k <= last; ++k) {
            const std::size_t j = t - 2 * k;
            const float* l = low + k * count;
            const float* h = high + k * count;
            const float lowTap = w.recLow[j];
            const float highTap = w.recHigh[j];
            for (std::size_t c = 0; c < count; ++c) {
                v[c] += l[c] * lowTap;
                v[c] += h[c] * highTap;
            }
        }
    }
}

} // namespace vantrics::detail
