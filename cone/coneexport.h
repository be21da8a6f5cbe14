#ifndef VANTRICS_CONE_CONEEXPORT_H
#define VANTRICS_CONE_CONEEXPORT_H

// The classes of libVantricsCone.so that callers may use; everything else is hidden.
#define VANTRICS_CONE_EXPORT __attribute__((visibility("default")))

#endif
