#ifndef VANTRICS_RECONSTRUCTION_PDHGTV_H
#define VANTRICS_RECONSTRUCTION_PDHGTV_H

#include <memory>

#include "base/core/timage.h"
#include "reconstruction/iterativemethod.h"
#include "reconstruction/iterativeoptions.h"
#include "reconstruction/projectionpair.h"
#include "reconstruction/reconstructionexport.h"

namespace vantrics {

/// Total-variation regularised least squares by the primal-dual hybrid gradient method of
/// Chambolle and Pock (2011), with the diagonal preconditioning of Pock and Chambolle (2011),
/// on a matched pair A, A^T: the same problem as FistaTv,
///
///     minimise 1/2 ||A x - b||^2 + alpha TV(x)  over C,
///
/// as the saddle point of K = (A; D), D the forward differences of the isotropic total
/// variation. With the dual variables y (one per bin) and (p, q) (one pair per pixel), the
/// step sizes sigma = 1 / (A m) per bin, 1/2 for the differences and tau = 1 / ((A^T 1) + 4)
/// per pixel (m the unknowns' indicator; 4 bounds the differences' column sums), and
/// x_bar = x_0 (zero, or the caller's slice projected onto C with options.warmStart), an
/// iteration is
///
///     y <- (y + sigma (A x_bar - b)) / (1 + sigma),
///     (p, q) <- the projection onto the disk of radius alpha of (p, q) + 1/2 D x_bar, pixel by pixel,
///     x' = P_C(x - tau (A^T y + D^T (p, q))),   x_bar = 2 x' - x,   x = x'.
///
/// A x_bar is 2 A x' - A x of the projections kept, so that an iteration takes one forward
/// projection (of x') and one back projection. residuals()[k] = ||A x_k - b|| and
/// objectives()[k] = 1/2 ||A x_k - b||^2 + alpha TV(x_k), in double, as for FistaTv; unlike
/// FistaTv's, the objective need not fall at every iteration. C and its box are FistaTv's, P_C
/// clamps to them; the relaxations and options.tvIterations are not used.
class VANTRICS_RECONSTRUCTION_EXPORT PdhgTv : public IterativeMethod {
public:
    /// The library's single-threaded pair of options.projector. Throws ReconstructionException
    /// for an iteration count below 1.
    explicit PdhgTv(const IterativeOptions& options = IterativeOptions());
    /// The given pair instead (options.projector is then not used).
    PdhgTv(const IterativeOptions& options, std::shared_ptr<ProjectionPair> pair);
    ~PdhgTv() override;

private:
    void check(const vesk::base::TImage<float, 2>& sinogram, const std::list<float>& angles) const override;
    void iterate(std::uint64_t width, vesk::base::TImage<float, 2>& slice) override;

    struct Buffers;
    std::unique_ptr<Buffers> buffers_;
};

} // namespace vantrics

#endif
