#ifndef VANTRICS_RECONSTRUCTION_PROJECTIONPAIR_H
#define VANTRICS_RECONSTRUCTION_PROJECTIONPAIR_H

#include <cstdint>
#include <list>
#include <memory>

#include "base/core/timage.h"
#include "reconstruction/iterativeoptions.h"
#include "reconstruction/reconstructionexport.h"

namespace vantrics {

/// The operators an iterative method runs: a forward projection A and its exact transpose
/// A^T, in the projectors' conventions (a slice is W x W, a sinogram has one row of W bins per
/// angle, angles in degrees). Sirt and Cgls take the library's single-threaded matched pair by
/// default (matched()); a caller may give them another implementation of the same operators,
/// for instance one that runs them on several threads. The methods' results are then those of
/// the pair: bit for bit the default ones if the pair gives the default pair's bits. The
/// methods allocate nothing after their first iteration when the pair does not either (the
/// default pair does not).
class VANTRICS_RECONSTRUCTION_EXPORT ProjectionPair {
public:
    virtual ~ProjectionPair();

    /// projection = A slice, resized to {W, angles.size()}.
    virtual void forward(const vesk::base::TImage<float, 2>& slice, const std::list<float>& angles,
                         vesk::base::TImage<float, 2>& projection) = 0;
    /// slice = A^T projection, resized to {W, W}.
    virtual void back(const vesk::base::TImage<float, 2>& projection, const std::list<float>& angles,
                      vesk::base::TImage<float, 2>& slice) = 0;

    /// Work on the rows of an image that a method does between projections (updates, proximal
    /// steps): run(begin, end) for each range of rows, over a split of [0, rows) into
    /// consecutive ranges. Each row's work must not depend on the split, so the result is the
    /// same however the rows are shared out.
    class RowTask {
    public:
        virtual void run(std::uint64_t begin, std::uint64_t end) = 0;

    protected:
        RowTask() = default;
        RowTask(const RowTask&) = default;
        RowTask& operator=(const RowTask&) = default;
        ~RowTask() = default;
    };

    /// Runs `task` over [0, rows): here at once, run(0, rows), on the calling thread; a pair
    /// that runs its projections on several threads may share the rows out among them too.
    virtual void forRows(std::uint64_t rows, RowTask& task);

    /// The library's single-threaded pair: LinearForwardProjector and LinearBackProjector, or
    /// NNForwardProjector and NNBackProjector. Allocates nothing when its outputs already have
    /// their sizes. Throws ReconstructionException for an unknown kind.
    static std::unique_ptr<ProjectionPair> matched(ProjectorKind kind);

protected:
    ProjectionPair() = default;
    ProjectionPair(const ProjectionPair&) = default;
    ProjectionPair& operator=(const ProjectionPair&) = default;
};

} // namespace vantrics

#endif
