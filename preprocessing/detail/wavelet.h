#ifndef VANTRICS_PREPROCESSING_DETAIL_WAVELET_H
#define VANTRICS_PREPROCESSING_DETAIL_WAVELET_H

// The discrete wavelet transform of Daubechies' orthogonal wavelets, one level at a time, with
// the signal extended by half-sample symmetry (x[-1] = x[0], x[n] = x[n - 1], reflected again
// as often as a short signal needs).
//
//  - The filters: the reconstruction low-pass h of dbN is the extremal (minimum) phase factor
//    of Daubechies' polynomial, h(z) ∝ (1 + 1/z)^N Π (1 − z_i / z) over the roots z_i inside
//    the unit circle of y = (2 − z − 1/z) / 4 at the roots y of Σ_{k<N} C(N − 1 + k, k) y^k,
//    scaled so that Σ h = √2 (computed in double precision, then rounded). The decomposition
//    low-pass is h reversed; the reconstruction high-pass g[k] = (−1)^k h[F − 1 − k]; the
//    decomposition high-pass is g reversed.
//  - Analysis of n samples by a filter f of F taps: out[o] = Σ_j f[j] x[2o + 1 − j] for
//    o < (n + F − 1) / 2, the sum in increasing j.
//  - Synthesis of n coefficient pairs (a, d): x[o] = Σ_k a[k] h[t − 2k] + d[k] g[t − 2k] with
//    t = o + F − 2, for o < 2n − F + 2, the sum in increasing k, a's term before d's.

#include <cstddef>
#include <vector>

namespace vantrics::detail {

struct Wavelet {
    std::vector<float> decLow;
    std::vector<float> decHigh;
    std::vector<float> recLow;
    std::vector<float> recHigh;
    std::size_t taps() const { return recLow.size(); }
};

// dbN for N in [1, 10], in double precision: h (the reconstruction low-pass).
std::vector<double> daubechiesLowPass(unsigned order);
// The four filters of dbN, rounded to single precision.
Wavelet daubechies(unsigned order);

// Coefficients of one level for n samples.
inline std::size_t coefficientCount(std::size_t n, std::size_t taps)
{
    return (n + taps - 1) / 2;
}
// The largest number of levels for n samples: each level's input at least taps - 1 long.
unsigned maxLevels(std::size_t n, std::size_t taps);

// One level of analysis of x[0, n) with stride `stride` into low[0, m) and high[0, m) with
// stride `outStride`, m = coefficientCount(n, taps).
void analyse(const Wavelet& w, const float* x, std::size_t n, std::size_t stride, float* low, float* high,
             std::size_t outStride);
// One level of synthesis of m coefficient pairs into out[0, 2m − F + 2) with stride `outStride`.
void synthesise(const Wavelet& w, const float* low, const float* high, std::size_t m, std::size_t stride,
                float* out, std::size_t outStride);

// analyse and synthesise on `count` signals at once, interleaved: sample i of signal c at
// x[i * count + c], coefficient o at low[o * count + c]. Each signal's sums are those of the
// single-signal functions, in the same order, so the results are the same bits.
void analyseInterleaved(const Wavelet& w, const float* x, std::size_t n, std::size_t count, float* low,
                        float* high);
void synthesiseInterleaved(const Wavelet& w, const float* low, const float* high, std::size_t m, std::size_t count,
                           float* out);

} // namespace vantrics::detail

#endif
