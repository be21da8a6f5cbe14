/*
 * Evaluates phantoms made of ellipsoids exactly, as line integrals and as point densities, and
 * fills projection and volume images from them. A phantom is a plain list whose densities add up,
 * so each query loops over the ellipsoids and sums or compares. Queries first map the point, and
 * for lines the direction, into a frame where the ellipsoid is the unit sphere. The image builders
 * only turn indices into world coordinates and call these queries, and no state is shared between
 * calls.
 */
#include "conephantom.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace vantrics::test {

namespace {

constexpr double kPi = 3.14159265358979323846;

// The point and the direction in the ellipsoid's frame, its semi-axes scaled to 1.
void toUnitFrame(const Ellipsoid& e, const std::array<double, 3>& point, std::array<double, 3>& out,
                 bool isDirection)
{
    // Rotating by minus the angle about z undoes the ellipsoid's own turn.
    const double c = std::cos(e.angle);
    const double s = std::sin(e.angle);
    // A direction has no position, so the centre is subtracted from points only.
    const double x = isDirection ? point[0] : point[0] - e.centre[0];
    const double y = isDirection ? point[1] : point[1] - e.centre[1];
    const double z = isDirection ? point[2] : point[2] - e.centre[2];
    // The scaling changes the length of a direction, but the parameter t along the line keeps its
    // meaning, which lets lineIntegral read world lengths from it.
    out = {(c * x + s * y) / e.semiAxes[0], (-s * x + c * y) / e.semiAxes[1], z / e.semiAxes[2]};
}

} // namespace

std::vector<Ellipsoid> headPhantom(double scale)
{
    struct Row {
        double density, x, y, z, a, b, c, degrees;
    };
    // Centres and semi-axes in units of the scale.
    const Row rows[] = {
        {1.0, 0.0, 0.0, 0.0, 0.69, 0.92, 0.9, 0.0},          {-0.8, 0.0, 0.0, 0.0, 0.6624, 0.874, 0.88, 0.0},
        {-0.2, -0.22, 0.0, -0.25, 0.41, 0.16, 0.21, 108.0},  {-0.2, 0.22, 0.0, -0.25, 0.31, 0.11, 0.22, 72.0},
        {0.1, 0.0, 0.35, -0.25, 0.21, 0.25, 0.5, 0.0},       {0.1, 0.0, 0.1, -0.25, 0.046, 0.046, 0.046, 0.0},
        {0.1, -0.08, -0.65, -0.25, 0.046, 0.023, 0.02, 0.0}, {0.1, 0.06, -0.65, -0.25, 0.046, 0.023, 0.02, 90.0},
        {0.1, 0.06, -0.105, 0.625, 0.056, 0.04, 0.1, 90.0},  {0.1, 0.0, 0.1, 0.625, 0.056, 0.056, 0.1, 0.0},
    };
    std::vector<Ellipsoid> phantom;
    for (const Row& row : rows) {
        // Lengths take the scale and densities do not, so line integrals grow in proportion to the
        // scale.
        phantom.push_back({row.density,
                           {row.x * scale, row.y * scale, row.z * scale},
                           {row.a * scale, row.b * scale, row.c * scale},
                           row.degrees * kPi / 180.0});
    }
    return phantom;
}

std::vector<Ellipsoid> ball(double radius, std::array<double, 3> centre)
{
    return {{1.0, centre, {radius, radius, radius}, 0.0}};
}

double lineIntegral(const std::vector<Ellipsoid>& phantom, const std::array<double, 3>& from,
                    const std::array<double, 3>& direction)
{
    // Normalising makes t a world distance whatever length the caller passes. A zero direction
    // would divide by zero.
    const double length =
        std::sqrt(direction[0] * direction[0] + direction[1] * direction[1] + direction[2] * direction[2]);
    const std::array<double, 3> unit = {direction[0] / length, direction[1] / length, direction[2] / length};
    double sum = 0.0;
    for (const Ellipsoid& e : phantom) {
        std::array<double, 3> o;
        std::array<double, 3> d;
        toUnitFrame(e, from, o, false);
        toUnitFrame(e, unit, d, true);
        // |o + t d| = 1: a t^2 + 2 b t + c = 0; the chord, in the unit direction's t, is
        // 2 sqrt(b^2 - a c) / a.
        const double a = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
        const double b = o[0] * d[0] + o[1] * d[1] + o[2] * d[2];
        const double c = o[0] * o[0] + o[1] * o[1] + o[2] * o[2] - 1.0;
        const double discriminant = b * b - a * c;
        // Zero or less means the line touches or misses the ellipsoid. For a ball of radius 2 seen
        // along x from (-10, 0, 0), a = 0.25, b = -2.5, c = 24, the discriminant is 0.25 and the
        // chord 2 * 0.5 / 0.25 = 4, its diameter.
        if (discriminant > 0.0) {
            sum += e.density * 2.0 * std::sqrt(discriminant) / a;
        }
    }
    return sum;
}

double density(const std::vector<Ellipsoid>& phantom, const std::array<double, 3>& point)
{
    double sum = 0.0;
    for (const Ellipsoid& e : phantom) {
        std::array<double, 3> o;
        toUnitFrame(e, point, o, false);
        // A point exactly on the surface counts as inside.
        if (o[0] * o[0] + o[1] * o[1] + o[2] * o[2] <= 1.0) {
            sum += e.density;
        }
    }
    return sum;
}

double edgeDistance(const std::vector<Ellipsoid>& phantom, const std::array<double, 3>& point)
{
    // An empty phantom has no edges and returns this huge value.
    double nearest = 1e300;
    for (const Ellipsoid& e : phantom) {
        std::array<double, 3> o;
        toUnitFrame(e, point, o, false);
        const double radius = std::sqrt(o[0] * o[0] + o[1] * o[1] + o[2] * o[2]);
        const double smallest = std::min({e.semiAxes[0], e.semiAxes[1], e.semiAxes[2]});
        // The absolute value treats inside and outside alike. For a ball of radius 2 and a point 3
        // from its centre, |1.5 - 1| * 2 = 1.
        nearest = std::min(nearest, std::abs(radius - 1.0) * smallest);
    }
    return nearest;
}

vesk::base::TImage<float, 3> coneProjections(const std::vector<Ellipsoid>& phantom, const ConeGeometry& geometry)
{
    const DetectorGeometry2& detector = geometry.detector();
    const std::vector<float>& angles = geometry.angles();
    // The rays are rebuilt from the angles and the two distances and not read from views(), so
    // this fits circular scans only.
    const double r = geometry.sourceToAxis();
    const double a = geometry.axisToDetector();
    vesk::base::TImage<float, 3> projections(
        std::vector<std::uint64_t>{detector.columns, detector.rows, angles.size()});
    float* out = projections.pixels();
    for (std::size_t i = 0; i < angles.size(); ++i) {
        const double t = static_cast<double>(angles[i]) * kPi / 180.0;
        const double c = std::cos(t);
        const double s = std::sin(t);
        const std::array<double, 3> source = {r * s, -r * c, 0.0};
        for (std::uint64_t row = 0; row < detector.rows; ++row) {
            // Detector offsets are in pixels and subtracted before the pitch is applied, while the
            // volume offsets in voxelise are world lengths and added.
            const double v =
                (static_cast<double>(row) - static_cast<double>(detector.rows / 2) - detector.offsetV) *
                detector.pixelHeight;
            for (std::uint64_t column = 0; column < detector.columns; ++column) {
                const double u =
                    (static_cast<double>(column) - static_cast<double>(detector.columns / 2) - detector.offsetU) *
                    detector.pixelWidth;
                const std::array<double, 3> pixel = {-a * s + u * c, a * c + u * s, v};
                const std::array<double, 3> direction = {pixel[0] - source[0], pixel[1] - source[1],
                                                         pixel[2] - source[2]};
                *out++ = static_cast<float>(lineIntegral(phantom, source, direction));
            }
        }
    }
    return projections;
}

vesk::base::TImage<float, 3> voxelise(const std::vector<Ellipsoid>& phantom, const ConeGeometry& geometry)
{
    const VolumeGeometry3& v = geometry.volume();
    vesk::base::TImage<float, 3> volume(std::vector<std::uint64_t>{v.x, v.y, v.z});
    float* out = volume.pixels();
    for (std::uint64_t z = 0; z < v.z; ++z) {
        for (std::uint64_t y = 0; y < v.y; ++y) {
            for (std::uint64_t x = 0; x < v.x; ++x) {
                // Each voxel takes the density at its centre, with no averaging over voxels that
                // an edge cuts through.
                const std::array<double, 3> point = {
                    (static_cast<double>(x) - static_cast<double>(v.x / 2)) * v.voxelSize + v.offsetX,
                    (static_cast<double>(y) - static_cast<double>(v.y / 2)) * v.voxelSize + v.offsetY,
                    (static_cast<double>(z) - static_cast<double>(v.z / 2)) * v.voxelSize + v.offsetZ};
                *out++ = static_cast<float>(density(phantom, point));
            }
        }
    }
    return volume;
}

} // namespace vantrics::test
