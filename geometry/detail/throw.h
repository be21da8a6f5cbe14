#ifndef VANTRICS_GEOMETRY_DETAIL_THROW_H
#define VANTRICS_GEOMETRY_DETAIL_THROW_H

#include "geometry/geometryexception.h"

// The build maps the source directory away, so __FILE__ is the path inside the source tree.
#define VANTRICS_GEOMETRY_THROW(message) throw ::vantrics::GeometryException((message), __FILE__, __LINE__)

#endif
