/*
 * Turns a list of view angles into angular weights, in radians. Angles are first reduced to one
 * turn and sorted through a table of indices, so results are worked out between neighbours but
 * stored in the caller's order. For a full scan the turn closes on itself. For a short scan it is
 * cut open at its widest gap, and the two ends take over the step to their only neighbour. The
 * weight for doubly measured rays is a separate pure function of a view's position on such an arc.
 */
#include "reconstruction/detail/scanweights.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "reconstruction/detail/throw.h"

namespace vantrics::detail {

namespace {

constexpr double kPi = 3.14159265358979323846;

// The angles in radians on [0, 2 pi) and the order that sorts them (ties in the given order).
void onTurn(const std::vector<float>& degrees, std::vector<double>& reduced, std::vector<std::size_t>& order)
{
    reduced.clear();
    for (const float angle : degrees) {
        double r = std::fmod(static_cast<double>(angle), 360.0);
        if (r < 0.0) {
            r += 360.0;
        }
        // A tiny negative remainder such as -1e-20 rounds to exactly 360 after the addition, and
        // must become 0 to stay on the half-open turn.
        if (r >= 360.0) {
            r -= 360.0;
        }
        reduced.push_back(r * (kPi / 180.0));
    }
    order.resize(degrees.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&reduced](std::size_t a, std::size_t b) { return reduced[a] < reduced[b]; });
}

// The gap after sorted angle j, to the next one on the turn.
double gapAfter(const std::vector<double>& reduced, const std::vector<std::size_t>& order, std::size_t j)
{
    // `order` must not be empty. The last angle wraps to the first one a turn later, so a single
    // angle has a gap of 2 pi.
    const std::size_t count = order.size();
    return j + 1 < count ? reduced[order[j + 1]] - reduced[order[j]]
                         : reduced[order[0]] + 2.0 * kPi - reduced[order[count - 1]];
}

std::size_t largestGap(const std::vector<double>& reduced, const std::vector<std::size_t>& order)
{
    std::size_t widest = 0;
    for (std::size_t j = 1; j < order.size(); ++j) {
        // The strict comparison keeps the first of equal gaps, so evenly spaced angles give a
        // repeatable choice.
        if (gapAfter(reduced, order, j) > gapAfter(reduced, order, widest)) {
            widest = j;
        }
    }
    return widest;
}

} // namespace

std::vector<double> turnShares(const std::vector<float>& degrees)
{
    std::vector<double> reduced;
    std::vector<std::size_t> order;
    onTurn(degrees, reduced, order);
    const std::size_t count = degrees.size();
    std::vector<double> shares(count, 0.0);
    for (std::size_t j = 0; j < count; ++j) {
        // The ends wrap by a turn: for 0, 90, 180 and 270 degrees, the first has neighbours at -90
        // and 90 and gets 90 degrees. Repeated angles split their share, and a lone angle gets the
        // whole turn.
        const double previous = j > 0 ? reduced[order[j - 1]] : reduced[order[count - 1]] - 2.0 * kPi;
        const double next = j + 1 < count ? reduced[order[j + 1]] : reduced[order[0]] + 2.0 * kPi;
        shares[order[j]] = 0.5 * (next - previous);
    }
    return shares;
}

bool looksShort(const std::vector<float>& degrees)
{
    // A single angle would make the mean below divide by zero.
    if (degrees.size() < 2) {
        return false;
    }
    std::vector<double> reduced;
    std::vector<std::size_t> order;
    onTurn(degrees, reduced, order);
    const double gap = gapAfter(reduced, order, largestGap(reduced, order));
    // Views at 0, 1, ..., 180 degrees leave a gap of 180 against a mean of 1, so they count as
    // short.
    const double others = (2.0 * kPi - gap) / static_cast<double>(degrees.size() - 1);
    return gap > 3.0 * others;
}

ScanArc scanArc(const std::vector<float>& degrees)
{
    std::vector<double> reduced;
    std::vector<std::size_t> order;
    onTurn(degrees, reduced, order);
    const std::size_t count = degrees.size();
    if (count < 2) {
        VANTRICS_RECONSTRUCTION_THROW("a short scan needs at least two angles");
    }
    // The arc starts after the largest gap: sorted angle `first` is its first view.
    const std::size_t first = (largestGap(reduced, order) + 1) % count;
    std::vector<double> along(count);
    for (std::size_t j = 0; j < count; ++j) {
        const std::size_t index = order[(first + j) % count];
        // Angles past the zero crossing sort before the arc's first view, so they need a turn
        // added: 350, 0 and 10 degrees lie at 0, 10 and 20 along the arc.
        double p = reduced[index] - reduced[order[first]];
        if (p < 0.0) {
            p += 2.0 * kPi;
        }
        along[j] = p;
    }
    // Positions never decrease from 0, so a last one of 0 means that all angles coincide.
    if (!(along[count - 1] > 0.0)) {
        VANTRICS_RECONSTRUCTION_THROW("a short scan needs at least two distinct angles");
    }
    const double headStep = along[1] - along[0];
    const double tailStep = along[count - 1] - along[count - 2];
    ScanArc arc;
    arc.start = reduced[order[first]] - 0.5 * headStep;
    // For 350, 0 and 10 degrees both end steps are 10: the length is 20 + 10 = 30, the positions
    // are 5, 15 and 25, and each share is 10.
    arc.length = along[count - 1] + 0.5 * (headStep + tailStep);
    arc.positions.assign(count, 0.0);
    arc.shares.assign(count, 0.0);
    for (std::size_t j = 0; j < count; ++j) {
        const double previous = j > 0 ? along[j - 1] : along[0] - headStep;
        const double next = j + 1 < count ? along[j + 1] : along[count - 1] + tailStep;
        const std::size_t index = order[(first + j) % count];
        arc.positions[index] = along[j] + 0.5 * headStep;
        arc.shares[index] = 0.5 * (next - previous);
    }
    return arc;
}

double parkerWeight(double beta, double gamma, double delta) noexcept
{
    // Keeps delta + g and delta - g from going negative when gamma lies slightly outside the fan.
    const double g = std::min(delta, std::max(-delta, gamma));
    if (beta < 0.0 || beta > kPi + 2.0 * delta) {
        return 0.0;
    }
    // With g = -delta this range is empty, so the division by zero is never reached; g = delta
    // likewise leaves nothing for the last ramp. For delta = 0.2 and gamma = 0, beta = 0.2 gives
    // sin^2(pi/4) = 0.5, and its conjugate at pi + 0.2 gives the other 0.5.
    if (beta < 2.0 * (delta + g)) {
        const double s = std::sin(0.25 * kPi * beta / (delta + g));
        return s * s;
    }
    if (beta <= kPi + 2.0 * g) {
        return 1.0;
    }
    const double s = std::sin(0.25 * kPi * (kPi + 2.0 * delta - beta) / (delta - g));
    return s * s;
}

} // namespace vantrics::detail
