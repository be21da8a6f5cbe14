#ifndef VANTRICS_TESTS_SCHEDULEDBACK_H
#define VANTRICS_TESTS_SCHEDULEDBACK_H

// A back projector of the library with the passes of its model beside it (the internal
// sibling::BackPasses that the layers above share a back projection out with), called with a list
// of angles as backproject takes them: the tests and the digest hold the passes, bands and
// stages against backproject through one object. Each call makes the angle table afresh, as a
// caller computing it once per call chain would have made it.

#include <cstdint>
#include <list>

#include "base/core/timage.h"
#include "projection/detail/angletable.h"
#include "projection/detail/backpasses.h"
#include "projection/linearbackprojector.h"
#include "projection/nnbackprojector.h"
#include "projection/projectormodel.h"
#include "projection/rowprogress.h"

namespace vantrics::test {

template <class Back, ProjectorModel kModel>
class ScheduledBack : public Back {
public:
    using Image = vesk::base::TImage<float, 2>;

    static constexpr ProjectorModel model() noexcept { return kModel; }

    int backprojectRows(const Image& sinogram, float scale, const std::list<float>& angles, Image& slice,
                        std::uint64_t rowBegin, std::uint64_t rowEnd) const
    {
        passes_.rows(sinogram, scale, table(angles, sinogram), slice, rowBegin, rowEnd);
        return 0;
    }
    int backprojectRowPass(const Image& sinogram, const std::list<float>& angles, Image& slice,
                           std::uint64_t rowBegin, std::uint64_t rowEnd) const
    {
        passes_.rowPass(sinogram, table(angles, sinogram), slice, rowBegin, rowEnd);
        return 0;
    }
    int backprojectColumnPass(const Image& sinogram, float scale, const std::list<float>& angles, Image& slice,
                              std::uint64_t columnBegin, std::uint64_t columnEnd) const
    {
        passes_.columnPass(sinogram, scale, table(angles, sinogram), slice, columnBegin, columnEnd);
        return 0;
    }
    int backprojectColumnPass(const Image& sinogram, float scale, const std::list<float>& angles, Image& slice,
                              std::uint64_t columnBegin, std::uint64_t columnEnd, Image& transposed) const
    {
        passes_.columnPass(sinogram, scale, table(angles, sinogram), slice, columnBegin, columnEnd, transposed);
        return 0;
    }
    int backprojectRowStage(const Image& sinogram, const std::list<float>& angles, std::uint64_t stage,
                            std::uint64_t stages, Image& slice, const RowProgress* previous,
                            RowProgress& progress) const
    {
        passes_.rowStage(sinogram, table(angles, sinogram), stage, stages, slice, previous, progress);
        return 0;
    }
    int backprojectColumnStage(const Image& sinogram, float scale, const std::list<float>& angles,
                               std::uint64_t stage, std::uint64_t stages, Image& slice, Image& transposed,
                               const RowProgress* previous, RowProgress& progress) const
    {
        passes_.columnStage(sinogram, scale, table(angles, sinogram), stage, stages, slice, transposed, previous,
                            progress);
        return 0;
    }

private:
    static sibling::AngleTable table(const std::list<float>& angles, const Image& sinogram)
    {
        return sibling::AngleTable(angles, sinogram.dims()[0]);
    }

    sibling::BackPasses passes_{kModel};
};

using ScheduledNearestBack = ScheduledBack<NNBackProjector, ProjectorModel::Nearest>;
using ScheduledLinearBack = ScheduledBack<LinearBackProjector, ProjectorModel::Linear>;

} // namespace vantrics::test

#endif
