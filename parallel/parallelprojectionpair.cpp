/*
 * Adapts a ParallelProjector to the two calls of ProjectionPair; no state is kept between calls,
 * so they may come in any order.
 */
#include "parallel/parallelprojectionpair.h"

namespace vantrics {

ParallelProjectionPair::ParallelProjectionPair(const ParallelProjector& projector) : projector_(projector) {}

ParallelProjectionPair::~ParallelProjectionPair() = default;

void ParallelProjectionPair::forward(const vesk::base::TImage<float, 2>& slice, const std::list<float>& angles,
                                     vesk::base::TImage<float, 2>& projection)
{
    projector_.project(slice, angles, projection);
}

void ParallelProjectionPair::back(const vesk::base::TImage<float, 2>& projection, const std::list<float>& angles,
                                  vesk::base::TImage<float, 2>& slice)
{
    // Any factor other than 1 would make this a multiple of forward's transpose.
    projector_.backproject(projection, 1.0f, angles, slice);
}

} // namespace vantrics
