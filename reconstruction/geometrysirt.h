#ifndef VANTRICS_RECONSTRUCTION_GEOMETRYSIRT_H
#define VANTRICS_RECONSTRUCTION_GEOMETRYSIRT_H

#include <vector>

#include "base/core/timage.h"
#include "geometry/geometryprojector.h"
#include "reconstruction/iterativeoptions.h"
#include "reconstruction/reconstructionexport.h"

namespace vantrics {

/// SIRT on a Geometry's matched pair A, A^T (GeometryProjector): Sirt's iteration,
///
///     x <- clamp(x + lambda C A^T R (b - A x)),   R = 1 / (A 1) per bin, C = 1 / (A^T 1) per pixel,
///
/// 0 where a bin meets no pixel or a pixel no ray, from a zero slice, on sinograms of the
/// geometry's sinogramSize() ({bins, angles}) and slices of its sliceSize() ({columns, rows}).
/// Its own class beside Sirt because Sirt's slices are as wide as its detector, its angles a
/// list and its pair the square one: these take the geometry's sizes, and Sirt keeps its
/// interface and bits. Of the options it uses iterations, relaxation, nonNegative, lower, upper
/// and callback; every pixel of the volume is an unknown (supportCircle is not used: the
/// pixels no ray meets stay 0), and the geometry's axisOffset places the axis (centreOffset is
/// not used). The pair's threads are the method's; the updates between projections run on
/// the calling thread, in index order, and sums are accumulated in double in index order.
class VANTRICS_RECONSTRUCTION_EXPORT GeometrySirt {
public:
    /// Throws ReconstructionException for an iteration count below 1, a relaxation outside
    /// (0, 2), or bounds that are NaN or empty.
    explicit GeometrySirt(const GeometryProjector& pair, const IterativeOptions& options = IterativeOptions());

    const IterativeOptions& options() const noexcept { return options_; }

    /// sinogram: the geometry's sinogramSize(); slice: resized to its sliceSize() and
    /// overwritten. Throws ReconstructionException, leaving the slice untouched, for a sinogram
    /// of another size or one that holds NaN or an infinity (named by row and bin).
    void reconstruct(const vesk::base::TImage<float, 2>& sinogram, vesk::base::TImage<float, 2>& slice);

    /// ||b - A x_k||, in double: entry 0 for the start, then one per iteration run.
    const std::vector<double>& residuals() const noexcept { return residuals_; }

private:
    GeometryProjector pair_;
    IterativeOptions options_;
    std::vector<double> residuals_;
    vesk::base::TImage<float, 2> rowWeights_;
    vesk::base::TImage<float, 2> columnWeights_;
    vesk::base::TImage<float, 2> projection_;
    vesk::base::TImage<float, 2> update_;
    vesk::base::TImage<float, 2> estimate_;
};

} // namespace vantrics

#endif
