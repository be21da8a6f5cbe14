/*
 * Keeps writers serial unless a subclass overrides concurrent().
 */
#include "slicewriter.h"

namespace vantrics::tool {

SliceWriter::~SliceWriter() = default;

bool SliceWriter::concurrent() const noexcept
{
    return false;
}

} // namespace vantrics::tool
