/*
 * Builds the default operator pair; the check catches enum values made by a cast before a
 * MatchedPair is constructed from one.
 */
#include "reconstruction/projectionpair.h"

#include "reconstruction/detail/matchedpair.h"
#include "reconstruction/detail/throw.h"

namespace vantrics {

ProjectionPair::~ProjectionPair() = default;

std::unique_ptr<ProjectionPair> ProjectionPair::matched(ProjectorKind kind)
{
    if (kind != ProjectorKind::Linear && kind != ProjectorKind::Nearest) {
        VANTRICS_RECONSTRUCTION_THROW("unknown projector kind");
    }
    return std::make_unique<detail::MatchedPair>(kind);
}

} // namespace vantrics
