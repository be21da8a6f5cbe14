#ifndef VANTRICS_RECONSTRUCTION_DETAIL_THROW_H
#define VANTRICS_RECONSTRUCTION_DETAIL_THROW_H

#include "reconstruction/reconstructionexception.h"

// The build maps the source directory away, so __FILE__ is the path inside the source tree.
#define VANTRICS_RECONSTRUCTION_THROW(message)                                                                    \
    throw ::vantrics::ReconstructionException((message), __FILE__, __LINE__)

#endif
