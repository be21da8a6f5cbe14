#ifndef VANTRICS_PROJECTION_DETAIL_WALKKERNELS_H
#define VANTRICS_PROJECTION_DETAIL_WALKKERNELS_H

// The vector walks of one sinogram row. Each walks a group of neighbouring bins of one angle
// side by side, one bin per lane, and gives the bits of walkAngle<Sampler> for every input.
// Internal: included by the library's sources and its own tests only.
//
// Each entry point runs only on a processor that has its instruction set
// (cpuPathAvailable); angleWalk picks them for projectSlice. The portable ones run everywhere;
// the x86-64 ones exist only in builds for x86-64 (VANTRICS_X86_KERNELS, raywalk.h).

#include <cstdint>

#include "projection/detail/raywalk.h"

namespace vantrics::detail {

// The index width of the gathers that read down a column. `fitting` uses 32-bit indices
// whenever every pixel offset of the slice fits in them (widths up to 46,341) and 64-bit
// ones beyond; `wide` always uses 64-bit indices, so that path can be tested on small slices.
enum class GatherIndices { fitting, wide };

void walkAnglePortable(NearestSampler, const float* slice, std::int32_t width, const AngleGeometry& geometry,
                       float* row, GatherIndices indices = GatherIndices::fitting) noexcept;
void walkAnglePortable(LinearSampler, const float* slice, std::int32_t width, const AngleGeometry& geometry,
                       float* row, GatherIndices indices = GatherIndices::fitting) noexcept;

#if VANTRICS_X86_KERNELS
void walkAngleAvx2(NearestSampler, const float* slice, std::int32_t width, const AngleGeometry& geometry,
                   float* row, GatherIndices indices = GatherIndices::fitting) noexcept;
void walkAngleAvx2(LinearSampler, const float* slice, std::int32_t width, const AngleGeometry& geometry,
                   float* row, GatherIndices indices = GatherIndices::fitting) noexcept;

void walkAngleAvx512(NearestSampler, const float* slice, std::int32_t width, const AngleGeometry& geometry,
                     float* row, GatherIndices indices = GatherIndices::fitting) noexcept;
void walkAngleAvx512(LinearSampler, const float* slice, std::int32_t width, const AngleGeometry& geometry,
                     float* row, GatherIndices indices = GatherIndices::fitting) noexcept;

#endif

// The rows of `count` angles at once, row i at rows + i * width walked for geometries[i]: angles
// of one stepping axis share the reading of the slice.
void walkAnglesPortable(NearestSampler, const float* slice, std::int32_t width, const AngleGeometry* geometries,
                        std::int32_t count, float* rows, GatherIndices indices = GatherIndices::fitting) noexcept;
void walkAnglesPortable(LinearSampler, const float* slice, std::int32_t width, const AngleGeometry* geometries,
                        std::int32_t count, float* rows, GatherIndices indices = GatherIndices::fitting) noexcept;
#if VANTRICS_X86_KERNELS
void walkAnglesAvx2(NearestSampler, const float* slice, std::int32_t width, const AngleGeometry* geometries,
                    std::int32_t count, float* rows, GatherIndices indices = GatherIndices::fitting) noexcept;
void walkAnglesAvx2(LinearSampler, const float* slice, std::int32_t width, const AngleGeometry* geometries,
                    std::int32_t count, float* rows, GatherIndices indices = GatherIndices::fitting) noexcept;
void walkAnglesAvx512(NearestSampler, const float* slice, std::int32_t width, const AngleGeometry* geometries,
                      std::int32_t count, float* rows, GatherIndices indices = GatherIndices::fitting) noexcept;
void walkAnglesAvx512(LinearSampler, const float* slice, std::int32_t width, const AngleGeometry* geometries,
                      std::int32_t count, float* rows, GatherIndices indices = GatherIndices::fitting) noexcept;

#endif

// z[i] after lane i of `count` has added `slope` once for each step k in [from, to) with
// firsts[i] <= k < ends[i]: how the back walks carry a group to where their band starts, run
// on its own so that tests can hold it against the additions themselves.
using CarryWalk = void (*)(float* z, const std::int32_t* firsts, const std::int32_t* ends, std::int32_t count,
                           std::int32_t from, std::int32_t to, float slope);

// Everything dispatch takes from one instruction set's source: its walks of one and of several
// sinogram rows and its back walks, for both samplers. Each kernel source defines one, a copy of
// the kKernels that cpukernels-inl.h builds from its walks.
struct CpuKernels {
    AngleWalk<NearestSampler> nearestAngle;
    AngleWalk<LinearSampler> linearAngle;
    AnglesWalk<NearestSampler> nearestAngles;
    AnglesWalk<LinearSampler> linearAngles;
    AnglesBackWalk<NearestSampler> nearestBack;
    AnglesBackWalk<LinearSampler> linearBack;
    AnglesStagedBackWalk<NearestSampler> nearestStaged;
    AnglesStagedBackWalk<LinearSampler> linearStaged;
    CarryWalk carry;
};

// The path's carrying (the reference's: the additions one by one).
CarryWalk carryWalk(CpuPath path) noexcept;

extern const CpuKernels kPortableKernels;
#if VANTRICS_X86_KERNELS
extern const CpuKernels kAvx2Kernels;
extern const CpuKernels kAvx512Kernels;
#endif

// Whether 32-bit gather indices reach every pixel a walk of this width reads: the largest
// offset from the top of a column is (W - 1) * W.
constexpr bool narrowIndicesFit(std::int32_t width) noexcept
{
    return static_cast<std::int64_t>(width - 1) * width <= INT32_MAX;
}

// Whether a walk of this width gathers with 64-bit indices: where `indices` asks for them, or
// where 32-bit ones do not reach every pixel.
constexpr bool wideIndices(GatherIndices indices, std::int32_t width) noexcept
{
    return indices == GatherIndices::wide || !narrowIndicesFit(width);
}

} // namespace vantrics::detail

#endif
