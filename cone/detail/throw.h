#ifndef VANTRICS_CONE_DETAIL_THROW_H
#define VANTRICS_CONE_DETAIL_THROW_H

#include "cone/coneexception.h"

// The build maps the source directory away, so __FILE__ is the path inside the source tree.
#define VANTRICS_CONE_THROW(message) throw ::vantrics::ConeException((message), __FILE__, __LINE__)

#endif
