#ifndef VANTRICS_GEOMETRY_GEOMETRYEXPORT_H
#define VANTRICS_GEOMETRY_GEOMETRYEXPORT_H

// The classes of libVantricsGeometry.so that callers may use; everything else is hidden.
#define VANTRICS_GEOMETRY_EXPORT __attribute__((visibility("default")))

#endif
