#ifndef VANTRICS_RECONSTRUCTION_ITERATIVEOPTIONS_H
#define VANTRICS_RECONSTRUCTION_ITERATIVEOPTIONS_H

#include <functional>
#include <limits>

namespace vantrics {

/// The matched pair an iterative method runs: a forward projector and its exact transpose.
enum class ProjectorKind {
    Linear,  ///< LinearForwardProjector and LinearBackProjector
    Nearest, ///< NNForwardProjector and NNBackProjector
};

/// Options of Sirt and Cgls.
struct IterativeOptions {
    ProjectorKind projector = ProjectorKind::Linear;
    /// At least 1.
    int iterations = 100;
    /// As FbpOptions::centreOffset: the measured sinogram is shifted by it once, in the
    /// Fourier domain, before the iterations start.
    double centreOffset = 0.0;
    /// SIRT only: the step factor of each update, in (0, 2); above 1 it converges in fewer
    /// iterations.
    float relaxation = 1.0f;
    /// SIRT only: after each update every pixel is clamped to [lower, upper]; nonNegative
    /// raises lower to 0.
    bool nonNegative = false;
    float lower = -std::numeric_limits<float>::infinity();
    float upper = std::numeric_limits<float>::infinity();
    /// SIRT only: solve for the pixels of the support circle alone (radius W/2 about pixel (W/2, W/2), as
    /// FbpOptions::circleMask): A is restricted to them, the others stay 0 and count in no row
    /// sum. The default, because a parallel-beam scan covers that circle and only it at every
    /// angle: the corners of the square are crossed by few rays, and left free they take up
    /// inconsistencies of the data; with fewer unknowns it also converges faster. An object
    /// that reaches outside the circle is then not reconstructed there, and what it adds to
    /// the rays is spread over the circle instead: set false to solve for the whole square.
    bool supportCircle = true;
    /// Called after each iteration with its number (from 1) and the residual norm after it;
    /// the caller's slice then holds that iteration's result. Returning false stops the
    /// iterations there.
    std::function<bool(int iteration, double residual)> callback;
};

} // namespace vantrics

#endif
