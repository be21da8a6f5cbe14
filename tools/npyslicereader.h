#ifndef VANTRICS_TOOLS_NPYSLICEREADER_H
#define VANTRICS_TOOLS_NPYSLICEREADER_H

#include <cstdint>
#include <memory>
#include <string>

#include "inputfile.h"
#include "npyfile.h"
#include "slicereader.h"

namespace vantrics::tool {

// A .npy file read one item at a time: its header once, then each item from its offset
// in the file (one block per item, or one row per angle in the projections layout), by
// positional reads, so that several items may be read at once.
class NpySliceReader : public SliceReader {
public:
    NpySliceReader(const std::string& path, Axes axes);

    void read(std::uint64_t index, float* pixels) override;
    bool concurrent() const noexcept override { return true; }

private:
    void readAt(unsigned char* bytes, std::size_t size, std::uint64_t offset, std::uint64_t index);

    std::string path_;
    Axes axes_;
    std::unique_ptr<InputFile> file_;
    NpyFile::Layout layout_;
};

} // namespace vantrics::tool

#endif
