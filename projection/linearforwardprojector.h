#ifndef VANTRICS_PROJECTION_LINEARFORWARDPROJECTOR_H
#define VANTRICS_PROJECTION_LINEARFORWARDPROJECTOR_H

#include <list>

#include "base/core/timage.h"
#include "projection/forwardprojectorbase.h"
#include "projection/vantricsexport.h"

/// Parallel-beam forward projection on the same rays as NNForwardProjector, sampling by
/// linear interpolation between the two pixels beside each crossing point. Its name, and
/// its logger's, is "ForwardProjectorBase".
class VANTRICS_EXPORT LinearForwardProjector : public ForwardProjectorBase {
public:
    LinearForwardProjector();
    /// Not virtual: a projector is destroyed as its own type.
    ~LinearForwardProjector();

    /// As NNForwardProjector::project, with interpolated samples. Returns 0.
    int project(vesk::base::TImage<float, 2>& slice, std::list<float>& angles,
                vesk::base::TImage<float, 2>& projection) override;

    /// Not provided: always throws VantricException.
    int project(vesk::base::TImage<float, 3>& slice, std::list<float>& angles,
                vesk::base::TImage<float, 3>& projection) override;
};

#endif
