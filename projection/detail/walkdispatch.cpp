// Picks the walk of a sinogram row, and the back walk, from the processor's features. The
// compiler's feature check (which also asks the operating system whether it saves the wider
// registers) is the only state involved; no environment or setting takes part in the choice.

#include <cstddef>
#include <cstdint>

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
                             std::int32_t width, float* slice, std::int32_t rowBegin, std::int32_t rowEnd)
{
    for (std::int32_t i = 0; i < count; ++i) {
        backWalkAngle<Sampler>(rows[i], width, geometries[i], slice, rowBegin, rowEnd);
    }
}

const CpuKernels kReferenceKernels = {
    &walkAngle<NearestSampler>,
    &walkAngle<LinearSampler>,
    &walkAnglesReference<NearestSampler>,
    &walkAnglesReference<LinearSampler>,
    &backWalkAnglesReference<NearestSampler>,
    &backWalkAnglesReference<LinearSampler>,
};

// One entry per path: its name, whether the processor runs it, and its kernels.
struct PathEntry {
    CpuPath path;
    const char* name;
    bool (*available)();
    const CpuKernels* kernels;
};

const PathEntry kPathTable[] = {
    {CpuPath::reference, "reference", [] { return true; }, &kReferenceKernels},
    {CpuPath::avx2, "avx2", [] { return __builtin_cpu_supports("avx2") != 0; }, &kAvx2Kernels},
    {CpuPath::avx512, "avx512",
     [] {
         return __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512vl") != 0 &&
                __builtin_cpu_supports("bmi2") != 0;
     },
     &kAvx512Kernels},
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
    __builtin_cpu_init();
    const PathEntry* entry = entryOf(path);
    return entry != nullptr && entry->available();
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

} // namespace vantrics::detail
