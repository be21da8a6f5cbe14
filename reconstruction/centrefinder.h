#ifndef VANTRICS_RECONSTRUCTION_CENTREFINDER_H
#define VANTRICS_RECONSTRUCTION_CENTREFINDER_H

#include <cstddef>
#include <list>

#include "base/core/timage.h"
#include "reconstruction/reconstructionexport.h"

namespace vantrics {

struct CentreSearchOptions {
    /// The refinement searches this many bins either side of the first estimate.
    double radius = 2.0;
    /// ... down to an interval of this width, in bins.
    double tolerance = 0.01;
    /// The refinement reconstructs from every k-th angle, k chosen so that at most this many
    /// remain.
    std::size_t maxAngles = 180;
    /// Two angles count as half a turn apart within this many degrees.
    double mirrorTolerance = 5.0;
};

/// Estimates where the rotation axis meets the detector, as the centre offset of FbpOptions
/// and IterativeOptions (bins from bin W/2), from the sinogram alone.
///
/// With two rows half a turn apart (within mirrorTolerance), which see the object mirrored:
/// the one matches the other reversed about bin W/2, shifted by twice the offset, and the shift
/// is the peak of their cross-correlation, to a fraction of a bin by a parabola through its top
/// three values. That estimate is refined by a golden-section search within `radius` for the
/// offset whose reconstruction (filtered back projection, Hann filter, support circle) is
/// sharpest, measured as the sum of its squared pixels: a wrong axis spreads every point over
/// an arc (a half turn) or a ring (a full turn), which lowers the sum. (Total variation, the
/// other common measure, also falls when a full turn blurs points into rings, and misleads.)
/// On exact data of the ellipse phantom at 128 bins this finds the axis within 0.01 bins from
/// a full turn and 0.15 bins from a half turn.
///
/// Without such a pair (a limited range of angles, where the sharpness misleads), the offset
/// comes from the rows' centres of mass instead: for an object inside the field of view, the
/// centre of mass of row theta lies at W/2 + offset + a cos(theta) + b sin(theta), a least-
/// squares fit in three unknowns; within 0.1 bins on the same data.
class VANTRICS_RECONSTRUCTION_EXPORT CentreFinder {
public:
    /// Throws ReconstructionException for a radius or tolerance that is not positive and
    /// finite, or no angles allowed.
    explicit CentreFinder(const CentreSearchOptions& options = CentreSearchOptions());

    /// The offset in bins, within +-(W - 1), the offsets FilteredBackProjection accepts. Throws
    /// ReconstructionException, as FilteredBackProjection does, for a sinogram whose rows
    /// differ in number from the angles, no bins, a non-finite angle or value; and for one with
    /// no centre to find: no rows, rows all zero, or mirrored rows that overlap at no shift.
    double find(const vesk::base::TImage<float, 2>& sinogram, const std::list<float>& angles) const;

    /// The estimate from the mirrored rows alone. Returns false, leaving `offset` as it was,
    /// when no two angles lie half a turn apart within the options' tolerance.
    bool mirroredEstimate(const vesk::base::TImage<float, 2>& sinogram, const std::list<float>& angles,
                          double& offset) const;

    /// The estimate from the rows' centres of mass alone. Throws ReconstructionException when
    /// the fit is singular (fewer than three distinct directions) or a row sums to zero.
    double centreOfMassEstimate(const vesk::base::TImage<float, 2>& sinogram,
                                const std::list<float>& angles) const;

    /// The criterion: the sum of the squared pixels of the reconstruction at this offset.
    double sharpness(const vesk::base::TImage<float, 2>& sinogram, const std::list<float>& angles,
                     double offset) const;

private:
    CentreSearchOptions options_;
};

} // namespace vantrics

#endif
