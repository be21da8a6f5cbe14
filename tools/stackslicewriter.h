#ifndef VANTRICS_TOOLS_STACKSLICEWRITER_H
#define VANTRICS_TOOLS_STACKSLICEWRITER_H

#include <cstdint>

#include "imagestack.h"
#include "slicewriter.h"

namespace vantrics::tool {

class AtomicFile;

// Gathers the items in memory and writes the file at the end through ImageFiles: for a
// PNG, which holds one slice and is windowed over all its pixels.
class StackSliceWriter : public SliceWriter {
public:
    StackSliceWriter(AtomicFile& file, const StreamShape& shape);

    void write(std::uint64_t index, const float* pixels) override;
    bool concurrent() const noexcept override { return true; }
    void finish() override;

private:
    AtomicFile& file_;
    ImageStack image_;
};

} // namespace vantrics::tool

#endif
