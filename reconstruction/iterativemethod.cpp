/*
 * Runs the steps common to the iterative methods around a virtual iterate(). reconstruct() checks
 * the input, saves a warm start, shifts the sinogram, builds the support mask and resets the
 * histories before it hands over to the derived class. That class reports through finish(), which
 * records the residual, publishes the slice and tells whether to go on. The members filled here
 * are the input of iterate(), so the setup has to be complete before that call.
 */
#include "reconstruction/iterativemethod.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "reconstruction/cgls.h"
#include "reconstruction/detail/matchedpair.h"
#include "reconstruction/detail/throw.h"
#include "reconstruction/fistatv.h"
#include "reconstruction/mlem.h"
#include "reconstruction/pdhgtv.h"
#include "reconstruction/sart.h"
#include "reconstruction/sirt.h"

namespace vantrics {

IterativeMethod::IterativeMethod(const IterativeOptions& options, std::shared_ptr<ProjectionPair> pair, bool box,
                                 bool warm)
    : options_(options),
      pair_(std::move(pair)),
      box_(box),
      warm_(warm)
{
    if (options.iterations < 1) {
        VANTRICS_RECONSTRUCTION_THROW("the iteration count must be at least 1");
    }
    // Tests the member, since the parameter has been moved from and is null by now.
    if (!pair_) {
        VANTRICS_RECONSTRUCTION_THROW("the iterative methods need a projection pair");
    }
}

IterativeMethod::~IterativeMethod() = default;

std::unique_ptr<IterativeMethod> IterativeMethod::create(IterativeKind kind, const IterativeOptions& options,
                                                         std::shared_ptr<ProjectionPair> pair)
{
    // Filled in before the switch because the base constructor refuses a null pair.
    if (!pair) {
        pair = ProjectionPair::matched(options.projector);
    }
    switch (kind) {
    case IterativeKind::Sirt:
        return std::make_unique<Sirt>(options, std::move(pair));
    case IterativeKind::Cgls:
        return std::make_unique<Cgls>(options, std::move(pair));
    case IterativeKind::Sart:
        return std::make_unique<Sart>(options, std::move(pair));
    case IterativeKind::Mlem:
        return std::make_unique<Mlem>(options, std::move(pair));
    case IterativeKind::FistaTv:
        return std::make_unique<FistaTv>(options, std::move(pair));
    case IterativeKind::PdhgTv:
        return std::make_unique<PdhgTv>(options, std::move(pair));
    }
    // The switch has no default label, so this catches a value outside the enumerators, such as
    // one cast from an integer.
    VANTRICS_RECONSTRUCTION_THROW("unknown iterative method");
}

void IterativeMethod::check(const vesk::base::TImage<float, 2>&, const std::list<float>&) const {}

void IterativeMethod::reconstruct(const vesk::base::TImage<float, 2>& sinogram, const std::list<float>& angles,
                                  vesk::base::TImage<float, 2>& slice)
{
    // The checks, including those of the warm start below, come before any member or the slice is
    // written, so a throw from them leaves earlier results in place.
    detail::checkIterative(options_, sinogram, angles, box_);
    check(sinogram, angles);
    const std::uint64_t width = sinogram.dims()[0];
    if (warm()) {
        if (slice.dims()[0] != width || slice.dims()[1] != width) {
            VANTRICS_RECONSTRUCTION_THROW(
                "a warm start needs a slice of " + std::to_string(width) + " x " + std::to_string(width) +
                " pixels, not " + std::to_string(slice.dims()[0]) + " x " + std::to_string(slice.dims()[1]));
        }
        const float* s = slice.pixels();
        for (std::uint64_t i = 0; i < width * width; ++i) {
            if (!std::isfinite(s[i])) {
                VANTRICS_RECONSTRUCTION_THROW("the start of a warm start must be finite");
            }
        }
        // Saved now because the slice is resized below and overwritten as iterations finish.
        start_.resize({width, width});
        std::copy(s, s + width * width, start_.pixels());
    }
    // Set up once: everything the iterations touch keeps its size, so no buffer moves.
    angles_ = angles;
    detail::shiftedSinogram(sinogram, options_.centreOffset, measured_);
    // With supportCircle off, inside_ keeps what an earlier call left, so a method must look at
    // the option before reading it.
    if (options_.supportCircle) {
        inside_.resize({width, width});
        const std::int64_t half = static_cast<std::int64_t>(width / 2);
        float* m = inside_.pixels();
        for (std::uint64_t r = 0; r < width; ++r) {
            for (std::uint64_t k = 0; k < width; ++k) {
                const std::int64_t x = static_cast<std::int64_t>(k) - half;
                const std::int64_t y = static_cast<std::int64_t>(r) - half;
                // The offsets are signed because pixels before the centre give negative ones. For
                // width 5, half is 2: pixel (0, 0) gives 8 > 4 and gets 0, while (2, 0) gives
                // exactly 4 and gets 1.
                m[r * width + k] = x * x + y * y > half * half ? 0.0f : 1.0f;
            }
        }
    }
    residuals_.clear();
    residuals_.reserve(static_cast<std::size_t>(options_.iterations) + 1);
    objectives_.clear();
    slice.resize({width, width});
    iterate(width, slice);
}

// The slice is written before the callback, which can therefore read this iteration's result. The
// length of the copy is the estimate's element count, so the slice must be at least that large.
bool IterativeMethod::finish(int iteration, double residual, const vesk::base::TImage<float, 2>& estimate,
                             vesk::base::TImage<float, 2>& slice)
{
    residuals_.push_back(residual);
    std::copy(estimate.pixels(), estimate.pixels() + estimate.elementCount(), slice.pixels());
    return !options_.callback || options_.callback(iteration, residual);
}

} // namespace vantrics
