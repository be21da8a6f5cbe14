/*
 * Serves items from a stack the reader owns, copying each into the caller's buffer, so the
 * caller's pixels never alias the stack.
 */
#include "stackslicereader.h"

#include <algorithm>
#include <utility>

namespace vantrics::tool {

StackSliceReader::StackSliceReader(ImageStack image) : image_(std::move(image))
{
    shape_ = {image_.columns(), image_.rows(), image_.count(), image_.stacked()};
}

void StackSliceReader::read(std::uint64_t index, float* pixels)
{
    const float* slice = image_.slice(index);
    std::copy(slice, slice + image_.slicePixels(), pixels);
}

} // namespace vantrics::tool
