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
    return vantrics::detail::backprojectStack<LinearSampler>(sinograms, scale, angles, slices);
}

int LinearBackProjector::backprojectRows(vesk::base::TImage<float, 2>& sinogram, float scale,
                                         std::list<float>& angles, vesk::base::TImage<float, 2>& slice,
                                         std::uint64_t rowBegin, std::uint64_t rowEnd)
{
    return vantrics::detail::backprojectSliceRows<LinearSampler>(sinogram, scale, angles, slice, rowBegin, rowEnd);
}

int LinearBackProjector::backprojectRowPass(vesk::base::TImage<float, 2>& sinogram, std::list<float>& angles,
                                            vesk::base::TImage<float, 2>& slice, std::uint64_t rowBegin,
                                            std::uint64_t rowEnd)
{
    return vantrics::detail::backprojectSliceRowPass<LinearSampler>(sinogram, angles, slice, rowBegin, rowEnd);
}

int LinearBackProjector::backprojectColumnPass(vesk::base::TImage<float, 2>& sinogram, float scale,
                                               std::list<float>& angles, vesk::base::TImage<float, 2>& slice,
                                               std::uint64_t columnBegin, std::uint64_t columnEnd)
{
    return vantrics::detail::backprojectSliceColumnPass<LinearSampler>(sinogram, scale, angles, slice, columnBegin,
                                                                       columnEnd);
}

int LinearBackProjector::backprojectColumnPass(vesk::base::TImage<float, 2>& sinogram, float scale,
                                               std::list<float>& angles, vesk::base::TImage<float, 2>& slice,
                                               std::uint64_t columnBegin, std::uint64_t columnEnd,
                                               vesk::base::TImage<float, 2>& transposed)
{
    return vantrics::detail::backprojectSliceColumnPassTransposed<LinearSampler>(
        sinogram, scale, angles, slice, columnBegin, columnEnd, transposed);
}

int LinearBackProjector::backprojectRowStage(vesk::base::TImage<float, 2>& sinogram, std::list<float>& angles,
                                             std::uint64_t stage, std::uint64_t stages,
                                             vesk::base::TImage<float, 2>& slice, const RowProgress* previous,
                                             RowProgress& progress)
{
    return vantrics::detail::backprojectSliceRowStage<LinearSampler>(sinogram, angles, stage, stages, slice,
                                                                     previous, progress);
}

int LinearBackProjector::backprojectColumnStage(vesk::base::TImage<float, 2>& sinogram, float scale,
                                                std::list<float>& angles, std::uint64_t stage,
                                                std::uint64_t stages, vesk::base::TImage<float, 2>& slice,
                                                vesk::base::TImage<float, 2>& transposed,
                                                const RowProgress* previous, RowProgress& progress)
{
    return vantrics::detail::backprojectSliceColumnStage<LinearSampler>(sinogram, scale, angles, stage, stages,
                                                                        slice, transposed, previous, progress);
}
