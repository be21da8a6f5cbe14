/*
 * Writes a .npy file whose items may arrive in any order. The constructor writes the header,
 * records its length as the start of the data and gives the file its final size; write() then
 * places each item at an offset computed from its index, through writeAt(). No file position is
 * shared between calls, which is what lets them overlap.
 */
#include "npyslicewriter.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "atomicfile.h"
#include "npyfile.h"
#include "toolerror.h"

namespace vantrics::tool {

NpySliceWriter::NpySliceWriter(AtomicFile& file, const StreamShape& shape, Axes axes)
    : file_(file),
      shape_(shape),
      axes_(axes)
{
    std::vector<std::uint64_t> dims;
    if (shape.stacked) {
        std::uint64_t array[3];
        arrayDims(shape, axes, array);
        dims.assign(array, array + 3);
    } else {
        dims = {shape.rows, shape.columns};
    }
    // The header has to be the first thing in the file, since dataOffset_ is its length alone.
    const std::string header = NpyFile::header(dims);
    file.write(header.data(), header.size());
    dataOffset_ = header.size();
    // The whole file is allocated before any item, so that items written at once in any
    // order fill it in place, and a disk too small fails here rather than midway.
    const std::uint64_t bytes = dataOffset_ + shape.itemPixels() * shape.count * sizeof(float);
    // posix_fallocate returns its error number instead of setting errno. Where the file system
    // does not support it, ftruncate sets the same size but reserves no blocks.
    int failed = ::posix_fallocate(file.fd(), 0, static_cast<off_t>(bytes));
    if (failed == EOPNOTSUPP || failed == EINVAL) {
        failed = ::ftruncate(file.fd(), static_cast<off_t>(bytes)) == 0 ? 0 : errno;
    }
    if (failed != 0) {
        throw ToolError("cannot write '" + file.target() + "': " + std::strerror(failed));
    }
}

void NpySliceWriter::writeAt(const void* data, std::size_t size, std::uint64_t offset)
{
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        // pwrite may take only part of the data, so the rest is sent in further rounds.
        const ssize_t written = ::pwrite(file_.fd(), bytes, size, static_cast<off_t>(offset));
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw ToolError("cannot write '" + file_.target() + "': " + std::strerror(errno));
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
        offset += static_cast<std::uint64_t>(written);
    }
}

void NpySliceWriter::write(std::uint64_t index, const float* pixels)
{
    // float32 little-endian is the host's own layout.
    const std::uint64_t rowBytes = shape_.columns * sizeof(float);
    if (axes_ == Axes::Projections && shape_.stacked) {
        for (std::uint64_t a = 0; a < shape_.rows; ++a) {
            // The rows of one item lie count rows apart in the file: with 64 items, row 1 of item
            // 5 is row 69.
            writeAt(pixels + a * shape_.columns, rowBytes, dataOffset_ + (a * shape_.count + index) * rowBytes);
        }
    } else {
        const std::uint64_t itemBytes = shape_.itemPixels() * sizeof(float);
        writeAt(pixels, itemBytes, dataOffset_ + index * itemBytes);
    }
    file_.startFlush();
}

// Nothing is left to do: the header was complete from the start and each item is already in place.
void NpySliceWriter::finish() {}

} // namespace vantrics::tool
