/*
 * Estimates the rotation-axis offset of a sinogram in bins from bin W/2. The search first looks
 * for two rows about half a turn apart and cross-correlates one with the other reversed, which
 * gives a starting offset. It then refines that offset by golden section, running a filtered back
 * projection of a thinned set of rows at each trial offset and scoring it by its sum of squares.
 * Without such a pair it fits the rows' centres of mass and returns that fit unrefined. The
 * methods are const and share just the options, so they can be called in any order.
 */
#include "reconstruction/centrefinder.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <vector>

#include "reconstruction/detail/finitesinogram.h"
#include "reconstruction/detail/throw.h"
#include "reconstruction/filteredbackprojection.h"

namespace vantrics {

namespace {

// The four public const methods run this before touching pixels, so the loops behind it may rely
// on at least one bin, at least one row and exactly one row per angle.
void checkData(const vesk::base::TImage<float, 2>& sinogram, const std::list<float>& angles)
{
    if (sinogram.dims()[0] == 0 || sinogram.dims()[1] != angles.size()) {
        VANTRICS_RECONSTRUCTION_THROW("the sinogram has " + std::to_string(sinogram.dims()[1]) + " rows of " +
                                      std::to_string(sinogram.dims()[0]) + " bins for " +
                                      std::to_string(angles.size()) + " angles");
    }
    // Zero rows with zero angles satisfy the equality test above, so that case needs its own
    // check.
    if (sinogram.dims()[1] == 0) {
        VANTRICS_RECONSTRUCTION_THROW("the sinogram has no rows: no centre to find");
    }
    for (const float angle : angles) {
        if (!std::isfinite(angle)) {
            VANTRICS_RECONSTRUCTION_THROW("every angle must be finite");
        }
    }
    detail::requireFiniteRows(sinogram.pixels(), sinogram.dims()[0], 0, sinogram.dims()[1]);
}

// Every k-th row and angle, so that at most `limit` remain.
void subset(const vesk::base::TImage<float, 2>& sinogram, const std::list<float>& angles, std::size_t limit,
            vesk::base::TImage<float, 2>& rows, std::list<float>& kept)
{
    const std::uint64_t width = sinogram.dims()[0];
    const std::size_t count = angles.size();
    // The step is count / limit rounded up: 361 angles with a limit of 180 give step 3 and keep
    // 121 rows, where rounding down would give 2 and keep 181. The constructor rules out a limit
    // of 0, which would divide by zero here.
    const std::size_t step = count > limit ? (count + limit - 1) / limit : 1;
    kept.clear();
    std::vector<std::size_t> chosen;
    std::size_t i = 0;
    for (const float angle : angles) {
        if (i % step == 0) {
            kept.push_back(angle);
            chosen.push_back(i);
        }
        ++i;
    }
    // Rows are copied in the order of `kept`, so row j still belongs to the j-th kept angle.
    rows.resize({width, chosen.size()});
    for (std::size_t j = 0; j < chosen.size(); ++j) {
        std::copy(sinogram.pixels() + chosen[j] * width, sinogram.pixels() + (chosen[j] + 1) * width,
                  rows.pixels() + j * width);
    }
}

} // namespace

CentreFinder::CentreFinder(const CentreSearchOptions& options) : options_(options)
{
    // The comparisons are negated so that a NaN option fails too. A mirrorTolerance of 0 is
    // accepted and then admits just pairs exactly half a turn apart.
    if (!(options.radius > 0.0 && std::isfinite(options.radius)) ||
        !(options.tolerance > 0.0 && std::isfinite(options.tolerance)) || options.maxAngles == 0 ||
        !(options.mirrorTolerance >= 0.0)) {
        VANTRICS_RECONSTRUCTION_THROW(
            "the centre search needs a positive radius and tolerance and at least one angle");
    }
}

bool CentreFinder::mirroredEstimate(const vesk::base::TImage<float, 2>& sinogram, const std::list<float>& angles,
                                    double& offset) const
{
    checkData(sinogram, angles);
    const std::vector<float> list(angles.begin(), angles.end());
    std::size_t first = 0;
    std::size_t second = 0;
    double best = options_.mirrorTolerance;
    bool found = false;
    for (std::size_t i = 0; i < list.size(); ++i) {
        for (std::size_t j = i + 1; j < list.size(); ++j) {
            // The difference is taken modulo a full turn, so angles 540 degrees apart also count
            // as half a turn apart.
            double apart =
                std::fmod(std::fabs(static_cast<double>(list[j]) - static_cast<double>(list[i])), 360.0);
            const double mismatch = std::fabs(apart - 180.0);
            // `best` starts at the tolerance and shrinks to the closest match so far. With <= a
            // pair exactly at the tolerance counts, and among equal matches the last one wins: 0,
            // 90, 180, 270 selects 90 and 270.
            if (mismatch <= best) {
                best = mismatch;
                first = i;
                second = j;
                found = true;
            }
        }
    }
    if (!found) {
        return false;
    }
    // Signed, because the shifted and reversed indices below can go negative.
    const auto width = static_cast<std::int64_t>(sinogram.dims()[0]);
    // Reversal keeps bin W/2 in place for either parity. With W = 5 bin b maps to 4 - b; with W =
    // 8 it maps to 8 - b, so bin 0 falls on bin 8, outside the row, and reads as zero.
    const std::int64_t twiceHalf = 2 * (width / 2);
    const float* a = sinogram.pixels() + first * static_cast<std::size_t>(width);
    const float* m = sinogram.pixels() + second * static_cast<std::size_t>(width);
    // a(b) = mirrored(b - 2 offset), mirrored(b) = m(2 (W/2) - b).
    auto mirrored = [&](std::int64_t b) {
        const std::int64_t source = twiceHalf - b;
        return source >= 0 && source < width ? static_cast<double>(m[source]) : 0.0;
    };
    // Shifts run to W/2 either way, and as the shift is twice the offset, this estimate reaches
    // offsets up to about W/4.
    const std::int64_t reach = width / 2;
    std::vector<double> correlation(static_cast<std::size_t>(2 * reach + 1), 0.0);
    for (std::int64_t s = -reach; s <= reach; ++s) {
        double sum = 0.0;
        for (std::int64_t b = 0; b < width; ++b) {
            sum += static_cast<double>(a[b]) * mirrored(b - s);
        }
        // Shift s is stored at index s + reach, which line up as 0 to 2 * reach; the peak index is
        // converted back the same way.
        correlation[static_cast<std::size_t>(s + reach)] = sum;
    }
    std::size_t peak = 0;
    for (std::size_t i = 1; i < correlation.size(); ++i) {
        if (correlation[i] > correlation[peak]) {
            peak = i;
        }
    }
    // Rows that overlap at no shift (one of them zero) say nothing of the axis.
    if (!(correlation[peak] > 0.0)) {
        VANTRICS_RECONSTRUCTION_THROW("the rows half a turn apart do not overlap at any shift: no centre to find");
    }
    double shift = static_cast<double>(peak) - static_cast<double>(reach);
    // A peak at either end has one neighbour missing, so it keeps its whole-bin shift.
    if (peak > 0 && peak + 1 < correlation.size()) {
        const double left = correlation[peak - 1];
        const double centre = correlation[peak];
        const double right = correlation[peak + 1];
        const double curvature = left - 2.0 * centre + right;
        if (curvature < 0.0) {
            // Vertex of the parabola through the three values. For 2, 4, 3 the curvature is -3 and
            // the correction 0.5 * (2 - 3) / -3 = +0.17 bins, towards the larger neighbour.
            shift += 0.5 * (left - right) / curvature;
        }
    }
    offset = 0.5 * shift;
    return true;
}

// Each call costs a full reconstruction. Scores are comparable only between calls with the same
// rows and angles, since the sum grows with the data as well as with sharpness.
double CentreFinder::sharpness(const vesk::base::TImage<float, 2>& sinogram, const std::list<float>& angles,
                               double offset) const
{
    checkData(sinogram, angles);
    FbpOptions fbpOptions;
    fbpOptions.filter = FilterKind::Hann;
    fbpOptions.centreOffset = offset;
    fbpOptions.circleMask = true;
    FilteredBackProjection fbp(fbpOptions);
    vesk::base::TImage<float, 2> slice;
    fbp.reconstruct(sinogram, angles, slice);
    const std::uint64_t width = slice.dims()[0];
    const float* p = slice.pixels();
    double sum = 0.0;
    for (std::uint64_t i = 0; i < width * width; ++i) {
        sum += static_cast<double>(p[i]) * static_cast<double>(p[i]);
    }
    return sum;
}

double CentreFinder::centreOfMassEstimate(const vesk::base::TImage<float, 2>& sinogram,
                                          const std::list<float>& angles) const
{
    checkData(sinogram, angles);
    const std::uint64_t width = sinogram.dims()[0];
    const double half = static_cast<double>(width / 2);
    // Normal equations of centre(theta) - W/2 = offset + a cos(theta) + b sin(theta).
    double m[3][4] = {};
    std::uint64_t i = 0;
    for (const float angle : angles) {
        const float* row = sinogram.pixels() + i * width;
        double mass = 0.0;
        double moment = 0.0;
        for (std::uint64_t b = 0; b < width; ++b) {
            mass += row[b];
            moment += static_cast<double>(row[b]) * static_cast<double>(b);
        }
        // The mass divides the moment below, so a row summing to zero has no centre.
        if (!(mass != 0.0) || !std::isfinite(mass)) {
            VANTRICS_RECONSTRUCTION_THROW("a sinogram row sums to zero or is not finite: no centre of mass");
        }
        const double theta = static_cast<double>(angle) * (3.14159265358979323846 / 180.0);
        const double basis[3] = {1.0, std::cos(theta), std::sin(theta)};
        // Relative to bin W/2, like the offset: a row 0, 0, 0, 1, 3 has mass 4 and moment 15, so
        // its centre is 3.75 - 2 = 1.75.
        const double centre = moment / mass - half;
        for (int p = 0; p < 3; ++p) {
            for (int q = 0; q < 3; ++q) {
                m[p][q] += basis[p] * basis[q];
            }
            // The fourth column holds the right-hand side, so row swaps and eliminations carry it
            // along.
            m[p][3] += basis[p] * centre;
        }
        ++i;
    }
    const double scale = static_cast<double>(angles.size());
    for (int c = 0; c < 3; ++c) {
        int pivot = c;
        for (int r = c + 1; r < 3; ++r) {
            if (std::fabs(m[r][c]) > std::fabs(m[pivot][c])) {
                pivot = r;
            }
        }
        // The matrix entries are sums over the angles of products no larger than 1, so the
        // threshold scales with their number. A smaller pivot means the three basis functions are
        // not independent on these angles.
        if (!(std::fabs(m[pivot][c]) >= 1e-9 * scale)) {
            VANTRICS_RECONSTRUCTION_THROW("the angles span too few directions to fit a centre of mass");
        }
        for (int k = 0; k < 4; ++k) {
            std::swap(m[c][k], m[pivot][k]);
        }
        // Clearing the column above the pivot as well as below leaves a diagonal matrix, so the
        // offset can be read from the first row without back substitution.
        for (int r = 0; r < 3; ++r) {
            if (r != c) {
                const double f = m[r][c] / m[c][c];
                for (int k = c; k < 4; ++k) {
                    m[r][k] -= f * m[c][k];
                }
            }
        }
    }
    return m[0][3] / m[0][0];
}

double CentreFinder::find(const vesk::base::TImage<float, 2>& sinogram, const std::list<float>& angles) const
{
    checkData(sinogram, angles);
    vesk::base::TImage<float, 2> rows;
    std::list<float> kept;
    subset(sinogram, angles, options_.maxAngles, rows, kept);
    if (std::all_of(rows.pixels(), rows.pixels() + rows.elementCount(), [](float v) { return v == 0.0f; })) {
        VANTRICS_RECONSTRUCTION_THROW("the sinogram's rows are zero: no centre to find");
    }
    const double width = static_cast<double>(sinogram.dims()[0]);
    // Offsets must stay inside the detector for the reconstructions.
    const double limit = width - 1.0;
    auto clampOffset = [limit](double v) { return std::fmax(-limit, std::fmin(limit, v)); };

    double estimate = 0.0;
    // The pair is sought among all the rows, not the thinned ones, because thinning could drop one
    // row of the pair.
    if (!mirroredEstimate(sinogram, angles, estimate)) {
        return clampOffset(centreOfMassEstimate(sinogram, angles));
    }
    // Golden-section search on [estimate - radius, estimate + radius].
    const double ratio = 0.6180339887498949;
    // Clamping may shorten the interval near the detector's edge. With W = 1 both ends become 0,
    // the loop is skipped and the result is 0.
    double low = clampOffset(estimate - options_.radius);
    double high = clampOffset(estimate + options_.radius);
    double x1 = high - ratio * (high - low);
    double x2 = low + ratio * (high - low);
    // Negated, so the search for the sharpest offset becomes a minimisation.
    double f1 = -sharpness(rows, kept, x1);
    double f2 = -sharpness(rows, kept, x2);
    // The ratio r satisfies r * r = 1 - r, so the surviving inner point already sits where the
    // shorter interval needs one, and each step costs one reconstruction. With the default options
    // an unclamped interval of 4 bins falls below 0.01 after 13 steps.
    while (high - low > options_.tolerance) {
        // The lower value marks the side to keep. Both the point and its value must be moved
        // before the new point is computed, or a score would be paired with the wrong offset.
        if (f1 < f2) {
            high = x2;
            x2 = x1;
            f2 = f1;
            x1 = high - ratio * (high - low);
            f1 = -sharpness(rows, kept, x1);
        } else {
            low = x1;
            x1 = x2;
            f1 = f2;
            x2 = low + ratio * (high - low);
            f2 = -sharpness(rows, kept, x2);
        }
    }
    return 0.5 * (low + high);
}

} // namespace vantrics
