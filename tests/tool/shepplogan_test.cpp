// The phantom: the published ellipses give the expected intensity at points inside each
// feature, and the slice is laid out with y up and its centre on the centre of rotation.
#include <gtest/gtest.h>

#include <cmath>

#include "shepplogan.h"

namespace vantrics::tool::test {
namespace {

TEST(SheppLoganPhantom, IntensitiesInsideEachFeature)
{
    struct Point {
        const char* where;
        double x, y, expected;
    } points[] = {
        {"centre, brain", 0.0, 0.0, 0.2},
        {"skull above the brain", 0.0, 0.9, 1.0},
        {"outside the head", 0.0, 0.95, 0.0},
        {"outside the head, side", 0.72, 0.0, 0.0},
        {"right ventricle", 0.22, 0.0, 0.0},
        {"left ventricle", -0.22, 0.0, 0.0},
        // On the long axes of the ventricles, which lean apart at the top: with the turn
        // of either in the wrong sense these points fall into the brain (0.2).
        {"right ventricle, upper end", 0.311, 0.28, 0.0},
        {"left ventricle, upper end", -0.337, 0.36, 0.0},
        {"upper ellipse", 0.0, 0.35, 0.3},
        {"upper ellipse over the upper small disk", 0.0, 0.12, 0.4},
        {"lower small disk", 0.0, -0.1, 0.3},
        {"bottom row, left", -0.08, -0.605, 0.3},
        {"bottom row, middle", 0.0, -0.606, 0.3},
        {"bottom row, right", 0.06, -0.605, 0.3},
        {"between bottom row features", -0.03, -0.605, 0.2},
    };
    for (const Point& p : points) {
        EXPECT_NEAR(SheppLoganPhantom::valueAt(p.x, p.y), p.expected, 1e-12) << p.where;
    }
}

TEST(SheppLoganPhantom, SliceHasYUpAndItsCentreOnTheRotationCentre)
{
    for (const std::uint64_t size : {100u, 101u}) {
        const ImageStack slice = SheppLoganPhantom::render(size);
        ASSERT_EQ(slice.columns(), size);
        ASSERT_EQ(slice.rows(), size);
        const auto at = [&](std::uint64_t row, std::uint64_t column) {
            return slice.slice(0)[row * size + column];
        };
        const std::uint64_t centre = size / 2; // the projectors' centre of rotation
        const double half = static_cast<double>(size) / 2.0;
        // The upper ellipse (y = 0.35) lies above the centre row, in rows of small index.
        const auto row = [&](double y) { return static_cast<std::uint64_t>(std::lround(centre - y * half)); };
        EXPECT_FLOAT_EQ(at(centre, centre), 0.2f) << size;
        EXPECT_FLOAT_EQ(at(row(0.35), centre), 0.3f) << size;
        EXPECT_FLOAT_EQ(at(row(-0.35), centre), 0.2f) << size;
        // The unit disk fills the slice: the skull touches neither edge, and its top lies
        // 0.92 of the half width above the centre.
        EXPECT_FLOAT_EQ(at(row(0.9), centre), 1.0f) << size;
        EXPECT_FLOAT_EQ(at(row(0.95), centre), 0.0f) << size;
        EXPECT_FLOAT_EQ(at(centre, 0), 0.0f) << size;
        EXPECT_FLOAT_EQ(at(centre, size - 1), 0.0f) << size;
    }
}

} // namespace
} // namespace vantrics::tool::test
