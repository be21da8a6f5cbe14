#ifndef VESK_BASE_VESKEXPORT_H
#define VESK_BASE_VESKEXPORT_H

// libvesk.so is built with hidden visibility; what carries this mark is its interface.
// On ELF the same attribute serves the library's own build and its callers.
#define VESK_EXPORT __attribute__((visibility("default")))

#endif
