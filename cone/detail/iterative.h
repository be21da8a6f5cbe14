#ifndef VANTRICS_CONE_DETAIL_ITERATIVE_H
#define VANTRICS_CONE_DETAIL_ITERATIVE_H

// What ConeSirt and ConeCgls share: the checks of their inputs, the norms and the callback.
// Internal.

#include <cstdint>
#include <string>

#include "base/core/timage.h"
#include "cone/coneiterativeoptions.h"
#include "geometry/conegeometry.h"

namespace vantrics::detail {

// Throws ConeException naming `method` for an iteration count below 1.
void checkConeIterations(const ConeIterativeOptions& options, const char* method);
// Throws ConeException naming `method` for projections of another size than the geometry's, or
// a non-finite pixel (by its projection, row and column).
void checkConeProjections(const ConeGeometry& geometry, const vesk::base::TImage<float, 3>& projections,
                          const char* method);
// A copy of `image` in a buffer of its own (a TImage copy shares its source's).
vesk::base::TImage<float, 3> coneCopy(const vesk::base::TImage<float, 3>& image);
// The squared norm, accumulated in double in index order.
double coneSquaredNorm(const float* values, std::uint64_t count) noexcept;
// After an iteration: whether to go on. With a callback, the caller's `volume` holds this
// iteration's `result` while the callback runs (the two are swapped and swapped back), and the
// callback's answer decides; without one, always.
bool coneAfterIteration(const ConeIterativeOptions& options, int iteration, double residual,
                        vesk::base::TImage<float, 3>& volume, vesk::base::TImage<float, 3>& result);

} // namespace vantrics::detail

#endif
