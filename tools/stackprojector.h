#ifndef VANTRICS_TOOLS_STACKPROJECTOR_H
#define VANTRICS_TOOLS_STACKPROJECTOR_H

#include <cstdint>
#include <functional>
#include <list>
#include <string>

#include "imagestack.h"
#include "parallel/parallelprojector.h"

namespace vantrics::tool {

class SliceReader;
class SliceWriter;

// The projectors a stack runs: the library's enum of models, under the tools' name.
using ProjectorKind = ProjectorModel;

// Forward-projects every slice of a stack into its own sinogram (or back-projects every
// sinogram into its slice) on the parallel layer:
// slices are read as its threads need them and each sinogram is written as soon as those
// before it are, with a bounded number of slices in flight. Each sinogram is the one the
// projector gives for that slice alone, whatever the number of threads.
class StackProjector {
public:
    // Called after each sinogram is written, one call at a time, counting up.
    using Progress = std::function<void(std::uint64_t done, std::uint64_t total)>;

    // `inFlight` 0: three slices per thread.
    StackProjector(ProjectorKind kind, std::list<float> anglesDegrees, unsigned threads, unsigned inFlight = 0);

    // Square slices of W x W pixels give sinograms of W columns and one row per angle, in
    // a stack of the same count and `stacked` flag. Throws ToolError for slices that are
    // not square; rethrows the first failure of a worker once all have stopped.
    ImageStack project(const ImageStack& slices, const Progress& progress = Progress()) const;

    // Streams every slice of `reader` into `writer`, whose items are the sinograms. Throws
    // ToolError for slices that are not square, and whatever reading, projecting or writing
    // throws first; the writer is not finished.
    void project(SliceReader& reader, SliceWriter& writer, const Progress& progress = Progress()) const;

    // Streams every sinogram of `reader` (W bins x one row per angle) into `writer`, whose
    // items are the slices of W x W, scale * A^T * sinogram. Throws ToolError for sinograms
    // whose rows are not one per angle, and whatever reading, back-projecting or writing
    // throws first; the writer is not finished.
    void backproject(SliceReader& reader, SliceWriter& writer, float scale,
                     const Progress& progress = Progress()) const;

    const std::list<float>& angles() const noexcept { return angles_; }

    // Angles evenly spread over [start, stop): start + (stop - start) * i / count, in
    // double precision and then rounded to float.
    static std::list<float> evenAngles(std::uint64_t count, double start, double stop);

    static const char* name(ProjectorKind kind) noexcept;

private:
    std::list<float> angles_;
    ParallelProjector projector_;
};

} // namespace vantrics::tool

#endif
