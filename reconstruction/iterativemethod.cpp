/*
 * Prepares one solve and hands it to the derived class. reconstruct() checks the input, fills
 * measured_, angles_ and, if asked, inside_, then calls iterate(), which reports back through
 * finish(). This state lives in the object, so one object must not run two solves at once.
 */
#include "reconstruction/iterativemethod.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "reconstruction/detail/matchedpair.h"
#include "reconstruction/detail/throw.h"

namespace vantrics {

IterativeMethod::IterativeMethod(const IterativeOptions& options, std::shared_ptr<ProjectionPair> pair, bool box)
    : options_(options),
      pair_(std::move(pair)),
      box_(box)
{
    if (options.iterations < 1) {
        VANTRICS_RECONSTRUCTION_THROW("the iteration count must be at least 1");
    }
    // Tests the member, because the parameter has been moved from and is null by now.
    if (!pair_) {
        VANTRICS_RECONSTRUCTION_THROW("the iterative methods need a projection pair");
    }
}

IterativeMethod::~IterativeMethod() = default;

void IterativeMethod::reconstruct(const vesk::base::TImage<float, 2>& sinogram, const std::list<float>& angles,
                                  vesk::base::TImage<float, 2>& slice)
{
    detail::checkIterative(options_, sinogram, angles, box_);
    const std::uint64_t width = sinogram.dims()[0];
    // Set up once: everything the iterations touch keeps its size, so no buffer moves.
    angles_ = angles;
    detail::shiftedSinogram(sinogram, options_.centreOffset, measured_);
    if (options_.supportCircle) {
        inside_.resize({width, width});
        // Integer division: width 5 gives 2, so pixel (0, 2) has 4 > 4 false and stays inside,
        // while corner (0, 0) has 8 > 4 and gets 0.
        const std::int64_t half = static_cast<std::int64_t>(width / 2);
        float* m = inside_.pixels();
        for (std::uint64_t r = 0; r < width; ++r) {
            for (std::uint64_t k = 0; k < width; ++k) {
                const std::int64_t x = static_cast<std::int64_t>(k) - half;
                const std::int64_t y = static_cast<std::int64_t>(r) - half;
                m[r * width + k] = x * x + y * y > half * half ? 0.0f : 1.0f;
            }
        }
    }
    residuals_.clear();
    // The extra slot is for the zero start.
    residuals_.reserve(static_cast<std::size_t>(options_.iterations) + 1);
    slice.resize({width, width});
    iterate(width, slice);
}

bool IterativeMethod::finish(int iteration, double residual, const vesk::base::TImage<float, 2>& estimate,
                             vesk::base::TImage<float, 2>& slice)
{
    // Stored before the callback runs, so a callback that reads residuals() already finds this
    // iteration.
    residuals_.push_back(residual);
    std::copy(estimate.pixels(), estimate.pixels() + estimate.elementCount(), slice.pixels());
    return !options_.callback || options_.callback(iteration, residual);
}

} // namespace vantrics
