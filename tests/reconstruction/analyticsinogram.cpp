/*
 * Builds exact test data from lists of ellipses: line integrals in closed form, images sampled at
 * pixel centres, and byte masks that select the pixels to compare. Each function maps pixels or
 * rays into the phantom's unit coordinates, evaluates the ellipses there and scales lengths back.
 * The sinogram for a general geometry builds one ray per bin and leaves the integral to the line
 * function, while the one for plain parallel rays uses a projection formula directly. A
 * reconstruction of such a sinogram can then be scored against the rendered image over a mask. No
 * state is kept between calls, but the images and masks of a comparison must share one pixel grid.
 */
#include "analyticsinogram.h"

#include <cmath>

namespace vantrics::test {

namespace {

constexpr double kPi = 3.14159265358979323846;

// The distance of (x, y) from the ellipse's edge, to first order: |q - 1| / |grad q| for
// q = (u / a)^2 + (v / b)^2 in the ellipse's own axes.
double edgeDistance(const tool::Ellipse& e, double x, double y)
{
    const double angle = e.angleDegrees * kPi / 180.0;
    const double c = std::cos(angle);
    const double s = std::sin(angle);
    const double dx = x - e.centreX;
    const double dy = y - e.centreY;
    // Rotating the offset by minus the ellipse's angle gives its coordinates along the two
    // semi-axes, where q is 1 exactly on the edge.
    const double u = dx * c + dy * s;
    const double v = dy * c - dx * s;
    const double q = (u * u) / (e.semiAxisX * e.semiAxisX) + (v * v) / (e.semiAxisY * e.semiAxisY);
    const double gu = 2.0 * u / (e.semiAxisX * e.semiAxisX);
    const double gv = 2.0 * v / (e.semiAxisY * e.semiAxisY);
    const double gradient = std::sqrt(gu * gu + gv * gv);
    // The gradient vanishes at the centre, where the formula below would divide zero by zero.
    // There q is 0, so the result is the smaller semi-axis, the true distance to the nearest edge
    // point.
    if (gradient == 0.0) {
        return std::fabs(q - 1.0) * std::min(e.semiAxisX, e.semiAxisY);
    }
    // Exact for circles; within a few per cent for the phantom's ellipses near their edge.
    const double root = std::sqrt(q);
    // For a circle of radius 0.5 and a point 0.4 from its centre, root is 0.8 and the gradient
    // 3.2, so the result is 0.2 * 0.8 * 2 / 3.2 = 0.1, in phantom units. Callers scale it before
    // comparing with a margin.
    return std::fabs(root - 1.0) * root * 2.0 / gradient;
}

} // namespace

vesk::base::TImage<float, 2> AnalyticSinogram::of(const std::vector<tool::Ellipse>& ellipses, std::uint64_t width,
                                                  const std::list<float>& angles, double axisOffset)
{
    vesk::base::TImage<float, 2> sinogram({width, angles.size()});
    // The integer division puts the axis on a bin centre for odd widths too, while the scale below
    // keeps the fraction: width 5 gives half 2 and unit 2.5.
    const double half = static_cast<double>(width / 2);
    const double unit = static_cast<double>(width) / 2.0; // pixels per phantom unit
    std::uint64_t i = 0;
    for (const float angle : angles) {
        const double theta = static_cast<double>(angle) * kPi / 180.0;
        // x = X * unit, y = -Y * unit: the ray x cos + y sin = p is X cos - Y sin = p / unit,
        // the line of normal angle -theta at distance p / unit.
        const double phi = -theta;
        for (std::uint64_t b = 0; b < width; ++b) {
            // Signed distance of the ray from the axis in phantom units. With width 512 and no
            // offset, bin 384 gives 128 / 256 = 0.5.
            const double t = (static_cast<double>(b) - half - axisOffset) / unit;
            double sum = 0.0;
            for (const tool::Ellipse& e : ellipses) {
                const double alpha = e.angleDegrees * kPi / 180.0;
                const double cp = std::cos(phi - alpha);
                const double sp = std::sin(phi - alpha);
                // s2 is the squared half-width of the ellipse's shadow on the detector at this
                // angle, and t0 below is where the shadow's centre falls.
                const double s2 = e.semiAxisX * e.semiAxisX * cp * cp + e.semiAxisY * e.semiAxisY * sp * sp;
                const double t0 = e.centreX * std::cos(phi) + e.centreY * std::sin(phi);
                const double d = t - t0;
                // Rays that miss or only touch the ellipse add nothing, and the strict test keeps
                // the square root's argument positive.
                if (d * d < s2) {
                    // Chord length times intensity. For a circle of radius 0.5 and d = 0.3, s2 is
                    // 0.25 and the chord 2 * 0.25 * 0.4 / 0.25 = 0.8.
                    sum += e.intensity * 2.0 * e.semiAxisX * e.semiAxisY * std::sqrt(s2 - d * d) / s2;
                }
            }
            // The chords are in phantom units; the factor turns them into pixels, so 0.8 becomes
            // 204.8 at width 512.
            sinogram.pixels()[i * width + b] = static_cast<float>(sum * unit);
        }
        ++i;
    }
    return sinogram;
}

double AnalyticSinogram::lineIntegral(const std::vector<tool::Ellipse>& ellipses, double radius, double x,
                                      double y, double dx, double dy)
{
    // In the phantom's coordinates the line is (X, Y) = o + l r, r still a unit vector (a
    // reflection and a scaling by 1 / radius), so chords come out in phantom units.
    const double ox = x / radius;
    // World y points down and the phantom's Y up, so the point and the direction must both be
    // flipped.
    const double oy = -y / radius;
    const double rx = dx;
    const double ry = -dy;
    double sum = 0.0;
    for (const tool::Ellipse& e : ellipses) {
        const double alpha = e.angleDegrees * kPi / 180.0;
        const double c = std::cos(alpha);
        const double s = std::sin(alpha);
        // The ellipse's own axes, scaled to the unit circle: |A + l B| = 1 on its edge.
        const double au = ((ox - e.centreX) * c + (oy - e.centreY) * s) / e.semiAxisX;
        const double av = ((oy - e.centreY) * c - (ox - e.centreX) * s) / e.semiAxisY;
        const double bu = (rx * c + ry * s) / e.semiAxisX;
        const double bv = (ry * c - rx * s) / e.semiAxisY;
        const double bb = bu * bu + bv * bv;
        const double ab = au * bu + av * bv;
        // The edge crossings solve bb l^2 + 2 ab l + |A|^2 - 1 = 0, and the two roots lie 2
        // sqrt(disc) / bb apart. That difference is a length only because the direction is a unit
        // vector. The line is unbounded both ways, so the starting point does not matter.
        const double disc = ab * ab - bb * (au * au + av * av - 1.0);
        if (disc > 0.0) {
            sum += e.intensity * 2.0 * std::sqrt(disc) / bb;
        }
    }
    return sum * radius;
}

vesk::base::TImage<float, 2> AnalyticSinogram::of(const std::vector<tool::Ellipse>& ellipses, double radius,
                                                  const Geometry& geometry)
{
    const DetectorGeometry& detector = geometry.detector();
    const std::vector<float>& angles = geometry.angles();
    vesk::base::TImage<float, 2> sinogram({detector.bins, angles.size()});
    const bool fan = geometry.beam() == Beam::Fan;
    const double source = geometry.sourceToAxis();
    const double distance = source + geometry.axisToDetector();
    for (std::size_t i = 0; i < angles.size(); ++i) {
        const double theta = static_cast<double>(angles[i]) * kPi / 180.0;
        const double ex = std::cos(theta);
        const double ey = std::sin(theta);
        // (ex, ey) runs along the detector and (dx, dy) is the direction of the central ray,
        // perpendicular to it.
        const double dx = -ey;
        const double dy = ex;
        for (std::uint64_t b = 0; b < detector.bins; ++b) {
            // Position on the detector in the geometry's length unit, zero where the axis
            // projects: with 8 bins of width 0.5 and no offset, bin 6 lies at 1.
            const double u =
                (static_cast<double>(b) - static_cast<double>(detector.bins / 2) - detector.axisOffset) *
                detector.binWidth;
            double value = 0.0;
            if (!fan) {
                value = lineIntegral(ellipses, radius, u * ex, u * ey, dx, dy);
            } else {
                // The source sits upstream of the axis on the central ray; q is the bin centre the
                // ray runs to.
                const double sx = -source * dx;
                const double sy = -source * dy;
                double qx = 0.0;
                double qy = 0.0;
                if (geometry.fanDetector() == FanDetector::Flat) {
                    qx = geometry.axisToDetector() * dx + u * ex;
                    qy = geometry.axisToDetector() * dy + u * ey;
                } else {
                    // On the curved detector u is an arc length on a circle about the source, so
                    // dividing by the radius gives the fan angle: 100 at distance 1000 is 0.1
                    // radians.
                    const double g = u / distance;
                    qx = sx + distance * (std::cos(g) * dx + std::sin(g) * ex);
                    qy = sy + distance * (std::cos(g) * dy + std::sin(g) * ey);
                }
                // lineIntegral needs a unit direction; without the division each value would be
                // too small by this length.
                const double length = std::hypot(qx - sx, qy - sy);
                value = lineIntegral(ellipses, radius, sx, sy, (qx - sx) / length, (qy - sy) / length);
            }
            sinogram.pixels()[i * detector.bins + b] = static_cast<float>(value);
        }
    }
    return sinogram;
}

vesk::base::TImage<float, 2> AnalyticSinogram::render(const std::vector<tool::Ellipse>& ellipses, double radius,
                                                      const VolumeGeometry& volume)
{
    vesk::base::TImage<float, 2> image({volume.columns, volume.rows});
    for (std::uint64_t r = 0; r < volume.rows; ++r) {
        const double y = -((static_cast<double>(r) - static_cast<double>(volume.rows / 2)) * volume.pixelSize +
                           volume.offsetY) /
                         radius;
        for (std::uint64_t k = 0; k < volume.columns; ++k) {
            const double x =
                ((static_cast<double>(k) - static_cast<double>(volume.columns / 2)) * volume.pixelSize +
                 volume.offsetX) /
                radius;
            double value = 0.0;
            for (const tool::Ellipse& e : ellipses) {
                const double angle = e.angleDegrees * kPi / 180.0;
                const double c = std::cos(angle);
                const double s = std::sin(angle);
                const double u = (x - e.centreX) * c + (y - e.centreY) * s;
                const double v = (y - e.centreY) * c - (x - e.centreX) * s;
                // A centre exactly on the edge counts as inside. Overlapping ellipses add up, so
                // intensities 1 and -0.8 give 0.2 where both cover a pixel.
                if ((u * u) / (e.semiAxisX * e.semiAxisX) + (v * v) / (e.semiAxisY * e.semiAxisY) <= 1.0) {
                    value += e.intensity;
                }
            }
            image.pixels()[r * volume.columns + k] = static_cast<float>(value);
        }
    }
    return image;
}

std::vector<std::uint8_t> AnalyticSinogram::region(const std::vector<tool::Ellipse>& ellipses, double radius,
                                                   const VolumeGeometry& volume, double margin)
{
    std::vector<std::uint8_t> inside(volume.columns * volume.rows, 0);
    for (std::uint64_t r = 0; r < volume.rows; ++r) {
        const double y = -((static_cast<double>(r) - static_cast<double>(volume.rows / 2)) * volume.pixelSize +
                           volume.offsetY) /
                         radius;
        for (std::uint64_t k = 0; k < volume.columns; ++k) {
            const double x =
                ((static_cast<double>(k) - static_cast<double>(volume.columns / 2)) * volume.pixelSize +
                 volume.offsetX) /
                radius;
            if (x * x + y * y > 1.0) {
                continue;
            }
            bool keep = true;
            for (const tool::Ellipse& e : ellipses) {
                // Both sides are in the geometry's length unit. With pixels of 0.5 and a margin of
                // 2, a centre closer than 1 to an edge is dropped. A margin of 0 keeps the whole
                // disk.
                if (margin > 0.0 && edgeDistance(e, x, y) * radius < margin * volume.pixelSize) {
                    keep = false;
                    break;
                }
            }
            inside[r * volume.columns + k] = keep ? 1 : 0;
        }
    }
    return inside;
}

std::vector<tool::Ellipse> AnalyticSinogram::sheppLogan()
{
    const auto& table = tool::SheppLoganPhantom::ellipses();
    return std::vector<tool::Ellipse>(table.begin(), table.end());
}

std::vector<tool::Ellipse> AnalyticSinogram::disk(double radius, std::uint64_t width)
{
    // The inverse of the pixel scaling in the sinogram: 4 pixels in a slice of 16 become 0.5.
    const double r = radius / (static_cast<double>(width) / 2.0);
    return {tool::Ellipse{1.0, r, r, 0.0, 0.0, 0.0}};
}

vesk::base::TImage<float, 2> AnalyticSinogram::render(const std::vector<tool::Ellipse>& ellipses,
                                                      std::uint64_t width)
{
    vesk::base::TImage<float, 2> image({width, width});
    for (std::uint64_t r = 0; r < width; ++r) {
        // Row numbers grow downwards and the phantom's Y upwards, hence the sign.
        const double y = -tool::SheppLoganPhantom::coordinate(r, width);
        for (std::uint64_t k = 0; k < width; ++k) {
            const double x = tool::SheppLoganPhantom::coordinate(k, width);
            double value = 0.0;
            for (const tool::Ellipse& e : ellipses) {
                const double angle = e.angleDegrees * kPi / 180.0;
                const double c = std::cos(angle);
                const double s = std::sin(angle);
                const double u = (x - e.centreX) * c + (y - e.centreY) * s;
                const double v = (y - e.centreY) * c - (x - e.centreX) * s;
                if ((u * u) / (e.semiAxisX * e.semiAxisX) + (v * v) / (e.semiAxisY * e.semiAxisY) <= 1.0) {
                    value += e.intensity;
                }
            }
            image.pixels()[r * width + k] = static_cast<float>(value);
        }
    }
    return image;
}

std::vector<std::uint8_t> AnalyticSinogram::region(const std::vector<tool::Ellipse>& ellipses, std::uint64_t width,
                                                   double margin)
{
    std::vector<std::uint8_t> inside(width * width, 0);
    const auto half = static_cast<std::int64_t>(width / 2);
    const double unit = static_cast<double>(width) / 2.0;
    for (std::uint64_t r = 0; r < width; ++r) {
        for (std::uint64_t k = 0; k < width; ++k) {
            // Signed arithmetic is needed here, as pixels left of or above the centre have
            // negative offsets.
            const std::int64_t dx = static_cast<std::int64_t>(k) - half;
            const std::int64_t dy = static_cast<std::int64_t>(r) - half;
            // The circle is tested in whole pixels and includes its rim: at width 8, the pixel in
            // row 4, column 0 gives 16 > 16, which is false, so it stays.
            if (dx * dx + dy * dy > half * half) {
                continue;
            }
            bool keep = true;
            if (margin > 0.0) {
                const double x = tool::SheppLoganPhantom::coordinate(k, width);
                const double y = -tool::SheppLoganPhantom::coordinate(r, width);
                for (const tool::Ellipse& e : ellipses) {
                    if (edgeDistance(e, x, y) * unit < margin) {
                        keep = false;
                        break;
                    }
                }
            }
            inside[r * width + k] = keep ? 1 : 0;
        }
    }
    return inside;
}

std::list<float> evenAngles(std::uint64_t count, double start, double stop)
{
    std::list<float> angles;
    for (std::uint64_t i = 0; i < count; ++i) {
        // The stop angle itself is left out: 4 angles from 0 to 180 are 0, 45, 90 and 135.
        // Computing each from its index keeps rounding errors from adding up.
        angles.push_back(
            static_cast<float>(start + (stop - start) * static_cast<double>(i) / static_cast<double>(count)));
    }
    return angles;
}

double relativeRms(const vesk::base::TImage<float, 2>& image, const vesk::base::TImage<float, 2>& truth,
                   const std::vector<std::uint8_t>& region)
{
    double error = 0.0;
    double norm = 0.0;
    // The mask's size sets the loop, so both images need at least that many pixels in the same
    // order.
    for (std::size_t i = 0; i < region.size(); ++i) {
        if (region[i] != 0) {
            const double d = static_cast<double>(image.pixels()[i]) - static_cast<double>(truth.pixels()[i]);
            error += d * d;
            norm += static_cast<double>(truth.pixels()[i]) * static_cast<double>(truth.pixels()[i]);
        }
    }
    // The norm is the divisor, so the region must hold a pixel where the truth is not zero. For
    // truth 3, 4 and image 3, 4.5 the result is sqrt(0.25 / 25) = 0.1.
    return std::sqrt(error / norm);
}

} // namespace vantrics::test
