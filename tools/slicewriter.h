#ifndef VANTRICS_TOOLS_SLICEWRITER_H
#define VANTRICS_TOOLS_SLICEWRITER_H

#include <cstdint>

#include "streamlayout.h"

namespace vantrics::tool {

// An output written one item at a time into an AtomicFile, items in increasing order.
// Once finish() has returned the file holds every item and the caller commits it; a writer
// that is destroyed unfinished leaves the temporary for the AtomicFile to remove.
class SliceWriter {
public:
    virtual ~SliceWriter();

    // `pixels` holds shape.itemPixels() floats of item `index`. Throws ToolError.
    virtual void write(std::uint64_t index, const float* pixels) = 0;
    // Completes the file. Throws ToolError.
    virtual void finish() = 0;
};

} // namespace vantrics::tool

#endif
