#ifndef VANTRICS_GEOMETRY_DETAIL_RAYTABLE_H
#define VANTRICS_GEOMETRY_DETAIL_RAYTABLE_H

// Every ray of a scan as the walk steps along it, computed once from the geometry in double
// precision and rounded to float: the one place where the geometry becomes numbers the kernels
// read. Internal: included by the library's sources and its own tests only.
//
// A ray steps over the columns of the volume when it runs closer to the x axis than to the y
// axis (|dx| > |dy|), over its rows otherwise. At step s (a column index, or a row index) it
// crosses the other axis at the pixel coordinate
//     across = a0 + (float)s * slope          (two operations, each rounded on its own)
// where pixel coordinate j is the centre of row (or column) j. step is the ray's length from one
// step to the next, pixelSize * sqrt(1 + slope^2).
//
// A fan's ray is the half-line from its source: it takes only the steps [lower, upper), those at
// or ahead of the source along it (every step when the source lies beyond the volume, as in most
// scans), so that nothing behind the source is summed when the source lies inside the volume or
// a wide arc sends its outer rays backwards. A parallel ray takes every step.

#include <cstdint>
#include <vector>

#include "geometry/geometry.h"

namespace vantrics::detail {

enum class StepAxis : std::uint8_t { columns = 0, rows = 1 };

struct RayTable {
    std::int64_t columns = 0;
    std::int64_t rows = 0;
    std::int64_t bins = 0;
    std::int64_t angles = 0;
    // Ray (angle i, bin b) is entry i * bins + b of each.
    std::vector<float> a0;
    std::vector<float> slope;
    std::vector<float> step;
    std::vector<std::uint8_t> axis;
    std::vector<std::int64_t> lower;
    std::vector<std::int64_t> upper;
    // True when every ray of an angle steps along the same axis with the same slope (parallel
    // beams): the kernels may then walk the bins of one angle side by side.
    std::vector<std::uint8_t> uniform;
};

RayTable buildRayTable(const Geometry& geometry);

// The plain view the kernels take, free of the standard library's containers.
struct RayView {
    std::int64_t columns;
    std::int64_t rows;
    std::int64_t bins;
    std::int64_t angles;
    const float* a0;
    const float* slope;
    const float* step;
    const std::uint8_t* axis;
    const std::int64_t* lower;
    const std::int64_t* upper;
    const std::uint8_t* uniform;
};

RayView viewOf(const RayTable& table) noexcept;

} // namespace vantrics::detail

#endif
