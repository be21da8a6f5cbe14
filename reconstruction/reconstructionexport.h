#ifndef VANTRICS_RECONSTRUCTION_RECONSTRUCTIONEXPORT_H
#define VANTRICS_RECONSTRUCTION_RECONSTRUCTIONEXPORT_H

// libVantricsReconstruction.so is built with hidden visibility; what carries this mark is its
// interface. Whole classes are marked so that their type information is exported too.
#define VANTRICS_RECONSTRUCTION_EXPORT __attribute__((visibility("default")))

#endif
