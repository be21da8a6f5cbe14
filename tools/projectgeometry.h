#ifndef VANTRICS_TOOLS_PROJECTGEOMETRY_H
#define VANTRICS_TOOLS_PROJECTGEOMETRY_H

// vantrics-project's scan geometry beyond the square slice: its options (--detector-bins,
// --bin-width, --axis-offset, --volume, --pixel-size, --volume-offset, --fan, --arc), the
// Geometry they make, and the projection of a stack on it (GeometryProjector), slice after
// slice.

#include <CLI/CLI.hpp>

#include <cstdint>
#include <list>
#include <string>

#include "geometry/geometry.h"
#include "slicereader.h"
#include "slicewriter.h"

namespace vantrics::tool {

class ProjectGeometry {
public:
    void addOptions(CLI::App& app);
    /// Whether any of the options was given: the stack is then projected on the geometry.
    bool given() const noexcept;

    /// The geometry of a forward projection of slices of columns x rows at `angles` (degrees):
    /// --volume, when given, must be the slices' size; --detector-bins defaults to the columns.
    Geometry forward(std::uint64_t columns, std::uint64_t rows, const std::list<float>& angles) const;
    /// The geometry of a back projection of sinograms of `bins` bins: --detector-bins, when
    /// given, must be that; --volume defaults to bins x bins.
    Geometry back(std::uint64_t bins, const std::list<float>& angles) const;

    /// The `count` items of `reader` projected (or back-projected) on `geometry` into `writer`,
    /// in order, each on `threads` threads.
    static void run(const Geometry& geometry, bool nearest, bool forward, unsigned threads, SliceReader& reader,
                    std::uint64_t count, SliceWriter& writer);
    /// "fan beam (flat detector, SOD 500, ODD 250), 736 bins of 0.8, pixels of 0.5".
    static std::string describe(const Geometry& geometry);

private:
    Geometry make(VolumeGeometry volume, std::uint64_t bins, const std::list<float>& angles) const;

    std::string bins_;
    std::string binWidth_;
    std::string axisOffset_;
    std::string volume_;
    std::string pixelSize_;
    std::string volumeOffset_;
    std::string fan_;
    bool arc_ = false;
};

} // namespace vantrics::tool

#endif
