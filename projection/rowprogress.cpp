#include "projection/rowprogress.h"

#include <thread>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace {

void relax() noexcept
{
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#endif
}

// Looks before the waiting thread starts to yield: a stage ahead finishes a chunk of rows in
// tens of microseconds, about as long as this many looks take.
constexpr int kSpins = 4096;

} // namespace

RowProgress::RowProgress() noexcept : rows_(0) {}

void RowProgress::reset() noexcept
{
    rows_.store(0, std::memory_order_relaxed);
}

std::uint64_t RowProgress::rows() const noexcept
{
    return rows_.load(std::memory_order_acquire);
}

void RowProgress::advance(std::uint64_t rows) noexcept
{
    if (rows > rows_.load(std::memory_order_relaxed)) {
        rows_.store(rows, std::memory_order_release);
    }
}

void RowProgress::waitFor(std::uint64_t rows) const noexcept
{
    for (int spin = 0; spin < kSpins; ++spin) {
        if (rows_.load(std::memory_order_acquire) >= rows) {
            return;
        }
        relax();
    }
    while (rows_.load(std::memory_order_acquire) < rows) {
        std::this_thread::yield();
    }
}
