#ifndef VANTRICS_TOOLS_SLICESTREAM_H
#define VANTRICS_TOOLS_SLICESTREAM_H

#include <cstdint>
#include <functional>

#include "parallel/streamcalls.h"

namespace vantrics::tool {

class SliceReader;
class SliceWriter;

// The calls of a stream of the parallel layer from `reader` into `writer`: reads and writes
// run at once on the stream's threads where the reader or the writer allows it, and
// `written` (may be empty) follows each item in order, after it and every one before it
// are written, one call at a time: a progress count.
vantrics::StreamCalls streamCalls(SliceReader& reader, SliceWriter& writer,
                                  std::function<void(std::uint64_t index)> written);

} // namespace vantrics::tool

#endif
