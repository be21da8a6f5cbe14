#ifndef VANTRICS_TOOLS_SLICEWRITER_H
#define VANTRICS_TOOLS_SLICEWRITER_H

#include <cstdint>

#include "streamlayout.h"

namespace vantrics::tool {

// An output written one item at a time into an AtomicFile, items in increasing order, or,
// when concurrent(), several items at once in any order.
// Once finish() has returned the file holds every item and the caller commits it; a writer
// that is destroyed unfinished leaves the temporary for the AtomicFile to remove.
class SliceWriter {
public:
    virtual ~SliceWriter();

    // `pixels` holds shape.itemPixels() floats of item `index`. Throws ToolError.
    virtual void write(std::uint64_t index, const float* pixels) = 0;
    // True when write() may be called for several items at once, from several threads and
    // in any order (each item at its own place in a file whose layout is fixed from the start).
    virtual bool concurrent() const noexcept;
    // Completes the file, once every item is written. Throws ToolError.
    virtual void finish() = 0;
};

} // namespace vantrics::tool

#endif
