#ifndef VANTRICS_TOOLS_STACKSLICEREADER_H
#define VANTRICS_TOOLS_STACKSLICEREADER_H

#include <cstdint>

#include "imagestack.h"
#include "slicereader.h"

namespace vantrics::tool {

// Items of an image already in memory: a PNG, which holds one slice, or the phantom.
class StackSliceReader : public SliceReader {
public:
    explicit StackSliceReader(ImageStack image);

    void read(std::uint64_t index, float* pixels) override;
    bool concurrent() const noexcept override { return true; }

    const ImageStack& image() const noexcept { return image_; }

private:
    ImageStack image_;
};

} // namespace vantrics::tool

#endif
