#ifndef VANTRICS_PARALLEL_PARALLELPROJECTIONPAIR_H
#define VANTRICS_PARALLEL_PARALLELPROJECTIONPAIR_H

#include <cstdint>
#include <list>
#include <memory>

#include "base/core/timage.h"
#include "parallel/parallelexport.h"
#include "parallel/parallelprojector.h"
#include "reconstruction/projectionpair.h"

namespace vantrics {

/// A and A^T on a ParallelProjector, for the iterative methods of one slice on every thread:
/// each call gives bit for bit what the single-threaded operator of the projector's model gives,
/// and the methods' work between projections is shared out over bands of rows on as many
/// threads, so the methods run on this pair give the bits of the single-threaded classes. The
/// projector is held by reference and must outlive the pair.
class VANTRICS_PARALLEL_EXPORT ParallelProjectionPair final : public ProjectionPair {
public:
    explicit ParallelProjectionPair(const ParallelProjector& projector);
    ~ParallelProjectionPair() override;

    /// projection = A slice, resized to {W, angles.size()}.
    void forward(const vesk::base::TImage<float, 2>& slice, const std::list<float>& angles,
                 vesk::base::TImage<float, 2>& projection) override;
    /// slice = A^T projection (scale 1), resized to {W, W}.
    void back(const vesk::base::TImage<float, 2>& projection, const std::list<float>& angles,
              vesk::base::TImage<float, 2>& slice) override;
    /// task over bands of rows, on the projector's number of threads.
    void forRows(std::uint64_t rows, RowTask& task) override;

private:
    const ParallelProjector& projector_;
    struct Arena;
    std::unique_ptr<Arena> arena_;
};

} // namespace vantrics

#endif
