#ifndef VANTRICS_RECONSTRUCTION_SIRT_H
#define VANTRICS_RECONSTRUCTION_SIRT_H

#include <cstdint>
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

// The simultaneous iterative reconstruction technique on a matched pair A, A^T:
//
//     x <- clamp(x + lambda C A^T R (b - A x)),   R = 1 / (A 1) per bin, C = 1 / (A^T 1) per pixel,
//
// 0 where a bin meets no pixel or a pixel no ray; lambda is the options' relaxation, clamp
// keeps each pixel within the options' box. It starts from a zero slice and converges to the R-weighted least-squares solution.
// Each iteration is one forward and one back projection; the buffers are set up before the
// first and reused, also by later calls for a sinogram of the same size.
class VANTRICS_RECONSTRUCTION_EXPORT Sirt {
public:
    // Throws ReconstructionException for an iteration count below 1.
    explicit Sirt(const IterativeOptions& options = IterativeOptions());
    ~Sirt();
    Sirt(const Sirt&) = delete;
    Sirt& operator=(const Sirt&) = delete;

    const IterativeOptions& options() const noexcept { return options_; }

    // sinogram: dims {W, number of angles}, degrees. slice: resized to {W, W} and overwritten
    // with the result. Throws ReconstructionException before anything changes for a row count
    // that differs from the number of angles, no bins, a non-finite angle, a centre offset of
    // W or more, bounds that are NaN or empty, or a relaxation outside (0, 2). An exception from the callback leaves the
    // slice as the last finished iteration wrote it.
    void reconstruct(const vesk::base::TImage<float, 2>& sinogram, const std::list<float>& angles,
                     vesk::base::TImage<float, 2>& slice);

    // ||b - A x_k|| for k = 0 (the zero start), 1, ... up to the last iteration run, in double.
    const std::vector<double>& residuals() const noexcept { return residuals_; }

private:
    IterativeOptions options_;
    std::unique_ptr<detail::MatchedPair> pair_;
    std::vector<double> residuals_;
    std::list<float> angles_;
    vesk::base::TImage<float, 2> measured_;
    vesk::base::TImage<float, 2> rowWeights_;
    vesk::base::TImage<float, 2> columnWeights_;
    vesk::base::TImage<float, 2> projection_;
    vesk::base::TImage<float, 2> update_;
    vesk::base::TImage<float, 2> estimate_;
    std::vector<std::uint8_t> inside_; // the support circle, with supportCircle
};

} // namespace vantrics

#endif
