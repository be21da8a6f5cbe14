#ifndef VANTRICS_RECONSTRUCTION_FISTATV_H
#define VANTRICS_RECONSTRUCTION_FISTATV_H

#include <memory>

#include "base/core/timage.h"
#include "reconstruction/iterativemethod.h"
#include "reconstruction/iterativeoptions.h"
#include "reconstruction/projectionpair.h"
#include "reconstruction/reconstructionexport.h"

namespace vantrics {

/// Total-variation regularised least squares by FISTA, in the monotone form of Beck and
/// Teboulle (MFISTA, 2009), on a matched pair A, A^T:
///
///     minimise F(x) = 1/2 ||A x - b||^2 + alpha TV(x)  over C,
///
/// TV the isotropic total variation of forward differences, alpha = options.tvWeight, C the
/// slices that are 0 off the unknowns (the support circle's pixels with supportCircle, the
/// default) and, elsewhere, in the box [options.lower, options.upper] (lower raised to 0 by
/// options.nonNegative). With y_1 = x_0 (zero, or the caller's
/// slice projected onto C with options.warmStart) and t_1 = 1, iteration k is
///
///     z_k = prox_{(alpha / L) TV + C}(y_k - (1 / L) A^T (A y_k - b)),
///     x_k = z_k if F(z_k) <= F(x_{k-1}), else x_{k-1},
///     t_{k+1} = (1 + sqrt(1 + 4 t_k^2)) / 2,
///     y_{k+1} = x_k + (t_k / t_{k+1}) (z_k - x_k) + ((t_k - 1) / t_{k+1}) (x_k - x_{k-1}),
///
/// L = max_i (A m)_i max_j (A^T 1)_j m_j >= ||A||^2 (m the unknowns' indicator), so F(x_k)
/// never increases. A y_{k+1} is the same combination of A z_k, A x_k and A x_{k-1}, so an
/// iteration takes one forward projection (of z_k) and one back projection. The proximal step
/// runs options.tvIterations iterations of the dual method of Beck and Teboulle (fast gradient
/// projection), each call starting from the dual field the previous one ended with.
///
/// residuals()[k] = ||A x_k - b||, objectives()[k] = F(x_k), in double (sums of rows in
/// order, each row's in index order). The relaxations are not used. Throws
/// ReconstructionException, as Sirt, for bounds that are NaN or make an empty box.
class VANTRICS_RECONSTRUCTION_EXPORT FistaTv : public IterativeMethod {
public:
    /// The library's single-threaded pair of options.projector. Throws ReconstructionException
    /// for an iteration count below 1.
    explicit FistaTv(const IterativeOptions& options = IterativeOptions());
    /// The given pair instead (options.projector is then not used).
    FistaTv(const IterativeOptions& options, std::shared_ptr<ProjectionPair> pair);
    ~FistaTv() override;

private:
    void check(const vesk::base::TImage<float, 2>& sinogram, const std::list<float>& angles) const override;
    void iterate(std::uint64_t width, vesk::base::TImage<float, 2>& slice) override;

    struct Buffers;
    std::unique_ptr<Buffers> buffers_;
};

} // namespace vantrics

#endif
