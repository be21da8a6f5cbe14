/*
 * Projects one slice by handing it to projectSlice with LinearSampler and refuses stacks. The mask
 * is not passed on, so buildMask need not be called first.
 */
#include "projection/linearforwardprojector.h"

#include "projection/detail/projectslice.h"
#include "projection/detail/throw.h"

LinearForwardProjector::LinearForwardProjector() : ForwardProjectorBase("ForwardProjectorBase") {}

LinearForwardProjector::~LinearForwardProjector() = default;

int LinearForwardProjector::project(vesk::base::TImage<float, 2>& slice, std::list<float>& angles,
                                    vesk::base::TImage<float, 2>& projection)
{
    return vantrics::detail::projectSlice<vantrics::detail::LinearSampler>(slice, angles, projection);
}

int LinearForwardProjector::project(vesk::base::TImage<float, 3>&, std::list<float>&,
                                    vesk::base::TImage<float, 3>&)
{
    // The macro leaves by throwing, so no return follows it, and the parameters are unnamed
    // because none is read.
    VANTRICS_THROW("Linear forward projection for multiple slices is not implemented");
}
