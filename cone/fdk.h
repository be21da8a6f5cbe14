#ifndef VANTRICS_CONE_FDK_H
#define VANTRICS_CONE_FDK_H

#include <cstdint>
#include <functional>
#include <vector>

#include "base/core/timage.h"
#include "cone/coneexport.h"
#include "geometry/conegeometry.h"
#include "reconstruction/rampfilter.h"

namespace vantrics {

namespace detail {
struct VoxelMap;
}

/// Which angular weight the reconstruction gives each ray.
enum class FdkScan {
    /// Full where the angles go round the whole turn (no gap between neighbours on the circle
    /// wider than twice the mean step), Short otherwise.
    Automatic,
    /// Every ray is measured twice, from both ends: each projection weighs half its share of
    /// the turn.
    Full,
    /// Half a turn plus the fan: Parker's weights, which give each ray and its opposite
    /// together the weight 1. The angles must go one way and cover 180 degrees plus the fan
    /// angle of the detector's outermost column centres.
    Short,
};

struct FdkOptions {
    /// The ramp's window and cut-off (a fraction of the Nyquist frequency, in (0, 1]), as for
    /// the 2-D filtered back projection.
    FilterKind filter = FilterKind::RamLak;
    double cutoff = 1.0;
    FdkScan scan = FdkScan::Automatic;
    /// Projections read, filtered and back-projected at a time; 0: as many as fit in about
    /// 256 MiB of buffers (at least one).
    std::uint64_t batch = 0;
    /// 0: one per processor the process may use; never more than that.
    unsigned threads = 0;
};

/// Filtered back projection of a circular cone-beam scan (Feldkamp, Davis and Kress, 1984).
/// Each projection's pixel at detector coordinates (u, v) is multiplied by the cosine weight
/// D / sqrt(D^2 + u^2 + v^2) (D the source-to-detector distance) and, on a short scan, by
/// Parker's weight of its column; each row is then filtered with the ramp of the 2-D filtered
/// back projection (RampFilter, the row zero-padded to RampFilter::paddedSize), in units of the
/// detector's column pitch scaled to the axis, and multiplied by its projection's angular
/// share: half its share of the turn on a full scan, its whole share on a short one (half the
/// angle from its preceding to its following projection). The voxel-driven back projection
/// (VoxelBackProjector, with the distance weight (R / U)^2) adds the filtered projections up.
/// A sphere of density 1 reconstructs at about 1.
///
/// Projections are read, filtered and back-projected in batches, in order, into one volume:
/// the memory beyond the volume is the batch's two buffers. Rows are filtered and the volume
/// back-projected on `threads` threads. The result has the same bits on every processor path,
/// at any thread count and for any batch size.
class VANTRICS_CONE_EXPORT Fdk {
public:
    /// Writes `count` projections from `first` on (rows x columns pixels each, one after the
    /// other, pixel (row r, column c) of the j-th at pixels[(j * rows + r) * columns + c]).
    /// What it throws reaches reconstruct()'s caller.
    using Reader = std::function<void(std::uint64_t first, std::uint64_t count, float* pixels)>;

    /// Throws ConeException for a geometry that VoxelBackProjector refuses, or a short scan
    /// whose angles do not go one way or do not cover 180 degrees plus the fan angle (the
    /// message gives both); ReconstructionException, as RampFilter does, for a cut-off
    /// outside (0, 1].
    explicit Fdk(const ConeGeometry& geometry, const FdkOptions& options = FdkOptions());
    ~Fdk();
    Fdk(const Fdk&) = delete;
    Fdk& operator=(const Fdk&) = delete;

    const FdkOptions& options() const noexcept { return options_; }
    /// Whether Parker's weights apply (FdkScan::Automatic resolved).
    bool shortScan() const noexcept { return short_; }
    /// The batch size that reconstruct() uses.
    std::uint64_t batchSize() const noexcept { return batch_; }
    unsigned threads() const noexcept { return threads_; }

    /// Reconstructs into `volume`, set to the geometry's size {x, y, z} once every projection
    /// has been read. Throws ConeException, leaving `volume` untouched, for a value
    /// that is not finite (the message names its projection, row and column), and passes on
    /// what `read` throws, leaving `volume` untouched too. The volume is built in a buffer of
    /// its own: pass an empty image to keep only one volume in memory.
    void reconstruct(const Reader& read, vesk::base::TImage<float, 3>& volume);
    /// The whole scan at once: `projections` of dims {columns, rows, angles}.
    void reconstruct(const vesk::base::TImage<float, 3>& projections, vesk::base::TImage<float, 3>& volume);

    /// Parker's weight of the ray at fan angle `gamma` in the projection at `beta` from the
    /// first of a short scan of half a turn plus 2 delta (radians; |gamma| <= delta), in the
    /// sense of rotation in which the ray's opposite lies at beta + pi + 2 gamma.
    static double parkerWeight(double beta, double gamma, double delta) noexcept;

private:
    void run(const Reader& read, vesk::base::TImage<float, 3>& volume);

    ConeGeometry geometry_;
    FdkOptions options_;
    RampFilter ramp_;
    bool short_ = false;
    std::uint64_t batch_ = 1;
    unsigned threads_ = 1;
    std::vector<detail::VoxelMap> maps_;
    // Per projection: its factor after filtering; per column: its fan angle (radians, in the
    // sense of parkerWeight); per pixel: the cosine weight; the short scan's delta and the
    // angle of each projection from the first (radians).
    std::vector<double> shares_;
    std::vector<double> fanAngles_;
    std::vector<float> cosineWeights_;
    std::vector<double> betas_;
    double delta_ = 0.0;
};

} // namespace vantrics

#endif
