#ifndef VANTRICS_PROJECTION_VANTRICSEXPORT_H
#define VANTRICS_PROJECTION_VANTRICSEXPORT_H

// libVantrics.so is built with hidden visibility; what carries this mark is its interface.
// Marking whole classes exports their virtual tables and type information as well, so
// callers can derive from them and catch them by type.
#define VANTRICS_EXPORT __attribute__((visibility("default")))

#endif
