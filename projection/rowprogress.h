#ifndef VANTRICS_PROJECTION_ROWPROGRESS_H
#define VANTRICS_PROJECTION_ROWPROGRESS_H

#include <atomic>
#include <cstdint>

#include "projection/vantricsexport.h"

/// How far one stage of a staged back projection has come on its slice (the stages through which
/// the library's parallel layer shares one back projection out to threads): the rows from the
/// top that hold its additions.
/// One thread advances it; others wait for it. The rows a stage has written are visible to a
/// thread whose waitFor has returned for them.
class VANTRICS_EXPORT RowProgress {
public:
    RowProgress() noexcept;

    /// No rows finished: before a stage starts on the next slice. Not while one runs.
    void reset() noexcept;
    /// The rows finished so far.
    std::uint64_t rows() const noexcept;
    /// Rows [0, rows) are finished; a smaller count than before changes nothing.
    void advance(std::uint64_t rows) noexcept;
    /// Returns once rows() has reached `rows`: spins for a short while, then yields the processor
    /// between looks.
    void waitFor(std::uint64_t rows) const noexcept;

private:
    alignas(64) std::atomic<std::uint64_t> rows_;
};

#endif
