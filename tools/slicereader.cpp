/*
 * Defaults for readers that do not override them: serial reads, no recorded angles and no recorded
 * layout.
 */
#include "slicereader.h"

namespace vantrics::tool {

SliceReader::~SliceReader() = default;

bool SliceReader::concurrent() const noexcept
{
    return false;
}

AngleRecord* SliceReader::recordedAngles()
{
    return nullptr;
}

std::optional<Axes> SliceReader::recordedAxes() const
{
    return std::nullopt;
}

} // namespace vantrics::tool
