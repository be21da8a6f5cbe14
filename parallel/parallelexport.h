#ifndef VANTRICS_PARALLEL_PARALLELEXPORT_H
#define VANTRICS_PARALLEL_PARALLELEXPORT_H

// The classes of libVantricsParallel.so that callers may use; everything else is hidden.
#define VANTRICS_PARALLEL_EXPORT __attribute__((visibility("default")))

#endif
