#ifndef VANTRICS_PROJECTION_NNBACKPROJECTOR_H
#define VANTRICS_PROJECTION_NNBACKPROJECTOR_H

#include <list>

#include "base/core/timage.h"
#include "projection/backprojectorbase.h"
#include "projection/vantricsexport.h"

/// The exact transpose of NNForwardProjector: every bin's value, times the step length of its
/// angle, goes to the pixels that the forward walk samples for that bin, through the same
/// traversal, so that <A x, y> and <x, A^T y> agree up to the rounding of their sums.
class VANTRICS_EXPORT NNBackProjector : public BackProjectorBase {
public:
    NNBackProjector();
    ~NNBackProjector() override;

    /// `sinogram` holds W columns and one row per angle, in list order, as the forward projector
    /// writes it. Resizes `slice` to W x W and writes scale * A^T * sinogram, A being
    /// NNForwardProjector over the same angles. An angle whose sine or cosine is NaN (a NaN or
    /// infinite angle) adds nothing: its rays cross no pixel. Throws VantricException, before
    /// anything changes, for a sinogram whose row count is not the number of angles, a slice that
    /// shares the sinogram's pixels, or a width the slice cannot have. Returns 0.
    int backproject(vesk::base::TImage<float, 2>& sinogram, float scale, std::list<float>& angles,
                    vesk::base::TImage<float, 2>& slice) override;

    /// A stack: sinogram plane s (W x angles x S) into slice s (W x W x S), each bit for bit
    /// what the two-dimensional call gives for its plane. Returns 0.
    int backproject(vesk::base::TImage<float, 3>& sinograms, float scale, std::list<float>& angles,
                    vesk::base::TImage<float, 3>& slices) override;
};

#endif
