/*
 * Checks the inputs of the iterative methods and supplies their image copy, squared norm and
 * callback step. The helpers keep no state between calls. Both checks throw with the calling
 * method's name at the head of the message, and the callback step lends the caller's volume out by
 * swapping buffers, which avoids a copy of the pixels.
 */
#include "cone/detail/iterative.h"

#include <algorithm>
#include <cmath>

#include "cone/detail/throw.h"

namespace vantrics::detail {

void checkConeIterations(const ConeIterativeOptions& options, const char* method)
{
    if (options.iterations < 1) {
        VANTRICS_CONE_THROW(std::string(method) + ": the iteration count must be at least 1, not " +
                            std::to_string(options.iterations));
    }
}

void checkConeProjections(const ConeGeometry& geometry, const vesk::base::TImage<float, 3>& projections,
                          const char* method)
{
    const auto size = geometry.projectionSize();
    // Sizes are compared before the pixels are scanned, because the scan's message derives a
    // position from size.
    if (!std::equal(size.begin(), size.end(), projections.dims())) {
        const std::uint64_t* d = projections.dims();
        VANTRICS_CONE_THROW(std::string(method) + ": the projections are " + std::to_string(d[0]) + " x " +
                            std::to_string(d[1]) + " x " + std::to_string(d[2]) + " pixels, the geometry's " +
                            std::to_string(size[0]) + " x " + std::to_string(size[1]) + " x " +
                            std::to_string(size[2]));
    }
    const float* p = projections.pixels();
    for (std::uint64_t i = 0; i < projections.elementCount(); ++i) {
        if (!std::isfinite(p[i])) {
            // The position is recovered from the flat index: with 4 columns and 3 rows, pixel 17
            // is projection 1, row 1, column 1.
            VANTRICS_CONE_THROW(std::string(method) + ": pixel (projection " +
                                std::to_string(i / (size[0] * size[1])) + ", row " +
                                std::to_string(i / size[0] % size[1]) + ", column " + std::to_string(i % size[0]) +
                                ") is not finite");
        }
    }
}

vesk::base::TImage<float, 3> coneCopy(const vesk::base::TImage<float, 3>& image)
{
    const std::uint64_t* d = image.dims();
    vesk::base::TImage<float, 3> out(std::vector<std::uint64_t>{d[0], d[1], d[2]});
    std::copy(image.pixels(), image.pixels() + image.elementCount(), out.pixels());
    return out;
}

double coneSquaredNorm(const float* values, std::uint64_t count) noexcept
{
    double sum = 0.0;
    for (std::uint64_t i = 0; i < count; ++i) {
        // Widened before multiplying: the square of 1e20 would overflow a float.
        sum += static_cast<double>(values[i]) * static_cast<double>(values[i]);
    }
    return sum;
}

bool coneAfterIteration(const ConeIterativeOptions& options, int iteration, double residual,
                        vesk::base::TImage<float, 3>& volume, vesk::base::TImage<float, 3>& result)
{
    if (!options.callback) {
        return true;
    }
    volume.swap(result);
    const bool more = options.callback(iteration, residual);
    // The swap back comes before the return, so result holds the iterate again whatever the
    // callback answered.
    volume.swap(result);
    return more;
}

} // namespace vantrics::detail
