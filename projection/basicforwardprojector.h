#ifndef VANTRICS_PROJECTION_BASICFORWARDPROJECTOR_H
#define VANTRICS_PROJECTION_BASICFORWARDPROJECTOR_H

#include <list>

#include "base/core/timage.h"
#include "projection/forwardprojectorbase.h"
#include "projection/vantricsexport.h"

/// A diagnostic forward projector: it logs every angle with its cosine and writes a
/// sinogram of zeros of the size a working projector would write. Abstract: a caller
/// derives from it and supplies the three-dimensional project().
class VANTRICS_EXPORT BasicForwardProjector : public ForwardProjectorBase {
public:
    using ForwardProjectorBase::project;

    /// Logs "angle=<a> cos(phi)=<c>" at level 2 once per angle, zeroes the sinogram row by
    /// row and returns the number of angles. Only the width of `slice` is read.
    int project(vesk::base::TImage<float, 2>& slice, std::list<float>& angles,
                vesk::base::TImage<float, 2>& projection) override;

protected:
    BasicForwardProjector();
    ~BasicForwardProjector();
};

#endif
