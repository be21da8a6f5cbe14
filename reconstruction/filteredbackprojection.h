#ifndef VANTRICS_RECONSTRUCTION_FILTEREDBACKPROJECTION_H
#define VANTRICS_RECONSTRUCTION_FILTEREDBACKPROJECTION_H

#include <cstdint>
#include <list>
#include <memory>
#include <vector>

#include "base/core/timage.h"
#include "reconstruction/rampfilter.h"
#include "reconstruction/reconstructionexport.h"

namespace vantrics {

namespace detail {
class RowFilter;
}

/// How filtered rows are spread back over the slice.
enum class BackProjectionKind {
    /// Each pixel reads its row at its own detector position, interpolating linearly between
    /// the two nearest bins: the usual choice for filtered back projection, and the fastest.
    PixelDriven,
    /// The transposes of the projectors (LinearBackProjector, NNBackProjector): the matched
    /// pair iterative methods need; for filtered back projection they are slower and, on
    /// analytic data, less accurate than PixelDriven.
    MatchedLinear,
    MatchedNearest,
};

/// How the pixel-driven back projection reads a filtered row between its bins.
enum class RowInterpolation {
    /// HalfBins for the cosine, Hamming and Hann windows, Bins for Ram-Lak and Shepp-Logan: the
    /// more accurate of the two for each, on the support circle and away from edges alike
    /// (docs/reconstruction.rst, "Accuracy").
    Automatic,
    /// Linearly between the two nearest bins.
    Bins,
    /// The row, averaged over one bin, is resampled exactly at half-bin spacing in the filter's
    /// Fourier domain and read linearly between the two nearest half bins: closer to the
    /// band-limited row than reading between whole bins, at the price of the average's
    /// smoothing, which the windows that already damp high frequencies hardly feel.
    HalfBins,
};

struct FbpOptions {
    FilterKind filter = FilterKind::RamLak;
    /// Highest frequency passed, as a fraction of the Nyquist frequency, in (0, 1].
    double cutoff = 1.0;
    /// Where the rotation axis meets the detector, in bins from bin W/2 (positive: towards
    /// higher bins). Each row is shifted by it, in the filter's Fourier domain.
    double centreOffset = 0.0;
    /// Sets every pixel outside the circle of radius W/2 about pixel (W/2, W/2) to 0.
    bool circleMask = false;
    BackProjectionKind backProjection = BackProjectionKind::PixelDriven;
    /// For the pixel-driven back projection only: the matched ones read whole bins.
    RowInterpolation interpolation = RowInterpolation::Automatic;
};

/// Filtered back projection of a parallel-beam sinogram in the projectors' geometry: row i of
/// the sinogram (W bins) holds the i-th angle of the list, in degrees; the result is the
/// W x W slice, upright, in the layout the forward projectors take.
///
/// Each row is zero-padded to RampFilter::paddedSize(W), filtered, shifted by the centre
/// offset, and multiplied by its angle's weight: its share of the half turn in radians
/// (angleWeights). Rows are then back-projected. With Ram-Lak, a disk of density 1 projected
/// over an even set of angles reconstructs at 1. Angle sets need not be even nor within
/// [0, 180): a full turn, or an uneven set, is weighted by the same rule, so that every
/// direction counts once. A set that leaves a wedge of directions empty gives its share to the
/// angles beside the gap, and reconstructs with the artefacts of any limited-angle scan.
///
/// One object serves one thread at a time; backprojectRows() and the two passes alone are const
/// and may run on several threads at once for disjoint bands of one slice.
class VANTRICS_RECONSTRUCTION_EXPORT FilteredBackProjection {
public:
    /// Throws ReconstructionException for a cut-off outside (0, 1] or a centre offset that is
    /// not finite.
    explicit FilteredBackProjection(const FbpOptions& options = FbpOptions());
    ~FilteredBackProjection();
    FilteredBackProjection(const FilteredBackProjection&) = delete;
    FilteredBackProjection& operator=(const FilteredBackProjection&) = delete;

    const FbpOptions& options() const noexcept { return options_; }

    /// sinogram: dims {W, number of angles}. slice: resized to {W, W} (TImage::resize) and
    /// overwritten.
    /// Throws ReconstructionException, leaving `slice` untouched, when the sinogram's row count
    /// differs from the number of angles, W is 0 or above 2^24 or |centreOffset| >= W, an
    /// angle is not finite, or a value of the sinogram is NaN or infinite (the message names
    /// the row and bin of the first).
    void reconstruct(const vesk::base::TImage<float, 2>& sinogram, const std::list<float>& angles,
                     vesk::base::TImage<float, 2>& slice);

    /// The two stages of reconstruct(), for callers that share the back projection out.
    /// filter() writes the filtered, shifted and weighted rows into `filtered`, resized to
    /// {W + 2 M, number of angles}: for the pixel-driven back projection each row keeps M bins
    /// beyond each end of the detector (the filtered row does not vanish there, and the pixels
    /// at the edge of the support circle and in the corners of the slice read it), M = 0 for the
    /// matched ones. With half-bin interpolation (RowInterpolation) each row holds two samples
    /// per bin, sample j at bin j / 2 - M, and is 2 (W + 2 M) wide.
    void filter(const vesk::base::TImage<float, 2>& sinogram, const std::list<float>& angles,
                vesk::base::TImage<float, 2>& filtered);
    /// The rows [rowBegin, rowEnd) of what filter() writes, into `filtered`, which must already
    /// be {filteredWidth(W), number of angles} and must not share the sinogram's pixels: bit for
    /// bit filter()'s rows, since every row is filtered on its own. Touches no other row, so
    /// objects of the same options on several threads may fill disjoint rows of one image.
    /// Throws ReconstructionException as filter() does, and for a wrong size or row range; the
    /// sinogram's values are checked in those rows only.
    void filterRows(const vesk::base::TImage<float, 2>& sinogram, const std::list<float>& angles,
                    vesk::base::TImage<float, 2>& filtered, std::uint64_t rowBegin, std::uint64_t rowEnd);
    /// The width of filter()'s rows for a detector of `width` bins: W + 2 M, or 2 (W + 2 M)
    /// (see filter()).
    std::uint64_t filteredWidth(std::uint64_t width) const;
    /// The samples per bin of filter()'s rows: 2 where the options ask for half-bin
    /// interpolation (RowInterpolation: Automatic resolved by the filter), 1 otherwise.
    std::uint64_t samplesPerBin() const noexcept;
    /// Writes rows [rowBegin, rowEnd) of `slice`, which must already be W x W, from the rows
    /// filter() wrote: bit for bit what reconstruct() writes there. Touches no other row.
    /// Throws ReconstructionException for a slice that is not W x W.
    void backprojectRows(const vesk::base::TImage<float, 2>& filtered, const std::list<float>& angles,
                         vesk::base::TImage<float, 2>& slice, std::uint64_t rowBegin, std::uint64_t rowEnd) const;
    /// backprojectRows() over the whole slice in two passes, for callers that share one slice
    /// out to threads in bands that cost about their share whatever the back projection:
    /// first backprojectRowPass over bands of rows that cover the slice, then, once every one
    /// of them has finished, backprojectColumnPass over bands of columns that cover it. For the
    /// matched back projectors they are the projectors' two passes (the rows that step along
    /// rows, then those that step along columns), the column pass applying the circle mask to its columns; for the
    /// pixel-driven one the row pass is backprojectRows() and the column pass writes nothing.
    /// Together bit for bit what reconstruct() writes. Each touches no pixel outside its band,
    /// and both are const: threads may run disjoint bands of one pass at once. Throw
    /// ReconstructionException as backprojectRows() does, and for a band outside the slice.
    void backprojectRowPass(const vesk::base::TImage<float, 2>& filtered, const std::list<float>& angles,
                            vesk::base::TImage<float, 2>& slice, std::uint64_t rowBegin,
                            std::uint64_t rowEnd) const;
    void backprojectColumnPass(const vesk::base::TImage<float, 2>& filtered, const std::list<float>& angles,
                               vesk::base::TImage<float, 2>& slice, std::uint64_t columnBegin,
                               std::uint64_t columnEnd) const;
    /// backprojectColumnPass, bit for bit, through `transposed`, a W x W image of which the
    /// matched back projectors write only rows [columnBegin, columnEnd) (the projectors' column
    /// pass through a transposed copy): faster, and bands of one slice may share one.
    /// The pixel-driven back projection writes nothing to it. Throws ReconstructionException as
    /// backprojectColumnPass does, and for a `transposed` of another size or sharing pixels with
    /// the slice or the filtered rows.
    void backprojectColumnPass(const vesk::base::TImage<float, 2>& filtered, const std::list<float>& angles,
                               vesk::base::TImage<float, 2>& slice, std::uint64_t columnBegin,
                               std::uint64_t columnEnd, vesk::base::TImage<float, 2>& transposed) const;

    /// Each angle's share of the half turn, in radians: half the distance, on the half turn
    /// (angles taken modulo 180 degrees), from its preceding to its following angle. The
    /// shares add up to pi. Throws ReconstructionException for an angle that is not finite.
    static std::vector<double> angleWeights(const std::list<float>& angles);

private:
    void check(std::uint64_t width, std::uint64_t rows, const std::list<float>& angles) const;

    FbpOptions options_;
    RampFilter ramp_;
    std::unique_ptr<detail::RowFilter> rows_;
    vesk::base::TImage<float, 2> filtered_;
};

} // namespace vantrics

#endif
