#ifndef VANTRICS_PROJECTION_BASICBACKPROJECTOR_H
#define VANTRICS_PROJECTION_BASICBACKPROJECTOR_H

#include <list>

#include "base/core/timage.h"
#include "projection/backprojectorbase.h"
#include "projection/vantricsexport.h"

/// A placeholder back projector whose backproject() does nothing. Abstract: a caller
/// derives from it and supplies the three-dimensional backproject().
class VANTRICS_EXPORT BasicBackProjector : public BackProjectorBase {
public:
    using BackProjectorBase::backproject;

    ~BasicBackProjector() override;

    /// Reads and changes none of its arguments; returns 0.
    int backproject(vesk::base::TImage<float, 2>& first, float value, std::list<float>& angles,
                    vesk::base::TImage<float, 2>& second) override;

protected:
    BasicBackProjector();
};

#endif
