#ifndef VANTRICS_CONE_CONESIRT_H
#define VANTRICS_CONE_CONESIRT_H

#include <memory>
#include <vector>

#include "base/core/timage.h"
#include "cone/coneexport.h"
#include "cone/coneiterativeoptions.h"
#include "geometry/conegeometry.h"

namespace vantrics {

class ConeProjector;

/// SIRT on the cone-beam matched pair (ConeProjector), as Sirt is in 2-D on the whole volume:
///
///     x <- clamp(x + lambda C A^T R (b - A x)),   R = 1 / (A 1) per pixel, C = 1 / (A^T 1) per voxel,
///
/// 0 where a pixel's ray meets no voxel or a voxel no ray; lambda is the relaxation and clamp
/// keeps each voxel in the options' box. It starts from a zero volume. The element-wise steps are
/// single-precision operations in this order, so the result is the same bits at any thread
/// count and on every CPU path; norms are accumulated in double, in index order.
class VANTRICS_CONE_EXPORT ConeSirt {
public:
    /// Throws ConeException for an iteration count below 1, a relaxation outside (0, 2) or an
    /// empty or unsound box. `threads` as ConeProjector's.
    explicit ConeSirt(const ConeGeometry& geometry, const ConeIterativeOptions& options = ConeIterativeOptions(),
                      unsigned threads = 0);
    ~ConeSirt();
    ConeSirt(const ConeSirt&) = delete;
    ConeSirt& operator=(const ConeSirt&) = delete;

    /// volume = the reconstruction of `projections` (projectionSize(), finite), resized to
    /// volumeSize(). Throws ConeException, leaving volume as it was, for projections of another
    /// size or with a non-finite pixel.
    void reconstruct(const vesk::base::TImage<float, 3>& projections, vesk::base::TImage<float, 3>& volume);
    /// ||b - A x_k|| for k = 0 (x = 0) and after each iteration of the last reconstruct().
    const std::vector<double>& residuals() const noexcept;

private:
    std::unique_ptr<ConeProjector> projector_;
    ConeIterativeOptions options_;
    std::vector<double> residuals_;
};

} // namespace vantrics

#endif
