#ifndef VANTRICS_RECONSTRUCTION_DETAIL_GEOMETRYKERNELS_H
#define VANTRICS_RECONSTRUCTION_DETAIL_GEOMETRYKERNELS_H

// The pixel-driven back projection of filtered rows on a general geometry (GeometryFbp), one
// source per instruction set, chosen at run time through base/detail/instructionsets.h.
// Internal: included by the reconstruction library's sources and its own tests.
//
// Pixel (row r, column k) sits at (x, y) = (xs[k], ys[r]), the coordinates rounded to float
// once by the caller. For each angle i, in the order of the rows, with c = cosines[i] and
// s = sines[i], every pixel reads its row at the sample coordinate d and adds w times what it
// reads, each operation a single-precision one, rounded on its own, in this order:
//
//   t = (x * c) + (y * s)                  along the detector axis e = (c, s)
//   parallel:  d = (t * scale) + centre,                       w = 1 (no product)
//   fan, flat: L = ((y * c) - (x * s)) + R  (R: sourceToAxis; L the pixel's distance from
//              the source along the central ray), v = 1 / L, q = R * v,
//              d = ((t * v) * scale) + centre,                 w = q * q
//   fan, arc:  L as for flat, g = atanOf(t / L) (the pixel's fan angle, by the polynomial of
//              geometrykernels-inl.h, written with these operations alone),
//              d = (g * scale) + centre,                       w = R2 / ((t * t) + (L * L))
//
// d is clamped to [first - 2, end + 1] (no sample it reads changes: beyond those, both
// neighbours lie outside the row), i = floor(d), f = d - i, and the pixel reads
// ((b - a) * f) + a from samples a = i and b = i + 1 of its row, either 0 outside
// [first, end). The pixel's sum starts from what the slice holds and adds the angles' terms
// one after another in the order of the rows: every path gives the same bits.

#include <cstddef>
#include <cstdint>

#if !defined(VANTRICS_X86_KERNELS)
#error "VANTRICS_X86_KERNELS is set by the build: link the target with vantrics_flags"
#endif

namespace vantrics::detail {

enum class RayFamily { Parallel, FanFlat, FanArc };

// The filtered rows of one slice and how pixels read them: sample 0 of row i is at
// rows + i * rowStride, and samples [first, end) of it are readable.
struct GeometryRows {
    const float* rows;
    std::size_t rowStride;
    const float* cosines;
    const float* sines;
    std::int32_t count;
    std::int32_t first;
    std::int32_t end;
    RayFamily family;
    float scale;
    float centre;
    float sourceToAxis = 0.0f;
    float sourceSquared = 0.0f;
};

// The pixels' coordinates: columns xs (`columns` of them) and one y per slice row.
struct GeometryPixels {
    const float* xs;
    const float* ys;
    std::int32_t columns;
};

enum class GeometryPath { reference, avx2, avx512 };

inline constexpr GeometryPath kGeometryPaths[] = {GeometryPath::reference, GeometryPath::avx2,
                                                  GeometryPath::avx512};

bool geometryPathAvailable(GeometryPath path) noexcept;
GeometryPath bestGeometryPath() noexcept;
const char* geometryPathName(GeometryPath path) noexcept;

// Adds the back projection of `rows` into slice rows [rowBegin, rowEnd) (row r at
// slice + r * columns); reads and writes no other row. Only runs where the path may run.
using GeometryKernel = void (*)(const GeometryRows& rows, const GeometryPixels& pixels, float* slice,
                                std::int32_t rowBegin, std::int32_t rowEnd);

// The path's kernel, or the reference for a path this build has not.
GeometryKernel geometryKernel(GeometryPath path) noexcept;

void backprojectGeometryReference(const GeometryRows& rows, const GeometryPixels& pixels, float* slice,
                                  std::int32_t rowBegin, std::int32_t rowEnd) noexcept;
void backprojectGeometryAvx2(const GeometryRows& rows, const GeometryPixels& pixels, float* slice,
                             std::int32_t rowBegin, std::int32_t rowEnd) noexcept;
void backprojectGeometryAvx512(const GeometryRows& rows, const GeometryPixels& pixels, float* slice,
                               std::int32_t rowBegin, std::int32_t rowEnd) noexcept;

// The fan angle atan(z) as every path computes it, for tests and the reference.
float geometryAtan(float z) noexcept;

} // namespace vantrics::detail

#endif
