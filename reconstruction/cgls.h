#ifndef VANTRICS_RECONSTRUCTION_CGLS_H
#define VANTRICS_RECONSTRUCTION_CGLS_H

#include <memory>

#include "base/core/timage.h"
#include "reconstruction/iterativemethod.h"
#include "reconstruction/iterativeoptions.h"
#include "reconstruction/projectionpair.h"
#include "reconstruction/reconstructionexport.h"

namespace vantrics {

/// Conjugate gradients on the normal equations A^T A x = A^T b of a matched pair, from a zero
/// slice: it minimises ||b - A x|| over a growing Krylov space, so the residual never grows.
/// It solves for the whole square (supportCircle is Sirt's: on the circle CGLS converges, and
/// then fits the data's noise, sooner). Inner products are accumulated in double, in index order. On noisy or inconsistent
/// data the residual keeps falling while the image picks up noise after some tens of
/// iterations: the iteration count is the regulariser (see docs/tutorials.rst, SIRT and CGLS). The box
/// options are not used. reconstruct() stops early, without an error, when A^T r vanishes (the
/// solution is exact); residuals()[k] = ||r_k||, r_0 = b, r_k updated by the recurrence
/// r <- r - alpha A p.
class VANTRICS_RECONSTRUCTION_EXPORT Cgls : public IterativeMethod {
public:
    /// The library's single-threaded pair of options.projector. Throws ReconstructionException
    /// for an iteration count below 1.
    explicit Cgls(const IterativeOptions& options = IterativeOptions());
    /// The given pair instead (options.projector is then not used).
    Cgls(const IterativeOptions& options, std::shared_ptr<ProjectionPair> pair);
    ~Cgls() override;

private:
    void iterate(std::uint64_t width, vesk::base::TImage<float, 2>& slice) override;

    vesk::base::TImage<float, 2> projected_;
    vesk::base::TImage<float, 2> gradient_;
    vesk::base::TImage<float, 2> direction_;
    vesk::base::TImage<float, 2> estimate_;
};

} // namespace vantrics

#endif
