// Picks the walk of a sinogram row from the processor's features. The compiler's feature
// check (which also asks the operating system whether it saves the wider registers) is the
// only state involved; no environment or setting takes part in the choice.

#include <cstddef>
#include <cstdint>

#include "projection/detail/raywalk.h"
#include "projection/detail/walkkernels.h"

namespace vantrics::detail {

bool cpuPathAvailable(CpuPath path) noexcept
{
    __builtin_cpu_init();
    switch (path) {
    case CpuPath::reference:
        return true;
    case CpuPath::avx2:
        return __builtin_cpu_supports("avx2");
    case CpuPath::avx512:
        return __builtin_cpu_supports("avx512f");
    }
    return false;
}

CpuPath bestCpuPath() noexcept
{
    if (cpuPathAvailable(CpuPath::avx512)) {
        return CpuPath::avx512;
    }
    if (cpuPathAvailable(CpuPath::avx2)) {
        return CpuPath::avx2;
    }
    return CpuPath::reference;
}

const char* cpuPathName(CpuPath path) noexcept
{
    switch (path) {
    case CpuPath::reference:
        return "reference";
    case CpuPath::avx2:
        return "avx2";
    case CpuPath::avx512:
        return "avx512";
    }
    return "unknown";
}

namespace {

template <class Sampler>
void walkAvx2(const float* slice, std::int32_t width, const AngleGeometry& geometry, float* row)
{
    walkAngleAvx2(Sampler{}, slice, width, geometry, row);
}

template <class Sampler>
void walkAvx512(const float* slice, std::int32_t width, const AngleGeometry& geometry, float* row)
{
    walkAngleAvx512(Sampler{}, slice, width, geometry, row);
}

template <class Sampler>
void walkAnglesReference(const float* slice, std::int32_t width, const AngleGeometry* geometries, std::int32_t count,
                         float* rows)
{
    for (std::int32_t i = 0; i < count; ++i) {
        walkAngle<Sampler>(slice, width, geometries[i], rows + static_cast<std::size_t>(i) * static_cast<std::size_t>(width));
    }
}

template <class Sampler>
void walkAnglesAvx2(const float* slice, std::int32_t width, const AngleGeometry* geometries, std::int32_t count,
                    float* rows)
{
    walkAnglesAvx2(Sampler{}, slice, width, geometries, count, rows);
}

template <class Sampler>
void walkAnglesAvx512(const float* slice, std::int32_t width, const AngleGeometry* geometries, std::int32_t count,
                      float* rows)
{
    walkAnglesAvx512(Sampler{}, slice, width, geometries, count, rows);
}

template <class Sampler>
AnglesWalk<Sampler> anglesWalkOn(CpuPath path) noexcept
{
    switch (path) {
    case CpuPath::avx512:
        return &walkAnglesAvx512<Sampler>;
    case CpuPath::avx2:
        return &walkAnglesAvx2<Sampler>;
    case CpuPath::reference:
        break;
    }
    return &walkAnglesReference<Sampler>;
}

template <class Sampler>
AngleWalk<Sampler> walkOn(CpuPath path) noexcept
{
    switch (path) {
    case CpuPath::avx512:
        return &walkAvx512<Sampler>;
    case CpuPath::avx2:
        return &walkAvx2<Sampler>;
    case CpuPath::reference:
        break;
    }
    return &walkAngle<Sampler>;
}

template <class Sampler>
void backWalkAnglesReference(const float* const* rows, const AngleGeometry* geometries, std::int32_t count,
                             std::int32_t width, float* slice, std::int32_t rowBegin, std::int32_t rowEnd)
{
    for (std::int32_t i = 0; i < count; ++i) {
        backWalkAngle<Sampler>(rows[i], width, geometries[i], slice, rowBegin, rowEnd);
    }
}

template <class Sampler>
void backWalkAnglesAvx2(const float* const* rows, const AngleGeometry* geometries, std::int32_t count,
                        std::int32_t width, float* slice, std::int32_t rowBegin, std::int32_t rowEnd)
{
    backWalkAnglesAvx2(Sampler{}, rows, geometries, count, width, slice, rowBegin, rowEnd);
}

template <class Sampler>
void backWalkAnglesAvx512(const float* const* rows, const AngleGeometry* geometries, std::int32_t count,
                          std::int32_t width, float* slice, std::int32_t rowBegin, std::int32_t rowEnd)
{
    backWalkAnglesAvx512(Sampler{}, rows, geometries, count, width, slice, rowBegin, rowEnd);
}

template <class Sampler>
AnglesBackWalk<Sampler> anglesBackWalkOn(CpuPath path) noexcept
{
    switch (path) {
    case CpuPath::avx512:
        return &backWalkAnglesAvx512<Sampler>;
    case CpuPath::avx2:
        return &backWalkAnglesAvx2<Sampler>;
    case CpuPath::reference:
        break;
    }
    return &backWalkAnglesReference<Sampler>;
}

} // namespace

template <>
AngleWalk<NearestSampler> angleWalk<NearestSampler>(CpuPath path) noexcept
{
    return walkOn<NearestSampler>(path);
}

template <>
AngleWalk<LinearSampler> angleWalk<LinearSampler>(CpuPath path) noexcept
{
    return walkOn<LinearSampler>(path);
}

template <>
AnglesWalk<NearestSampler> anglesWalk<NearestSampler>(CpuPath path) noexcept
{
    return anglesWalkOn<NearestSampler>(path);
}

template <>
AnglesWalk<LinearSampler> anglesWalk<LinearSampler>(CpuPath path) noexcept
{
    return anglesWalkOn<LinearSampler>(path);
}

template <>
AnglesBackWalk<NearestSampler> anglesBackWalk<NearestSampler>(CpuPath path) noexcept
{
    return anglesBackWalkOn<NearestSampler>(path);
}

template <>
AnglesBackWalk<LinearSampler> anglesBackWalk<LinearSampler>(CpuPath path) noexcept
{
    return anglesBackWalkOn<LinearSampler>(path);
}

} // namespace vantrics::detail
