#ifndef VANTRICS_RECONSTRUCTION_GEOMETRYCGLS_H
#define VANTRICS_RECONSTRUCTION_GEOMETRYCGLS_H

#include <vector>

#include "base/core/timage.h"
#include "geometry/geometryprojector.h"
#include "reconstruction/iterativeoptions.h"
#include "reconstruction/reconstructionexport.h"

namespace vantrics {

/// CGLS on a Geometry's matched pair A, A^T (GeometryProjector): Cgls's iteration, conjugate
/// gradients on A^T A x = A^T b from a zero slice, on sinograms of the geometry's
/// sinogramSize() and slices of its sliceSize(). Beside Cgls for the reasons GeometrySirt
/// gives. Of the options it uses iterations and callback; inner products are accumulated in
/// double in index order, and it stops early, without an error, when A^T r vanishes.
class VANTRICS_RECONSTRUCTION_EXPORT GeometryCgls {
public:
    /// Throws ReconstructionException for an iteration count below 1.
    explicit GeometryCgls(const GeometryProjector& pair, const IterativeOptions& options = IterativeOptions());

    const IterativeOptions& options() const noexcept { return options_; }

    /// As GeometrySirt::reconstruct.
    void reconstruct(const vesk::base::TImage<float, 2>& sinogram, vesk::base::TImage<float, 2>& slice);

    /// ||r_k||, in double: r_0 = b, r_k updated by the recurrence r <- r - alpha A p.
    const std::vector<double>& residuals() const noexcept { return residuals_; }

private:
    GeometryProjector pair_;
    IterativeOptions options_;
    std::vector<double> residuals_;
    vesk::base::TImage<float, 2> residual_;
    vesk::base::TImage<float, 2> projected_;
    vesk::base::TImage<float, 2> gradient_;
    vesk::base::TImage<float, 2> direction_;
    vesk::base::TImage<float, 2> estimate_;
};

} // namespace vantrics

#endif
