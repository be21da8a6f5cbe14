// Uses the installed cone-beam layer: a parallel ray along y through a volume of ones, 6 voxels
// of side 0.5 deep, integrates to 3.
#include <cmath>
#include <cstdio>

#include "cone/coneprojector.h"
#include "geometry/conegeometry.h"

int main()
{
    const vantrics::ConeGeometry geometry =
        vantrics::ConeGeometry::parallel({4, 6, 2, 0.5, 0.0, 0.0, 0.0}, {3, 2, 0.5, 0.5, 0.0, 0.0}, {0.0f});
    vesk::base::TImage<float, 3> volume({4, 6, 2});
    volume.fill(1.0f);
    vesk::base::TImage<float, 3> projections;
    vantrics::ConeProjector(geometry, 2).forward(volume, projections);
    if (std::fabs(projections.pixels()[1] - 3.0f) > 1e-6f) {
        std::printf("the ray sum is %g, not 3\n", static_cast<double>(projections.pixels()[1]));
        return 1;
    }
    std::printf("consumer ok %llu\n", static_cast<unsigned long long>(projections.elementCount()));
    return 0;
}
