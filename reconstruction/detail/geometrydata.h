#ifndef VANTRICS_RECONSTRUCTION_DETAIL_GEOMETRYDATA_H
#define VANTRICS_RECONSTRUCTION_DETAIL_GEOMETRYDATA_H

// The checks the iterative methods on a Geometry share before they change anything.

#include <string>

#include "base/core/timage.h"
#include "geometry/geometry.h"
#include "reconstruction/detail/finitesinogram.h"
#include "reconstruction/detail/throw.h"

namespace vantrics::detail {

// A sinogram of the geometry's size, every value finite.
inline void checkGeometrySinogram(const Geometry& geometry, const vesk::base::TImage<float, 2>& sinogram)
{
    const auto size = geometry.sinogramSize();
    if (sinogram.dims()[0] != size[0] || sinogram.dims()[1] != size[1]) {
        VANTRICS_RECONSTRUCTION_THROW(
            "the sinogram is " + std::to_string(sinogram.dims()[0]) + " x " + std::to_string(sinogram.dims()[1]) +
            " for a geometry of " + std::to_string(size[0]) + " bins and " + std::to_string(size[1]) + " angles");
    }
    requireFiniteRows(sinogram.pixels(), size[0], 0, size[1]);
}

} // namespace vantrics::detail

#endif
