#ifndef VANTRICS_PROJECTION_DETAIL_INTRINSICS_H
#define VANTRICS_PROJECTION_DETAIL_INTRINSICS_H

// <immintrin.h> for the kernel sources of every layer. GCC 12 seeds the intrinsics' undefined
// registers with a self-initialisation that -Wmaybe-uninitialized (or, with the sanitizers at
// -O2, -Wuninitialized) reports wherever they are inlined (fixed in GCC 13). The warnings are
// silenced for the intrinsics header only, where the reported lines lie. Internal.

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
#include <immintrin.h>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#endif
