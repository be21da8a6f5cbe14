// The reference pixel-driven back projection and the choice of path. What the processor offers
// comes from base/detail/instructionsets.h, as for the projectors' walks: the compiler's feature
// check (which also asks the operating system whether it saves the wider registers) is the only
// state involved.

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "base/detail/instructionsets.h"
#include "reconstruction/detail/pixelkernels.h"

namespace vantrics::detail {

namespace {

// One entry per path: its name, the instruction set its source is built for, and its kernel,
// which builds without the x86-64 sources lack (processorOffers says no to those sets there).
struct PixelEntry {
    PixelPath path;
    const char* name;
    InstructionSet instructions;
    PixelKernel kernel;
};

#if VANTRICS_X86_KERNELS
#define VANTRICS_PIXEL_KERNEL(kernel) (&(kernel))
#else
#define VANTRICS_PIXEL_KERNEL(kernel) (nullptr)
#endif

const PixelEntry kPixelTable[] = {
    {PixelPath::reference, "reference", InstructionSet::baseline, &backprojectPixelsReference},
    {PixelPath::avx2, "avx2", InstructionSet::avx2, VANTRICS_PIXEL_KERNEL(backprojectPixelsAvx2)},
    {PixelPath::avx512, "avx512", InstructionSet::avx512, VANTRICS_PIXEL_KERNEL(backprojectPixelsAvx512)},
};

#undef VANTRICS_PIXEL_KERNEL

const PixelEntry* entryOf(PixelPath path) noexcept
{
    for (const PixelEntry& entry : kPixelTable) {
        if (entry.path == path) {
            return &entry;
        }
    }
    return nullptr;
}

} // namespace

bool pixelPathAvailable(PixelPath path) noexcept
{
    const PixelEntry* entry = entryOf(path);
    return entry != nullptr && entry->kernel != nullptr && processorOffers(entry->instructions);
}

PixelPath bestPixelPath() noexcept
{
    // kPixelPaths lists them in order of preference from the last.
    PixelPath best = PixelPath::reference;
    for (const PixelPath path : kPixelPaths) {
        if (pixelPathAvailable(path)) {
            best = path;
        }
    }
    return best;
}

const char* pixelPathName(PixelPath path) noexcept
{
    const PixelEntry* entry = entryOf(path);
    return entry != nullptr ? entry->name : "unknown";
}

PixelKernel pixelKernel(PixelPath path) noexcept
{
    const PixelEntry* entry = entryOf(path);
    return entry != nullptr && entry->kernel != nullptr ? entry->kernel : &backprojectPixelsReference;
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
