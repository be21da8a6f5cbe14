// The general projectors' walk on the avx2 path.
// The walk lies in one region compiled for the instruction set (projection/detail/targetregion.h):
// this file is built with the library's common flags and runs only where dispatch picks it.

// GCC 12 seeds the intrinsics' undefined registers with a self-initialisation that
// -Wmaybe-uninitialized reports wherever they are inlined; silenced for the intrinsics header only.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
#include <immintrin.h>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#include <cstdint>

#include "geometry/detail/geometrykernels.h"
#include "geometry/detail/raytable.h"
#include "projection/detail/targetregion.h"

#if VANTRICS_X86_KERNELS

namespace vantrics::detail {
namespace {

// No FMA: every product and sum stays a separately rounded operation.
VANTRICS_PUSH_TARGET("avx2")

#include "geometry/detail/geometrylanes_avx2-inl.h"
#include "geometry/detail/geometrywalk-inl.h"

VANTRICS_POP_TARGET()

} // namespace

const GeometryKernels kGeometryKernelsAvx2 = {"avx2",        InstructionSet::avx2, forwardNearest,
                                              forwardLinear, backNearest,          backLinear};

} // namespace vantrics::detail

#endif
