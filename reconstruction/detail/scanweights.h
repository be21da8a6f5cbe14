#ifndef VANTRICS_RECONSTRUCTION_DETAIL_SCANWEIGHTS_H
#define VANTRICS_RECONSTRUCTION_DETAIL_SCANWEIGHTS_H

// The weights of filtered back projection on a general geometry that depend on the angles:
// each angle's share of the turn, and for a fan-beam short scan where it starts, how long it
// is, and Parker's weights. Internal to the reconstruction library; computed in double.

#include <cstddef>
#include <vector>

namespace vantrics::detail {

// Each angle's share of the full turn, in radians: half the distance, on the turn (angles taken
// modulo 360 degrees), from its preceding to its following angle. The shares add up to 2 pi.
std::vector<double> turnShares(const std::vector<float>& degrees);

// A scan over an arc of the turn that leaves a gap: its angles in the order of the arc.
struct ScanArc {
    // Where the arc starts (radians, modulo 2 pi) and how long it is: from half a step before
    // its first angle to half a step after its last, the steps at the ends being those to
    // their neighbours.
    double start = 0.0;
    double length = 0.0;
    // Per angle (in the order given): its position on the arc from `start` (radians) and its
    // share of the arc, half the distance from its preceding to its following angle, the ends
    // taking the step to their neighbour on the arc as theirs.
    std::vector<double> positions;
    std::vector<double> shares;
};

// The arc that `degrees` cover: it ends at the largest gap between neighbours on the turn.
// Needs at least two distinct angles modulo 360.
ScanArc scanArc(const std::vector<float>& degrees);

// Whether a fan-beam scan is a short one: the largest gap between neighbours on the turn is
// more than three times the mean of the others.
bool looksShort(const std::vector<float>& degrees);

// Parker's weight of the ray at fan angle `gamma` (radians, positive towards higher bins) of
// the view at `beta` on a short scan of length pi + 2 delta (delta >= |gamma|): the conjugate
// of (beta, gamma) is (beta + pi - 2 gamma, -gamma) in this library's geometry, and the two
// weights of every pair add up to 1. Smooth: sin^2 ramps over the views whose rays are
// measured twice.
//     sin^2(pi/4 beta / (delta + gamma))               0 <= beta < 2 (delta + gamma)
//     1                                                up to pi + 2 gamma
//     sin^2(pi/4 (pi + 2 delta - beta) / (delta - gamma)) up to pi + 2 delta
//     0                                                elsewhere
double parkerWeight(double beta, double gamma, double delta) noexcept;

} // namespace vantrics::detail

#endif
