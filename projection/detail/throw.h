#ifndef VANTRICS_PROJECTION_DETAIL_THROW_H
#define VANTRICS_PROJECTION_DETAIL_THROW_H

#include "projection/vantricexception.h"

// Throws a VantricException that carries the file and line of the throw site. The build
// maps the source directory away, so __FILE__ is the path inside the source tree.
#define VANTRICS_THROW(message) throw VantricException((message), __FILE__, __LINE__)

#endif
