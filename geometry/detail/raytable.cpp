/*
 * Converts a scan description into one flat record per ray, then lends those arrays out as raw
 * pointers. For each angle and bin, buildRayTable finds a point on the ray and its direction in
 * scan units, moves the point to pixel coordinates, picks the axis to step along and clips a fan's
 * ray at its source. Everything is worked out in double and narrowed to float only when stored.
 * viewOf copies nothing, so a view depends on the table it came from.
 */
#include "geometry/detail/raytable.h"

#include <cmath>
#include <cstddef>

namespace vantrics::detail {

RayTable buildRayTable(const Geometry& geometry)
{
    RayTable table;
    const VolumeGeometry& volume = geometry.volume();
    table.columns = static_cast<std::int64_t>(volume.columns);
    table.rows = static_cast<std::int64_t>(volume.rows);
    table.bins = static_cast<std::int64_t>(geometry.detector().bins);
    table.angles = static_cast<std::int64_t>(geometry.angles().size());
    const std::size_t count = static_cast<std::size_t>(table.bins) * static_cast<std::size_t>(table.angles);
    table.a0.resize(count);
    table.slope.resize(count);
    table.step.resize(count);
    table.axis.resize(count);
    table.lower.resize(count);
    table.upper.resize(count);
    // A parallel ray's direction depends on the angle alone, so its bins share axis and slope; a
    // fan's direction changes with the bin.
    table.uniform.assign(static_cast<std::size_t>(table.angles), geometry.beam() == Beam::Parallel ? 1 : 0);

    // Pixel coordinates: column X = (x - offsetX) / pixelSize + floor(columns / 2), row Y likewise.
    const double middleX = static_cast<double>(volume.columns / 2);
    const double middleY = static_cast<double>(volume.rows / 2);
    const double ps = volume.pixelSize;
    const double sourceToDetector = geometry.sourceToAxis() + geometry.axisToDetector();
    const bool fan = geometry.beam() == Beam::Fan;
    const bool arc = fan && geometry.fanDetector() == FanDetector::Arc;

    for (std::int64_t i = 0; i < table.angles; ++i) {
        // These are the stored floats widened to double, so the table carries their rounding.
        const double c = geometry.cosines()[static_cast<std::size_t>(i)];
        const double s = geometry.sines()[static_cast<std::size_t>(i)];
        // e = (c, s) along the detector, d = (-s, c) along the central ray.
        for (std::int64_t b = 0; b < table.bins; ++b) {
            const double u = geometry.binCoordinate(static_cast<std::uint64_t>(b));
            double px = 0.0;
            double py = 0.0;
            double dx = -s;
            double dy = c;
            if (!fan) {
                // Any point of the line would do, since a0 is extrapolated from it along the
                // slope.
                px = u * c;
                py = u * s;
            } else {
                px = geometry.sourceToAxis() * s;
                py = -geometry.sourceToAxis() * c;
                if (arc) {
                    // The bin's angle about the source is arc length over radius. This direction
                    // has unit length and the flat one below does not, which is harmless: only the
                    // ratio and signs of dx and dy are used.
                    const double along = std::cos(u / sourceToDetector);
                    const double sideways = std::sin(u / sourceToDetector);
                    dx = along * -s + sideways * c;
                    dy = along * c + sideways * s;
                } else {
                    dx = sourceToDetector * -s + u * c;
                    dy = sourceToDetector * c + u * s;
                }
            }
            // Into pixel coordinates; the direction keeps its ratio, as the pixels are square.
            const double pX = (px - volume.offsetX) / ps + middleX;
            const double pY = (py - volume.offsetY) / ps + middleY;
            const std::size_t ray = static_cast<std::size_t>(i * table.bins + b);
            double a0 = 0.0;
            double slope = 0.0;
            // The step coordinate of the source and the ray's direction along the step axis.
            double source = 0.0;
            double heading = 0.0;
            std::int64_t steps = 0;
            // Dividing by the larger component keeps |slope| at most 1 and the divisor away from
            // zero; a tie steps over rows. At angle 0 with 4 unit bins and 4 unit columns, no
            // offsets, a parallel bin 3 has u = 1, so pX = 3, slope 0 and a0 = 3.
            if (std::fabs(dx) > std::fabs(dy)) {
                slope = dy / dx;
                a0 = pY - pX * slope;
                table.axis[ray] = static_cast<std::uint8_t>(StepAxis::columns);
                source = pX;
                heading = dx;
                steps = table.columns;
            } else {
                slope = dx / dy;
                a0 = pX - pY * slope;
                table.axis[ray] = static_cast<std::uint8_t>(StepAxis::rows);
                source = pY;
                heading = dy;
                steps = table.rows;
            }
            const double limit = static_cast<double>(steps);
            double lower = 0.0;
            double upper = limit;
            if (fan) {
                // Step s lies ahead of the source where (s - source) * heading >= 0.
                if (heading > 0.0) {
                    // A source at 2.3 gives lower = 3 here, or upper = 3 (last step 2) in the
                    // other branch. A source exactly on a step keeps that step either way.
                    lower = std::ceil(source);
                } else {
                    upper = std::floor(source) + 1.0;
                }
            }
            // Clamping in double, before the integer conversion, keeps 0 <= lower <= upper <=
            // steps. With 8 steps, a source at 10 heading up gives [8, 8), an empty range.
            lower = lower < 0.0 ? 0.0 : (lower > limit ? limit : lower);
            upper = upper < lower ? lower : (upper > limit ? limit : upper);
            table.lower[ray] = static_cast<std::int64_t>(lower);
            table.upper[ray] = static_cast<std::int64_t>(upper);
            table.a0[ray] = static_cast<float>(a0);
            table.slope[ray] = static_cast<float>(slope);
            // Uses the double slope, not the rounded one stored above: slope 0.75 gives 1.25 pixel
            // sizes.
            table.step[ray] = static_cast<float>(ps * std::sqrt(1.0 + slope * slope));
        }
    }
    return table;
}

RayView viewOf(const RayTable& table) noexcept
{
    // The order must match RayView's members: a0, slope and step share a type, so a swap would
    // still compile. The pointers hold only while the table lives and its vectors are not resized.
    return {table.columns,      table.rows,         table.bins,          table.angles,
            table.a0.data(),    table.slope.data(), table.step.data(),   table.axis.data(),
            table.lower.data(), table.upper.data(), table.uniform.data()};
}

} // namespace vantrics::detail
