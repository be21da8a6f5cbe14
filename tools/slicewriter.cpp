/*
 * Anchors the virtual destructor through which writers are deleted as SliceWriter.
 */
#include "slicewriter.h"

namespace vantrics::tool {

SliceWriter::~SliceWriter() = default;

} // namespace vantrics::tool
