/*
 * Ties a reader, a writer and a progress callback into one StreamCalls, asking each side once, up
 * front, whether it is concurrent.
 */
#include "slicestream.h"

#include <utility>

#include "slicereader.h"
#include "slicewriter.h"

namespace vantrics::tool {

vantrics::StreamCalls streamCalls(SliceReader& reader, SliceWriter& writer,
                                  std::function<void(std::uint64_t index)> written)
{
    vantrics::StreamCalls calls;
    // Both lambdas hold references, so the reader and the writer must outlive the calls.
    calls.read = [&reader](std::uint64_t index, float* pixels) { reader.read(index, pixels); };
    calls.write = [&writer](std::uint64_t index, const float* pixels) { writer.write(index, pixels); };
    calls.written = std::move(written);
    calls.concurrentReads = reader.concurrent();
    calls.concurrentWrites = writer.concurrent();
    return calls;
}

} // namespace vantrics::tool
