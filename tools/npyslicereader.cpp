/*
 * Serves the items of a .npy file one at a time as float32. The constructor parses the header once
 * and turns the array's dimensions into columns, rows and a count according to the axes asked for;
 * read() works out file offsets from that shape, and readAt() fetches the bytes. read() changes no
 * member, so simultaneous calls share the open file and the layout without a lock.
 */
#include "npyslicereader.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "toolerror.h"

namespace vantrics::tool {

NpySliceReader::NpySliceReader(const std::string& path, Axes axes)
    : path_(path),
      axes_(axes),
      file_(std::make_unique<InputFile>(path)),
      layout_(NpyFile::layout(file_->get(), file_->size(), path))
{
    const std::vector<std::uint64_t>& s = layout_.shape;
    if (s.size() == 2) {
        shape_ = {s[1], s[0], 1, false};
    } else if (axes == Axes::Projections) {
        // An array of [180, 64, 512] becomes 64 items of 512 columns and 180 rows here, but 180
        // items of 512 x 64 in the other layout.
        shape_ = {s[2], s[0], s[1], true};
    } else {
        shape_ = {s[2], s[1], s[0], true};
    }
    // Dividing avoids the overflow that rows * columns could cause. The divisor is not 0, as
    // layout() admits no empty dimension.
    if (shape_.rows > ImageStack::kMaxSlicePixels / shape_.columns) {
        throw ToolError("'" + path + "' holds images of " + std::to_string(shape_.columns) + " x " +
                        std::to_string(shape_.rows) + " pixels, more than the tool handles (" +
                        std::to_string(ImageStack::kMaxSlicePixels) + ")");
    }
}

void NpySliceReader::readAt(unsigned char* bytes, std::size_t size, std::uint64_t offset, std::uint64_t index)
{
    const int fd = ::fileno(file_->get());
    while (size > 0) {
        // pread may return fewer bytes than asked, so the loop goes on from where it stopped; 0
        // means the end of the file.
        const ssize_t got = ::pread(fd, bytes, size, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            throw ToolError("cannot read '" + path_ + "' at item " + std::to_string(index + 1) + " of " +
                            std::to_string(shape_.count) + ": " +
                            (got < 0 ? std::strerror(errno) : "the file ends early"));
        }
        bytes += got;
        size -= static_cast<std::size_t>(got);
        offset += static_cast<std::uint64_t>(got);
    }
}

void NpySliceReader::read(std::uint64_t index, float* pixels)
{
    const std::uint64_t item = static_cast<std::uint64_t>(layout_.itemSize);
    const std::uint64_t rowBytes = shape_.columns * item;
    const std::size_t itemBytes = shape_.itemPixels() * item;
    // Little-endian float32 is the host's own layout: read straight into the item. Other
    // elements go through this thread's own buffer, as reads of several items run at once.
    const bool direct = item == sizeof(float) && !layout_.bigEndian;
    thread_local std::vector<unsigned char> scratch;
    if (!direct) {
        scratch.resize(itemBytes);
    }
    unsigned char* bytes = direct ? reinterpret_cast<unsigned char*>(pixels) : scratch.data();
    if (axes_ == Axes::Projections && shape_.stacked) {
        // Row a of item i is [a, i, :].
        for (std::uint64_t a = 0; a < shape_.rows; ++a) {
            // With 64 items, row 2 of item 5 is row 2 * 64 + 5 = 133 of the file.
            readAt(bytes + a * rowBytes, rowBytes, layout_.dataOffset + (a * shape_.count + index) * rowBytes,
                   index);
        }
    } else {
        readAt(bytes, itemBytes, layout_.dataOffset + index * itemBytes, index);
    }
    if (!direct) {
        for (std::size_t i = 0; i < shape_.itemPixels(); ++i) {
            pixels[i] = NpyFile::element(bytes, i, layout_);
        }
    }
}

} // namespace vantrics::tool
