/*
 * Turns the projector model chosen at run time into a sampler type fixed at compile time, and
 * forwards each call to the matching template in backprojection.h. withSampler is the one place
 * where that choice is made: every method hands it a generic lambda, which uses its argument only
 * for its type. The templates do the checks and throw before a pixel changes. The object holds
 * nothing but the model, so the order of passes and stages is the caller's to keep.
 */
#include "projection/detail/backpasses.h"

#include "projection/detail/backprojection.h"

namespace vantrics::sibling {

namespace {

// Calls call(sampler) with the sampler of `model`.
template <class Call>
void withSampler(ProjectorModel model, const Call& call)
{
    // Whatever is not Linear runs as nearest, so this relies on the constructor having refused
    // unknown models; a newly accepted model needs its own branch here.
    if (model == ProjectorModel::Linear) {
        call(detail::LinearSampler{});
    } else {
        call(detail::NearestSampler{});
    }
}

} // namespace

BackPasses::BackPasses(ProjectorModel model) : model_(model)
{
    if (!knownProjectorModel(model)) {
        VANTRICS_THROW("Unknown projector model");
    }
}

void BackPasses::backproject(const vesk::base::TImage<float, 2>& sinogram, float scale,
                             const std::list<float>& angles, vesk::base::TImage<float, 2>& slice) const
{
    // The only method here that resizes the slice; the others refuse one that is not yet W x W.
    withSampler(model_, [&](auto sampler) {
        detail::backprojectSlice<decltype(sampler)>(sinogram, scale, angles, slice);
    });
}

void BackPasses::rows(const vesk::base::TImage<float, 2>& sinogram, float scale, const AngleTable& angles,
                      vesk::base::TImage<float, 2>& slice, std::uint64_t rowBegin, std::uint64_t rowEnd) const
{
    withSampler(model_, [&](auto sampler) {
        detail::backprojectSliceRows<decltype(sampler)>(sinogram, scale, angles, slice, rowBegin, rowEnd);
    });
}

void BackPasses::rowPass(const vesk::base::TImage<float, 2>& sinogram, const AngleTable& angles,
                         vesk::base::TImage<float, 2>& slice, std::uint64_t rowBegin, std::uint64_t rowEnd) const
{
    // Takes no scale because it leaves unscaled sums. The column pass must therefore follow even
    // when no angle steps along columns.
    withSampler(model_, [&](auto sampler) {
        detail::backprojectSliceRowPass<decltype(sampler)>(sinogram, angles, slice, rowBegin, rowEnd);
    });
}

void BackPasses::columnPass(const vesk::base::TImage<float, 2>& sinogram, float scale, const AngleTable& angles,
                            vesk::base::TImage<float, 2>& slice, std::uint64_t columnBegin,
                            std::uint64_t columnEnd) const
{
    // Adds to and scales the pixels in place, so a column covered twice would be scaled twice.
    withSampler(model_, [&](auto sampler) {
        detail::backprojectSliceColumnPass<decltype(sampler)>(sinogram, scale, angles, slice, columnBegin,
                                                              columnEnd);
    });
}

void BackPasses::columnPass(const vesk::base::TImage<float, 2>& sinogram, float scale, const AngleTable& angles,
                            vesk::base::TImage<float, 2>& slice, std::uint64_t columnBegin,
                            std::uint64_t columnEnd, vesk::base::TImage<float, 2>& transposed) const
{
    withSampler(model_, [&](auto sampler) {
        detail::backprojectSliceColumnPassTransposed<decltype(sampler)>(sinogram, scale, angles, slice,
                                                                        columnBegin, columnEnd, transposed);
    });
}

void BackPasses::rowStage(const vesk::base::TImage<float, 2>& sinogram, const AngleTable& angles,
                          std::uint64_t stage, std::uint64_t stages, vesk::base::TImage<float, 2>& slice,
                          const RowProgress* previous, RowProgress& progress) const
{
    // With 10 row-stepping angles and 4 stages, the runs begin at 0, 2, 5 and 7.
    withSampler(model_, [&](auto sampler) {
        detail::backprojectSliceRowStage<decltype(sampler)>(sinogram, angles, stage, stages, slice, previous,
                                                            progress);
    });
}

void BackPasses::columnStage(const vesk::base::TImage<float, 2>& sinogram, float scale, const AngleTable& angles,
                             std::uint64_t stage, std::uint64_t stages, vesk::base::TImage<float, 2>& slice,
                             vesk::base::TImage<float, 2>& transposed, const RowProgress* previous,
                             RowProgress& progress) const
{
    // The copies count as 3 angles before and 8 after: 29 column-stepping angles in 4 stages make
    // 40 items, giving runs of 7, 10, 10 and 2.
    withSampler(model_, [&](auto sampler) {
        detail::backprojectSliceColumnStage<decltype(sampler)>(sinogram, scale, angles, stage, stages, slice,
                                                               transposed, previous, progress);
    });
}

} // namespace vantrics::sibling
