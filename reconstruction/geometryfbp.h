#ifndef VANTRICS_RECONSTRUCTION_GEOMETRYFBP_H
#define VANTRICS_RECONSTRUCTION_GEOMETRYFBP_H

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/core/timage.h"
#include "geometry/geometry.h"
#include "reconstruction/filteredbackprojection.h"
#include "reconstruction/rampfilter.h"
#include "reconstruction/reconstructionexport.h"

namespace vantrics {

namespace detail {
class RowFilter;
}

/// How a fan-beam scan's views are weighted (parallel beams ignore it: their angles are
/// weighted on the half turn, as FilteredBackProjection does).
enum class FanScan {
    /// Short when the largest gap between neighbouring angles on the turn is more than three
    /// times the mean of the others, full otherwise.
    Automatic,
    /// The angles cover the turn: every ray is measured twice, and each view counts half.
    Full,
    /// The angles cover an arc of 180 degrees plus the fan angle or more: Parker's weights.
    Short,
};

struct GeometryFbpOptions {
    FilterKind filter = FilterKind::RamLak;
    /// Highest frequency passed, as a fraction of the Nyquist frequency, in (0, 1].
    double cutoff = 1.0;
    /// How the back projection reads a filtered row between its bins, as FbpOptions says.
    RowInterpolation interpolation = RowInterpolation::Automatic;
    FanScan scan = FanScan::Automatic;
};

/// Filtered back projection on a Geometry: parallel beams with any volume and detector
/// (wider or narrower than the volume, any bin width, an offset axis, an offset volume), and
/// fan beams on a flat or an arc detector, full scans or short ones.
///
/// Each sinogram row (the view at one angle, `bins` values) is
///  1. for a fan beam, multiplied bin by bin by the cosine of the bin's fan angle gamma
///     (gamma = atan(u / D) on the flat detector, u / D on the arc, D the source-to-detector
///     distance) and, on a short scan, by Parker's weight of the bin's ray (below);
///  2. zero-padded to RampFilter::paddedSize(bins) and filtered by the ramp and its window
///     (RampFilter); on the arc detector the ramp's kernel is first multiplied by
///     (gamma / sin gamma)^2 at each lag gamma, the equiangular fan's filter;
///  3. multiplied by its view's weight: its share of the turn, in radians, over the bin width
///     at the rotation axis (binWidth for a parallel beam, binWidth sourceToAxis / D for a fan),
///     and for a full fan scan by 1/2 (every ray is measured twice). A parallel view's share is
///     FilteredBackProjection::angleWeights' (the half turn), a full fan scan's half the
///     distance on the turn between its neighbours, a short scan's half the distance between
///     its neighbours on its arc.
/// Pixels then gather their rows (pixel-driven): each reads its view's filtered row at the
/// detector coordinate its ray meets, linearly between samples, and for a fan beam times the
/// distance weight R^2 / L^2 (R: source to axis; L: the pixel's distance from the source
/// along the central ray on the flat detector, its distance from the source on the arc). The
/// sums run over the views in the order of the geometry's angles (detail/geometrykernels.h
/// defines every operation): every CPU path and every split of the rows give the same bits.
///
/// Parker's weights, on a short scan of arc length pi + 2 delta (delta: half the arc beyond
/// 180 degrees, at least the fan's half angle), at view position beta from the arc's start and
/// fan angle gamma: sin^2(pi/4 beta / (delta + gamma)) while beta < 2 (delta + gamma), 1 up to
/// pi + 2 gamma, then sin^2(pi/4 (pi + 2 delta - beta) / (delta - gamma)): smooth, and the
/// weights of a ray and of its conjugate add up to 1.
///
/// In the square case (Geometry::square) the result is FilteredBackProjection's with the same
/// filter and interpolation, bit for bit. One object serves one thread at a time; its
/// backprojectRows() is const and may run on several threads at once for disjoint rows.
class VANTRICS_RECONSTRUCTION_EXPORT GeometryFbp {
public:
    /// Throws ReconstructionException for a cut-off outside (0, 1], a fan-beam volume that
    /// reaches the source's circle, a short scan (chosen or found) of fewer than two angles or
    /// that covers less than 180 degrees plus the fan angle, or sizes above 2^24.
    explicit GeometryFbp(const Geometry& geometry, const GeometryFbpOptions& options = GeometryFbpOptions());
    ~GeometryFbp();
    GeometryFbp(const GeometryFbp&) = delete;
    GeometryFbp& operator=(const GeometryFbp&) = delete;

    const GeometryFbpOptions& options() const noexcept { return options_; }
    /// Whether the views are weighted as a fan-beam short scan (Parker's weights).
    bool shortScan() const noexcept { return short_; }
    /// Each view's weight of step 3, in the order of the angles.
    const std::vector<double>& viewWeights() const noexcept { return viewWeights_; }

    /// sinogram: {bins, angles}. slice: resized to {columns, rows} and overwritten.
    /// Throws ReconstructionException, leaving `slice` untouched, for a sinogram of another size
    /// or one that holds NaN or an infinity (the message names its row and bin).
    void reconstruct(const vesk::base::TImage<float, 2>& sinogram, vesk::base::TImage<float, 2>& slice);

    /// The size of the filtered rows: {samples per bin x (bins + 2 M), angles}, with M bins
    /// kept beyond each end of the detector (the filtered row does not vanish there).
    std::array<std::uint64_t, 2> filteredSize() const noexcept;
    /// Steps 1 to 3 for views [rowBegin, rowEnd) into `filtered`, which must already have
    /// filteredSize(); touches no other row. Throws as reconstruct() does.
    void filterRows(const vesk::base::TImage<float, 2>& sinogram, vesk::base::TImage<float, 2>& filtered,
                    std::uint64_t rowBegin, std::uint64_t rowEnd);
    /// Writes slice rows [rowBegin, rowEnd) of `slice` ({columns, rows} already) from the
    /// filtered rows, bit for bit what reconstruct() writes there. Throws
    /// ReconstructionException for sizes that do not fit.
    void backprojectRows(const vesk::base::TImage<float, 2>& filtered, vesk::base::TImage<float, 2>& slice,
                         std::uint64_t rowBegin, std::uint64_t rowEnd) const;

private:
    GeometryFbpOptions options_;
    RampFilter ramp_;
    Beam beam_;
    FanDetector detector_;
    std::uint64_t bins_;
    std::uint64_t views_;
    std::uint64_t columns_;
    std::uint64_t rows_;
    std::uint64_t samples_;
    std::uint64_t margin_;
    bool short_ = false;
    float scale_ = 1.0f;
    float centre_ = 0.0f;
    float sourceToAxis_ = 0.0f;
    float sourceSquared_ = 0.0f;
    std::vector<float> cosines_;
    std::vector<float> sines_;
    /// The square case (a parallel beam, W x W unit pixels, W unit bins, nothing offset): the
    /// square FBP's kernel, whose window loads are faster than gathers and whose bits are these
    /// (its cosines and sines times the samples per bin, exact).
    bool square_ = false;
    std::vector<float> squareCosines_;
    std::vector<float> squareSines_;
    std::vector<float> xs_;
    std::vector<float> ys_;
    std::vector<double> viewWeights_;
    /// Step 1's weights, bins per view (one view for all when they do not depend on it); empty
    /// for a parallel beam.
    std::vector<float> preWeights_;
    std::unique_ptr<detail::RowFilter> filter_;
    std::vector<float> weighted_;
    vesk::base::TImage<float, 2> filtered_;
};

} // namespace vantrics

#endif
