#ifndef VANTRICS_PREPROCESSING_PREPROCESSINGEXPORT_H
#define VANTRICS_PREPROCESSING_PREPROCESSINGEXPORT_H

// The classes of libVantricsPreprocessing.so that callers may use; everything else is hidden.
#define VANTRICS_PREPROCESSING_EXPORT __attribute__((visibility("default")))

#endif
