/*
 * Sends one slice through projectSlice with NearestSampler, the sampler that NNBackProjector also
 * uses, which keeps the two a matched pair. Stacks are refused, so a caller with several slices
 * has to project them one at a time.
 */
#include "projection/nnforwardprojector.h"

#include "projection/detail/projectslice.h"
#include "projection/detail/throw.h"

NNForwardProjector::NNForwardProjector() : ForwardProjectorBase("NNForwardProjector") {}

NNForwardProjector::~NNForwardProjector() = default;

int NNForwardProjector::project(vesk::base::TImage<float, 2>& slice, std::list<float>& angles,
                                vesk::base::TImage<float, 2>& projection)
{
    return vantrics::detail::projectSlice<vantrics::detail::NearestSampler>(slice, angles, projection);
}

int NNForwardProjector::project(vesk::base::TImage<float, 3>&, std::list<float>&, vesk::base::TImage<float, 3>&)
{
    VANTRICS_THROW("NN Forward projection for multiple slices is not implemented");
}
