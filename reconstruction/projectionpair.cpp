/*
 * Supplies the interface's defaults: row work done in one call on the calling thread, and a
 * matched pair built after its kind is checked.
 */
#include "reconstruction/projectionpair.h"

#include "reconstruction/detail/matchedpair.h"
#include "reconstruction/detail/throw.h"

namespace vantrics {

ProjectionPair::~ProjectionPair() = default;

void ProjectionPair::forRows(std::uint64_t rows, RowTask& task)
{
    // An empty image never reaches the task.
    if (rows > 0) {
        task.run(0, rows);
    }
}

std::unique_ptr<ProjectionPair> ProjectionPair::matched(ProjectorKind kind)
{
    if (!knownProjectorModel(kind)) {
        VANTRICS_RECONSTRUCTION_THROW("unknown projector kind");
    }
    return std::make_unique<detail::MatchedPair>(kind);
}

} // namespace vantrics
