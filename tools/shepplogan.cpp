/*
 * Samples a picture made of overlapping ellipses: render() turns pixel indices into unit
 * coordinates, and valueAt() adds up the intensities of the table's ellipses that cover each
 * point.
 */
#include "shepplogan.h"

#include <cmath>

namespace vantrics::tool {

namespace {

constexpr double kPi = 3.14159265358979323846;

} // namespace

const std::array<Ellipse, 10>& SheppLoganPhantom::ellipses() noexcept
{
    // intensity, semi-axes (x, y), centre (x, y), angle in degrees
    static const std::array<Ellipse, 10> table = {{
        {1.0, 0.69, 0.92, 0.0, 0.0, 0.0},          // skull
        {-0.8, 0.6624, 0.8740, 0.0, -0.0184, 0.0}, // brain
        {-0.2, 0.1100, 0.3100, 0.22, 0.0, -18.0},  // right ventricle
        {-0.2, 0.1600, 0.4100, -0.22, 0.0, 18.0},  // left ventricle
        {0.1, 0.2100, 0.2500, 0.0, 0.35, 0.0},
        {0.1, 0.0460, 0.0460, 0.0, 0.1, 0.0},
        {0.1, 0.0460, 0.0460, 0.0, -0.1, 0.0},
        {0.1, 0.0460, 0.0230, -0.08, -0.605, 0.0},
        {0.1, 0.0230, 0.0230, 0.0, -0.606, 0.0},
        {0.1, 0.0230, 0.0460, 0.06, -0.605, 0.0},
    }};
    return table;
}

// Tests every ellipse, since they overlap and their intensities add. At (0, 0) only the first two
// match, giving 1.0 - 0.8 = 0.2; a point outside all of them gives 0.
double SheppLoganPhantom::valueAt(double x, double y) noexcept
{
    double value = 0.0;
    for (const Ellipse& e : ellipses()) {
        const double angle = e.angleDegrees * kPi / 180.0;
        const double c = std::cos(angle);
        const double s = std::sin(angle);
        const double dx = x - e.centreX;
        const double dy = y - e.centreY;
        // The point in the ellipse's own axes.
        const double u = dx * c + dy * s;
        const double v = dy * c - dx * s;
        const double r = (u * u) / (e.semiAxisX * e.semiAxisX) + (v * v) / (e.semiAxisY * e.semiAxisY);
        if (r <= 1.0) {
            value += e.intensity;
        }
    }
    return value;
}

double SheppLoganPhantom::coordinate(std::uint64_t index, std::uint64_t size) noexcept
{
    // The integer division puts zero on a whole pixel for odd sizes too. Size 4 gives -1, -0.5, 0
    // and 0.5; size 5 runs from -0.8 to 0.8.
    const double centre = static_cast<double>(size / 2);
    return (static_cast<double>(index) - centre) / (static_cast<double>(size) / 2.0);
}

ImageStack SheppLoganPhantom::render(std::uint64_t size)
{
    ImageStack image(size, size, 1, false);
    float* pixels = image.slice(0);
    for (std::uint64_t r = 0; r < size; ++r) {
        // Negated because rows count downwards while y points up: row 0 of 4 gives y = 1.
        const double y = -coordinate(r, size);
        for (std::uint64_t k = 0; k < size; ++k) {
            pixels[r * size + k] = static_cast<float>(valueAt(coordinate(k, size), y));
        }
    }
    return image;
}

} // namespace vantrics::tool
