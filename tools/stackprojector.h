#ifndef VANTRICS_TOOLS_STACKPROJECTOR_H
#define VANTRICS_TOOLS_STACKPROJECTOR_H

#include <cstdint>
#include <functional>
#include <list>
#include <string>

#include "imagestack.h"

namespace vantrics::tool {

enum class ProjectorKind { Nearest, Linear };

// Forward-projects every slice of a stack into its own sinogram. Slices are handed out to
// worker threads one at a time; each worker owns its projector, slice, angle list and
// sinogram, so no two threads touch the same library object. Each sinogram is the one the
// projector gives for that slice alone, whatever the number of threads.
class StackProjector {
public:
    // Called after each slice, from the worker that finished it, one call at a time.
    using Progress = std::function<void(std::uint64_t done, std::uint64_t total)>;

    StackProjector(ProjectorKind kind, std::list<float> anglesDegrees, unsigned threads);

    // Square slices of W x W pixels give sinograms of W columns and one row per angle, in
    // a stack of the same count and `stacked` flag. Throws ToolError for slices that are
    // not square; rethrows the first failure of a worker once all have stopped.
    ImageStack project(const ImageStack& slices, const Progress& progress = Progress()) const;

    // Angles evenly spread over [start, stop): start + (stop - start) * i / count, in
    // double precision and then rounded to float.
    static std::list<float> evenAngles(std::uint64_t count, double start, double stop);

    static const char* name(ProjectorKind kind) noexcept;

private:
    ProjectorKind kind_;
    std::list<float> angles_;
    unsigned threads_;
};

} // namespace vantrics::tool

#endif
