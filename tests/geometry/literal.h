#ifndef VANTRICS_TESTS_GEOMETRY_LITERAL_H
#define VANTRICS_TESTS_GEOMETRY_LITERAL_H

// The general projectors written out in double precision from the geometry's definition, in
// world coordinates, sharing no code with the library: each bin's ray from the detector and
// source positions, its main direction, at every column (or row) line the crossing point, the
// pixels there by the model, the step length. Used as the independent answer of the tests.

#include <cmath>
#include <cstdint>
#include <vector>

#include "geometry/geometry.h"

namespace vantrics::test {

struct LiteralRay {
    double px, py; // a point of the ray
    double dx, dy; // its direction
};

// The ray of bin b at angle i, as the geometry's comment defines it.
inline LiteralRay literalRay(const Geometry& geometry, std::size_t i, std::uint64_t b)
{
    const double c = geometry.cosines()[i];
    const double s = geometry.sines()[i];
    const DetectorGeometry& detector = geometry.detector();
    const double u =
        (static_cast<double>(b) - std::floor(static_cast<double>(detector.bins) / 2.0) - detector.axisOffset) *
        detector.binWidth;
    const double ex = c, ey = s;    // along the detector
    const double dxc = -s, dyc = c; // along the central ray
    if (geometry.beam() == Beam::Parallel) {
        return {u * ex, u * ey, dxc, dyc};
    }
    const double sx = -geometry.sourceToAxis() * dxc;
    const double sy = -geometry.sourceToAxis() * dyc;
    double bx = 0.0, by = 0.0;
    if (geometry.fanDetector() == FanDetector::Flat) {
        bx = geometry.axisToDetector() * dxc + u * ex;
        by = geometry.axisToDetector() * dyc + u * ey;
    } else {
        const double radius = geometry.sourceToAxis() + geometry.axisToDetector();
        bx = sx + radius * (std::cos(u / radius) * dxc + std::sin(u / radius) * ex);
        by = sy + radius * (std::cos(u / radius) * dyc + std::sin(u / radius) * ey);
    }
    return {sx, sy, bx - sx, by - sy};
}

// One sample of a ray: the pixels and their weights (before the step length).
struct LiteralTap {
    std::int64_t row, column;
    double weight;
};

struct LiteralRaySamples {
    std::vector<LiteralTap> taps;
    double step = 0.0;
    // A nearest sample within rounding of halfway between two pixels, or a ray within rounding
    // of 45 degrees to the axes: float and double may rightly choose differently.
    bool ambiguous = false;
};

inline LiteralRaySamples literalSamples(const Geometry& geometry, bool linear, std::size_t i, std::uint64_t b)
{
    const VolumeGeometry& v = geometry.volume();
    const auto columns = static_cast<std::int64_t>(v.columns);
    const auto rows = static_cast<std::int64_t>(v.rows);
    const LiteralRay ray = literalRay(geometry, i, b);
    LiteralRaySamples out;
    const bool byColumns = std::fabs(ray.dx) > std::fabs(ray.dy);
    // A parallel ray's direction is the geometry's sine and cosine themselves, so the choice is
    // the library's exactly; a fan ray's is computed, within rounding of the library's.
    out.ambiguous = geometry.beam() == Beam::Fan && std::fabs(std::fabs(ray.dx) - std::fabs(ray.dy)) <
                                                        1e-9 * (std::fabs(ray.dx) + std::fabs(ray.dy));
    const std::int64_t steps = byColumns ? columns : rows;
    const std::int64_t acrossCount = byColumns ? rows : columns;
    const double ratio = byColumns ? ray.dy / ray.dx : ray.dx / ray.dy;
    out.step = v.pixelSize * std::sqrt(1.0 + ratio * ratio);
    for (std::int64_t k = 0; k < steps; ++k) {
        double acrossCoordinate = 0.0; // in pixel units, 0 at the centre of pixel 0
        double along = 0.0;            // the sample's place on the ray, in units of (dx, dy)
        if (byColumns) {
            const double x =
                (static_cast<double>(k) - std::floor(static_cast<double>(columns) / 2.0)) * v.pixelSize +
                v.offsetX;
            const double y = ray.py + (x - ray.px) / ray.dx * ray.dy;
            acrossCoordinate = (y - v.offsetY) / v.pixelSize + std::floor(static_cast<double>(rows) / 2.0);
            along = (x - ray.px) / ray.dx;
        } else {
            const double y =
                (static_cast<double>(k) - std::floor(static_cast<double>(rows) / 2.0)) * v.pixelSize + v.offsetY;
            const double x = ray.px + (y - ray.py) / ray.dy * ray.dx;
            acrossCoordinate = (x - v.offsetX) / v.pixelSize + std::floor(static_cast<double>(columns) / 2.0);
            along = (y - ray.py) / ray.dy;
        }
        // A fan's ray is the half-line from its source (ray.p): nothing behind it is sampled.
        if (geometry.beam() == Beam::Fan && along < 0.0) {
            continue;
        }
        const auto add = [&](std::int64_t j, double weight) {
            if (j >= 0 && j < acrossCount) {
                out.taps.push_back(byColumns ? LiteralTap{j, k, weight} : LiteralTap{k, j, weight});
            }
        };
        if (linear) {
            const double below = std::floor(acrossCoordinate);
            const double f = acrossCoordinate - below;
            add(static_cast<std::int64_t>(below), 1.0 - f);
            add(static_cast<std::int64_t>(below) + 1, f);
        } else {
            const double shifted = acrossCoordinate + 0.5;
            const double nearest = std::floor(shifted);
            const double toTie = std::fabs(shifted - std::round(shifted));
            // An exact halfway point (from exact inputs) rounds up in both.
            if (toTie > 0.0 && toTie < 1e-4 && shifted > -1.0 &&
                shifted < static_cast<double>(acrossCount) + 1.0) {
                out.ambiguous = true;
            }
            add(static_cast<std::int64_t>(nearest), 1.0);
        }
    }
    return out;
}

// sinogram[i * bins + b] of the slice (row-major, columns fastest), and which rays are ambiguous.
inline std::vector<double> literalForward(const Geometry& geometry, bool linear, const std::vector<float>& slice,
                                          std::vector<bool>* ambiguous = nullptr)
{
    const std::uint64_t bins = geometry.detector().bins;
    const std::size_t angles = geometry.angles().size();
    const auto columns = static_cast<std::int64_t>(geometry.volume().columns);
    std::vector<double> sinogram(bins * angles, 0.0);
    if (ambiguous != nullptr) {
        ambiguous->assign(bins * angles, false);
    }
    for (std::size_t i = 0; i < angles; ++i) {
        for (std::uint64_t b = 0; b < bins; ++b) {
            const LiteralRaySamples samples = literalSamples(geometry, linear, i, b);
            double sum = 0.0;
            for (const LiteralTap& tap : samples.taps) {
                sum += tap.weight *
                       static_cast<double>(slice[static_cast<std::size_t>(tap.row * columns + tap.column)]);
            }
            sinogram[i * bins + b] = sum * samples.step;
            if (ambiguous != nullptr) {
                (*ambiguous)[i * bins + b] = samples.ambiguous;
            }
        }
    }
    return sinogram;
}

// The transpose: every ray's value spread onto the pixels it samples.
inline std::vector<double> literalBack(const Geometry& geometry, bool linear, const std::vector<float>& sinogram,
                                       const std::vector<bool>* skip = nullptr)
{
    const std::uint64_t bins = geometry.detector().bins;
    const std::size_t angles = geometry.angles().size();
    const auto columns = static_cast<std::int64_t>(geometry.volume().columns);
    std::vector<double> slice(geometry.volume().columns * geometry.volume().rows, 0.0);
    for (std::size_t i = 0; i < angles; ++i) {
        for (std::uint64_t b = 0; b < bins; ++b) {
            if (skip != nullptr && (*skip)[i * bins + b]) {
                continue;
            }
            const LiteralRaySamples samples = literalSamples(geometry, linear, i, b);
            const double value = static_cast<double>(sinogram[i * bins + b]) * samples.step;
            for (const LiteralTap& tap : samples.taps) {
                slice[static_cast<std::size_t>(tap.row * columns + tap.column)] += tap.weight * value;
            }
        }
    }
    return slice;
}

} // namespace vantrics::test

#endif
