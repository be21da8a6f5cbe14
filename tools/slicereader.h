#ifndef VANTRICS_TOOLS_SLICEREADER_H
#define VANTRICS_TOOLS_SLICEREADER_H

#include <cstdint>
#include <optional>

#include "streamlayout.h"

namespace vantrics::tool {

class AngleRecord;

// An input read one item at a time, so that memory does not grow with the number of
// items. The constructor of a reader checks what it can of the file (its header, its
// size against the data it promises) and throws ToolError for a file it cannot read.
class SliceReader {
public:
    virtual ~SliceReader();

    const StreamShape& shape() const noexcept { return shape_; }

    // Fills `pixels` (shape().itemPixels() floats, row by row) with item `index`. Items are
    // asked for in increasing order, one call at a time, unless concurrent(). Throws
    // ToolError, naming the file and the item.
    virtual void read(std::uint64_t index, float* pixels) = 0;

    // True when read() may be called for several items at once, from several threads and
    // in any order (reads at offsets into the file, with no state shared between calls).
    virtual bool concurrent() const noexcept;

    // The angles the file records for its items' rows (an HDF5 file's theta), or nullptr.
    // Only their count is known until they are read.
    virtual AngleRecord* recordedAngles();

    // The layout the file says its array has (an HDF5 dataset's "axes" attribute), if it
    // says one the tools know.
    virtual std::optional<Axes> recordedAxes() const;

protected:
    StreamShape shape_;
};

} // namespace vantrics::tool

#endif
