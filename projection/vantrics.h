#ifndef VANTRICS_PROJECTION_VANTRICS_H
#define VANTRICS_PROJECTION_VANTRICS_H

#include "projection/vantricsexport.h"

/// The library's marker class: creating one does nothing.
class VANTRICS_EXPORT Vantrics {
public:
    Vantrics();
};

#endif
