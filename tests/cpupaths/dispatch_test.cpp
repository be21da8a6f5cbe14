// The library's choice of CPU path against what the processor and the operating system offer,
// asked here without the compiler's feature check that the library uses: CPUID for the
// instruction sets, XGETBV for the register state the operating system saves on a task switch,
// and the kernel's own list of flags in /proc/cpuinfo. Builds for other processors have the
// portable path and the reference alone.

#include <gtest/gtest.h>

#if VANTRICS_X86_KERNELS
#include <cpuid.h>
#endif

#include <cstdint>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "projection/detail/raywalk.h"

namespace {

using vantrics::detail::CpuPath;

#if VANTRICS_X86_KERNELS
struct Offered {
    bool avx2 = false;
    bool avx512f = false;
};

Offered offeredByTheMachine()
{
    unsigned eax = 0;
    unsigned ebx = 0;
    unsigned ecx = 0;
    unsigned edx = 0;
    Offered offered;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) {
        return offered;
    }
    const bool osxsave = (ecx & (1u << 27)) != 0;
    const bool avx = (ecx & (1u << 28)) != 0;
    std::uint64_t xcr0 = 0;
    if (osxsave) {
        std::uint32_t low = 0;
        std::uint32_t high = 0;
        __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
        xcr0 = (std::uint64_t{high} << 32) | low;
    }
    // SSE and AVX state for 256-bit registers; opmask, upper ZMM and ZMM16-31 state on top.
    const bool ymmSaved = (xcr0 & 0x6u) == 0x6u;
    const bool zmmSaved = (xcr0 & 0xe6u) == 0xe6u;
    if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) {
        return offered;
    }
    offered.avx2 = avx && ymmSaved && (ebx & (1u << 5)) != 0;
    offered.avx512f = zmmSaved && (ebx & (1u << 16)) != 0;
    return offered;
}

std::set<std::string> kernelFlags()
{
    std::ifstream cpuinfo("/proc/cpuinfo");
    for (std::string line; std::getline(cpuinfo, line);) {
        if (line.rfind("flags", 0) == 0) {
            std::istringstream words(line.substr(line.find(':') + 1));
            std::set<std::string> flags;
            for (std::string flag; words >> flag;) {
                flags.insert(flag);
            }
            return flags;
        }
    }
    return {};
}

TEST(Dispatch, PicksTheWidestPathTheMachineOffers)
{
    const Offered offered = offeredByTheMachine();
    // The portable path runs everywhere and is preferred to the reference.
    const CpuPath widest = offered.avx512f ? CpuPath::avx512 : offered.avx2 ? CpuPath::avx2 : CpuPath::portable;
    EXPECT_EQ(vantrics::detail::cpuPathName(vantrics::detail::bestCpuPath()),
              std::string(vantrics::detail::cpuPathName(widest)));
    EXPECT_TRUE(vantrics::detail::cpuPathAvailable(CpuPath::reference));
    EXPECT_TRUE(vantrics::detail::cpuPathAvailable(CpuPath::portable));
    EXPECT_EQ(vantrics::detail::cpuPathAvailable(CpuPath::avx2), offered.avx2);
    EXPECT_EQ(vantrics::detail::cpuPathAvailable(CpuPath::avx512), offered.avx512f);
}

// The kernel lists a feature only where it also saves its registers. Under an emulator (such as
// valgrind) the processor a program sees may offer less than the kernel lists, never more.
TEST(Dispatch, WhatTheProcessorOffersTheKernelListsToo)
{
    const std::set<std::string> flags = kernelFlags();
    if (flags.empty()) {
        GTEST_SKIP() << "no flags line in /proc/cpuinfo";
    }
    const Offered offered = offeredByTheMachine();
    if (offered.avx2) {
        EXPECT_EQ(flags.count("avx2"), 1u);
    }
    if (offered.avx512f) {
        EXPECT_EQ(flags.count("avx512f"), 1u);
    }
}

#else
TEST(Dispatch, OtherProcessorsWalkThePortablePath)
{
    EXPECT_EQ(vantrics::detail::bestCpuPath(), CpuPath::portable);
    EXPECT_TRUE(vantrics::detail::cpuPathAvailable(CpuPath::reference));
    EXPECT_TRUE(vantrics::detail::cpuPathAvailable(CpuPath::portable));
    EXPECT_FALSE(vantrics::detail::cpuPathAvailable(CpuPath::avx2));
    EXPECT_FALSE(vantrics::detail::cpuPathAvailable(CpuPath::avx512));
}
#endif

} // namespace
