#ifndef VANTRICS_PROJECTION_DETAIL_BACKPASSES_H
#define VANTRICS_PROJECTION_DETAIL_BACKPASSES_H

// How the library's own layers above the projectors (reconstruction/, parallel/) share one back
// projection out to threads: the back projection of NNBackProjector or LinearBackProjector in
// bands of rows, in two passes, or in a pipeline of stages, each bit for bit what backproject
// writes. Internal: the header is never installed; libVantrics.so exports the class to its
// sibling libraries only (cmake/Vantrics.map). The angles come as an AngleTable, made once for
// every pass of a call chain.
//
// Every call checks as backproject does (throwing VantricException before anything changes) and
// refuses a slice that is not already W x W, a band outside it and a table made for another
// width. Sinograms are only read.

#include <cstdint>
#include <list>

#include "base/core/timage.h"
#include "projection/projectormodel.h"
#include "projection/rowprogress.h"
#include "projection/detail/angletable.h"
#include "projection/vantricsexport.h"

namespace vantrics::sibling {

class VANTRICS_EXPORT BackPasses {
public:
    /// The back projector of `model`: NNBackProjector for Nearest, LinearBackProjector for Linear.
    /// Throws VantricException for any other value.
    explicit BackPasses(ProjectorModel model);

    ProjectorModel model() const noexcept { return model_; }

    /// What backproject writes into `slice` (resized to W x W) for `angles`.
    void backproject(const vesk::base::TImage<float, 2>& sinogram, float scale, const std::list<float>& angles,
                     vesk::base::TImage<float, 2>& slice) const;

    /// Rows [rowBegin, rowEnd) of what backproject writes, bit for bit; no other pixel is
    /// touched, so threads may run it on one slice with disjoint bands of rows.
    void rows(const vesk::base::TImage<float, 2>& sinogram, float scale, const AngleTable& angles,
              vesk::base::TImage<float, 2>& slice, std::uint64_t rowBegin, std::uint64_t rowEnd) const;

    /// backproject in two passes, bit for bit: first rowPass over bands of rows that together
    /// cover the slice, then, once every one of them has finished, columnPass over bands of
    /// columns that cover it. The row pass zeroes its rows and adds the angles that step along
    /// rows (|sin| <= 1/sqrt 2, and NaN angles); the column pass adds the other angles to its
    /// columns and multiplies them by `scale`. Each pass walks only the steps of its band and
    /// touches no pixel outside it, so disjoint bands of one pass may run at once on one slice.
    void rowPass(const vesk::base::TImage<float, 2>& sinogram, const AngleTable& angles,
                 vesk::base::TImage<float, 2>& slice, std::uint64_t rowBegin, std::uint64_t rowEnd) const;
    void columnPass(const vesk::base::TImage<float, 2>& sinogram, float scale, const AngleTable& angles,
                    vesk::base::TImage<float, 2>& slice, std::uint64_t columnBegin, std::uint64_t columnEnd) const;

    /// columnPass, bit for bit, through `transposed`, a W x W image that holds the band's columns
    /// as rows while its angles are added: the walk then reads and writes contiguous rows, which
    /// makes the pass about as fast as the row pass. Only rows [columnBegin, columnEnd) of
    /// `transposed` are written, so bands of one slice may share one. Refuses a `transposed` of
    /// another size or sharing pixels with the slice or the sinogram.
    void columnPass(const vesk::base::TImage<float, 2>& sinogram, float scale, const AngleTable& angles,
                    vesk::base::TImage<float, 2>& slice, std::uint64_t columnBegin, std::uint64_t columnEnd,
                    vesk::base::TImage<float, 2>& transposed) const;

    /// backproject as a pipeline of stages that threads may run at once, bit for bit. Each of the
    /// two passes is cut into `stages` stages over consecutive runs of its angles (in table order
    /// among the angles that step along rows, for rowStage, or along columns, for columnStage);
    /// stage `stage` takes the stage-th run. The runs are as even as whole angles allow, except
    /// that the column pass's first and last stages, which also copy the slice, take a few angles
    /// fewer. A stage sets up each of its angles once and walks its lines a chunk of rows at a
    /// time: before a chunk it waits until `previous` (the progress of stage - 1; none for stage
    /// 0) has passed the chunk's rows, and afterwards advances `progress` over them. Stage 0 of
    /// the row pass zeroes each chunk first. The column pass adds to the rows of `transposed`:
    /// its stage 0 copies the slice's columns into them, and may start only once the whole row
    /// pass has finished; its last stage copies them back, times `scale`. A stage without angles
    /// passes its chunks on. Refuse a stage outside [0, stages) and a `previous` that is
    /// `progress`.
    void rowStage(const vesk::base::TImage<float, 2>& sinogram, const AngleTable& angles, std::uint64_t stage,
                  std::uint64_t stages, vesk::base::TImage<float, 2>& slice, const RowProgress* previous,
                  RowProgress& progress) const;
    void columnStage(const vesk::base::TImage<float, 2>& sinogram, float scale, const AngleTable& angles,
                     std::uint64_t stage, std::uint64_t stages, vesk::base::TImage<float, 2>& slice,
                     vesk::base::TImage<float, 2>& transposed, const RowProgress* previous,
                     RowProgress& progress) const;

private:
    ProjectorModel model_;
};

} // namespace vantrics::sibling

#endif
