#ifndef VANTRICS_PROJECTION_DETAIL_FORWARDPASSES_H
#define VANTRICS_PROJECTION_DETAIL_FORWARDPASSES_H

// How the library's own layers above the projectors (reconstruction/, parallel/) call the forward
// projection of NNForwardProjector or LinearForwardProjector: with the slice read through a const
// image, and for blocks of sinogram rows with the angles of an AngleTable made once for every
// block of a run. Each call gives project's bits for its rows and checks as project does,
// throwing VantricException before anything changes. Internal: the header is never installed;
// libVantrics.so exports the class to its sibling libraries only (cmake/Vantrics.map).

#include <cstddef>
#include <list>

#include "base/core/timage.h"
#include "projection/projectormodel.h"
#include "projection/detail/angletable.h"
#include "projection/vantricsexport.h"

namespace vantrics::sibling {

class VANTRICS_EXPORT ForwardPasses {
public:
    /// The forward projector of `model`: NNForwardProjector for Nearest, LinearForwardProjector
    /// for Linear. Throws VantricException for any other value.
    explicit ForwardPasses(ProjectorModel model);

    ProjectorModel model() const noexcept { return model_; }

    /// What project writes into `projection` for `angles`.
    void project(const vesk::base::TImage<float, 2>& slice, const std::list<float>& angles,
                 vesk::base::TImage<float, 2>& projection) const;

    /// What project writes for the angles [first, first + count) of the table, into `rows`
    /// (resized to W x count): rows first .. first + count - 1 of the whole sinogram. Refuses a
    /// run outside the table and a table made for another width than the slice's.
    void projectRows(const vesk::base::TImage<float, 2>& slice, const AngleTable& angles, std::size_t first,
                     std::size_t count, vesk::base::TImage<float, 2>& rows) const;

private:
    ProjectorModel model_;
};

} // namespace vantrics::sibling

#endif
