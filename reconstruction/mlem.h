#ifndef VANTRICS_RECONSTRUCTION_MLEM_H
#define VANTRICS_RECONSTRUCTION_MLEM_H

#include <memory>

#include "base/core/timage.h"
#include "reconstruction/iterativemethod.h"
#include "reconstruction/iterativeoptions.h"
#include "reconstruction/projectionpair.h"
#include "reconstruction/reconstructionexport.h"

namespace vantrics {

/// Maximum-likelihood expectation maximisation for Poisson data, and its ordered-subsets form
/// OS-EM, on a matched pair A, A^T. The angles fall into S ordered subsets (options.subsets,
/// in the order Sart describes; 0, the default, and 1 make one subset: MLEM proper); an
/// iteration is one pass over them, each subset s in turn updating the slice from its rows:
///
///     x <- x / s_s * A_s^T (b_s / A_s x),   s_s = A_s^T 1 per pixel (the sensitivity image),
///
/// where a bin's ratio is 0 where A_s x <= 1e-30 (no unknown on its ray holds anything) and a
/// pixel with s_s <= 1e-6 (no ray of the subset meets it) keeps its value. Negative data count
/// as 0. It starts from x = 1 on the unknowns (any constant gives the same first iterate), or
/// from the caller's slice with options.warmStart, negative pixels then starting at 0; every
/// pixel stays at 0 or above. The unknowns are those of supportCircle, as for Sirt; the box
/// and relaxation options are not used.
///
/// residuals()[k] = ||b - A x||, objectives()[k] the Kullback-Leibler divergence
/// sum_i b_i log(b_i / (A x)_i) - b_i + (A x)_i (b_i = 0: (A x)_i), which MLEM decreases at
/// every iteration (the likelihood rises), each taken over the subsets as Sart takes its
/// residual: for one subset exactly those of x_k. Sums are in double, each row's in index
/// order, then the rows' in order. The sensitivity images are kept as Sart keeps its column
/// weights.
class VANTRICS_RECONSTRUCTION_EXPORT Mlem : public IterativeMethod {
public:
    /// The library's single-threaded pair of options.projector. Throws ReconstructionException
    /// for an iteration count below 1.
    explicit Mlem(const IterativeOptions& options = IterativeOptions());
    /// The given pair instead (options.projector is then not used).
    Mlem(const IterativeOptions& options, std::shared_ptr<ProjectionPair> pair);
    ~Mlem() override;

private:
    void check(const vesk::base::TImage<float, 2>& sinogram, const std::list<float>& angles) const override;
    void iterate(std::uint64_t width, vesk::base::TImage<float, 2>& slice) override;

    struct Subsets;
    std::unique_ptr<Subsets> subsets_;
};

} // namespace vantrics

#endif
