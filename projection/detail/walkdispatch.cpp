// Picks the walk of a sinogram row, and the back walk, from the processor's features, as
// base/detail/instructionsets.h reports them (the compiler's feature check, which also asks the
// operating system whether it saves the wider registers); no environment or setting takes part
// in the choice. Builds for other processors than x86-64 have no feature to check: their table
// holds the portable path and the reference alone.

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "base/detail/instructionsets.h"
#include "projection/detail/raywalk.h"
#include "projection/detail/walkkernels.h"

namespace vantrics::detail {

namespace {

template <class Sampler>
void walkAnglesReference(const float* slice, std::int32_t width, const AngleGeometry* geometries,
                         std::int32_t count, float* rows)
{
    for (std::int32_t i = 0; i < count; ++i) {
        walkAngle<Sampler>(slice, width, geometries[i],
                           rows + static_cast<std::size_t>(i) * static_cast<std::size_t>(width));
    }
}

template <class Sampler>
void backWalkAnglesReference(const float* const* rows, const AngleGeometry* geometries, std::int32_t count,
                             std::int32_t width, float* slice, const BackBand& band)
{
    for (std::int32_t i = 0; i < count; ++i) {
        backWalkAngle<Sampler>(rows[i], width, geometries[i], slice, band);
    }
}

// The reference walk of each chunk's rows, every bin walked from its first step for each.
template <class Sampler>
void stagedBackWalkReference(const float* const* rows, const AngleGeometry* geometries, std::int32_t count,
                             std::int32_t width, float* slice, bool clear, const RowGate& gate)
{
    walkStageChunks(width, slice, clear, gate, [&](std::int32_t k0, std::int32_t k1) {
        backWalkAnglesReference<Sampler>(rows, geometries, count, width, slice, BackBand::rows(k0, k1, width));
    });
}

// The additions one by one, as the reference walks make them.
void carryReference(float* z, const std::int32_t* firsts, const std::int32_t* ends, std::int32_t count,
                    std::int32_t from, std::int32_t to, float slope)
{
    for (std::int32_t i = 0; i < count; ++i) {
        for (std::int32_t k = from; k < to; ++k) {
            if (firsts[i] <= k && k < ends[i]) {
                z[i] += slope;
            }
        }
    }
}

const CpuKernels kReferenceKernels = {
    &walkAngle<NearestSampler>,
    &walkAngle<LinearSampler>,
    &walkAnglesReference<NearestSampler>,
    &walkAnglesReference<LinearSampler>,
    &backWalkAnglesReference<NearestSampler>,
    &backWalkAnglesReference<LinearSampler>,
    &stagedBackWalkReference<NearestSampler>,
    &stagedBackWalkReference<LinearSampler>,
    &carryReference,
};

// One entry per path: its name, the instruction set its source is built for, and its kernels.
struct PathEntry {
    CpuPath path;
    const char* name;
    InstructionSet instructions;
    const CpuKernels* kernels;
};

const PathEntry kPathTable[] = {
    {CpuPath::reference, "reference", InstructionSet::baseline, &kReferenceKernels},
    {CpuPath::portable, "portable", InstructionSet::baseline, &kPortableKernels},
#if VANTRICS_X86_KERNELS
    {CpuPath::avx2, "avx2", InstructionSet::avx2, &kAvx2Kernels},
    {CpuPath::avx512, "avx512", InstructionSet::avx512, &kAvx512Kernels},
#endif
};

const PathEntry* entryOf(CpuPath path) noexcept
{
    for (const PathEntry& entry : kPathTable) {
        if (entry.path == path) {
            return &entry;
        }
    }
    return nullptr;
}

// The kernels of an available path; the reference's for anything else.
const CpuKernels& kernelsOf(CpuPath path) noexcept
{
    const PathEntry* entry = entryOf(path);
    return entry != nullptr ? *entry->kernels : kReferenceKernels;
}

} // namespace

bool cpuPathAvailable(CpuPath path) noexcept
{
    const PathEntry* entry = entryOf(path);
    return entry != nullptr && processorOffers(entry->instructions);
}

CpuPath bestCpuPath() noexcept
{
    for (const CpuPath path : kVectorPaths) {
        if (cpuPathAvailable(path)) {
            return path;
        }
    }
    return CpuPath::reference;
}

const char* cpuPathName(CpuPath path) noexcept
{
    const PathEntry* entry = entryOf(path);
    return entry != nullptr ? entry->name : "unknown";
}

template <>
AngleWalk<NearestSampler> angleWalk<NearestSampler>(CpuPath path) noexcept
{
    return kernelsOf(path).nearestAngle;
}

template <>
AngleWalk<LinearSampler> angleWalk<LinearSampler>(CpuPath path) noexcept
{
    return kernelsOf(path).linearAngle;
}

template <>
AnglesWalk<NearestSampler> anglesWalk<NearestSampler>(CpuPath path) noexcept
{
    return kernelsOf(path).nearestAngles;
}

template <>
AnglesWalk<LinearSampler> anglesWalk<LinearSampler>(CpuPath path) noexcept
{
    return kernelsOf(path).linearAngles;
}

template <>
AnglesBackWalk<NearestSampler> anglesBackWalk<NearestSampler>(CpuPath path) noexcept
{
    return kernelsOf(path).nearestBack;
}

template <>
AnglesBackWalk<LinearSampler> anglesBackWalk<LinearSampler>(CpuPath path) noexcept
{
    return kernelsOf(path).linearBack;
}

template <>
AnglesStagedBackWalk<NearestSampler> anglesStagedBackWalk<NearestSampler>(CpuPath path) noexcept
{
    return kernelsOf(path).nearestStaged;
}

template <>
AnglesStagedBackWalk<LinearSampler> anglesStagedBackWalk<LinearSampler>(CpuPath path) noexcept
{
    return kernelsOf(path).linearStaged;
}

CarryWalk carryWalk(CpuPath path) noexcept
{
    return kernelsOf(path).carry;
}

} // namespace vantrics::detail
