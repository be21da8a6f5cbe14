/*
 * Defines the virtual destructor out of line, anchoring the class's vtable here.
 */
#include "anglerecord.h"

namespace vantrics::tool {

AngleRecord::~AngleRecord() = default;

} // namespace vantrics::tool
