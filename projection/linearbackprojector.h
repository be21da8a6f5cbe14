#ifndef VANTRICS_PROJECTION_LINEARBACKPROJECTOR_H
#define VANTRICS_PROJECTION_LINEARBACKPROJECTOR_H

#include <list>

#include "base/core/timage.h"
#include "projection/backprojectorbase.h"
#include "projection/vantricsexport.h"

/// The exact transpose of LinearForwardProjector: every bin's value, times the step length of
/// its angle, goes to the two pixels of each of its samples with the weights the forward walk
/// reads them with (1 - fraction below, fraction above), through the same traversal.
class VANTRICS_EXPORT LinearBackProjector : public BackProjectorBase {
public:
    LinearBackProjector();
    ~LinearBackProjector() override;

    /// As NNBackProjector::backproject, for LinearForwardProjector. Returns 0.
    int backproject(vesk::base::TImage<float, 2>& sinogram, float scale, std::list<float>& angles,
                    vesk::base::TImage<float, 2>& slice) override;

    /// As NNBackProjector's: a stack of sinograms into a stack of slices. Returns 0.
    int backproject(vesk::base::TImage<float, 3>& sinograms, float scale, std::list<float>& angles,
                    vesk::base::TImage<float, 3>& slices) override;
};

#endif
