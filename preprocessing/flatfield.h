#ifndef VANTRICS_PREPROCESSING_FLATFIELD_H
#define VANTRICS_PREPROCESSING_FLATFIELD_H

#include <cstdint>
#include <vector>

#include "base/core/timage.h"
#include "preprocessing/preprocessingexport.h"
#include "preprocessing/preprocessingoptions.h"

namespace vantrics {

/// The flat (open beam) and dark references of a scan, combined into frames of rows x columns,
/// with the mask of the dead pixels. Flats and darks come as stacks of frames in the Data
/// Exchange order: images of dims {columns, rows, frames}. Flats may have been taken before
/// and after the scan: the denominator of projection i of n is then interpolated linearly over
/// the projection index,
///     d(i) = d0 + w (d1 − d0),  w = i / (n − 1)  (w = 0 when n is 1),
/// with d0 = before − dark and d1 = after − dark, each operation rounded to single precision.
/// The object is immutable once built and may be shared by threads.
class VANTRICS_PREPROCESSING_EXPORT FlatField {
public:
    /// One set of flats, used for every projection. Throws PreprocessingException when a stack
    /// holds no frame, when the frame sizes differ, or when an option is out of range.
    FlatField(const vesk::base::TImage<float, 3>& flats, const vesk::base::TImage<float, 3>& darks,
              const FlatFieldOptions& options = FlatFieldOptions());
    /// Flats before and after a scan of `angles` projections. A pixel is dead when it is dead
    /// in either set; nonPositivePixels() counts the pixels non-positive in either set.
    FlatField(const vesk::base::TImage<float, 3>& flatsBefore, const vesk::base::TImage<float, 3>& flatsAfter,
              const vesk::base::TImage<float, 3>& darks, std::uint64_t angles,
              const FlatFieldOptions& options = FlatFieldOptions());

    std::uint64_t rows() const noexcept;
    std::uint64_t columns() const noexcept;
    /// True for flats before and after the scan.
    bool interpolated() const noexcept;
    /// The number of projections the interpolation spans (1 with one set of flats).
    std::uint64_t angles() const noexcept;
    const FlatFieldOptions& options() const noexcept;

    /// The combined frames, {columns, rows}: the dark, and flat − dark before (and after) the
    /// scan. denominatorAfter() is denominatorBefore() with one set of flats.
    const vesk::base::TImage<float, 2>& dark() const noexcept;
    const vesk::base::TImage<float, 2>& denominatorBefore() const noexcept;
    const vesk::base::TImage<float, 2>& denominatorAfter() const noexcept;

    /// The dead pixels, row by row (element r * columns() + c), and how many there are.
    const std::vector<std::uint8_t>& deadMask() const noexcept;
    std::uint64_t deadPixels() const noexcept;
    /// Pixels whose combined flat − dark is zero, negative or not finite (all of them dead).
    std::uint64_t nonPositivePixels() const noexcept;

    /// The denominator of projection `angle` at (row, column), as the normalisation uses it:
    /// d(i), or the floor where d(i) is at or below the floor or not finite.
    float denominator(std::uint64_t angle, std::uint64_t row, std::uint64_t column) const noexcept;
    /// The interpolation weight w of projection `angle` (0 with one set of flats).
    float weight(std::uint64_t angle) const noexcept;

private:
    void build();

    FlatFieldOptions options_;
    std::uint64_t angles_ = 1;
    bool interpolated_ = false;
    vesk::base::TImage<float, 2> dark_;
    vesk::base::TImage<float, 2> before_;
    vesk::base::TImage<float, 2> after_;
    std::vector<std::uint8_t> dead_;
    std::uint64_t deadCount_ = 0;
    std::uint64_t nonPositive_ = 0;
};

} // namespace vantrics

#endif
