/*
 * Holds the groundwork of the iterative methods: the forward and back projection operators, a
 * check of options and data, a working copy of the sinogram and a norm. MatchedPair only passes
 * its arguments on to two pass objects built for the same projector kind. shiftedSinogram makes no
 * checks of its own, so checkIterative belongs before it; a failed check throws, and later checks
 * may rely on the earlier ones.
 */
#include "reconstruction/detail/matchedpair.h"

#include <cmath>
#include <string>

#include "reconstruction/detail/finitesinogram.h"
#include "reconstruction/detail/rowfilter.h"
#include "reconstruction/detail/throw.h"

namespace vantrics::detail {

// NNForwardProjector and NNBackProjector, or LinearForwardProjector and LinearBackProjector,
// through the entries that read their images and angles as const.
void MatchedPair::forward(const vesk::base::TImage<float, 2>& slice, const std::list<float>& angles,
                          vesk::base::TImage<float, 2>& projection)
{
    forward_.project(slice, angles, projection);
}

void MatchedPair::back(const vesk::base::TImage<float, 2>& projection, const std::list<float>& angles,
                       vesk::base::TImage<float, 2>& slice)
{
    back_.backproject(projection, 1.0f, angles, slice);
}

void checkIterative(const IterativeOptions& options, const vesk::base::TImage<float, 2>& sinogram,
                    const std::list<float>& angles, bool box)
{
    if (!knownProjectorModel(options.projector)) {
        VANTRICS_RECONSTRUCTION_THROW("unknown projector kind");
    }
    if (options.iterations < 1) {
        VANTRICS_RECONSTRUCTION_THROW("the iteration count must be at least 1");
    }
    const std::uint64_t width = sinogram.dims()[0];
    // Single precision holds every whole number up to 2^24 exactly; beyond that, neighbouring bin
    // indices can round to the same float.
    if (width == 0 || width > (std::uint64_t{1} << 24)) {
        VANTRICS_RECONSTRUCTION_THROW("the sinogram must have between 1 and 2^24 bins per row");
    }
    if (sinogram.dims()[1] != angles.size()) {
        VANTRICS_RECONSTRUCTION_THROW("the sinogram has " + std::to_string(sinogram.dims()[1]) + " rows for " +
                                      std::to_string(angles.size()) + " angles");
    }
    // Written as a negated "less than" so that NaN, which fails every comparison, is refused along
    // with infinity. For 512 bins, -511.5 passes and 512 throws.
    if (!(std::fabs(options.centreOffset) < static_cast<double>(width))) {
        VANTRICS_RECONSTRUCTION_THROW("the centre offset must be finite and smaller than the detector width");
    }
    for (const float angle : angles) {
        if (!std::isfinite(angle)) {
            VANTRICS_RECONSTRUCTION_THROW("every angle must be finite");
        }
    }
    requireFiniteRows(sinogram.pixels(), width, 0, sinogram.dims()[1]);
    // Infinite bounds pass, which leaves that side open. With nonNegative, a box such as [-5, -1]
    // is ordered but holds no allowed value, so a negative upper bound is refused too; an upper
    // bound of 0 is accepted.
    if (box && (std::isnan(options.lower) || std::isnan(options.upper) || options.lower > options.upper ||
                (options.nonNegative && options.upper < 0.0f))) {
        VANTRICS_RECONSTRUCTION_THROW("the bounds must be numbers with lower <= upper");
    }
    if (box && !(options.relaxation > 0.0f && options.relaxation < 2.0f)) {
        VANTRICS_RECONSTRUCTION_THROW("the relaxation must lie in (0, 2)");
    }
}

void shiftedSinogram(const vesk::base::TImage<float, 2>& sinogram, double offset,
                     vesk::base::TImage<float, 2>& out)
{
    const std::uint64_t width = sinogram.dims()[0];
    const std::uint64_t rows = sinogram.dims()[1];
    out.resize({width, rows});
    const float* in = sinogram.pixels();
    // Without an offset the rows are copied bit for bit, with no filter arithmetic to round them.
    if (offset == 0.0) {
        std::copy(in, in + width * rows, out.pixels());
        return;
    }
    // One filter serves all rows, since width and offset are the same for each.
    RowFilter shift(width, nullptr, offset);
    for (std::uint64_t i = 0; i < rows; ++i) {
        shift.apply(in + i * width, 1.0f, out.pixels() + i * width);
    }
}

double squaredNorm(const float* values, std::uint64_t count) noexcept
{
    double sum = 0.0;
    for (std::uint64_t i = 0; i < count; ++i) {
        // Widened before squaring: 1e20f squared overflows a float but fits a double.
        const double v = values[i];
        sum += v * v;
    }
    return sum;
}

} // namespace vantrics::detail
