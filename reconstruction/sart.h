#ifndef VANTRICS_RECONSTRUCTION_SART_H
#define VANTRICS_RECONSTRUCTION_SART_H

#include <memory>
#include <vector>

#include "base/core/timage.h"
#include "reconstruction/iterativemethod.h"
#include "reconstruction/iterativeoptions.h"
#include "reconstruction/projectionpair.h"
#include "reconstruction/reconstructionexport.h"

namespace vantrics {

/// The simultaneous algebraic reconstruction technique, and its ordered-subsets form OS-SART,
/// on a matched pair A, A^T. The angles fall into S ordered subsets (options.subsets; 0, the
/// default, makes one subset per angle: SART proper); an iteration is one pass over them, each
/// subset s in turn updating the slice from its own rows:
///
///     x <- clamp(x + k lambda C_s A_s^T R_s (b_s - A_s x)),  R_s = 1 / (A_s m) per bin,
///                                                             C_s = 1 / (A_s^T 1) per pixel,
///
/// 0 where a bin meets no unknown or a pixel no ray of the subset; m is the indicator of the
/// unknowns (the support circle's pixels with supportCircle, the default, else every pixel),
/// the others staying 0; clamp keeps each pixel in the options' box. With one subset this is
/// SIRT with relaxation k lambda.
///
/// lambda is options.sartRelaxation, on the scale of scikit-image's iradon_sart: that function
/// steps along each ray by the ray's residual over the sum of its squared sample weights,
/// windowed along the ray, which at oblique angles comes to kStepScale times the step above
/// with lambda = 1 (measured: the ratio of its one-angle update, projected, to the residual it
/// corrects; 1.56 at 0 and 90 degrees), so that its relaxation 0.15 (its default, and ours) is
/// our step k * 0.15 = 0.363. The step converges for k lambda in (0, 2): lambda in
/// (0, 2 / kStepScale).
///
/// The subsets and their order are those of every ordered-subsets method of the library:
/// subset k of S holds the angles at positions k, k + S, ... of the list, and a pass visits
/// subset (j g) mod S j-th, g the integer coprime to S nearest to S (sqrt(5) - 1) / 2 (the
/// smaller on a tie; 1 for S <= 2). C_s is kept for every subset while the subsets' images
/// take at most 2^24 floats together, and computed again in every pass beyond (one more back
/// projection of the subset's angles): the results are the same.
///
/// It starts from zero, or from the caller's slice with options.warmStart (clamped to the box,
/// and 0 off the unknowns). residuals()[0] = ||b - A x_0||; residuals()[k] is the root of the
/// sum over the subsets of ||b_s - A_s x||^2, each subset's rows taken with the slice as it is
/// just after the update before that subset's next turn (the projection its update needs
/// anyway): for one subset exactly ||b - A x_k||. Sums are in double: each row's in index order,
/// then the rows' in the order of the subsets and their rows.
class VANTRICS_RECONSTRUCTION_EXPORT Sart : public IterativeMethod {
public:
    /// k above.
    static constexpr float kStepScale = 2.42f;

    /// The library's single-threaded pair of options.projector. Throws ReconstructionException
    /// for an iteration count below 1.
    explicit Sart(const IterativeOptions& options = IterativeOptions());
    /// The given pair instead (options.projector is then not used).
    Sart(const IterativeOptions& options, std::shared_ptr<ProjectionPair> pair);
    ~Sart() override;

private:
    void check(const vesk::base::TImage<float, 2>& sinogram, const std::list<float>& angles) const override;
    void iterate(std::uint64_t width, vesk::base::TImage<float, 2>& slice) override;

    struct Subsets;
    std::unique_ptr<Subsets> subsets_;
};

} // namespace vantrics

#endif
