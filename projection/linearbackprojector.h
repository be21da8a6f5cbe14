#ifndef VANTRICS_PROJECTION_LINEARBACKPROJECTOR_H
#define VANTRICS_PROJECTION_LINEARBACKPROJECTOR_H

#include <cstdint>
#include <list>

#include "base/core/timage.h"
#include "projection/backprojectorbase.h"
#include "projection/vantricsexport.h"

// The exact transpose of LinearForwardProjector: every bin's value, times the step length of
// its angle, goes to the two pixels of each of its samples with the weights the forward walk
// reads them with (1 - fraction below, fraction above), through the same traversal.
class VANTRICS_EXPORT LinearBackProjector : public BackProjectorBase {
public:
    LinearBackProjector();
    ~LinearBackProjector() override;

    // As NNBackProjector::backproject, for LinearForwardProjector. Returns 0.
    int backproject(vesk::base::TImage<float, 2>& sinogram, float scale, std::list<float>& angles,
                    vesk::base::TImage<float, 2>& slice) override;

    // As NNBackProjector's: a stack of sinograms into a stack of slices. Returns 0.
    int backproject(vesk::base::TImage<float, 3>& sinograms, float scale, std::list<float>& angles,
                    vesk::base::TImage<float, 3>& slices) override;

    // As NNBackProjector::backprojectRows. Returns 0.
    int backprojectRows(vesk::base::TImage<float, 2>& sinogram, float scale, std::list<float>& angles,
                        vesk::base::TImage<float, 2>& slice, std::uint64_t rowBegin, std::uint64_t rowEnd);

    // As NNBackProjector's two passes. Return 0.
    int backprojectRowPass(vesk::base::TImage<float, 2>& sinogram, std::list<float>& angles,
                           vesk::base::TImage<float, 2>& slice, std::uint64_t rowBegin, std::uint64_t rowEnd);
    int backprojectColumnPass(vesk::base::TImage<float, 2>& sinogram, float scale, std::list<float>& angles,
                              vesk::base::TImage<float, 2>& slice, std::uint64_t columnBegin,
                              std::uint64_t columnEnd);

    // backprojectColumnPass, bit for bit, through `transposed`, a W x W image that holds the
    // band's columns as rows while its angles are added: the walk then reads and writes
    // contiguous rows instead of gathering columns into strips for every few angles, which makes
    // the pass about as fast as the row pass. Only rows [columnBegin, columnEnd) of `transposed`
    // are written, so bands of one slice may share one. Checks as backprojectColumnPass does, and
    // refuses a `transposed` of another size or sharing pixels with the slice or the sinogram.
    // Returns 0.
    int backprojectColumnPass(vesk::base::TImage<float, 2>& sinogram, float scale, std::list<float>& angles,
                              vesk::base::TImage<float, 2>& slice, std::uint64_t columnBegin,
                              std::uint64_t columnEnd, vesk::base::TImage<float, 2>& transposed);
};

#endif
