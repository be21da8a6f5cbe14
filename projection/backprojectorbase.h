#ifndef VANTRICS_PROJECTION_BACKPROJECTORBASE_H
#define VANTRICS_PROJECTION_BACKPROJECTORBASE_H

#include <cstdint>
#include <list>
#include <string>
#include <utility>

#include "base/core/timage.h"
#include "logging/logger.h"
#include "projection/vantricsexport.h"

/// The abstract back projector: a name, a logger named after it and a mask list. Back
/// projectors may be deleted through a pointer to this class.
class VANTRICS_EXPORT BackProjectorBase {
public:
    using MaskRow = std::pair<std::int32_t, std::int32_t>;

    virtual ~BackProjectorBase();

    /// Back-projects one slice.
    virtual int backproject(vesk::base::TImage<float, 2>& first, float value, std::list<float>& angles,
                            vesk::base::TImage<float, 2>& second) = 0;
    /// Back-projects several slices at once.
    virtual int backproject(vesk::base::TImage<float, 3>& first, float value, std::list<float>& angles,
                            vesk::base::TImage<float, 3>& second) = 0;

    /// Reads neither argument and changes nothing; returns 0.
    int buildMask(float radius, std::uint64_t* dims);

    const std::string& name() const noexcept;
    const std::list<MaskRow>& mask() const noexcept;

protected:
    explicit BackProjectorBase(std::string name);

    vesk::logging::Logger& logger() noexcept;

private:
    vesk::logging::Logger logger_;
    std::string name_;
    std::list<MaskRow> mask_;
};

#endif
