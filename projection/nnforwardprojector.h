#ifndef VANTRICS_PROJECTION_NNFORWARDPROJECTOR_H
#define VANTRICS_PROJECTION_NNFORWARDPROJECTOR_H

#include <list>

#include "base/core/timage.h"
#include "projection/forwardprojectorbase.h"
#include "projection/vantricsexport.h"

/// Parallel-beam forward projection that sums, along each ray, the pixel in which the ray
/// crosses each column or row of the slice.
class VANTRICS_EXPORT NNForwardProjector : public ForwardProjectorBase {
public:
    NNForwardProjector();
    /// Not virtual: a projector is destroyed as its own type.
    ~NNForwardProjector();

    /// Resizes `projection` to {slice width, number of angles} and writes the line integral
    /// of every bin at every angle. Throws VantricException, before anything changes, for
    /// a slice with fewer rows than columns or a projection that shares the slice's
    /// pixels. Returns 0.
    int project(vesk::base::TImage<float, 2>& slice, std::list<float>& angles,
                vesk::base::TImage<float, 2>& projection) override;

    /// Not provided: always throws VantricException.
    int project(vesk::base::TImage<float, 3>& slice, std::list<float>& angles,
                vesk::base::TImage<float, 3>& projection) override;
};

#endif
