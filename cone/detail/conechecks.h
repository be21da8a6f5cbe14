#ifndef VANTRICS_CONE_DETAIL_CONECHECKS_H
#define VANTRICS_CONE_DETAIL_CONECHECKS_H

#include "geometry/conegeometry.h"
#include "cone/detail/throw.h"

namespace vantrics::detail {

// Throws ConeException unless the voxel-driven back projection and the filtered
// reconstruction can take the geometry: a circular cone-beam scan whose sizes the kernels'
// 32-bit indices hold.
void checkCircularScan(const ConeGeometry& geometry);

// The threads a call runs on: `threads`, 0 for one per processor the process may use, never
// more than that.
unsigned usableThreads(unsigned threads);

} // namespace vantrics::detail

#endif
