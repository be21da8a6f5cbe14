/*
 * Sizes the sinogram from the slice's width and the number of angles, then walks the angles once,
 * clearing one row and logging one line for each.
 */
#include "projection/basicforwardprojector.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <locale>
#include <sstream>
#include <vector>

namespace {

constexpr float kPi = 3.1415927f;

} // namespace

BasicForwardProjector::BasicForwardProjector() : ForwardProjectorBase("BasicForwardProjector") {}

BasicForwardProjector::~BasicForwardProjector() = default;

int BasicForwardProjector::project(vesk::base::TImage<float, 2>& slice, std::list<float>& angles,
                                   vesk::base::TImage<float, 2>& projection)
{
    // Default stream formatting: precision 6, neither fixed nor scientific. The classic
    // locale keeps the printed numbers the same whatever the application's global locale.
    std::ostringstream text;
    text.imbue(std::locale::classic());

    projection.resize(std::vector<std::uint64_t>{slice.dims()[0], angles.size()});

    const std::uint64_t width = projection.dims()[0];
    float* row = projection.pixels();
    for (const float degrees : angles) {
        std::memset(row, 0, width * sizeof(float));
        row += width;

        // Degrees become radians first: 60 gives about 1.0472, whose cosine is about 0.5. The
        // result goes only into the log line, not into the row.
        const float c = std::cos((kPi * degrees) / 180.0f);
        // Empties the text but keeps the imbued locale, so one stream serves every angle.
        text.str("");
        text << "angle=" << static_cast<double>(degrees) << " cos(phi)=" << static_cast<double>(c);
        logger()(vesk::logging::Logger::LogLevel(2), text.str(), std::string());
    }
    // An empty list skips the loop and gives 0.
    return static_cast<int>(angles.size());
}
