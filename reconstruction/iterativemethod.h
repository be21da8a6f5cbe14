#ifndef VANTRICS_RECONSTRUCTION_ITERATIVEMETHOD_H
#define VANTRICS_RECONSTRUCTION_ITERATIVEMETHOD_H

#include <cstdint>
#include <list>
#include <memory>
#include <vector>

#include "base/core/timage.h"
#include "reconstruction/iterativeoptions.h"
#include "reconstruction/projectionpair.h"
#include "reconstruction/reconstructionexport.h"

namespace vantrics {

/// What the iterative methods share: the options, the pair of operators, the checks of the
/// data, the measured sinogram shifted by the centre offset once, the support circle, the start
/// image of a warm start, the residual and objective histories and the callback after each
/// iteration. Each iteration is at most one forward and one back projection of every angle;
/// the buffers are set up before the first and reused, also by later calls for a sinogram of
/// the same size.
class VANTRICS_RECONSTRUCTION_EXPORT IterativeMethod {
public:
    virtual ~IterativeMethod();
    IterativeMethod(const IterativeMethod&) = delete;
    IterativeMethod& operator=(const IterativeMethod&) = delete;

    const IterativeOptions& options() const noexcept { return options_; }
    ProjectionPair& pair() const noexcept { return *pair_; }

    /// The method of `kind` on `pair` (null: the library's single-threaded pair of
    /// options.projector). Throws as the method's constructor.
    static std::unique_ptr<IterativeMethod> create(IterativeKind kind, const IterativeOptions& options,
                                                   std::shared_ptr<ProjectionPair> pair = nullptr);

    /// sinogram: dims {W, number of angles}, degrees. slice: resized to {W, W} and overwritten
    /// with the result; with options.warmStart (methods that take one), it is also the start,
    /// and must then be W x W and finite. Throws ReconstructionException before anything
    /// changes for a row count that differs from the number of angles, no bins, a non-finite
    /// angle, a value of the sinogram that is NaN or infinite (named by row and bin), a centre
    /// offset of W or more, and (SIRT) bounds that are NaN or empty, or a relaxation outside
    /// (0, 2), and for what each method's own options or a warm start need. An exception from
    /// the callback leaves the slice as the last finished iteration wrote it.
    void reconstruct(const vesk::base::TImage<float, 2>& sinogram, const std::list<float>& angles,
                     vesk::base::TImage<float, 2>& slice);

    /// The residual norms, in double: entry 0 for the start, then one per iteration run.
    const std::vector<double>& residuals() const noexcept { return residuals_; }
    /// The objective each method minimises, in double, entry for entry as residuals(), for the
    /// methods that say so (MLEM, FISTA-TV, PDHG-TV); empty for the others.
    const std::vector<double>& objectives() const noexcept { return objectives_; }

protected:
    /// Throws ReconstructionException for an iteration count below 1 or a null pair. `box`:
    /// the method uses the options' bounds and relaxation, which are then checked. `warm`: the
    /// method takes options.warmStart (else the option is ignored).
    IterativeMethod(const IterativeOptions& options, std::shared_ptr<ProjectionPair> pair, bool box,
                    bool warm = false);

    /// Checks of the method's own options and data before anything changes (default: none).
    virtual void check(const vesk::base::TImage<float, 2>& sinogram, const std::list<float>& angles) const;

    /// Runs the iterations on measured_ (the shifted sinogram, which the method may overwrite),
    /// angles_ and, with supportCircle, inside_; `slice` is already W x W.
    virtual void iterate(std::uint64_t width, vesk::base::TImage<float, 2>& slice) = 0;

    /// After iteration `iteration`: appends `residual` to the history, copies the estimate into
    /// `slice`, and returns what the callback returns (true without one).
    bool finish(int iteration, double residual, const vesk::base::TImage<float, 2>& estimate,
                vesk::base::TImage<float, 2>& slice);

    /// Whether this call starts from start_.
    bool warm() const noexcept { return warm_ && options_.warmStart; }

    IterativeOptions options_;
    std::shared_ptr<ProjectionPair> pair_;
    std::vector<double> residuals_;
    std::list<float> angles_;
    vesk::base::TImage<float, 2> measured_;
    /// With supportCircle: 1 inside the circle of radius W/2 about pixel (W/2, W/2), else 0.
    vesk::base::TImage<float, 2> inside_;
    /// With a warm start: the caller's slice as given, W x W.
    vesk::base::TImage<float, 2> start_;
    std::vector<double> objectives_;

private:
    bool box_;
    bool warm_;
};

} // namespace vantrics

#endif
