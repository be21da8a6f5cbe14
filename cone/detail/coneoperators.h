#ifndef VANTRICS_CONE_DETAIL_CONEOPERATORS_H
#define VANTRICS_CONE_DETAIL_CONEOPERATORS_H

// The cone-beam pair on a given CPU path and thread count, for ConeProjector and the tests.
// Internal.

#include <cstdint>

#include "cone/detail/conekernels.h"
#include "geometry/conegeometry.h"

namespace vantrics::detail {

// The geometry's views in voxel index coordinates (conekernels.h), each component computed in
// double precision and rounded to float once.
ConeSetup makeConeSetup(const ConeGeometry& geometry);

// projections (columns x rows x views, preallocated) = A volume: bands of rows of each view
// shared out among `threads` threads (at least 1).
void coneForward(const ConeSetup& setup, ConePath path, unsigned threads, const float* volume, float* projections);
// volume (preallocated) = A^T projections: blocks of z planes shared out among the threads, each
// block's voxels summed by one of them over every view (conekernels.h gives the order).
void coneBack(const ConeSetup& setup, ConePath path, unsigned threads, const float* projections, float* volume);

} // namespace vantrics::detail

#endif
