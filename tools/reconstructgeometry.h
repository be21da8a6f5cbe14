#ifndef VANTRICS_TOOLS_RECONSTRUCTGEOMETRY_H
#define VANTRICS_TOOLS_RECONSTRUCTGEOMETRY_H

// vantrics-reconstruct's scan geometry beyond the square slice: its options (--detector-bins,
// --bin-width, --volume, --pixel-size, --volume-offset, --fan, --arc, --scan), the Geometry they
// make with the sinograms' bins and angles, and the reconstruction of a stack on it
// (GeometryFbp, GeometrySirt, GeometryCgls), slice after slice.

#include <CLI/CLI.hpp>

#include <cstdint>
#include <list>
#include <string>

#include "geometry/geometry.h"
#include "reconstruction/geometryfbp.h"
#include "reconstruction/iterativeoptions.h"
#include "slicereader.h"
#include "slicewriter.h"

namespace vantrics::tool {

class ReconstructGeometry {
public:
    void addOptions(CLI::App& app);
    /// Whether any of the options was given: the stack is then reconstructed on the geometry.
    bool given() const noexcept;

    /// The geometry of sinograms of `bins` bins at `angles` (degrees), the rotation axis
    /// `axisOffset` bins from bin bins/2. Throws UsageError for values the geometry cannot take.
    Geometry geometry(std::uint64_t bins, const std::list<float>& angles, double axisOffset) const;
    /// The fan-beam scan's weighting (--scan).
    FanScan scan() const;

    /// What the rest of the tool chose, for run().
    struct Run {
        std::string method; // fbp, sirt or cgls
        GeometryFbpOptions fbp;
        IterativeOptions iterative;
        bool nearest = false; // the iterative methods' pair
        unsigned threads = 1;
    };
    /// Refuses (UsageError) a method or an option the general geometry does not take.
    static void check(const std::string& method, const std::string& backProjection, bool mask, bool findCentre);
    /// Reconstructs the `count` sinograms of `reader` on `geometry` into `writer`, in order.
    static void run(const Geometry& geometry, const Run& choice, SliceReader& reader, std::uint64_t count,
                    SliceWriter& writer);
    /// "fan-beam (flat detector, SOD 500, ODD 250), 512 x 512 pixels of 0.5, 736 bins of 0.8".
    static std::string describe(const Geometry& geometry);

private:
    std::string bins_;
    std::string binWidth_;
    std::string volume_;
    std::string pixelSize_;
    std::string volumeOffset_;
    std::string fan_;
    bool arc_ = false;
    std::string scan_;
};

} // namespace vantrics::tool

#endif
