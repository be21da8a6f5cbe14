// Picks the cone walk from the processor's features (base/detail/instructionsets.h); builds for
// other processors than x86-64 have the portable path alone.

#include "base/detail/instructionsets.h"
#include "cone/detail/conekernels.h"

namespace vantrics::detail {

// Asks the processor only about the vector paths; the portable one needs no special instructions.
bool conePathAvailable(ConePath path) noexcept
{
    switch (path) {
    case ConePath::portable:
        return true;
    case ConePath::avx2:
        return processorOffers(InstructionSet::avx2);
    case ConePath::avx512:
        return processorOffers(InstructionSet::avx512);
    }
    return false;
}

ConePath bestConePath(std::uint64_t volumeElements) noexcept
{
    // Comes before the processor is asked: 2048 x 1024 x 1024 voxels are exactly 2^31 and go
    // portable even where AVX-512 is offered.
    if (volumeElements >= (std::uint64_t{1} << 31)) {
        return ConePath::portable;
    }
    if (conePathAvailable(ConePath::avx512)) {
        return ConePath::avx512;
    }
    if (conePathAvailable(ConePath::avx2)) {
        return ConePath::avx2;
    }
    return ConePath::portable;
}

// Does not test the processor, so callers must pass a path that conePathAvailable() accepts; a
// vector kernel run elsewhere would hit an illegal instruction.
const ConeKernels& coneKernels(ConePath path) noexcept
{
#if VANTRICS_X86_KERNELS
    switch (path) {
    case ConePath::avx2:
        return kConeAvx2Kernels;
    case ConePath::avx512:
        return kConeAvx512Kernels;
    case ConePath::portable:
        break;
    }
#else
    (void)path;
#endif
    return kConePortableKernels;
}

} // namespace vantrics::detail
