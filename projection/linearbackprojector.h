#ifndef VANTRICS_PROJECTION_LINEARBACKPROJECTOR_H
#define VANTRICS_PROJECTION_LINEARBACKPROJECTOR_H

#include <cstdint>
#include <list>

#include "base/core/timage.h"
#include "projection/backprojectorbase.h"
#include "projection/rowprogress.h"
#include "projection/vantricsexport.h"

/// The exact transpose of LinearForwardProjector: every bin's value, times the step length of
/// its angle, goes to the two pixels of each of its samples with the weights the forward walk
/// reads them with (1 - fraction below, fraction above), through the same traversal.
class VANTRICS_EXPORT LinearBackProjector : public BackProjectorBase {
public:
    LinearBackProjector();
    ~LinearBackProjector() override;

    /// As NNBackProjector::backproject, for LinearForwardProjector. Returns 0.
    int backproject(vesk::base::TImage<float, 2>& sinogram, float scale, std::list<float>& angles,
                    vesk::base::TImage<float, 2>& slice) override;

    /// As NNBackProjector's: a stack of sinograms into a stack of slices. Returns 0.
    int backproject(vesk::base::TImage<float, 3>& sinograms, float scale, std::list<float>& angles,
                    vesk::base::TImage<float, 3>& slices) override;

    /// As NNBackProjector::backprojectRows. Returns 0.
    int backprojectRows(vesk::base::TImage<float, 2>& sinogram, float scale, std::list<float>& angles,
                        vesk::base::TImage<float, 2>& slice, std::uint64_t rowBegin, std::uint64_t rowEnd);

    /// As NNBackProjector's two passes. Return 0.
    int backprojectRowPass(vesk::base::TImage<float, 2>& sinogram, std::list<float>& angles,
                           vesk::base::TImage<float, 2>& slice, std::uint64_t rowBegin, std::uint64_t rowEnd);
    int backprojectColumnPass(vesk::base::TImage<float, 2>& sinogram, float scale, std::list<float>& angles,
                              vesk::base::TImage<float, 2>& slice, std::uint64_t columnBegin,
                              std::uint64_t columnEnd);

    /// backprojectColumnPass, bit for bit, through `transposed`, a W x W image that holds the
    /// band's columns as rows while its angles are added: the walk then reads and writes
    /// contiguous rows instead of gathering columns into strips for every few angles, which makes
    /// the pass about as fast as the row pass. Only rows [columnBegin, columnEnd) of `transposed`
    /// are written, so bands of one slice may share one. Checks as backprojectColumnPass does, and
    /// refuses a `transposed` of another size or sharing pixels with the slice or the sinogram.
    /// Returns 0.
    int backprojectColumnPass(vesk::base::TImage<float, 2>& sinogram, float scale, std::list<float>& angles,
                              vesk::base::TImage<float, 2>& slice, std::uint64_t columnBegin,
                              std::uint64_t columnEnd, vesk::base::TImage<float, 2>& transposed);
    /// backproject of one slice as a pipeline of stages that threads may run at once, bit for bit
    /// what backproject writes. Each of the two passes above is cut into `stages` stages over
    /// consecutive runs of its angles (in list order among the angles that step along rows, for
    /// backprojectRowStage, or along columns, for backprojectColumnStage); stage `stage` takes the
    /// stage-th run. The runs are as even as whole angles allow, except that the column pass's first
    /// and last stages, which also copy the slice, take a few angles fewer. A stage sets up each of
    /// its angles once and walks its lines a chunk of rows at a time: before a chunk it waits until
    /// `previous` (the progress of stage - 1; none for stage 0) has passed the chunk's rows, and
    /// afterwards advances `progress` over them. So every pixel receives its angles in order while
    /// the stages run at once, and no stage repeats the set-up of another, as bands of rows must.
    /// Stage 0 of the row pass zeroes each chunk first. The column pass adds to the rows of
    /// `transposed` (as backprojectColumnPass with it does): its stage 0 copies the slice's columns
    /// into them, and may start only once the whole row pass has finished; its last stage copies
    /// them back, times `scale`. A stage without angles passes its chunks on. The slice and
    /// `transposed` must already be W x W; checks as backprojectColumnPass with `transposed` does,
    /// and refuses a stage outside [0, stages) and a `previous` that is `progress`. Returns 0.
    int backprojectRowStage(vesk::base::TImage<float, 2>& sinogram, std::list<float>& angles, std::uint64_t stage,
                            std::uint64_t stages, vesk::base::TImage<float, 2>& slice, const RowProgress* previous,
                            RowProgress& progress);
    int backprojectColumnStage(vesk::base::TImage<float, 2>& sinogram, float scale, std::list<float>& angles,
                               std::uint64_t stage, std::uint64_t stages, vesk::base::TImage<float, 2>& slice,
                               vesk::base::TImage<float, 2>& transposed, const RowProgress* previous,
                               RowProgress& progress);
};

#endif
