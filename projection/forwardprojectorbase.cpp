/*
 * Keeps the name, the logger and the circular mask that the concrete projectors share. buildMask
 * checks the shape, then refills mask_ and maskCenter_, and the accessors read that state back.
 * mask() hands out a reference, so a list held by a caller changes with the next buildMask.
 */
#include "projection/forwardprojectorbase.h"

#include <cmath>
#include <limits>

#include "projection/vantricexception.h"

ForwardProjectorBase::ForwardProjectorBase(std::string name) : logger_(name), name_(name) {}

ForwardProjectorBase::~ForwardProjectorBase() = default;

int ForwardProjectorBase::buildMask(const std::uint64_t* dims)
{
    if (dims[0] != dims[1]) {
        throw VantricException("Input slice does not have same number of rows as columns");
    }
    // Rows are counted in a 32-bit signed integer.
    if (dims[1] > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
        throw VantricException("Input slice has too many rows for a mask");
    }
    mask_.clear();

    // Sizes are converted to float and halved in float, not divided as integers.
    const float cx = static_cast<float>(dims[0]) * 0.5f;
    const float cy = static_cast<float>(dims[1]) * 0.5f;
    maskCenter_ = MaskCenter(cx, cy);

    const auto rows = static_cast<std::int32_t>(dims[1]);
    for (std::int32_t i = 0; i < rows; ++i) {
        const float t = static_cast<float>(i) - cy;
        // cx equals cy and t stays between -cy and cy, so d is not negative and the root is a
        // number.
        const float d = (cx * cx) - (t * t);
        const float r = std::sqrt(d);
        // Of 4 rows, row 1 has r = 1.73 and spans columns 1 to 3. Of 5 rows, row 0 has r = 0 and
        // gives first = 3 and last = 2, an empty span.
        const auto last = static_cast<std::int32_t>(std::floor(cx + r));
        const auto first = static_cast<std::int32_t>(std::ceil(cx - r));
        mask_.emplace_back(first, last);
    }
    return 0;
}

const std::string& ForwardProjectorBase::name() const noexcept
{
    return name_;
}

const std::list<ForwardProjectorBase::MaskRow>& ForwardProjectorBase::mask() const noexcept
{
    return mask_;
}

ForwardProjectorBase::MaskCenter ForwardProjectorBase::maskCenter() const noexcept
{
    return maskCenter_;
}

vesk::logging::Logger& ForwardProjectorBase::logger() noexcept
{
    return logger_;
}
