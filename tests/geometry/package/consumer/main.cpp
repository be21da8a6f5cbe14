// Uses the installed geometry layer: a fan whose detector's edge is as far from the central
// ray as the source is from the detector opens 45 degrees either side; a scan with no angles
// is refused with the layer's exception.
#include <cmath>
#include <cstdio>

#include "geometry/geometry.h"
#include "geometry/geometryexception.h"

int main()
{
    vantrics::VolumeGeometry volume;
    volume.columns = 8;
    volume.rows = 6;
    vantrics::DetectorGeometry detector;
    detector.bins = 10;
    detector.binWidth = 2.0;
    detector.axisOffset = 0.5; // bin centres from -11 to 7, edges at -12 and 8
    const auto geometry = vantrics::Geometry::fan(volume, detector, {0.0f, 90.0f}, 4.0, 8.0);
    if (std::fabs(geometry.fanHalfAngle() - std::atan(1.0)) > 1e-12 || geometry.sinogramSize()[1] != 2) {
        std::puts("the fan's opening differs");
        return 1;
    }
    try {
        (void)vantrics::Geometry::parallel(volume, detector, {});
        std::puts("a scan with no angles was accepted");
        return 1;
    } catch (const vantrics::GeometryException&) {
    }
    std::printf("consumer ok %llu\n", static_cast<unsigned long long>(geometry.sliceSize()[0]));
    return 0;
}
