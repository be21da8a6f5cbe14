#ifndef VANTRICS_PREPROCESSING_PREPROCESSINGOPTIONS_H
#define VANTRICS_PREPROCESSING_PREPROCESSINGOPTIONS_H

#include <cstdint>

namespace vantrics {

/// The order of a stack's axes. Columns (detector bins) are always the fastest axis, dims()[0]
/// of the image.
///  - Projections: angle x row x column as a C array (the Data Exchange order); the image's
///    dims are {columns, rows, angles}. Pixel (a, r, c) is element (a * rows + r) * columns + c.
///  - Sinograms: row x angle x column (one sinogram per detector row); the image's dims are
///    {columns, angles, rows}. Pixel (r, a, c) is element (r * angles + a) * columns + c.
enum class StackAxes { Projections, Sinograms };

/// Where a block of a stack sits in the whole scan: its axes, the detector row of its first
/// row and the projection index of its first angle. A block holds a contiguous range of rows
/// and a contiguous range of angles; a stream of detector-row blocks keeps firstAngle 0 and
/// holds every angle, a stream of projection blocks keeps firstRow 0 and holds every row.
struct StackBlock {
    StackAxes axes = StackAxes::Sinograms;
    std::uint64_t firstRow = 0;   ///< detector row of the block's first row
    std::uint64_t firstAngle = 0; ///< projection index of the block's first angle
};

/// How several flats, or several darks, are combined into one frame, pixel by pixel.
///  - Median: the median of the frames' values (for an even number of frames, the mean of the
///    two middle values, 0.5a + 0.5b); robust to a zinger in one frame. The default.
///  - Mean: the sum of the frames' values in frame order, in double precision, divided by the
///    number of frames and rounded to single precision once.
enum class Combine { Median, Mean };

/// Options of FlatField.
struct FlatFieldOptions {
    /// How the flats are combined, and how the darks are.
    Combine flats = Combine::Median;
    Combine darks = Combine::Median;
    /// The floor of the denominator flat - dark, in the units of the counts: where flat - dark
    /// (interpolated over the projection index when there are flats before and after) is at or
    /// below it, or is not finite, the normalisation divides by the floor instead. Must be
    /// finite and positive. Pixels whose combined flat - dark is not positive are counted
    /// (FlatField::nonPositivePixels()) and are dead.
    float denominatorFloor = 1.0f;
    /// A pixel is dead (it does not respond in the flats) when its flat - dark is not finite,
    /// is not positive, or is at most deadFraction times the median of flat - dark over the
    /// deadWindow x deadWindow pixels of the frame centred on it (clipped at the frame's
    /// edges). deadFraction 0 marks only the non-positive and non-finite ones. deadFraction
    /// must lie in [0, 1), deadWindow be odd and at least 3.
    float deadFraction = 0.2f;
    unsigned deadWindow = 5;
};

/// Options of the −log of a transmission: p = −ln(max(t, floor)) for finite t, so a value at or
/// below the floor (zero or negative after the dark is subtracted) gives −ln(floor). Non-finite
/// values stay non-finite (NaN stays NaN, +inf gives −inf), for removeNonFinite to repair. The
/// floor must be finite and positive; the default 1e-6 caps a line integral at about 13.8.
struct MinusLogOptions {
    float floor = 1e-6f;
};

/// Options of the outlier (zinger) filter. Within each detector row's sinogram (angle x
/// column), a finite value v is compared with the median m of the finite values of the
/// size x size window centred on it (clipped at the sinogram's edges, v included); it is replaced
/// by m when v − m > limit, or with bothSigns when |v − m| > limit, where limit is threshold
/// (absolute) or threshold * |m| (relative). Zingers add counts, so by default only values
/// above their median are replaced: run on transmission (before the −log), as the chain does,
/// that keeps the filter off the dark side of sharp edges. The medians are those of the values
/// before the filter. Non-finite values are left to removeNonFinite. size must be odd and at
/// least 3; threshold finite and non-negative.
struct OutlierOptions {
    unsigned size = 3;
    float threshold = 0.25f;
    bool relative = true;
    bool bothSigns = false;
};

/// Stripe (ring) removal methods, run on each detector row's sinogram of line integrals
/// (angle x column). Every sort is stable (ties by angle); every median filter along a
/// sinogram row extends the row by reflection about its edges (d c b a | a b c d | d c b a).
///  - None: nothing (the default: stripe removal can harm some data).
///  - Sorting: the sorting-based method of Vo, Atwood and Drakopoulou (2018): each column of
///    the sinogram is sorted over the angles, each row of the sorted image is median filtered
///    over `sortingSize` columns, and the filtered values go back to the places their sorted
///    ones came from.
///  - LargeStripes: their large-stripe method, on intensities as the paper has it: the line
///    integrals p become transmission t = exp(−p) (in double precision, rounded once) and, at
///    the end, line integrals −ln t again. The sorted image is median filtered over
///    `largeSize` columns; per column, the ratio of the sorted image's mean to the filtered
///    one's, both without the dropRatio / 2 fraction of the angles at each end, gives the list
///    of factors (1 where the filtered mean is 0). Stripes are the factors their detection
///    finds: the factors sorted in decreasing order, a straight line fitted by least squares
///    to the sorted values from index n / 4 to n − n / 4 − 2, noise = |fit(n − 1) − fit(0)|
///    (at least 1e-6); when |largest − fit(0)| / noise ≥ snr, factors above
///    fit(0) + noise snr / 2 are stripes; when |smallest − fit(n − 1)| / noise ≥ snr, factors
///    at or below fit(n − 1) − noise snr / 2 are. The stripes grow by one column on each side.
///    With largeNormalise, every column is divided by its factor; then, in the stripes' columns
///    only, the filtered sorted values go back to the places of the (normalised) sorted ones.
///  - WaveletFourier: the combined wavelet–Fourier filter of Münch et al. (2009): the sinogram
///    decomposed over `levels` levels of the Daubechies wavelet db`waveletOrder` (each level
///    along the angles, then along the columns, signals extended by half-sample symmetry); the
///    vertical detail band of every level (low-pass along the angles, high-pass along the
///    columns), column by column along the angles, Fourier transformed, multiplied by
///    1 − exp(−k² / (2 sigma²)) with k the signed frequency index, transformed back; then the
///    reconstruction, cropped to the sinogram.
///  - Combined: LargeStripes, then WaveletFourier, each with its own fields. The large-stripe
///    step's normalisation takes out a column's gain where the object leaves it visible, the
///    wavelet–Fourier filter over a few levels what is left of the stripe near steep parts of
///    the object, where every median across the columns keeps it. combinedStripeOptions()
///    gives the settings the tools use for it.
enum class StripeMethod { None, Sorting, LargeStripes, WaveletFourier, Combined };

/// Options of stripe removal; only those of the chosen method are read.
struct StripeOptions {
    StripeMethod method = StripeMethod::None;
    /// Sorting: the median filter's size across the columns (odd, at least 3).
    unsigned sortingSize = 21;
    /// LargeStripes: the detection's ratio (finite, positive), the median filter's size (odd,
    /// at least 3), the fraction of the angles dropped from the means (in [0, 0.8]) and
    /// whether every column is divided by its factor.
    float snr = 3.0f;
    unsigned largeSize = 51;
    float dropRatio = 0.1f;
    bool largeNormalise = true;
    /// WaveletFourier: the levels of the decomposition (0: the largest L with (taps − 1) 2^L at
    /// most the smaller side of the sinogram, 2 order taps; more than ceil(log2(the larger
    /// side)) is refused), the Daubechies wavelet's order (1 to 10: db1 to db10, 2 order taps) and the
    /// Gaussian damping's width in Fourier samples (finite, positive).
    unsigned levels = 0;
    unsigned waveletOrder = 5;
    float sigma = 2.0f;
};

/// The settings of StripeMethod::Combined that the tools use unless told otherwise: the
/// large-stripe step with a filter of 11 columns and a detection ratio of 30 (its normalisation
/// does the work; only a column far out of its neighbours' line is replaced), the
/// wavelet–Fourier filter over 2 levels of db10 with a damping of width 1. On the synthetic
/// scan of docs/rawscans.rst at 256 and 512 bins they leave less than 30 % of the drifting
/// columns' rings and do not raise the error elsewhere; at 128 bins two levels reach into the
/// object (give levels 1 there).
inline StripeOptions combinedStripeOptions()
{
    StripeOptions o;
    o.method = StripeMethod::Combined;
    o.largeSize = 11;
    o.snr = 30.0f;
    o.levels = 2;
    o.waveletOrder = 10;
    o.sigma = 1.0f;
    return o;
}

/// Options of the single-distance phase retrieval of Paganin et al. (2002), applied to each
/// projection of transmission (row x column) before the −log: the projection's Fourier
/// transform is divided by 1 + π λ z (δ/β) |k|², with λ the wavelength of the energy, z the
/// propagation distance and k the spatial frequency in cycles per metre. Every value must be
/// finite and positive.
struct PhaseOptions {
    float energyKeV = 0.0f;     ///< photon energy, keV
    float distance = 0.0f;      ///< sample to detector distance, metres
    float pixelSize = 0.0f;     ///< detector pixel size, metres
    float deltaOverBeta = 0.0f; ///< ratio of the refractive index decrement to the absorption index
    /// Pads each projection to at least twice its size, to the next size whose factors are
    /// 2, 3 and 5, with its edge values, before the transform.
    bool pad = true;
};

/// The chain of Preprocessor::preprocess, in this order: normalisation by the flat field (when
/// one is given), the dead pixels of the flat field filled, non-finite values repaired,
/// outliers removed, phase retrieval, −log, stripe removal. The defaults are the chain for raw
/// counts: everything but phase retrieval and stripe removal.
struct PreprocessOptions {
    bool repairDead = true;
    bool repairNonFinite = true;
    bool removeOutliers = true;
    OutlierOptions outliers;
    bool retrievePhase = false;
    PhaseOptions phase;
    bool minusLog = true;
    MinusLogOptions log;
    StripeOptions stripes;
};

/// What a call changed, in pixels of its block.
struct PreprocessReport {
    std::uint64_t flooredDenominators = 0; ///< normalised values divided by the floor
    std::uint64_t deadFilled = 0;          ///< dead pixels of the flat field filled
    std::uint64_t nonFiniteRepaired = 0;   ///< NaN and ±inf values replaced
    std::uint64_t outliersReplaced = 0;    ///< values replaced by their local median
    std::uint64_t logFloored = 0;          ///< transmissions at or below the −log floor
};

} // namespace vantrics

#endif
