/*
 * Gives readers whose files record no angles an empty default list.
 */
#include "slicereader.h"

namespace vantrics::tool {

SliceReader::~SliceReader() = default;

std::list<float> SliceReader::angles() const
{
    return {};
}

} // namespace vantrics::tool
