/*
 * Matches a file to the reader or writer of its format. Inputs are judged by their bytes, so a
 * wrong extension does no harm, while an output has no bytes yet and is judged by its target's
 * extension. HDF5 is recognised here and the other formats by ImageFiles, whose FileFormat is then
 * translated to StreamFormat. TIFF gets its adapters in this file, which pass single pages on to
 * TiffFile; the PNG case is what remains after each switch.
 */
#include "slicefiles.h"

#include <unistd.h>

#include <cstring>

#include "atomicfile.h"
#include "hdf5handle.h"
#include "hdf5slicereader.h"
#include "hdf5slicewriter.h"
#include "imagefiles.h"
#include "inputfile.h"
#include "npyslicereader.h"
#include "npyslicewriter.h"
#include "stackslicereader.h"
#include "stackslicewriter.h"
#include "tifffile.h"
#include "toolerror.h"

namespace vantrics::tool {

namespace {

// The switch has no default, so a compiler can warn when a FileFormat is added without a case; the
// return after it serves only values outside the enumeration.
StreamFormat streamFormat(FileFormat format) noexcept
{
    switch (format) {
    case FileFormat::Png:
        return StreamFormat::Png;
    case FileFormat::Tiff:
        return StreamFormat::Tiff;
    case FileFormat::Npy:
        return StreamFormat::Npy;
    }
    return StreamFormat::Png;
}

// A TIFF file of one page per item.
class TiffSliceReader : public SliceReader {
public:
    explicit TiffSliceReader(const std::string& path) : pages_(path)
    {
        // Pages become the items of the stack; a file with a single page counts as one plain
        // slice, not as stacked.
        shape_ = {pages_.width(), pages_.height(), pages_.pages(), pages_.pages() > 1};
    }
    void read(std::uint64_t index, float* pixels) override { pages_.read(index, pixels); }
    bool concurrent() const noexcept override { return pages_.concurrent(); }

private:
    TiffFile::PageReader pages_;
};

// Pages are appended in the order of the calls, so concurrent() keeps the base class's false:
// writes out of order would put pages in the wrong place.
class TiffSliceWriter : public SliceWriter {
public:
    TiffSliceWriter(AtomicFile& file, const StreamShape& shape)
        : file_(file),
          pages_(file, static_cast<std::uint32_t>(shape.columns), static_cast<std::uint32_t>(shape.rows),
                 shape.count, TiffFile::needsBigTiff(shape.columns, shape.rows, shape.count))
    {
    }
    // The index is ignored, since a page's place is simply that of the call; items must therefore
    // arrive in increasing order.
    void write(std::uint64_t, const float* pixels) override
    {
        pages_.write(pixels);
        file_.startFlush();
    }
    void finish() override { pages_.finish(); }

private:
    AtomicFile& file_;
    TiffFile::PageWriter pages_;
};

} // namespace

StreamFormat SliceFiles::detect(const std::string& path)
{
    {
        // The signature of an HDF5 file is at its start or, after a user block, at 512,
        // 1024, 2048 ... bytes. InputFile refuses what is not a regular file.
        const InputFile file(path);
        static const char kSignature[8] = {'\x89', 'H', 'D', 'F', '\r', '\n', '\x1a', '\n'};
        // The offsets run 0, 512, 1024, 2048 and so on while 8 bytes still fit: a file of 600
        // bytes is checked at 0 and 512 only, and an empty file not at all.
        for (std::uint64_t offset = 0; offset + 8 <= file.size(); offset = offset == 0 ? 512 : 2 * offset) {
            char head[8];
            // A short or failed read ends the search without an error, and the file is then tried
            // as an image.
            if (::pread(::fileno(file.get()), head, 8, static_cast<off_t>(offset)) != 8) {
                break;
            }
            if (std::memcmp(head, kSignature, 8) == 0) {
                return StreamFormat::Hdf5;
            }
        }
    }
    // Reached only when no HDF5 signature was found, so a user block that begins like another
    // format does not hide the HDF5 file behind it. The InputFile is closed by now, and the path
    // is opened afresh.
    FileFormat format = FileFormat::Png;
    if (!ImageFiles::recognise(path, format)) {
        throw ToolError("'" + path + "' is of unknown format; the tools read PNG, TIFF, .npy and HDF5 files");
    }
    return streamFormat(format);
}

StreamFormat SliceFiles::fromExtension(const std::string& path)
{
    const std::string extension = ImageFiles::lowerExtension(path);
    if (extension == ".h5" || extension == ".hdf5" || extension == ".hdf" || extension == ".nxs") {
        return StreamFormat::Hdf5;
    }
    FileFormat format = FileFormat::Png;
    // The code relies on refuseExtension not returning, as what follows would use format as it
    // stands.
    if (!ImageFiles::formatOfExtension(extension, format)) {
        ImageFiles::refuseExtension(path, extension, ".png, .tif, .npy or .h5");
    }
    return streamFormat(format);
}

const char* SliceFiles::extension(StreamFormat format) noexcept
{
    switch (format) {
    case StreamFormat::Png:
        return ImageFiles::extension(FileFormat::Png);
    case StreamFormat::Tiff:
        return ImageFiles::extension(FileFormat::Tiff);
    case StreamFormat::Npy:
        return ImageFiles::extension(FileFormat::Npy);
    case StreamFormat::Hdf5:
        return ".h5";
    }
    return "";
}

std::unique_ptr<SliceReader> SliceFiles::openReader(const std::string& path, Axes axes, const std::string& dataset)
{
    switch (detect(path)) {
    case StreamFormat::Hdf5:
        return std::make_unique<Hdf5SliceReader>(path, dataset, axes);
    case StreamFormat::Npy:
        return std::make_unique<NpySliceReader>(path, axes);
    case StreamFormat::Tiff: {
        auto reader = std::make_unique<TiffSliceReader>(path);
        // A page is read as one item, so a multi-page TIFF is a stack of sinograms or slices and
        // cannot be taken in the projections layout. A single page passes, whatever the axes.
        if (axes == Axes::Projections && reader->shape().stacked) {
            throw ToolError("'" + path +
                            "' holds one image per page; read projections from "
                            "a .npy or .h5 file");
        }
        return reader;
    }
    case StreamFormat::Png:
        break;
    }
    // A PNG is decoded whole here, so its errors appear on opening and not at the first read.
    return std::make_unique<StackSliceReader>(ImageFiles::read(path));
}

std::unique_ptr<SliceWriter> SliceFiles::createWriter(AtomicFile& file, const StreamShape& shape, Axes axes,
                                                      const std::string& dataset, const std::list<float>& angles)
{
    const StreamFormat format = fromExtension(file.target());
    switch (format) {
    case StreamFormat::Hdf5:
        return std::make_unique<Hdf5SliceWriter>(file, shape, axes, dataset, angles);
    case StreamFormat::Npy:
        return std::make_unique<NpySliceWriter>(file, shape, axes);
    case StreamFormat::Tiff:
        // The same limit as in openReader, so that the tools do not write a TIFF they would refuse
        // to read back in that layout.
        if (axes == Axes::Projections && shape.stacked) {
            throw ToolError("output '" + file.target() +
                            "': a TIFF file holds one image per "
                            "page; write projections to a .npy or .h5 file");
        }
        return std::make_unique<TiffSliceWriter>(file, shape);
    case StreamFormat::Png:
        break;
    }
    // The shape is checked before the writer exists, so an output the format cannot hold is
    // refused before any item is computed for it.
    ImageFiles::checkCanHold(file.target(), shape.columns, shape.rows, shape.count);
    return std::make_unique<StackSliceWriter>(file, shape);
}

} // namespace vantrics::tool
