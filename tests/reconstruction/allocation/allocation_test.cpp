// The iterative methods allocate their buffers before the first iteration and no image after
// it. This program replaces the global allocation functions (every form of new and delete, and
// posix_memalign, which the image container's buffers come from) to count the bytes allocated,
// so it is a program of its own.

// GCC sees the library's inlined `delete` reach this file's free() and warns, wrongly, of a
// mismatch.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <list>
#include <new>
#include <vector>

#include "analyticsinogram.h"
#include "reconstruction/cgls.h"
#include "reconstruction/iterativemethod.h"
#include "reconstruction/sirt.h"

namespace {
std::atomic<bool> counting{false};
std::atomic<std::uint64_t> allocated{0};

void* allocate(std::size_t size) noexcept
{
    if (counting.load(std::memory_order_relaxed)) {
        allocated.fetch_add(size, std::memory_order_relaxed);
    }
    return std::malloc(size == 0 ? 1 : size);
}
} // namespace

#define VANTRICS_VISIBLE __attribute__((visibility("default")))

extern "C" VANTRICS_VISIBLE int posix_memalign(void** memory, std::size_t alignment, std::size_t size)
{
    if (counting.load(std::memory_order_relaxed)) {
        allocated.fetch_add(size, std::memory_order_relaxed);
    }
    const std::size_t rounded = (size + alignment - 1) / alignment * alignment;
    void* p = std::aligned_alloc(alignment, rounded == 0 ? alignment : rounded);
    if (p == nullptr) {
        return ENOMEM;
    }
    *memory = p;
    return 0;
}

VANTRICS_VISIBLE void* operator new(std::size_t size)
{
    if (void* p = allocate(size)) {
        return p;
    }
    throw std::bad_alloc();
}
VANTRICS_VISIBLE void* operator new[](std::size_t size)
{
    if (void* p = allocate(size)) {
        return p;
    }
    throw std::bad_alloc();
}
VANTRICS_VISIBLE void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    return allocate(size);
}
VANTRICS_VISIBLE void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    return allocate(size);
}
VANTRICS_VISIBLE void operator delete(void* p) noexcept
{
    std::free(p);
}
VANTRICS_VISIBLE void operator delete[](void* p) noexcept
{
    std::free(p);
}
VANTRICS_VISIBLE void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
VANTRICS_VISIBLE void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}
VANTRICS_VISIBLE void operator delete(void* p, const std::nothrow_t&) noexcept
{
    std::free(p);
}
VANTRICS_VISIBLE void operator delete[](void* p, const std::nothrow_t&) noexcept
{
    std::free(p);
}

namespace {

using vantrics::Cgls;
using vantrics::IterativeOptions;
using vantrics::ProjectorKind;
using vantrics::Sirt;
using vantrics::test::AnalyticSinogram;
using vantrics::test::evenAngles;
using Image = vesk::base::TImage<float, 2>;

IterativeOptions options(ProjectorKind kind, int iterations)
{
    IterativeOptions o;
    o.projector = kind;
    o.iterations = iterations;
    return o;
}

template <class Method>
std::vector<double> residualsOf(const IterativeOptions& o, const Image& sinogram, const std::list<float>& angles,
                                Image& slice)
{
    Method method(o);
    method.reconstruct(sinogram, angles, slice);
    return method.residuals();
}

TEST(IterativeAllocation, NoImageIsAllocatedAfterTheFirstIteration)
{
    const std::uint64_t width = 128;
    const std::list<float> angles = evenAngles(64);
    const Image sinogram = AnalyticSinogram::of(AnalyticSinogram::sheppLogan(), width, angles);
    const struct {
        const char* name;
        vantrics::IterativeKind kind;
        int subsets;
    } methods[] = {
        {"sirt", vantrics::IterativeKind::Sirt, 0}, {"cgls", vantrics::IterativeKind::Cgls, 0},
        {"sart", vantrics::IterativeKind::Sart, 0}, {"os-sart", vantrics::IterativeKind::Sart, 10},
        {"mlem", vantrics::IterativeKind::Mlem, 0}, {"os-em", vantrics::IterativeKind::Mlem, 8},
    };
    for (const auto& m : methods) {
        SCOPED_TRACE(m.name);
        std::vector<std::uint64_t> bytes;
        IterativeOptions o = options(ProjectorKind::Linear, 6);
        o.subsets = m.subsets;
        o.tvWeight = 0.5f;
        o.callback = [&bytes](int, double) {
            bytes.push_back(allocated.load());
            return true;
        };
        Image slice;
        const auto method = vantrics::IterativeMethod::create(m.kind, o);
        allocated = 0;
        counting = true;
        method->reconstruct(sinogram, angles, slice);
        counting = false;
        ASSERT_EQ(bytes.size(), 6u);
        // Projector calls per iteration: a forward and a back projection per subset.
        const std::uint64_t subsets = m.subsets == 0 && m.kind == vantrics::IterativeKind::Sart ? angles.size()
                                      : m.subsets == 0                                          ? 1
                                                                                                : m.subsets;
        const std::uint64_t calls = 2 * subsets;
        // The set-up is counted: the buffers, several images of 128 x 128 floats.
        EXPECT_GT(bytes[0], 4 * width * width * sizeof(float));
        for (std::size_t k = 1; k < bytes.size(); ++k) {
            // What the projectors allocate for themselves per call is small bookkeeping (32 bytes);
            // the smallest image of this problem has 128 x 64 floats, a subset's 128 x 1 (SART,
            // a pass of 64 subsets: 32 KiB more for one image per subset).
            EXPECT_LT(bytes[k] - bytes[k - 1], 4096u + 48u * calls) << "iteration " << k + 1;
        }
    }
}

} // namespace
