#ifndef VANTRICS_PROJECTION_NNBACKPROJECTOR_H
#define VANTRICS_PROJECTION_NNBACKPROJECTOR_H

#include <cstdint>
#include <list>

#include "base/core/timage.h"
#include "projection/backprojectorbase.h"
#include "projection/rowprogress.h"
#include "projection/vantricsexport.h"

/// The exact transpose of NNForwardProjector: every bin's value, times the step length of its
/// angle, goes to the pixels that the forward walk samples for that bin, through the same
/// traversal, so that <A x, y> and <x, A^T y> agree up to the rounding of their sums.
class VANTRICS_EXPORT NNBackProjector : public BackProjectorBase {
public:
    NNBackProjector();
    ~NNBackProjector() override;

    /// `sinogram` holds W columns and one row per angle, in list order, as the forward projector
    /// writes it. Resizes `slice` to W x W and writes scale * A^T * sinogram, A being
    /// NNForwardProjector over the same angles. An angle whose sine or cosine is NaN (a NaN or
    /// infinite angle) adds nothing: its rays cross no pixel. Throws VantricException, before
    /// anything changes, for a sinogram whose row count is not the number of angles, a slice that
    /// shares the sinogram's pixels, or a width the slice cannot have. Returns 0.
    int backproject(vesk::base::TImage<float, 2>& sinogram, float scale, std::list<float>& angles,
                    vesk::base::TImage<float, 2>& slice) override;

    /// A stack: sinogram plane s (W x angles x S) into slice s (W x W x S), each bit for bit
    /// what the two-dimensional call gives for its plane. Returns 0.
    int backproject(vesk::base::TImage<float, 3>& sinograms, float scale, std::list<float>& angles,
                    vesk::base::TImage<float, 3>& slices) override;

    /// Rows [rowBegin, rowEnd) of what the two-dimensional backproject writes, bit for bit, into
    /// a slice that is already W x W; no other pixel is touched, so threads may run it on one
    /// slice with disjoint bands of rows. Checks as backproject does, and refuses a slice of
    /// another size and a band outside it. Returns 0.
    int backprojectRows(vesk::base::TImage<float, 2>& sinogram, float scale, std::list<float>& angles,
                        vesk::base::TImage<float, 2>& slice, std::uint64_t rowBegin, std::uint64_t rowEnd);

    /// backproject of one slice in two passes that threads may share out, bit for bit what
    /// backproject writes: first backprojectRowPass over bands of rows that together cover the
    /// slice, then, once every one of them has finished, backprojectColumnPass over bands of
    /// columns that cover it. The row pass zeroes its rows and adds the angles that step along
    /// rows (|sin| <= 1/sqrt 2, and NaN angles); the column pass adds the other angles to its
    /// columns and multiplies them by `scale`. Each pass walks only the steps of its band and
    /// touches no pixel outside it, so disjoint bands of one pass may run at once on one slice,
    /// and a band costs its share of the slice. The slice must already be W x W; checks as
    /// backprojectRows does. Return 0.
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
