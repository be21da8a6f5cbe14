#ifndef VANTRICS_PARALLEL_PARALLELPROJECTIONPAIR_H
#define VANTRICS_PARALLEL_PARALLELPROJECTIONPAIR_H

#include <list>

#include "base/core/timage.h"
#include "parallel/parallelexport.h"
#include "parallel/parallelprojector.h"
#include "reconstruction/projectionpair.h"

namespace vantrics {

/// A and A^T on a ParallelProjector, for SIRT and CGLS of one slice on every thread: each call
/// gives bit for bit what the single-threaded operator of the projector's model gives, so the
/// methods run on this pair give the bits of the single-threaded classes. The projector is held
/// by reference and must outlive the pair.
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

private:
    const ParallelProjector& projector_;
};

} // namespace vantrics

#endif
