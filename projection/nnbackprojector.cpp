#include "projection/nnbackprojector.h"

#include "projection/detail/backprojection.h"

using vantrics::detail::NearestSampler;

NNBackProjector::NNBackProjector() : BackProjectorBase("NNBackProjector") {}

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

int NNBackProjector::backprojectRows(vesk::base::TImage<float, 2>& sinogram, float scale, std::list<float>& angles,
                                     vesk::base::TImage<float, 2>& slice, std::uint64_t rowBegin,
                                     std::uint64_t rowEnd)
{
    return vantrics::detail::backprojectSliceRows<NearestSampler>(sinogram, scale, angles, slice, rowBegin,
                                                                  rowEnd);
}

int NNBackProjector::backprojectRowPass(vesk::base::TImage<float, 2>& sinogram, std::list<float>& angles,
                                        vesk::base::TImage<float, 2>& slice, std::uint64_t rowBegin,
                                        std::uint64_t rowEnd)
{
    return vantrics::detail::backprojectSliceRowPass<NearestSampler>(sinogram, angles, slice, rowBegin, rowEnd);
}

int NNBackProjector::backprojectColumnPass(vesk::base::TImage<float, 2>& sinogram, float scale,
                                           std::list<float>& angles, vesk::base::TImage<float, 2>& slice,
                                           std::uint64_t columnBegin, std::uint64_t columnEnd)
{
    return vantrics::detail::backprojectSliceColumnPass<NearestSampler>(sinogram, scale, angles, slice,
                                                                        columnBegin, columnEnd);
}

int NNBackProjector::backprojectColumnPass(vesk::base::TImage<float, 2>& sinogram, float scale,
                                           std::list<float>& angles, vesk::base::TImage<float, 2>& slice,
                                           std::uint64_t columnBegin, std::uint64_t columnEnd,
                                           vesk::base::TImage<float, 2>& transposed)
{
    return vantrics::detail::backprojectSliceColumnPassTransposed<NearestSampler>(
        sinogram, scale, angles, slice, columnBegin, columnEnd, transposed);
}

int NNBackProjector::backprojectRowStage(vesk::base::TImage<float, 2>& sinogram, std::list<float>& angles,
                                         std::uint64_t stage, std::uint64_t stages,
                                         vesk::base::TImage<float, 2>& slice, const RowProgress* previous,
                                         RowProgress& progress)
{
    return vantrics::detail::backprojectSliceRowStage<NearestSampler>(sinogram, angles, stage, stages, slice,
                                                                      previous, progress);
}

int NNBackProjector::backprojectColumnStage(vesk::base::TImage<float, 2>& sinogram, float scale,
                                            std::list<float>& angles, std::uint64_t stage, std::uint64_t stages,
                                            vesk::base::TImage<float, 2>& slice,
                                            vesk::base::TImage<float, 2>& transposed, const RowProgress* previous,
                                            RowProgress& progress)
{
    return vantrics::detail::backprojectSliceColumnStage<NearestSampler>(sinogram, scale, angles, stage, stages,
                                                                         slice, transposed, previous, progress);
}
