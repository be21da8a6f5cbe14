#include "slicefiles.h"

#include <hdf5.h>

#include <algorithm>
#include <cctype>

#include "atomicfile.h"
#include "hdf5handle.h"
#include "hdf5slicereader.h"
#include "hdf5slicewriter.h"
#include "imagefiles.h"
#include "npyslicereader.h"
#include "npyslicewriter.h"
#include "stackslicereader.h"
#include "stackslicewriter.h"
#include "toolerror.h"

namespace vantrics::tool {

namespace {

std::string lowerExtension(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    const std::size_t dot = path.find_last_of('.');
    std::string extension;
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
        extension = path.substr(dot);
    }
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension;
}

} // namespace

StreamFormat SliceFiles::detect(const std::string& path)
{
    // ImageFiles::detect opens the file first, so a missing or unreadable one is reported
    // as for any format.
    FileFormat format = FileFormat::Png;
    try {
        format = ImageFiles::detect(path);
    } catch (const ToolError&) {
        Hdf5Handle::quiet();
        const htri_t hdf5 = H5Fis_hdf5(path.c_str());
        Hdf5Handle::reason();
        if (hdf5 > 0) {
            return StreamFormat::Hdf5;
        }
        throw;
    }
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

StreamFormat SliceFiles::fromExtension(const std::string& path)
{
    const std::string extension = lowerExtension(path);
    if (extension == ".h5" || extension == ".hdf5" || extension == ".hdf" || extension == ".nxs") {
        return StreamFormat::Hdf5;
    }
    if (extension == ".png") {
        return StreamFormat::Png;
    }
    if (extension == ".tif" || extension == ".tiff") {
        return StreamFormat::Tiff;
    }
    if (extension == ".npy") {
        return StreamFormat::Npy;
    }
    throw ToolError("output '" + path + "' has " +
                    (extension.empty() ? std::string("no extension")
                                       : "the unknown extension '" + extension + "'") +
                    "; use .png, .tif, .npy or .h5");
}

const char* SliceFiles::extension(StreamFormat format) noexcept
{
    switch (format) {
    case StreamFormat::Png:
        return ".png";
    case StreamFormat::Tiff:
        return ".tif";
    case StreamFormat::Npy:
        return ".npy";
    case StreamFormat::Hdf5:
        return ".h5";
    }
    return "";
}

std::unique_ptr<SliceReader> SliceFiles::openReader(const std::string& path, Axes axes,
                                                    const std::string& dataset)
{
    switch (detect(path)) {
    case StreamFormat::Hdf5:
        return std::make_unique<Hdf5SliceReader>(path, dataset, axes);
    case StreamFormat::Npy:
        return std::make_unique<NpySliceReader>(path, axes);
    case StreamFormat::Tiff:
    case StreamFormat::Png:
        break;
    }
    auto reader = std::make_unique<StackSliceReader>(ImageFiles::read(path));
    if (axes == Axes::Projections && reader->shape().stacked) {
        throw ToolError("'" + path + "' holds one image per page; read projections from a "
                        ".npy or .h5 file");
    }
    return reader;
}

std::unique_ptr<SliceWriter> SliceFiles::createWriter(AtomicFile& file, const StreamShape& shape,
                                                      Axes axes, const std::string& dataset,
                                                      const std::list<float>& angles)
{
    const StreamFormat format = fromExtension(file.target());
    switch (format) {
    case StreamFormat::Hdf5:
        return std::make_unique<Hdf5SliceWriter>(file, shape, axes, dataset, angles);
    case StreamFormat::Npy:
        return std::make_unique<NpySliceWriter>(file, shape, axes);
    case StreamFormat::Png:
    case StreamFormat::Tiff:
        break;
    }
    if (format == StreamFormat::Tiff && axes == Axes::Projections && shape.stacked) {
        throw ToolError("output '" + file.target() + "': a TIFF file holds one image per "
                        "page; write projections to a .npy or .h5 file");
    }
    if (shape.count > 1 && format == StreamFormat::Png) {
        throw ToolError("output '" + file.target() + "': a PNG holds one slice, not a stack of " +
                        std::to_string(shape.count) + "; write a .tif, .npy or .h5 file");
    }
    return std::make_unique<StackSliceWriter>(file, shape);
}

} // namespace vantrics::tool
