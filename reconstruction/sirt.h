#ifndef VANTRICS_RECONSTRUCTION_SIRT_H
#define VANTRICS_RECONSTRUCTION_SIRT_H

#include <memory>

#include "base/core/timage.h"
#include "reconstruction/iterativemethod.h"
#include "reconstruction/iterativeoptions.h"
#include "reconstruction/projectionpair.h"
#include "reconstruction/reconstructionexport.h"

namespace vantrics {

/// The simultaneous iterative reconstruction technique on a matched pair A, A^T:
///
///     x <- clamp(x + lambda C A^T R (b - A x)),   R = 1 / (A 1) per bin, C = 1 / (A^T 1) per pixel,
///
/// 0 where a bin meets no pixel or a pixel no ray; lambda is the options' relaxation, clamp
/// keeps each pixel within the options' box. With supportCircle (the default) the unknowns are
/// the pixels of the support circle alone: A is restricted to them (R = 1 / (A m), m the
/// circle's indicator) and the other pixels stay 0. It starts from a zero slice and converges to
/// the R-weighted least-squares solution. reconstruct() and residuals() are IterativeMethod's:
/// residuals()[k] = ||b - A x_k||.
class VANTRICS_RECONSTRUCTION_EXPORT Sirt : public IterativeMethod {
public:
    /// The library's single-threaded pair of options.projector. Throws ReconstructionException
    /// for an iteration count below 1.
    explicit Sirt(const IterativeOptions& options = IterativeOptions());
    /// The given pair instead (options.projector is then not used).
    Sirt(const IterativeOptions& options, std::shared_ptr<ProjectionPair> pair);
    ~Sirt() override;

private:
    void iterate(std::uint64_t width, vesk::base::TImage<float, 2>& slice) override;

    vesk::base::TImage<float, 2> rowWeights_;
    vesk::base::TImage<float, 2> columnWeights_;
    vesk::base::TImage<float, 2> projection_;
    vesk::base::TImage<float, 2> update_;
    vesk::base::TImage<float, 2> estimate_;
};

} // namespace vantrics

#endif
