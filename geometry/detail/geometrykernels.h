#ifndef VANTRICS_GEOMETRY_DETAIL_GEOMETRYKERNELS_H
#define VANTRICS_GEOMETRY_DETAIL_GEOMETRYKERNELS_H

// The CPU paths of the general projectors: one table of entry points per instruction set, each
// built from the one walk (geometrywalk-inl.h) in its own source, every one giving the same
// bits. Internal: included by the library's sources and its own tests only.

#include <cstdint>
#include <vector>

#include "base/detail/instructionsets.h"
#include "geometry/detail/raytable.h"

namespace vantrics::detail {

struct GeometryKernels {
    const char* name;
    InstructionSet instructionSet;
    // The sinogram rows of angles [begin, end).
    void (*forwardNearest)(const RayView&, const float* slice, float* sinogram, std::int64_t begin,
                           std::int64_t end) noexcept;
    void (*forwardLinear)(const RayView&, const float* slice, float* sinogram, std::int64_t begin,
                          std::int64_t end) noexcept;
    // Adds the back projection into the columns [begin, end) of the slice.
    void (*backNearest)(const RayView&, const float* sinogram, float* slice, std::int64_t begin,
                        std::int64_t end) noexcept;
    void (*backLinear)(const RayView&, const float* sinogram, float* slice, std::int64_t begin,
                       std::int64_t end) noexcept;
};

extern const GeometryKernels kGeometryKernelsPortable;
#if VANTRICS_X86_KERNELS
extern const GeometryKernels kGeometryKernelsAvx2;
extern const GeometryKernels kGeometryKernelsAvx512;
#endif

// Every table built, the most capable first, whether or not this processor runs it.
std::vector<const GeometryKernels*> geometryKernelTables();
// The most capable table this processor runs.
const GeometryKernels& chosenGeometryKernels() noexcept;

} // namespace vantrics::detail

#endif
