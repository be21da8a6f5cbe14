/*
 * Turns the projector model, a run-time value fixed at construction, into the sampler type that
 * the projectSlice template needs, for a list of angles or a run of a table.
 */
#include "projection/detail/forwardpasses.h"

#include "projection/detail/projectslice.h"
#include "projection/detail/throw.h"

namespace vantrics::sibling {

ForwardPasses::ForwardPasses(ProjectorModel model) : model_(model)
{
    if (!knownProjectorModel(model)) {
        VANTRICS_THROW("Unknown projector model");
    }
}

void ForwardPasses::project(const vesk::base::TImage<float, 2>& slice, const std::list<float>& angles,
                            vesk::base::TImage<float, 2>& projection) const
{
    // The constructor refused unknown models, so the else branch can only mean Nearest.
    if (model_ == ProjectorModel::Linear) {
        detail::projectSlice<detail::LinearSampler>(slice, angles, projection);
    } else {
        detail::projectSlice<detail::NearestSampler>(slice, angles, projection);
    }
}

void ForwardPasses::projectRows(const vesk::base::TImage<float, 2>& slice, const AngleTable& angles,
                                std::size_t first, std::size_t count, vesk::base::TImage<float, 2>& rows) const
{
    // Testing first before subtracting keeps the unsigned difference from wrapping, as first +
    // count could. With 10 angles and first 8, a count of 3 exceeds the 2 left and throws; first
    // 10 with count 0 passes.
    if (first > angles.size() || count > angles.size() - first) {
        VANTRICS_THROW("Angles to project do not lie within the table");
    }
    if (angles.width() != slice.dims()[0]) {
        VANTRICS_THROW("Angle table was made for another width than the slice's");
    }
    const detail::AngleRun run{&angles, first, count};
    if (model_ == ProjectorModel::Linear) {
        detail::projectSlice<detail::LinearSampler>(slice, run, rows);
    } else {
        detail::projectSlice<detail::NearestSampler>(slice, run, rows);
    }
}

} // namespace vantrics::sibling
