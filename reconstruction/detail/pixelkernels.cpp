// The reference pixel-driven back projection and the choice of path. The compiler's feature
// check (which also asks the operating system whether it saves the wider registers) is the
// only state involved.

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "reconstruction/detail/pixelkernels.h"

namespace vantrics::detail {

bool pixelPathAvailable(PixelPath path) noexcept
{
#if VANTRICS_X86_KERNELS
    // Fills in the processor data the checks below read, which matters if this runs during static
    // initialisation, before the runtime has done so.
    __builtin_cpu_init();
    switch (path) {
    case PixelPath::reference:
        return true;
    case PixelPath::avx2:
        return __builtin_cpu_supports("avx2");
    case PixelPath::avx512:
        return __builtin_cpu_supports("avx512f");
    }
    // Reached only by a value outside the enumeration, which counts as unavailable.
    return false;
#else
    // Without the x86-64 sources only the reference is built.
    return path == PixelPath::reference;
#endif
}

// Tries the widest registers first; the reference needs no check, so there is always an answer.
PixelPath bestPixelPath() noexcept
{
    if (pixelPathAvailable(PixelPath::avx512)) {
        return PixelPath::avx512;
    }
    if (pixelPathAvailable(PixelPath::avx2)) {
        return PixelPath::avx2;
    }
    return PixelPath::reference;
}

const char* pixelPathName(PixelPath path) noexcept
{
    switch (path) {
    case PixelPath::reference:
        return "reference";
    case PixelPath::avx2:
        return "avx2";
    case PixelPath::avx512:
        return "avx512";
    }
    return "unknown";
}

// Does not test the processor: the caller must have established that the path is available, for
// instance through bestPixelPath().
PixelKernel pixelKernel(PixelPath path) noexcept
{
#if VANTRICS_X86_KERNELS
    switch (path) {
    case PixelPath::avx512:
        return &backprojectPixelsAvx512;
    case PixelPath::avx2:
        return &backprojectPixelsAvx2;
    case PixelPath::reference:
        break;
    }
#else
    static_cast<void>(path);
#endif
    return &backprojectPixelsReference;
}

void backprojectPixelsReference(const PixelAngles& angles, std::int32_t width, float* slice, std::int32_t rowBegin,
                                std::int32_t rowEnd) noexcept
{
    const std::int32_t halfWidth = width / 2;
    const float half = pixelCentre(angles, width);
    // With width 4, margin 2 and one sample per bin, the readable range is [-2, 6); with two
    // samples per bin it is [-2, 10) and the centre moves from 2 to 4.
    const std::int32_t first = -angles.margin;
    const std::int32_t end = pixelRowEnd(angles, width);
    for (std::int32_t r = rowBegin; r < rowEnd; ++r) {
        const auto y = static_cast<float>(r - halfWidth);
        // Both factors are widened first, since 50000 * 50000 would overflow 32 bits.
        float* out = slice + static_cast<std::size_t>(r) * static_cast<std::size_t>(width);
        // Angles are added in list order for each pixel; another order could round differently and
        // break bit equality with the vector paths.
        for (std::int32_t i = 0; i < angles.count; ++i) {
            const float* row = angles.rows + static_cast<std::size_t>(i) * angles.rowStride;
            addPixels(out, 0, width, halfWidth, row, first, end, y, angles.cosines[i], angles.sines[i], half);
        }
    }
}

} // namespace vantrics::detail
