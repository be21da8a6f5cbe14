#ifndef VANTRICS_PREPROCESSING_DETAIL_THROW_H
#define VANTRICS_PREPROCESSING_DETAIL_THROW_H

#include "preprocessing/preprocessingexception.h"

// The build maps the source directory away, so __FILE__ is the path inside the source tree.
#define VANTRICS_PREPROCESSING_THROW(message)                                                                     \
    throw ::vantrics::PreprocessingException((message), __FILE__, __LINE__)

#endif
