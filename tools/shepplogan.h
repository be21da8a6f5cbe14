#ifndef VANTRICS_TOOLS_SHEPPLOGAN_H
#define VANTRICS_TOOLS_SHEPPLOGAN_H

#include <array>
#include <cstdint>

#include "imagestack.h"

namespace vantrics::tool {

// One ellipse of the phantom, in coordinates where the unit disk fills the slice: x to the
// right, y up. The ellipse is turned by `angleDegrees` counter-clockwise about its centre;
// inside it `intensity` is added to the value of the point.
struct Ellipse {
    double intensity;
    double semiAxisX;
    double semiAxisY;
    double centreX;
    double centreY;
    double angleDegrees;
};

// The Shepp-Logan head phantom in its modified, higher-contrast form, as commonly used in
// tomography: ten ellipses whose intensities add up to 1.0 for the skull, 0.2 for the
// brain, 0.0 for the two dark ventricles and 0.3 or 0.4 for the small features.
class SheppLoganPhantom {
public:
    static const std::array<Ellipse, 10>& ellipses() noexcept;

    // The sum of the intensities of every ellipse that contains (x, y), the boundary
    // included.
    static double valueAt(double x, double y) noexcept;

    // A size x size slice sampled at pixel centres. The centre of the phantom is the centre
    // of rotation of the projectors, pixel (size / 2, size / 2); a pixel is 2 / size
    // units wide, and row 0 is the top (largest y).
    static ImageStack render(std::uint64_t size);

    // The unit coordinates of pixel index `index` along a slice of `size` pixels.
    static double coordinate(std::uint64_t index, std::uint64_t size) noexcept;
};

} // namespace vantrics::tool

#endif
