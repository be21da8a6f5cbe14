#ifndef VANTRICS_TESTS_CONE_CONEPHANTOM_H
#define VANTRICS_TESTS_CONE_CONEPHANTOM_H

// Cone-beam projections of a phantom of ellipsoids in closed form, in double precision: the
// chord of each ray through each ellipsoid times its density, nothing from the library's
// operators. The rays are those of the circular scan's definition (geometry/conegeometry.h):
// at angle t (c = cos t, s = sin t, both in double from the angle), the source at -R d
// (d = (-s, c, 0)), the pixel of detector coordinates (u, v) at A d + u e + v z
// (e = (c, s, 0)).

#include <array>
#include <cstdint>
#include <vector>

#include "base/core/timage.h"
#include "geometry/conegeometry.h"

namespace vantrics::test {

struct Ellipsoid {
    double density; // added where ellipsoids overlap
    std::array<double, 3> centre;
    std::array<double, 3> semiAxes;
    double angle; // about the z axis, radians
};

// The 3-D head phantom of ellipsoids (ten, after the 2-D head phantom and its usual 3-D
// extension), with the higher contrasts of the modified 2-D one, scaled so that its outer
// ellipsoid's semi-axes are `scale` times (0.69, 0.92, 0.9).
std::vector<Ellipsoid> headPhantom(double scale);

// A ball of density 1.
std::vector<Ellipsoid> ball(double radius, std::array<double, 3> centre = {0.0, 0.0, 0.0});

// The line integral along the line through `from` in the direction `direction` (any length).
double lineIntegral(const std::vector<Ellipsoid>& phantom, const std::array<double, 3>& from,
                    const std::array<double, 3>& direction);

// The density at a point.
double density(const std::vector<Ellipsoid>& phantom, const std::array<double, 3>& point);

// The distance from the point to the nearest ellipsoid's surface, measured in the ellipsoid's
// own scaled frame and converted back by its smallest semi-axis: a lower bound good enough
// to keep flat regions away from edges.
double edgeDistance(const std::vector<Ellipsoid>& phantom, const std::array<double, 3>& point);

// Every projection of the circular scan, dims {columns, rows, angles}, each pixel the line
// integral through its centre.
vesk::base::TImage<float, 3> coneProjections(const std::vector<Ellipsoid>& phantom, const ConeGeometry& geometry);

// The phantom at the voxel centres of the geometry's volume, dims {x, y, z}.
vesk::base::TImage<float, 3> voxelise(const std::vector<Ellipsoid>& phantom, const ConeGeometry& geometry);

} // namespace vantrics::test

#endif
