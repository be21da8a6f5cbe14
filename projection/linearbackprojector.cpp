/*
 * Runs back projection with linear interpolation by handing both overloads, arguments unchanged,
 * to shared templates instantiated with LinearSampler, whose result is returned as it comes.
 */
#include "projection/linearbackprojector.h"

#include "projection/detail/backprojection.h"

using vantrics::detail::LinearSampler;

LinearBackProjector::LinearBackProjector() : BackProjectorBase("LinearBackProjector") {}

LinearBackProjector::~LinearBackProjector() = default;

int LinearBackProjector::backproject(vesk::base::TImage<float, 2>& sinogram, float scale, std::list<float>& angles,
                                     vesk::base::TImage<float, 2>& slice)
{
    return vantrics::detail::backprojectSlice<LinearSampler>(sinogram, scale, angles, slice);
}

int LinearBackProjector::backproject(vesk::base::TImage<float, 3>& sinograms, float scale,
                                     std::list<float>& angles, vesk::base::TImage<float, 3>& slices)
{
    // The stack has its own template, not a loop over the two-dimensional overload, so a change
    // made there does not reach stacks.
    return vantrics::detail::backprojectStack<LinearSampler>(sinograms, scale, angles, slices);
}
