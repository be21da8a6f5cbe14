#ifndef VANTRICS_GEOMETRY_GEOMETRYPROJECTOR_H
#define VANTRICS_GEOMETRY_GEOMETRYPROJECTOR_H

#include <memory>

#include "base/core/timage.h"
#include "geometry/geometry.h"
#include "geometry/geometryexport.h"
#include "projection/projectormodel.h"

namespace vantrics {

/// The forward projection of a slice and its matched back projection on any Geometry: parallel
/// and fan beams (flat or arc detector), any volume and detector.
///
/// Each ray steps along its main direction one pixel column (or row) at a time and samples,
/// at each step, where it crosses that column:
///  - ProjectorModel::Linear (Joseph): the two pixels either side, interpolated linearly;
///  - ProjectorModel::Nearest: the pixel nearest the crossing;
/// each sample times the ray's length from one column to the next. Pixels outside the volume
/// count as zero, so the outermost pixels are sampled in full.
///
/// back() is the transpose of forward() bit for bit: the entry of a pixel and a ray is the same
/// float in both. Sums have a defined order, so that every CPU path and every thread count give
/// the same bits: a ray's value sums its samples in step order; a pixel of the back projection
/// sums its rays angle by angle, each angle's bins in order. The forward projection is threaded
/// over angles, the back projection over blocks of columns.
///
/// Sinograms are TImage<float, 2> of dims {bins, angles}, slices of dims {columns, rows}
/// (Geometry::sinogramSize, sliceSize). A projector may be used by several threads at once.
class VANTRICS_GEOMETRY_EXPORT GeometryProjector {
public:
    /// threads: the threads each call runs on; 0 (the default) takes, at each call, as many as
    /// the process may use (its affinity mask and CPU quota). The rays are computed here, once.
    GeometryProjector(const Geometry& geometry, ProjectorModel model, unsigned threads = 0);
    ~GeometryProjector();
    GeometryProjector(const GeometryProjector&) noexcept;
    GeometryProjector& operator=(const GeometryProjector&) noexcept;

    const Geometry& geometry() const noexcept;
    ProjectorModel model() const noexcept;
    /// As given to the constructor (0: what the process may use, at each call).
    unsigned threads() const noexcept;
    /// The CPU path the calls run: "avx512", "avx2" or "portable".
    const char* cpuPath() const noexcept;

    /// sinogram = A slice. The slice must have the geometry's slice size; the sinogram is
    /// resized to the sinogram size. Throws GeometryException, with both images unchanged, when
    /// the slice's size differs.
    void forward(const vesk::base::TImage<float, 2>& slice, vesk::base::TImage<float, 2>& sinogram) const;
    /// slice = A^T sinogram, likewise.
    void back(const vesk::base::TImage<float, 2>& sinogram, vesk::base::TImage<float, 2>& slice) const;

private:
    struct State;
    std::shared_ptr<const State> state_;
};

} // namespace vantrics

#endif
