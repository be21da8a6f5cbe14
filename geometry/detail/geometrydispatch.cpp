// Picks the general projectors' CPU path from what the processor offers
// (base/detail/instructionsets.h); no setting or environment takes part in the choice.

#include "base/detail/instructionsets.h"
#include "geometry/detail/geometrykernels.h"

namespace vantrics::detail {

std::vector<const GeometryKernels*> geometryKernelTables()
{
#if VANTRICS_X86_KERNELS
    return {&kGeometryKernelsAvx512, &kGeometryKernelsAvx2, &kGeometryKernelsPortable};
#else
    return {&kGeometryKernelsPortable};
#endif
}

const GeometryKernels& chosenGeometryKernels() noexcept
{
#if VANTRICS_X86_KERNELS
    static const GeometryKernels& chosen = processorOffers(InstructionSet::avx512) ? kGeometryKernelsAvx512
                                           : processorOffers(InstructionSet::avx2) ? kGeometryKernelsAvx2
                                                                                   : kGeometryKernelsPortable;
    return chosen;
#else
    return kGeometryKernelsPortable;
#endif
}

} // namespace vantrics::detail
