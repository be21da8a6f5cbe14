#ifndef VANTRICS_TOOLS_NPYSLICEWRITER_H
#define VANTRICS_TOOLS_NPYSLICEWRITER_H

#include <cstdint>
#include <string>

#include "slicewriter.h"

namespace vantrics::tool {

class AtomicFile;

// A little-endian float32 .npy file written one item at a time: the header, whose shape
// is known from the start, then each item at its offset (one block, or one row per angle in
// the projections layout), by positional writes, so that several items may be written at once.
class NpySliceWriter : public SliceWriter {
public:
    NpySliceWriter(AtomicFile& file, const StreamShape& shape, Axes axes);

    void write(std::uint64_t index, const float* pixels) override;
    bool concurrent() const noexcept override { return true; }
    void finish() override;

private:
    void writeAt(const void* data, std::size_t size, std::uint64_t offset);

    AtomicFile& file_;
    StreamShape shape_;
    Axes axes_;
    std::uint64_t dataOffset_ = 0;
};

} // namespace vantrics::tool

#endif
