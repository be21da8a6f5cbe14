/*
 * Computes the frequency response of a windowed ramp and picks the row length to pad to. The
 * constructor admits only listed kinds and a cutoff above 0, so response() can divide by the
 * cutoff and window() finds a case for its kind. A length from paddedSize() meets the checks in
 * response(), being even and at least 2.
 */
#include "reconstruction/rampfilter.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "reconstruction/detail/throw.h"

namespace vantrics {

namespace {

constexpr double kPi = 3.14159265358979323846;

double window(FilterKind kind, double nu)
{
    switch (kind) {
    case FilterKind::RamLak:
        return 1.0;
    case FilterKind::SheppLogan: {
        const double a = 0.5 * kPi * nu;
        // The quotient would be 0 / 0 at zero frequency; 1 is its limit.
        return a == 0.0 ? 1.0 : std::sin(a) / a;
    }
    case FilterKind::Cosine:
        return std::cos(0.5 * kPi * nu);
    case FilterKind::Hamming:
        return 0.54 + 0.46 * std::cos(kPi * nu);
    case FilterKind::Hann:
        return 0.5 + 0.5 * std::cos(kPi * nu);
    }
    return 1.0;
}

// Divides out 2, 3 and 5: 15 ends at 1 and passes, 14 ends at 7 and fails. n must not be 0, which
// would loop forever.
bool fastHalf(std::size_t n)
{
    for (const std::size_t p : {2u, 3u, 5u}) {
        while (n % p == 0) {
            n /= p;
        }
    }
    return n == 1;
}

} // namespace

RampFilter::RampFilter(FilterKind kind, double cutoff) : kind_(kind), cutoff_(cutoff)
{
    // Negated so that NaN, which fails both comparisons, is refused too.
    if (!(cutoff > 0.0 && cutoff <= 1.0)) {
        VANTRICS_RECONSTRUCTION_THROW(
            "the filter cut-off must lie in (0, 1], as a fraction of the Nyquist frequency");
    }
    switch (kind) {
    case FilterKind::RamLak:
    case FilterKind::SheppLogan:
    case FilterKind::Cosine:
    case FilterKind::Hamming:
    case FilterKind::Hann:
        return;
    }
    VANTRICS_RECONSTRUCTION_THROW("unknown filter kind");
}

std::vector<double> RampFilter::response(std::size_t paddedSize) const
{
    if (paddedSize < 2 || paddedSize % 2 != 0) {
        VANTRICS_RECONSTRUCTION_THROW("the padded row length must be even and at least 2");
    }
    const std::size_t n = paddedSize;
    const std::size_t half = n / 2;
    // cos(2 pi j / n) for every j: the transform of the even real-space ramp is a cosine sum.
    std::vector<double> cosines(n);
    for (std::size_t j = 0; j < n; ++j) {
        cosines[j] = std::cos(2.0 * kPi * static_cast<double>(j) / static_cast<double>(n));
    }
    std::vector<double> result(half + 1);
    for (std::size_t k = 0; k <= half; ++k) {
        // h[n] and h[-n] = h[N - n] both appear, except h[N/2], which is its own mirror.
        double sum = 0.25;
        for (std::size_t m = 1; m <= half; m += 2) {
            const double h = -1.0 / (kPi * kPi * static_cast<double>(m) * static_cast<double>(m));
            // m reaches half only when half is odd: n = 6 ends on m = 3 with weight 1, n = 8 stops
            // at 3, short of 4.
            const double weight = (m == half) ? 1.0 : 2.0;
            // The cosine repeats every n steps, so k = 3, m = 3, n = 8 reads entry 9 % 8 = 1.
            sum += weight * h * cosines[(k * m) % n];
        }
        // With n = 8 and cutoff 0.5, k = 2 gives nu = 1 and is kept, k = 3 gives 1.5 and becomes
        // 0.
        const double nu = (static_cast<double>(k) / static_cast<double>(n)) / (0.5 * cutoff_);
        result[k] = nu > 1.0 ? 0.0 : sum * window(kind_, nu);
    }
    return result;
}

std::size_t RampFilter::paddedSize(std::size_t width)
{
    // A power of two lies between width and twice width, so the search ends before doubling could
    // overflow.
    if (width > (std::numeric_limits<std::size_t>::max() / 4)) {
        VANTRICS_RECONSTRUCTION_THROW("the detector is too wide to pad");
    }
    std::size_t half = width < 1 ? 1 : width;
    // Width 7 moves up to 8 and returns 16.
    while (!fastHalf(half)) {
        ++half;
    }
    return 2 * half;
}

// Matching is exact, case included.
FilterKind RampFilter::parse(const std::string& name)
{
    if (name == "ram-lak" || name == "ramp") {
        return FilterKind::RamLak;
    }
    if (name == "shepp-logan") {
        return FilterKind::SheppLogan;
    }
    if (name == "cosine") {
        return FilterKind::Cosine;
    }
    if (name == "hamming") {
        return FilterKind::Hamming;
    }
    if (name == "hann") {
        return FilterKind::Hann;
    }
    VANTRICS_RECONSTRUCTION_THROW("unknown filter '" + name +
                                  "': choose ram-lak, shepp-logan, cosine, hamming or hann");
}

const char* RampFilter::name(FilterKind kind) noexcept
{
    switch (kind) {
    case FilterKind::RamLak:
        return "ram-lak";
    case FilterKind::SheppLogan:
        return "shepp-logan";
    case FilterKind::Cosine:
        return "cosine";
    case FilterKind::Hamming:
        return "hamming";
    case FilterKind::Hann:
        return "hann";
    }
    return "unknown";
}

} // namespace vantrics
