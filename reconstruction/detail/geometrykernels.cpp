// The reference pixel-driven back projection on a general geometry and the choice of path:
// the processor is asked once, in base/detail/instructionsets.h.

#include <cstddef>
#include <cstdint>

#include "base/detail/instructionsets.h"
#include "reconstruction/detail/geometrykernels.h"

namespace vantrics::detail {

namespace {
#define VANTRICS_GEOMETRY_TARGET
#include "reconstruction/detail/geometrykernels-inl.h"
#undef VANTRICS_GEOMETRY_TARGET
} // namespace

bool geometryPathAvailable(GeometryPath path) noexcept
{
    switch (path) {
    case GeometryPath::reference:
        return true;
    case GeometryPath::avx2:
        // A build without the x86 kernels answers false here without asking the processor.
        return VANTRICS_X86_KERNELS && processorOffers(InstructionSet::avx2);
    case GeometryPath::avx512:
        return VANTRICS_X86_KERNELS && processorOffers(InstructionSet::avx512);
    }
    return false;
}

GeometryPath bestGeometryPath() noexcept
{
    // Widest first: a processor offering both sets would otherwise get the eight-lane path.
    if (geometryPathAvailable(GeometryPath::avx512)) {
        return GeometryPath::avx512;
    }
    if (geometryPathAvailable(GeometryPath::avx2)) {
        return GeometryPath::avx2;
    }
    return GeometryPath::reference;
}

const char* geometryPathName(GeometryPath path) noexcept
{
    switch (path) {
    case GeometryPath::reference:
        return "reference";
    case GeometryPath::avx2:
        return "avx2";
    case GeometryPath::avx512:
        return "avx512";
    }
    return "unknown";
}

// Checks only what the build holds, not what the processor offers, so pass a path that
// geometryPathAvailable accepts or bestGeometryPath returns.
GeometryKernel geometryKernel(GeometryPath path) noexcept
{
#if VANTRICS_X86_KERNELS
    switch (path) {
    case GeometryPath::avx512:
        return &backprojectGeometryAvx512;
    case GeometryPath::avx2:
        return &backprojectGeometryAvx2;
    case GeometryPath::reference:
        break;
    }
#else
    // Keeps the unused parameter from raising a warning when the switch is compiled out.
    static_cast<void>(path);
#endif
    return &backprojectGeometryReference;
}

void backprojectGeometryReference(const GeometryRows& rows, const GeometryPixels& pixels, float* slice,
                                  std::int32_t rowBegin, std::int32_t rowEnd) noexcept
{
    // With one lane the whole-vector loop already takes every pixel, so the leftover loop finds
    // none.
    backprojectAll<ScalarOps>(rows, pixels, slice, rowBegin, rowEnd);
}

float geometryAtan(float z) noexcept
{
    // For z = 1 the middle reduction gives r = 0, so the result is its base alone, about 0.785398.
    return atanOf<ScalarOps>(z);
}

} // namespace vantrics::detail
