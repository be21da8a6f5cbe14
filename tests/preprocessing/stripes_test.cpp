// Stripe removal against the papers' algorithms written out here step by step in double
// precision; the Daubechies filters against their defining properties and db2's closed form;
// the wavelet transform's perfect reconstruction; each method on a sinogram with stripes.
// (python/tests/test_preprocessing.py checks the wavelet transform against PyWavelets.)

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <vector>

#include "../testsupport.h"
#include "preprocessing/detail/stripes.h"
#include "preprocessing/detail/wavelet.h"
#include "preprocessing/preprocessingexception.h"
#include "preprocessing/preprocessor.h"
#include "stacks.h"

namespace {

using vantrics::PreprocessingException;
using vantrics::Preprocessor;
using vantrics::StackAxes;
using vantrics::StripeMethod;
using vantrics::StripeOptions;
using vantrics::test::Noise;
using vantrics::test::randomStack;
using vantrics::test::sameStackBits;
using vantrics::test::Stack;
using vantrics::test::swapOrder;
namespace detail = vantrics::detail;

using Matrix = std::vector<std::vector<double>>; // [angle][column]

// Checks stripe removal and its wavelet transform against slow references in double precision.
// stripedSinogram makes the input, flat turns it into the float array the tested functions take,
// and the reference functions recompute the expected result from the same matrix. The sorting and
// large-stripe references share columnOrder and sortedAndSmoothed, while stripeResidual measures
// how much of a stripe is left. Later tests check the filters, the transforms, and Preprocessor
// against the single-sinogram functions. Median and wavelet references share the edge rule of
// reflect: index -1 reads 0, and n reads n - 1.
long reflect(long i, long n)
{
    // One reflection is not enough when the window is wider than the row: with n = 2, index -3
    // goes to 2 and then to 1. n must be at least 1, or the loop does not end.
    while (i < 0 || i >= n) {
        i = i < 0 ? -i - 1 : 2 * n - i - 1;
    }
    return i;
}

// The median filter along a row, by sorting each window.
std::vector<double> medianRow(const std::vector<double>& row, unsigned size)
{
    const long n = static_cast<long>(row.size());
    const long half = static_cast<long>(size / 2);
    std::vector<double> out(row.size());
    for (long i = 0; i < n; ++i) {
        std::vector<double> window;
        for (long j = i - half; j <= i + half; ++j) {
            window.push_back(row[reflect(j, n)]);
        }
        std::sort(window.begin(), window.end());
        // The size is odd, so the window has a true middle element and the median is one of the
        // input values, never an average.
        out[i] = window[half];
    }
    return out;
}

// Per column, the angles sorted by value, ties by angle.
std::vector<std::vector<std::size_t>> columnOrder(const Matrix& s)
{
    const std::size_t angles = s.size();
    const std::size_t columns = s[0].size();
    std::vector<std::vector<std::size_t>> order(columns, std::vector<std::size_t>(angles));
    for (std::size_t c = 0; c < columns; ++c) {
        std::iota(order[c].begin(), order[c].end(), 0);
        // Entry k of a column's order is the angle of its k-th smallest value: 0.3, 0.1, 0.2 gives
        // 1, 2, 0. The sort must be stable, since equal values at different ranks can receive
        // different smoothed values.
        std::stable_sort(order[c].begin(), order[c].end(),
                         [&](std::size_t x, std::size_t y) { return s[x][c] < s[y][c]; });
    }
    return order;
}

// Returns the smoothed values and hands back the sorted ones through the last parameter. Both are
// indexed by rank and not by angle, so a caller needs the order to put them back.
Matrix sortedAndSmoothed(const Matrix& s, const std::vector<std::vector<std::size_t>>& order, unsigned size,
                         Matrix& sorted)
{
    const std::size_t angles = s.size();
    const std::size_t columns = s[0].size();
    sorted.assign(angles, std::vector<double>(columns));
    for (std::size_t c = 0; c < columns; ++c) {
        for (std::size_t k = 0; k < angles; ++k) {
            sorted[k][c] = s[order[c][k]][c];
        }
    }
    Matrix smooth(angles);
    for (std::size_t k = 0; k < angles; ++k) {
        // A row here holds the values of equal rank from all columns. A stripe shifts its column
        // at every rank, so it stands out from its neighbours and the median along the row takes
        // it out.
        smooth[k] = medianRow(sorted[k], size);
    }
    return smooth;
}

// Algorithm 3 of Vo et al.: sort, smooth along the rows, sort back.
Matrix referenceSorting(const Matrix& s, unsigned size)
{
    const auto order = columnOrder(s);
    Matrix sorted;
    const Matrix smooth = sortedAndSmoothed(s, order, size, sorted);
    Matrix out = s;
    for (std::size_t c = 0; c < s[0].size(); ++c) {
        for (std::size_t k = 0; k < s.size(); ++k) {
            // Undoes the sort: with the order 1, 2, 0 the smoothed value of rank 0 goes to angle
            // 1. Each angle is written once, as the order is a permutation.
            out[order[c][k]][c] = smooth[k][c];
        }
    }
    return out;
}

// Algorithm 4: sort, fit a line to the middle half, threshold.
std::vector<int> referenceDetect(const std::vector<double>& values, double snr)
{
    const std::size_t n = values.size();
    std::vector<double> sorted(values);
    // Sorting through the reverse iterators leaves the values in descending order, so the front is
    // the largest and the back the smallest.
    std::sort(sorted.rbegin(), sorted.rend());
    const std::size_t drop = n / 4;
    std::vector<double> x;
    std::vector<double> y;
    // Leaves out the extremes, where stripes would bend the line. For 60 values drop is 15, and
    // the fit uses ranks 15 to 43, which is 29 points.
    for (std::size_t i = drop; i + drop + 1 < n; ++i) {
        x.push_back(static_cast<double>(i));
        y.push_back(sorted[i]);
    }
    // Least squares through the normal equations.
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        sx += x[i];
        sy += y[i];
        sxx += x[i] * x[i];
        sxy += x[i] * y[i];
    }
    const double m = static_cast<double>(x.size());
    // Needs at least two points in the fit; with one, as for n = 4, the denominator is 0.
    const double slope = (m * sxy - sx * sy) / (m * sxx - sx * sx);
    const double intercept = (sy - slope * sx) / m;
    const double last = intercept + slope * static_cast<double>(n - 1);
    // The noise is the fall of the fitted line from the first rank to the last. The lower bound
    // keeps the divisions below finite when the values are all equal.
    const double noise = std::max(std::fabs(last - intercept), 1e-6);
    std::vector<int> mask(n, 0);
    // The extreme value decides whether this side has stripes at all; then half the limit marks
    // the columns. With the line from 1.002 to 0.998, the noise is 0.004. At snr 3 a peak of 1.05
    // is 12 times the noise away, and columns above 1.002 + 0.006 = 1.008 are marked.
    if (std::fabs(sorted.front() - intercept) / noise >= snr) {
        for (std::size_t i = 0; i < n; ++i) {
            mask[i] |= values[i] > intercept + noise * snr * 0.5;
        }
    }
    if (std::fabs(sorted.back() - last) / noise >= snr) {
        for (std::size_t i = 0; i < n; ++i) {
            // The low side includes its threshold while the high side does not, so a value exactly
            // on it is marked here.
            mask[i] |= values[i] <= last - noise * snr * 0.5;
        }
    }
    return mask;
}

// Algorithm 5: locate the large stripes, normalise, sort-correct them only.
// Algorithm 5 on intensities, as the paper has it.
Matrix referenceLargeOnIntensities(const Matrix& s, const StripeOptions& options, std::vector<int>& stripes)
{
    const std::size_t angles = s.size();
    const std::size_t columns = s[0].size();
    Matrix sorted;
    const Matrix smooth = sortedAndSmoothed(s, columnOrder(s), options.largeSize, sorted);
    // Half of the ratio is dropped at either end of the ranks: a ratio of 0.5 over 40 angles drops
    // 10 lowest and 10 highest and keeps 20.
    const std::size_t drop = static_cast<std::size_t>(0.5 * options.dropRatio * static_cast<double>(angles));
    std::vector<double> factor(columns);
    for (std::size_t c = 0; c < columns; ++c) {
        double a = 0, b = 0;
        for (std::size_t k = drop; k < angles - drop; ++k) {
            a += sorted[k][c];
            b += smooth[k][c];
        }
        // Both sums run over the same ranks, so this is the ratio of two means: how far the column
        // as a whole lies above or below its smoothed neighbourhood.
        factor[c] = b != 0 ? a / b : 1.0;
    }
    const std::vector<int> detected = referenceDetect(factor, options.snr);
    stripes.assign(columns, 0);
    for (std::size_t c = 0; c < columns; ++c) {
        // Widens each detected stripe by one column on both sides, so that its flanks are
        // corrected too. Detected columns 20 to 23 become 19 to 24.
        for (long d = -1; d <= 1; ++d) {
            const long j = static_cast<long>(c) + d;
            if (j >= 0 && j < static_cast<long>(columns) && detected[j]) {
                stripes[c] = 1;
            }
        }
    }
    Matrix out = s;
    for (std::size_t a = 0; a < angles; ++a) {
        for (std::size_t c = 0; c < columns; ++c) {
            // Every column is divided, whether detected or not. This alone removes weak stripes of
            // constant gain; the replacement below is for the detected ones.
            out[a][c] /= static_cast<float>(factor[c]);
        }
    }
    // The order is taken again from the normalised values, whereas smooth still comes from the
    // values before the division.
    const auto order = columnOrder(out);
    for (std::size_t c = 0; c < columns; ++c) {
        if (stripes[c]) {
            for (std::size_t k = 0; k < angles; ++k) {
                // In a marked column the normalised values serve for their ranking only; the
                // values themselves all come from the smoothed neighbourhood.
                out[order[c][k]][c] = smooth[k][c];
            }
        }
    }
    return out;
}

// The method on line integrals: exp(-p) in, -ln t out.
Matrix referenceLarge(const Matrix& s, const StripeOptions& options, std::vector<int>& stripes)
{
    Matrix t = s;
    for (auto& row : t) {
        for (double& v : row) {
            // A constant offset on a line integral becomes a constant factor on the transmission,
            // which the division can remove: an offset of 0.3 is a factor of about 0.74. The
            // result is rounded to float, so the reference starts from single-precision
            // intensities.
            v = static_cast<float>(std::exp(-v));
        }
    }
    Matrix out = referenceLargeOnIntensities(t, options, stripes);
    for (auto& row : out) {
        for (double& v : row) {
            v = -std::log(v);
        }
    }
    return out;
}

// A sinogram of `columns` bins over `angles`: a smooth object's line integrals, noise, and
// stripes: column offsets constant over the angles.
Matrix stripedSinogram(std::size_t angles, std::size_t columns,
                       const std::vector<std::pair<std::size_t, double>>& offsets, std::uint32_t seed,
                       double noise = 0.01, double background = 0.5)
{
    Noise random(seed);
    Matrix s(angles, std::vector<double>(columns));
    for (std::size_t a = 0; a < angles; ++a) {
        const double theta = M_PI * static_cast<double>(a) / static_cast<double>(angles);
        for (std::size_t c = 0; c < columns; ++c) {
            const double x =
                (static_cast<double>(c) - 0.5 * static_cast<double>(columns)) / static_cast<double>(columns);
            // The object is a disc of radius 0.2, since 0.04 is its square, whose centre swings by
            // 0.15 as the angle runs over half a turn. It therefore never reaches beyond 0.35 of
            // the width from the middle.
            const double centre = 0.15 * std::cos(theta);
            const double r2 = 0.04 - (x - centre) * (x - centre);
            // Takes one random number per pixel whatever the offsets are, so two calls with the
            // same seed and shape give the same noise with and without stripes. The tests build
            // their clean partner this way.
            s[a][c] = (r2 > 0 ? 2.0 * std::sqrt(r2) : 0.0) + background + noise * random.next(-1.0f, 1.0f);
            // Rounded to float so that the tested code and the double-precision reference start
            // from exactly the same numbers. The offsets below are rounded in the same way.
            s[a][c] = static_cast<float>(s[a][c]);
        }
    }
    for (const auto& [column, offset] : offsets) {
        for (std::size_t a = 0; a < angles; ++a) {
            s[a][column] = static_cast<float>(s[a][column] + offset);
        }
    }
    return s;
}

// Lays the angles one after another, with the columns contiguous inside each. Values from
// stripedSinogram are already floats, so the narrowing loses nothing for them.
std::vector<float> flat(const Matrix& s)
{
    std::vector<float> out;
    for (const auto& row : s) {
        out.insert(out.end(), row.begin(), row.end());
    }
    return out;
}

// The ring artefact a sinogram leaves against the clean one: the mean over the angles of each
// column's difference, less its median over 9 columns (what varies slowly across the columns
// is the object's, not a ring), as an RMS over the columns.
double stripeResidual(const std::vector<float>& s, const Matrix& clean)
{
    const std::size_t angles = clean.size();
    const std::size_t columns = clean[0].size();
    std::vector<double> mean(columns, 0.0);
    for (std::size_t c = 0; c < columns; ++c) {
        for (std::size_t a = 0; a < angles; ++a) {
            // Averaging over the angles keeps a column offset in full and lets the noise cancel.
            mean[c] += s[a * columns + c] - clean[a][c];
        }
        mean[c] /= static_cast<double>(angles);
    }
    // A stripe of up to 4 columns is a minority in a window of 9, so it hardly moves the median
    // and still counts in the residual.
    const std::vector<double> background = medianRow(mean, 9);
    double sum = 0;
    for (std::size_t c = 0; c < columns; ++c) {
        sum += (mean[c] - background[c]) * (mean[c] - background[c]);
    }
    return std::sqrt(sum / static_cast<double>(columns));
}

TEST(Stripes, MedianAlongRowIsTheReflectedWindowsMedian)
{
    Noise random(3);
    for (const std::size_t n : {1u, 2u, 5u, 40u}) {
        // Size 21 on rows of 1, 2 and 5 values forces repeated reflection at the edges.
        for (const unsigned size : {3u, 5u, 21u}) {
            std::vector<float> row(n);
            std::vector<double> asDouble(n);
            for (std::size_t i = 0; i < n; ++i) {
                row[i] = std::round(random.next(0.0f, 8.0f)); // ties on purpose
                asDouble[i] = row[i];
            }
            std::vector<float> out(n);
            detail::medianAlongRow(row.data(), n, size, out.data());
            const std::vector<double> expected = medianRow(asDouble, size);
            for (std::size_t i = 0; i < n; ++i) {
                // The comparison can be exact because a median of an odd window only selects a
                // value and does no arithmetic.
                EXPECT_EQ(out[i], expected[i]) << "n " << n << " size " << size << " at " << i;
            }
        }
    }
}

TEST(Stripes, SortingMethodIsAlgorithmThreeOfVoEtAl)
{
    for (const unsigned size : {3u, 21u}) {
        Matrix s = stripedSinogram(30, 48, {{10, 0.05}, {11, 0.04}, {30, -0.08}}, 5);
        // Makes the order of equal values matter: angle 7 has to come before angle 8.
        s[7][3] = s[8][3]; // a tie within a column
        std::vector<float> values = flat(s);
        detail::removeStripesSorting(values.data(), 30, 48, size);
        const std::vector<float> expected = flat(referenceSorting(s, size));
        // Sorting, selecting a median and sorting back only move values about, so the results must
        // be identical and need no tolerance.
        EXPECT_EQ(values, expected) << "size " << size;
    }
}

TEST(Stripes, StripeDetectionIsAlgorithmFourOfVoEtAl)
{
    Noise random(7);
    std::vector<double> values(60);
    for (double& v : values) {
        v = 1.0 + 0.002 * random.next(-1.0f, 1.0f);
    }
    values[12] = 1.05;
    values[40] = 0.93;
    values[41] = 0.999; // within the noise
    // The fitted noise is near 0.004, so the two outliers lie roughly 12 and 17 times the noise
    // outside the line. The first two ratios find them and the last two find nothing, which covers
    // both outcomes of the test on the extremes.
    for (const double snr : {1.5, 3.0, 40.0, 1e4}) {
        const std::vector<std::uint8_t> mask = detail::detectStripes(values, snr);
        const std::vector<int> expected = referenceDetect(values, snr);
        EXPECT_EQ(std::vector<int>(mask.begin(), mask.end()), expected) << "snr " << snr;
    }
    const std::vector<std::uint8_t> mask = detail::detectStripes(values, 3.0);
    EXPECT_EQ(mask[12], 1u);
    EXPECT_EQ(mask[40], 1u);
    EXPECT_EQ(mask[41], 0u);
    // The sum shows that no other column is marked besides the two checked above.
    EXPECT_EQ(std::accumulate(mask.begin(), mask.end(), 0), 2);
}

TEST(Stripes, LargeStripeMethodIsAlgorithmFiveOfVoEtAl)
{
    StripeOptions options;
    options.method = StripeMethod::LargeStripes;
    // The window must be wider than twice the stripe: 4 columns are a minority of 11, so the
    // median still follows the undisturbed neighbours.
    options.largeSize = 11;
    // A wide strong stripe of 4 columns and a weak one.
    const Matrix s = stripedSinogram(40, 64, {{20, 0.3}, {21, 0.3}, {22, 0.3}, {23, 0.3}, {50, 0.02}}, 9);
    std::vector<float> values = flat(s);
    detail::removeStripesLarge(values.data(), 40, 64, options);
    std::vector<int> stripes;
    const std::vector<float> expected = flat(referenceLarge(s, options, stripes));
    for (std::size_t i = 0; i < values.size(); ++i) {
        // A purely relative tolerance is possible because the background of 0.5 keeps the values
        // away from 0.
        EXPECT_NEAR(values[i], expected[i], 1e-6 * std::fabs(expected[i])) << i;
    }
    // The stripe covers columns 20 to 23; the columns on either side are included by the widening.
    for (std::size_t c = 19; c <= 24; ++c) {
        EXPECT_EQ(stripes[c], 1) << c;
    }
    EXPECT_EQ(stripes[10], 0);
    // The same seed gives the same noise, so the difference from this sinogram is due to the
    // stripes and their removal alone.
    const Matrix clean = stripedSinogram(40, 64, {}, 9);
    EXPECT_LT(stripeResidual(values, clean), 0.3 * stripeResidual(flat(s), clean));
}

// Columns whose gain drifted (an offset in line integrals, a factor in transmission) beside
// air, where the line integrals are noise about 0: the large-stripe normalisation takes the
// drift out and leaves the air as it was. Run on the line integrals themselves, the air
// columns' factors are ratios of means near 0, and dividing by them wrecks those columns.
TEST(Stripes, LargeStripeNormalisationWorksOnTransmissionBesideAir)
{
    StripeOptions options;
    options.method = StripeMethod::LargeStripes;
    options.largeSize = 11;
    // With so high a limit no column is marked, so no values are replaced by smoothed ones. The
    // sum of the stripe marks below confirms it.
    options.snr = 1000.0f; // the normalisation alone
    const std::vector<std::pair<std::size_t, double>> drift{{20, -0.015}, {33, 0.012}, {5, -0.02}};
    const Matrix clean = stripedSinogram(90, 64, {}, 5, 0.005, 0.0);
    const Matrix s = stripedSinogram(90, 64, drift, 5, 0.005, 0.0);
    std::vector<float> values = flat(s);
    detail::removeStripesLarge(values.data(), 90, 64, options);
    std::vector<int> stripes;
    const std::vector<float> expected = flat(referenceLarge(s, options, stripes));
    // Air: the columns the object never reaches (|x| > 0.35 of the width), stripes aside.
    double worst = 0.0;
    double stripeLeft = 0.0;
    for (std::size_t i = 0; i < values.size(); ++i) {
        // The tolerance is absolute here because the air's values scatter about 0, where a
        // relative one would shrink to nothing.
        ASSERT_NEAR(values[i], expected[i], 1e-5) << i;
        const std::size_t c = i % 64;
        // Column 8 lies at (8 - 32) / 64 = -0.375 and column 56 at 0.375, both outside the
        // object's reach of 0.35. Column 5 has a drift of its own and is judged separately.
        if ((c < 9 || c > 55) && c != 5) {
            worst = std::max(worst, std::fabs(static_cast<double>(values[i]) - clean[i / 64][c]));
        }
        if (c == 5) {
            // Dividing by the 90 angles makes the sum a mean, which leaves the column's remaining
            // offset.
            stripeLeft += (static_cast<double>(values[i]) - clean[i / 64][c]) / 90.0;
        }
    }
    EXPECT_EQ(std::accumulate(stripes.begin(), stripes.end(), 0), 0);
    EXPECT_LT(worst, 0.01);                  // the noise's bound is 0.005
    EXPECT_LT(std::fabs(stripeLeft), 0.004); // of the drift's -0.02
}

// The filters of db1 to db10: Σ h = √2, orthonormal under even shifts, N vanishing moments of
// the high-pass; db1 and db2 in closed form.
TEST(Wavelet, DaubechiesFiltersHaveTheirDefiningProperties)
{
    for (unsigned order = 1; order <= 10; ++order) {
        SCOPED_TRACE(testing::Message() << "db" << order);
        const std::vector<double> h = detail::daubechiesLowPass(order);
        ASSERT_EQ(h.size(), 2u * order);
        double sum = 0;
        for (const double v : h) {
            sum += v;
        }
        EXPECT_NEAR(sum, std::sqrt(2.0), 1e-12);
        // Shift 0 checks that the filter has unit energy, the other even shifts that it is
        // orthogonal to its own translates.
        for (std::size_t shift = 0; shift < h.size(); shift += 2) {
            double dot = 0;
            for (std::size_t k = 0; k + shift < h.size(); ++k) {
                dot += h[k] * h[k + shift];
            }
            EXPECT_NEAR(dot, shift == 0 ? 1.0 : 0.0, 1e-12) << "shift " << shift;
        }
        for (unsigned p = 0; p < order; ++p) {
            double moment = 0;
            for (std::size_t k = 0; k < h.size(); ++k) {
                // The alternating sign turns the low-pass coefficients into the high-pass ones, up
                // to order and sign, whose moments have to vanish.
                moment += (k % 2 == 0 ? 1.0 : -1.0) * std::pow(static_cast<double>(k), p) * h[k];
            }
            // The terms grow like k to the power p and must cancel, so the tolerance grows with
            // them: for db10 and p = 9 it is 1e-9 * 20^9 = 512.
            EXPECT_NEAR(moment, 0.0, 1e-9 * std::pow(static_cast<double>(h.size()), p)) << "moment " << p;
        }
        // Extremal phase: the energy of the first half is the larger.
        double first = 0;
        for (std::size_t k = 0; k < order; ++k) {
            first += h[k] * h[k];
        }
        // The total energy is 1, so more than 0.5 in the first half means more than in the second.
        // This fixes the order of the coefficients, since the reversed filter would pass the
        // checks above as well.
        EXPECT_GT(first, 0.5);
    }
    EXPECT_NEAR(detail::daubechiesLowPass(1)[0], std::sqrt(0.5), 1e-15);
    const double s3 = std::sqrt(3.0);
    const double d = 4.0 * std::sqrt(2.0);
    const std::vector<double> db2 = {(1 + s3) / d, (3 + s3) / d, (3 - s3) / d, (1 - s3) / d};
    const std::vector<double> h = detail::daubechiesLowPass(2);
    for (std::size_t k = 0; k < 4; ++k) {
        EXPECT_NEAR(h[k], db2[k], 1e-15);
    }
}

TEST(Wavelet, OneLevelAnalysisIsItsDefinitionAndSynthesisInvertsIt)
{
    Noise random(11);
    for (const unsigned order : {1u, 3u, 5u}) {
        const detail::Wavelet w = detail::daubechies(order);
        const std::size_t taps = w.taps();
        // The lengths cover a signal shorter than the 6 and 10 taps, an odd length and a power of
        // two.
        for (const std::size_t n : {std::size_t{4}, std::size_t{23}, std::size_t{64}}) {
            std::vector<float> x(n);
            for (float& v : x) {
                v = random.next(-1.0f, 1.0f);
            }
            const std::size_t m = detail::coefficientCount(n, taps);
            std::vector<float> low(m);
            std::vector<float> high(m);
            detail::analyse(w, x.data(), n, 1, low.data(), high.data(), 1);
            for (std::size_t o = 0; o < m; ++o) {
                double a = 0;
                for (std::size_t j = 0; j < taps; ++j) {
                    // Each coefficient advances two samples and runs backwards through the signal.
                    // For o = 0 the taps read samples 1, 0, then -1, which reflects to 0.
                    const long i =
                        reflect(static_cast<long>(2 * o + 1) - static_cast<long>(j), static_cast<long>(n));
                    a += static_cast<double>(w.decLow[j]) * x[i];
                }
                EXPECT_NEAR(low[o], a, 1e-5);
            }
            // The number of taps is even, so this length is even too and can exceed the signal's:
            // for n = 23 it has to be at least 24. Only the first n samples are compared.
            std::vector<float> back(2 * m + 2 - taps);
            detail::synthesise(w, low.data(), high.data(), m, 1, back.data(), 1);
            ASSERT_GE(back.size(), n);
            for (std::size_t i = 0; i < n; ++i) {
                // The high-pass band was not compared with a definition above; a wrong one would
                // show here, because the synthesis needs both bands.
                EXPECT_NEAR(back[i], x[i], 2e-6) << "db" << order << " n " << n << " at " << i;
            }
        }
    }
    // The four results agree with the whole part of log2(n / 9), and with 0 when n is below 9: 512
    // / 9 is about 56.9 and gives 5, 18 / 9 = 2 gives 1, and 9 / 9 = 1 gives 0.
    EXPECT_EQ(detail::maxLevels(512, 10), 5u);
    EXPECT_EQ(detail::maxLevels(8, 10), 0u);
    EXPECT_EQ(detail::maxLevels(9, 10), 0u);
    EXPECT_EQ(detail::maxLevels(18, 10), 1u);
}

// The transforms of many interleaved signals at once (along a sinogram's angles) give each
// signal the bits of the single-signal transform above, which is checked against its definition.
TEST(Wavelet, InterleavedTransformsGiveEachSignalTheSameBits)
{
    Noise random(12);
    const detail::Wavelet w = detail::daubechies(10);
    const std::size_t n = 45;
    const std::size_t count = 7;
    // Sample i of signal c is at i * count + c, so neighbouring elements belong to different
    // signals. The two bands and the reconstruction are laid out the same way.
    std::vector<float> x(n * count);
    for (float& v : x) {
        v = random.next(-1.0f, 1.0f);
    }
    const std::size_t m = detail::coefficientCount(n, w.taps());
    std::vector<float> low(m * count);
    std::vector<float> high(m * count);
    detail::analyseInterleaved(w, x.data(), n, count, low.data(), high.data());
    std::vector<float> back((2 * m + 2 - w.taps()) * count);
    detail::synthesiseInterleaved(w, low.data(), high.data(), m, count, back.data());
    for (std::size_t c = 0; c < count; ++c) {
        std::vector<float> oneLow(m);
        std::vector<float> oneHigh(m);
        // Reads one signal in place, starting at its offset c with a step of count, and writes its
        // bands contiguously.
        detail::analyse(w, x.data() + c, n, count, oneLow.data(), oneHigh.data(), 1);
        std::vector<float> oneBack(2 * m + 2 - w.taps());
        detail::synthesise(w, oneLow.data(), oneHigh.data(), m, 1, oneBack.data(), 1);
        for (std::size_t o = 0; o < m; ++o) {
            // Compared exactly: the interleaved version may group the signals but has to keep the
            // order of operations within each of them.
            ASSERT_EQ(low[o * count + c], oneLow[o]) << c << " " << o;
            ASSERT_EQ(high[o * count + c], oneHigh[o]) << c << " " << o;
        }
        for (std::size_t i = 0; i < oneBack.size(); ++i) {
            ASSERT_EQ(back[i * count + c], oneBack[i]) << c << " " << i;
        }
    }
}

// What the filter leaves of the stripes is measured against the clean sinogram filtered too.
TEST(Stripes, WaveletFourierFilterRemovesStripesAndKeepsTheRest)
{
    const Matrix clean = stripedSinogram(128, 96, {}, 13, 0.0);
    const Matrix striped = stripedSinogram(128, 96, {{30, 0.05}, {60, -0.04}, {61, -0.04}}, 13, 0.0);
    StripeOptions options;
    options.method = StripeMethod::WaveletFourier;
    for (const unsigned levels : {0u, 3u, 4u}) {
        options.levels = levels;
        std::vector<float> values = flat(striped);
        detail::removeStripesWaveletFourier(values.data(), 128, 96, options);
        std::vector<float> cleanValues = flat(clean);
        // The filter also changes a clean sinogram slightly. Filtering it the same way keeps that
        // change out of the stripe residual.
        detail::removeStripesWaveletFourier(cleanValues.data(), 128, 96, options);
        Matrix filteredClean(128, std::vector<double>(96));
        double change = 0;
        for (std::size_t a = 0; a < 128; ++a) {
            for (std::size_t c = 0; c < 96; ++c) {
                filteredClean[a][c] = cleanValues[a * 96 + c];
            }
        }
        EXPECT_LT(stripeResidual(values, filteredClean), 0.3 * stripeResidual(flat(striped), clean)) << levels;
        // Away from the stripes and the edges the sinogram changes little.
        for (std::size_t a = 20; a < 108; ++a) {
            // Column 5 lies at about -0.45 of the width, which the object never reaches, so the
            // clean value is the constant background of 0.5. The first and last 20 angles are
            // skipped because of the edges.
            change = std::max(change, std::fabs(values[a * 96 + 5] - clean[a][5]));
        }
        EXPECT_LT(change, 0.02) << levels;
    }
}

TEST(Stripes, EveryMethodGivesTheSameBitsInEitherOrderAtAnyThreadCount)
{
    Stack sinograms({48, 40, 5});
    for (std::uint64_t r = 0; r < 5; ++r) {
        // Each row gets its own seed, and the offset in column 10 grows with the row, so mixing up
        // rows would change the result.
        const std::vector<float> s = flat(stripedSinogram(40, 48, {{10, 0.1 * r}, {30, 0.3}, {31, 0.3}}, 20 + r));
        std::copy(s.begin(), s.end(), sinograms.pixels() + r * 48 * 40);
    }
    StripeOptions options;
    options.largeSize = 11;
    options.sortingSize = 5;
    for (const StripeMethod method : {StripeMethod::Sorting, StripeMethod::LargeStripes,
                                      StripeMethod::WaveletFourier, StripeMethod::Combined}) {
        options.method = method;
        Stack one = swapOrder(swapOrder(sinograms));
        Preprocessor(1).removeStripes(one, StackAxes::Sinograms, options);
        // Guards against a method that does nothing, for which the comparisons between orders and
        // thread counts would pass as well.
        EXPECT_FALSE(sameStackBits(one, sinograms));
        // Each row on its own, as the single-sinogram function.
        std::vector<float> row(sinograms.pixels() + 2 * 48 * 40, sinograms.pixels() + 3 * 48 * 40);
        if (method == StripeMethod::Sorting) {
            detail::removeStripesSorting(row.data(), 40, 48, options.sortingSize);
        } else if (method == StripeMethod::LargeStripes) {
            detail::removeStripesLarge(row.data(), 40, 48, options);
        } else if (method == StripeMethod::Combined) {
            // The large-stripe method, then the wavelet-Fourier filter.
            detail::removeStripesLarge(row.data(), 40, 48, options);
            // The order matters, since the filter works on what the large-stripe method leaves.
            detail::removeStripesWaveletFourier(row.data(), 40, 48, options);
        } else {
            detail::removeStripesWaveletFourier(row.data(), 40, 48, options);
        }
        // Row 2 is a middle row, so the comparison also shows that the rows on either side have no
        // influence on it.
        EXPECT_TRUE(std::equal(row.begin(), row.end(), one.pixels() + 2 * 48 * 40));
        for (const unsigned threads : {2u, 5u}) {
            Stack projections = swapOrder(sinograms);
            Preprocessor(threads).removeStripes(projections, StackAxes::Projections, options);
            EXPECT_TRUE(sameStackBits(swapOrder(projections), one)) << threads;
        }
    }
}

TEST(Stripes, RefusesBadOptionsLeavingTheBlock)
{
    Stack block = randomStack(40, 30, 2, 0, 1, 50);
    const vantrics::test::ImageSnapshot before(block);
    struct Bad {
        StripeOptions options;
        const char* message;
    };
    std::vector<Bad> bads;
    StripeOptions o;
    o.method = StripeMethod::Sorting;
    o.sortingSize = 4;
    bads.push_back({o, "the sorting filter's size must be odd and at least 3"});
    // Starts again from the defaults so that the previous fault does not trigger the refusal.
    // Within a method the last bad field is likewise set to a valid value before the next one is
    // broken.
    o = StripeOptions();
    o.method = StripeMethod::LargeStripes;
    o.snr = 0.0f;
    bads.push_back({o, "snr must be finite and positive"});
    o.snr = 3.0f;
    o.dropRatio = 0.9f;
    bads.push_back({o, "drop ratio must lie in [0, 0.8]"});
    o = StripeOptions();
    o.method = StripeMethod::WaveletFourier;
    o.waveletOrder = 11;
    bads.push_back({o, "order must lie in 1 to 10"});
    o.waveletOrder = 5;
    o.sigma = NAN;
    bads.push_back({o, "sigma must be finite and positive"});
    o.sigma = 2.0f;
    o.levels = 7;
    bads.push_back({o, "7 wavelet levels asked for, a sinogram of 30 x 40 allows at most 6"});
    for (const Bad& bad : bads) {
        vantrics::test::expectThrowWithMessage<PreprocessingException>(
            [&] { Preprocessor(2).removeStripes(block, StackAxes::Sinograms, bad.options); },
            testing::HasSubstr(bad.message));
    }
    // One comparison after all the refusals is enough, as the same block went through each of
    // them.
    EXPECT_EQ(vantrics::test::ImageSnapshot(block), before);
}

} // namespace
