/*
 * Builds a stack by growing one contiguous vector, with count_ raised at each append.
 */
#include "imagestack.h"

#include <string>

#include "toolerror.h"

namespace vantrics::tool {

ImageStack::ImageStack(std::uint64_t columns, std::uint64_t rows, std::uint64_t count, bool stacked)
    : columns_(columns),
      rows_(rows),
      count_(0),
      stacked_(stacked)
{
    // Dividing avoids overflow in columns * rows: at 16384 columns, 16384 rows pass and 16385
    // throw.
    if (columns != 0 && rows > kMaxSlicePixels / columns) {
        throw ToolError("a slice of " + std::to_string(columns) + " x " + std::to_string(rows) +
                        " pixels is larger than the tool handles (" + std::to_string(kMaxSlicePixels) +
                        " pixels)");
    }
    pixels_.reserve(count * slicePixels());
    for (std::uint64_t i = 0; i < count; ++i) {
        appendSlice();
    }
}

// Growth may move the pixels, so slice pointers obtained earlier can dangle.
float* ImageStack::appendSlice()
{
    pixels_.resize(pixels_.size() + slicePixels(), 0.0f);
    ++count_;
    return slice(count_ - 1);
}

} // namespace vantrics::tool
