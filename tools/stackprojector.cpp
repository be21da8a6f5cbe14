/*
 * Projects slices into sinograms and back through the parallel layer's streams. Both directions
 * check the reader's shape, wrap reader and writer with streamCalls and hand over the stored
 * angles. The in-memory overload of project builds a reader and a sink around two ImageStacks and
 * then takes the same path, so both forms compute alike.
 */
#include "stackprojector.h"

#include <algorithm>
#include <utility>

#include "slicereader.h"
#include "slicestream.h"
#include "slicewriter.h"
#include "stackslicereader.h"
#include "toolerror.h"

namespace vantrics::tool {

namespace {

void requireSquare(std::uint64_t columns, std::uint64_t rows)
{
    if (columns != rows) {
        throw ToolError("the slice is " + std::to_string(columns) + " x " + std::to_string(rows) +
                        " pixels (columns x rows); the projectors need a square slice");
    }
}

// Sinograms gathered into a stack in memory.
class StackSink : public SliceWriter {
public:
    explicit StackSink(ImageStack& stack) : stack_(stack) {}
    void write(std::uint64_t index, const float* pixels) override
    {
        std::copy(pixels, pixels + stack_.slicePixels(), stack_.slice(index));
    }
    // Each item is copied to its own slice of a stack allocated beforehand, so writes of different
    // items do not touch the same memory.
    bool concurrent() const noexcept override { return true; }
    void finish() override {}

private:
    ImageStack& stack_;
};

// The progress after each item written, in order.
std::function<void(std::uint64_t)> countOf(const StackProjector::Progress& progress, const StreamShape& shape)
{
    // An empty progress must stay an empty function: wrapped in a lambda it would look callable
    // and throw std::bad_function_call at the first item.
    if (!progress) {
        return {};
    }
    // Items are reported in order, so index + 1 is the number done: index 0 of 4 gives 1 of 4. The
    // progress is held by reference and must outlive the stream.
    return [&progress, total = shape.count](std::uint64_t index) { progress(index + 1, total); };
}

} // namespace

StackProjector::StackProjector(ProjectorKind kind, std::list<float> anglesDegrees, unsigned threads,
                               unsigned inFlight)
    : angles_(std::move(anglesDegrees)),
      projector_(kind, std::max(1u, threads), inFlight)
{
}

ImageStack StackProjector::project(const ImageStack& slices, const Progress& progress) const
{
    requireSquare(slices.columns(), slices.rows());
    ImageStack sinograms(slices.columns(), angles_.size(), slices.count(), slices.stacked());
    StackSliceReader reader(slices);
    StackSink sink(sinograms);
    project(reader, sink, progress);
    return sinograms;
}

void StackProjector::project(SliceReader& reader, SliceWriter& writer, const Progress& progress) const
{
    const StreamShape& shape = reader.shape();
    requireSquare(shape.columns, shape.rows);
    // Only the columns are passed as the slice's size, which is why it must be square.
    projector_.projectStream(shape.count, shape.columns, angles_,
                             streamCalls(reader, writer, countOf(progress, shape)));
}

void StackProjector::backproject(SliceReader& reader, SliceWriter& writer, float scale,
                                 const Progress& progress) const
{
    const StreamShape& shape = reader.shape();
    // Rows and angles are paired one to one, so a different count would leave rows without an
    // angle or angles without a row.
    if (shape.rows != angles_.size()) {
        throw ToolError("the sinograms have " + std::to_string(shape.rows) + " rows, not one per angle (" +
                        std::to_string(angles_.size()) + ")");
    }
    projector_.backprojectStream(shape.count, shape.columns, scale, angles_,
                                 streamCalls(reader, writer, countOf(progress, shape)));
}

std::list<float> StackProjector::evenAngles(std::uint64_t count, double start, double stop)
{
    std::list<float> angles;
    const double span = stop - start;
    for (std::uint64_t i = 0; i < count; ++i) {
        // The stop itself is left out: 4 angles over [0, 180) are 0, 45, 90 and 135, since 180
        // would repeat the view at 0 mirrored. Each angle is computed from its index in double, so
        // rounding does not build up along the list. A count of 0 gives an empty list and no
        // division.
        angles.push_back(static_cast<float>(start + span * static_cast<double>(i) / static_cast<double>(count)));
    }
    return angles;
}

const char* StackProjector::name(ProjectorKind kind) noexcept
{
    return kind == ProjectorKind::Nearest ? "nn" : "linear";
}

} // namespace vantrics::tool
