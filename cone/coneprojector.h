#ifndef VANTRICS_CONE_CONEPROJECTOR_H
#define VANTRICS_CONE_CONEPROJECTOR_H

#include <memory>

#include "base/core/timage.h"
#include "cone/coneexport.h"
#include "geometry/conegeometry.h"

namespace vantrics {

/// The matched cone-beam pair of a ConeGeometry: a Joseph-type forward projector A and its exact
/// transpose A^T. Each ray steps the voxel planes of its main axis, one sample a plane, and
/// interpolates bilinearly in the plane between the four voxels about it; a sample's value is
/// times the step length between planes (in the geometry's length unit), so a projection is
/// the line integral of the interpolated volume. The back projection spreads each ray's value
/// with the same weights onto the same voxels, so <A x, y> = <x, A^T y> to rounding and A^T is
/// bit for bit the transpose of A. A cone-beam ray is the half-line from the source through
/// the pixel's centre, a parallel one the whole line; taps outside the volume are 0.
///
/// Sums have a defined order, so every result is the same bits on every CPU path and at every
/// thread count: a ray's sum runs over the planes in increasing index, and a voxel's over the
/// views, then the rows, then the columns (cone/detail/conekernels.h has every operation).
/// The forward projection shares bands of rows of the views out among the threads, the back
/// projection blocks of z planes, each summed over every view by one thread.
///
/// Volumes are TImage<float, 3> of dims {x, y, z}, projections of dims {columns, rows, views}
/// (ConeGeometry::volumeSize(), projectionSize()).
class VANTRICS_CONE_EXPORT ConeProjector {
public:
    /// `threads` 0: one per processor the process may use; never more than that.
    explicit ConeProjector(const ConeGeometry& geometry, unsigned threads = 0);
    ~ConeProjector();
    ConeProjector(const ConeProjector&) = delete;
    ConeProjector& operator=(const ConeProjector&) = delete;
    ConeProjector(ConeProjector&&) noexcept;
    ConeProjector& operator=(ConeProjector&&) noexcept;

    /// projections = A volume, resized to projectionSize() if it has another size. Throws
    /// ConeException, leaving projections as it was, for a volume of another size than
    /// volumeSize(), or projections that are the volume or would be written in its pixels.
    void forward(const vesk::base::TImage<float, 3>& volume, vesk::base::TImage<float, 3>& projections) const;
    /// volume = A^T projections, resized to volumeSize() if it has another size. Throws
    /// ConeException, leaving volume as it was, for projections of another size than
    /// projectionSize(), or a volume that is the projections or would be written in their pixels.
    void back(const vesk::base::TImage<float, 3>& projections, vesk::base::TImage<float, 3>& volume) const;

    const ConeGeometry& geometry() const noexcept;
    unsigned threads() const noexcept;
    /// The CPU path the projector runs ("avx512", "avx2" or "portable").
    const char* path() const noexcept;

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace vantrics

#endif
