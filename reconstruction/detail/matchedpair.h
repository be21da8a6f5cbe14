#ifndef VANTRICS_RECONSTRUCTION_DETAIL_MATCHEDPAIR_H
#define VANTRICS_RECONSTRUCTION_DETAIL_MATCHEDPAIR_H

// The library's single-threaded forward projector and its exact transpose, the default
// operators A and A^T of the iterative methods, and the checks and buffers the methods share.

#include <cstdint>
#include <list>

#include "base/core/timage.h"
#include "projection/detail/backpasses.h"
#include "projection/detail/forwardpasses.h"
#include "reconstruction/iterativeoptions.h"
#include "reconstruction/projectionpair.h"

namespace vantrics::detail {

class MatchedPair final : public ProjectionPair {
public:
    explicit MatchedPair(ProjectorKind kind) : forward_(kind), back_(kind) {}

    void forward(const vesk::base::TImage<float, 2>& slice, const std::list<float>& angles,
                 vesk::base::TImage<float, 2>& projection) override;
    void back(const vesk::base::TImage<float, 2>& projection, const std::list<float>& angles,
              vesk::base::TImage<float, 2>& slice) override;

private:
    sibling::ForwardPasses forward_;
    sibling::BackPasses back_;
};

// Refuses (ReconstructionException) options and data the iterative methods cannot take: an
// iteration count below 1, a non-finite or too large centre offset, a sinogram whose row
// count differs from the number of angles, no bins, a non-finite angle; for SIRT, also a NaN
// or an empty box.
void checkIterative(const IterativeOptions& options, const vesk::base::TImage<float, 2>& sinogram,
                    const std::list<float>& angles, bool box);

// The measured sinogram, shifted by the centre offset (a copy either way: the methods never
// write to the caller's sinogram).
void shiftedSinogram(const vesk::base::TImage<float, 2>& sinogram, double offset,
                     vesk::base::TImage<float, 2>& out);

// Sum of squares in double, in index order.
double squaredNorm(const float* values, std::uint64_t count) noexcept;

} // namespace vantrics::detail

#endif
