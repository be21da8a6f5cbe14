#ifndef VANTRICS_PROJECTION_DETAIL_TARGETREGION_H
#define VANTRICS_PROJECTION_DETAIL_TARGETREGION_H

// Compiles a region of a kernel source for one instruction set:
//
//     VANTRICS_PUSH_TARGET("avx2")
//     ... every function defined here, lambdas and templates included ...
//     VANTRICS_POP_TARGET()
//
// The region takes the target as a whole, so no function in it carries an attribute of its own,
// and the source is still built with the library's common flags: nothing outside the region uses
// the instruction set, and only code that dispatch picks for a processor that has it runs it.
// GCC sets the target for the functions defined between push_options and pop_options; clang
// attaches the attribute to every function declared between its push and pop, the call
// operators of lambdas included. Headers are included before the region, never inside it.
// Internal: included by the kernel sources only.

#define VANTRICS_PRAGMA(tokens) _Pragma(#tokens)

#if defined(__clang__)
#define VANTRICS_PUSH_TARGET(targets)                                                                             \
    VANTRICS_PRAGMA(clang attribute push(__attribute__((target(targets))), apply_to = function))
#define VANTRICS_POP_TARGET() VANTRICS_PRAGMA(clang attribute pop)
#elif defined(__GNUC__)
#define VANTRICS_PUSH_TARGET(targets) VANTRICS_PRAGMA(GCC push_options) VANTRICS_PRAGMA(GCC target(targets))
#define VANTRICS_POP_TARGET() VANTRICS_PRAGMA(GCC pop_options)
#else
#error "The vector kernel sources need GCC or clang"
#endif

#endif
