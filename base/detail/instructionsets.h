#ifndef VANTRICS_BASE_DETAIL_INSTRUCTIONSETS_H
#define VANTRICS_BASE_DETAIL_INSTRUCTIONSETS_H

// What the processor running us offers, for the kernels that every layer chooses at run time.
// Internal, header only: each library's dispatch table asks here, so that the question "may
// this path run?" is answered in one place. Code for an instruction set is compiled for it in
// its own source (never -march=native), and only called where these say it may run.

#if !defined(VANTRICS_X86_KERNELS)
#error "VANTRICS_X86_KERNELS is set by the build: link the target with vantrics_flags"
#endif

namespace vantrics::detail {

// The instruction sets that kernels are built for. `baseline` is what every build for the
// processor runs (plain C++, which the compiler may vectorise for the baseline only).
enum class InstructionSet { baseline, avx2, avx512 };

// AVX-512 here means the foundation with the VL extension and BMI2, which every AVX-512
// kernel of the library may use.
inline bool processorOffers(InstructionSet set) noexcept
{
    switch (set) {
    case InstructionSet::baseline:
        return true;
#if VANTRICS_X86_KERNELS
    case InstructionSet::avx2:
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    case InstructionSet::avx512:
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512vl") != 0 &&
               __builtin_cpu_supports("bmi2") != 0;
#else
    case InstructionSet::avx2:
    case InstructionSet::avx512:
        return false;
#endif
    }
    return false;
}

} // namespace vantrics::detail

#endif
