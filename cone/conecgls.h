#ifndef VANTRICS_CONE_CONECGLS_H
#define VANTRICS_CONE_CONECGLS_H

#include <memory>
#include <vector>

#include "base/core/timage.h"
#include "cone/coneexport.h"
#include "cone/coneiterativeoptions.h"
#include "geometry/conegeometry.h"

namespace vantrics {

class ConeProjector;

/// Conjugate gradients on the normal equations A^T A x = A^T b of the cone-beam matched pair
/// (ConeProjector), from a zero volume, with the steps of Cgls in 2-D: alpha = |s|^2 / |A p|^2,
/// x <- x + alpha p, r <- r - alpha A p, s = A^T r, beta = |s_new|^2 / |s|^2, p <- s + beta p,
/// alpha and beta rounded to float, norms accumulated in double in index order. It stops early
/// when A^T r vanishes. The box options are not used.
class VANTRICS_CONE_EXPORT ConeCgls {
public:
    /// Throws ConeException for an iteration count below 1. `threads` as ConeProjector's.
    explicit ConeCgls(const ConeGeometry& geometry, const ConeIterativeOptions& options = ConeIterativeOptions(),
                      unsigned threads = 0);
    ~ConeCgls();
    ConeCgls(const ConeCgls&) = delete;
    ConeCgls& operator=(const ConeCgls&) = delete;

    /// As ConeSirt::reconstruct.
    void reconstruct(const vesk::base::TImage<float, 3>& projections, vesk::base::TImage<float, 3>& volume);
    /// ||r_k|| for k = 0 (r = b) and after each iteration (r updated by the recurrence).
    const std::vector<double>& residuals() const noexcept;

private:
    std::unique_ptr<ConeProjector> projector_;
    ConeIterativeOptions options_;
    std::vector<double> residuals_;
};

} // namespace vantrics

#endif
