#ifndef VANTRICS_TESTS_RECONSTRUCTION_ANALYTICSINOGRAM_H
#define VANTRICS_TESTS_RECONSTRUCTION_ANALYTICSINOGRAM_H

#include <array>
#include <cstdint>
#include <list>
#include <vector>

#include "base/core/timage.h"
#include "geometry/geometry.h"
#include "shepplogan.h"

namespace vantrics::test {

// Exact sinograms of sums of ellipses, in closed form: the line integral of each ellipse
// along the ray of each bin centre, in the projectors' geometry (pixel (r, k) at
// x = k - W/2, y = r - W/2, the ray of bin b at angle theta: x cos + y sin = b - W/2), in
// units of pixels. Shares no code with the projectors or the reconstruction.
class AnalyticSinogram {
public:
    // Ellipses in the phantom's unit coordinates (y up; the unit disk fills the slice).
    // `axisOffset`: the rotation axis meets the detector at bin W/2 + axisOffset, so every
    // row comes out shifted by that many bins.
    static vesk::base::TImage<float, 2> of(const std::vector<tool::Ellipse>& ellipses, std::uint64_t width,
                                           const std::list<float>& angles, double axisOffset = 0.0);

    // On any geometry: the phantom's unit disk is a circle of `radius` (the geometry's length
    // unit) about the rotation axis, its Y axis pointing up (world y = -radius * Y). Each bin's
    // ray is built here from the geometry's definition (the angles' sines and cosines in
    // double), and integrated in closed form: a sinogram of sinogramSize().
    static vesk::base::TImage<float, 2> of(const std::vector<tool::Ellipse>& ellipses, double radius,
                                           const Geometry& geometry);
    // The integral along the line through (x, y) of direction (dx, dy), a unit vector, in the
    // same coordinates.
    static double lineIntegral(const std::vector<tool::Ellipse>& ellipses, double radius, double x, double y,
                               double dx, double dy);
    // The exact image at the volume's pixel centres, and the pixels inside the phantom's unit
    // circle whose centre lies at least `margin` pixels from every ellipse's edge.
    static vesk::base::TImage<float, 2> render(const std::vector<tool::Ellipse>& ellipses, double radius,
                                               const VolumeGeometry& volume);
    static std::vector<std::uint8_t> region(const std::vector<tool::Ellipse>& ellipses, double radius,
                                            const VolumeGeometry& volume, double margin);

    static std::vector<tool::Ellipse> sheppLogan();
    // A disk of density 1 and `radius` pixels about the centre of rotation of a slice of
    // `width` pixels.
    static std::vector<tool::Ellipse> disk(double radius, std::uint64_t width);

    // The exact image sampled at pixel centres, as the tool renders the phantom.
    static vesk::base::TImage<float, 2> render(const std::vector<tool::Ellipse>& ellipses, std::uint64_t width);

    // Pixels inside the circle of radius W/2 about (W/2, W/2) whose centre lies at least
    // `margin` pixels from every ellipse's edge (margin 0: the whole circle).
    static std::vector<std::uint8_t> region(const std::vector<tool::Ellipse>& ellipses, std::uint64_t width,
                                            double margin);
};

// Angles start + (stop - start) * i / count, i = 0 .. count - 1.
std::list<float> evenAngles(std::uint64_t count, double start = 0.0, double stop = 180.0);

// sqrt(sum (a - b)^2 / sum b^2) over the pixels where region is set.
double relativeRms(const vesk::base::TImage<float, 2>& image, const vesk::base::TImage<float, 2>& truth,
                   const std::vector<std::uint8_t>& region);

} // namespace vantrics::test

#endif
