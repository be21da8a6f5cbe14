/*
 * Collects items by index in a full-size stack; the file is encoded only in finish(), so without
 * that call no image is written.
 */
#include "stackslicewriter.h"

#include <algorithm>

#include "atomicfile.h"
#include "imagefiles.h"

namespace vantrics::tool {

StackSliceWriter::StackSliceWriter(AtomicFile& file, const StreamShape& shape)
    : file_(file),
      image_(shape.columns, shape.rows, shape.count, shape.stacked)
{
}

void StackSliceWriter::write(std::uint64_t index, const float* pixels)
{
    std::copy(pixels, pixels + image_.slicePixels(), image_.slice(index));
}

void StackSliceWriter::finish()
{
    ImageFiles::write(file_, image_);
}

} // namespace vantrics::tool
