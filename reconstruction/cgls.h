#ifndef VANTRICS_RECONSTRUCTION_CGLS_H
#define VANTRICS_RECONSTRUCTION_CGLS_H

#include <list>
#include <memory>
#include <vector>

#include "base/core/timage.h"
#include "reconstruction/iterativeoptions.h"
#include "reconstruction/reconstructionexport.h"

namespace vantrics {

namespace detail {
class MatchedPair;
}

// Conjugate gradients on the normal equations A^T A x = A^T b of a matched pair, from a zero
// slice: it minimises ||b - A x|| over a growing Krylov space, so the residual never grows.
// Inner products are accumulated in double, in index order. On noisy or inconsistent data
// the residual keeps falling while the image picks up noise after some tens of iterations:
// the iteration count is the regulariser (see the README's figures). The box options are not
// used. Each iteration is one forward and one back projection; the buffers are set up before
// the first and reused.
class VANTRICS_RECONSTRUCTION_EXPORT Cgls {
public:
    // Throws ReconstructionException for an iteration count below 1.
    explicit Cgls(const IterativeOptions& options = IterativeOptions());
    ~Cgls();
    Cgls(const Cgls&) = delete;
    Cgls& operator=(const Cgls&) = delete;

    const IterativeOptions& options() const noexcept { return options_; }

    // As Sirt::reconstruct. Stops early, without an error, when A^T r vanishes (the solution
    // is exact).
    void reconstruct(const vesk::base::TImage<float, 2>& sinogram, const std::list<float>& angles,
                     vesk::base::TImage<float, 2>& slice);

    // ||r_k|| for k = 0 (r_0 = b) up to the last iteration run, r_k updated by the
    // recurrence r <- r - alpha A p, in double.
    const std::vector<double>& residuals() const noexcept { return residuals_; }

private:
    IterativeOptions options_;
    std::unique_ptr<detail::MatchedPair> pair_;
    std::vector<double> residuals_;
    std::list<float> angles_;
    vesk::base::TImage<float, 2> residual_;
    vesk::base::TImage<float, 2> projected_;
    vesk::base::TImage<float, 2> gradient_;
    vesk::base::TImage<float, 2> direction_;
    vesk::base::TImage<float, 2> estimate_;
};

} // namespace vantrics

#endif
