/*
 * Back projects with nearest-pixel sampling: each overload only picks the slice or stack template
 * for NearestSampler, and an exception from either passes straight to the caller.
 */
#include "projection/nnbackprojector.h"

#include "projection/detail/backprojection.h"

using vantrics::detail::NearestSampler;

NNBackProjector::NNBackProjector() : BackProjectorBase("NNBackProjector") {}

// Defaulted here, not in the class, so its code is emitted in this translation unit only.
NNBackProjector::~NNBackProjector() = default;

int NNBackProjector::backproject(vesk::base::TImage<float, 2>& sinogram, float scale, std::list<float>& angles,
                                 vesk::base::TImage<float, 2>& slice)
{
    return vantrics::detail::backprojectSlice<NearestSampler>(sinogram, scale, angles, slice);
}

int NNBackProjector::backproject(vesk::base::TImage<float, 3>& sinograms, float scale, std::list<float>& angles,
                                 vesk::base::TImage<float, 3>& slices)
{
    return vantrics::detail::backprojectStack<NearestSampler>(sinograms, scale, angles, slices);
}
