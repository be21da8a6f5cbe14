#include "slicereader.h"

namespace vantrics::tool {

SliceReader::~SliceReader() = default;

bool SliceReader::concurrent() const noexcept
{
    return false;
}

std::list<float> SliceReader::angles() const
{
    return {};
}

} // namespace vantrics::tool
