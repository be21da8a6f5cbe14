#ifndef VANTRICS_RECONSTRUCTION_ITERATIVEOPTIONS_H
#define VANTRICS_RECONSTRUCTION_ITERATIVEOPTIONS_H

#include <functional>
#include <limits>

#include "projection/projectormodel.h"

namespace vantrics {

/// The matched pair an iterative method runs, a forward projector and its exact transpose:
/// Linear for LinearForwardProjector and LinearBackProjector, Nearest for NNForwardProjector and
/// NNBackProjector. The library's one enum of projector models, under the name this layer has
/// always used.
using ProjectorKind = ProjectorModel;

/// The iterative methods of the library, for the layers that pick one by name
/// (IterativeMethod::create, ParallelReconstructor::iterative).
enum class IterativeKind {
    Sirt,    ///< Sirt
    Cgls,    ///< Cgls
    Sart,    ///< Sart: SART, or OS-SART with `subsets`
    Mlem,    ///< Mlem: MLEM, or OS-EM with `subsets`
    FistaTv, ///< FistaTv
    PdhgTv,  ///< PdhgTv
};

/// Options of the iterative methods; each says which it uses.
struct IterativeOptions {
    ProjectorKind projector = ProjectorKind::Linear;
    /// At least 1.
    int iterations = 100;
    /// As FbpOptions::centreOffset: the measured sinogram is shifted by it once, in the
    /// Fourier domain, before the iterations start.
    double centreOffset = 0.0;
    /// SIRT: the step factor of each update, in (0, 2); above 1 it converges in fewer
    /// iterations.
    float relaxation = 1.0f;
    /// SIRT, SART, FISTA-TV and PDHG-TV: after each update every pixel is clamped to
    /// [lower, upper] (the TV methods project onto that box); nonNegative raises lower to 0. MLEM
    /// keeps every pixel at 0 or above whatever they say. A known bound on the object (a
    /// phantom's or a material's largest value) helps most where the data say least: with
    /// limited angles.
    bool nonNegative = false;
    float lower = -std::numeric_limits<float>::infinity();
    float upper = std::numeric_limits<float>::infinity();
    /// SIRT, SART, MLEM, FISTA-TV and PDHG-TV: solve for the pixels of the support circle alone (radius W/2 about pixel (W/2, W/2), as
    /// FbpOptions::circleMask): A is restricted to them, the others stay 0 and count in no row
    /// sum. The default, because a parallel-beam scan covers that circle and only it at every
    /// angle: the corners of the square are crossed by few rays, and left free they take up
    /// inconsistencies of the data; with fewer unknowns it also converges faster. An object
    /// that reaches outside the circle is then not reconstructed there, and what it adds to
    /// the rays is spread over the circle instead: set false to solve for the whole square.
    bool supportCircle = true;
    /// SART: the relaxation, on the scale of scikit-image's iradon_sart (see Sart), in
    /// (0, 2 / Sart::kStepScale); that function's default.
    float sartRelaxation = 0.15f;
    /// SART and MLEM: the number of ordered subsets of the angles, from 1 to the number of
    /// angles; 0 (the default) is each method's classic form: SART updates after every angle
    /// (one subset per angle), MLEM after all of them (one subset). See Sart for the subsets and
    /// their order. An iteration is one pass over every subset.
    int subsets = 0;
    /// FISTA-TV and PDHG-TV: the weight alpha of the total variation in the objective
    /// 1/2 ||A x - b||^2 + alpha TV(x), at least 0 (docs/iterative.rst tells how to pick it).
    float tvWeight = 0.0f;
    /// FISTA-TV: the dual iterations of each proximal step, at least 1; each step starts from the
    /// dual variable the previous one ended with.
    int tvIterations = 2;
    /// SART, MLEM, FISTA-TV and PDHG-TV: start from the slice given to reconstruct(), which must
    /// then be W x W and finite (MLEM: its negative pixels start at 0), instead of from zero
    /// (MLEM: from one). SIRT and CGLS always start from zero.
    bool warmStart = false;
    /// Called after each iteration with its number (from 1) and the residual norm after it;
    /// the caller's slice then holds that iteration's result (in the one-slice calls, also
    /// ParallelReconstructor's; a slice of a stack or a stream is written once its iterations
    /// end). Returning false stops the iterations there.
    std::function<bool(int iteration, double residual)> callback;
};

} // namespace vantrics

#endif
