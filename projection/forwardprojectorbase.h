#ifndef VANTRICS_PROJECTION_FORWARDPROJECTORBASE_H
#define VANTRICS_PROJECTION_FORWARDPROJECTORBASE_H

#include <cstdint>
#include <list>
#include <string>
#include <utility>

#include "base/core/timage.h"
#include "logging/logger.h"
#include "projection/vantricsexport.h"

/// The abstract forward projector: a name, a logger named after it, and a circular support
/// mask built on request. Projectors are destroyed as their own concrete type; the
/// destructor is protected so that deleting one through a base pointer does not compile.
class VANTRICS_EXPORT ForwardProjectorBase {
public:
    /// Per slice row: the first and the last column inside the inscribed circle.
    using MaskRow = std::pair<std::int32_t, std::int32_t>;
    /// Centre along the columns (x), then along the rows (y).
    using MaskCenter = std::pair<float, float>;

    /// Projects a square slice over `angles` (degrees) into a sinogram of one row per angle
    /// and one column per detector bin.
    virtual int project(vesk::base::TImage<float, 2>& slice, std::list<float>& angles,
                        vesk::base::TImage<float, 2>& projection) = 0;
    /// Projects several slices at once.
    virtual int project(vesk::base::TImage<float, 3>& slice, std::list<float>& angles,
                        vesk::base::TImage<float, 3>& projection) = 0;

    /// Builds the mask of the circle inscribed in a square slice of dims[0] columns and
    /// dims[1] rows. Throws VantricException for a slice that is not square, leaving the
    /// previous mask and centre as they were. Returns 0.
    int buildMask(const std::uint64_t* dims);

    const std::string& name() const noexcept;
    const std::list<MaskRow>& mask() const noexcept;
    /// Defined after the first successful buildMask().
    MaskCenter maskCenter() const noexcept;

protected:
    explicit ForwardProjectorBase(std::string name);
    ~ForwardProjectorBase();

    vesk::logging::Logger& logger() noexcept;

private:
    vesk::logging::Logger logger_;
    std::string name_;
    std::list<MaskRow> mask_;
    MaskCenter maskCenter_{0.0f, 0.0f};
};

#endif
