#ifndef VANTRICS_TOOLS_SLICEFILES_H
#define VANTRICS_TOOLS_SLICEFILES_H

#include <list>
#include <memory>
#include <string>

#include "slicereader.h"
#include "slicewriter.h"
#include "streamlayout.h"

namespace vantrics::tool {

class AtomicFile;

enum class StreamFormat { Png, Tiff, Npy, Hdf5 };

// Picks the streaming reader of an input by its content and the writer of an output by
// its extension. HDF5, TIFF and .npy files are read and written item by item; a PNG holds
// one slice and is read or written whole.
class SliceFiles {
public:
    // By content: HDF5 (with or without a user block), then as ImageFiles::detect. Throws
    // ToolError.
    static StreamFormat detect(const std::string& path);
    // By extension, in any letter case: .png, .tif/.tiff, .npy, .h5/.hdf5/.hdf/.nxs.
    static StreamFormat fromExtension(const std::string& path);
    static const char* extension(StreamFormat format) noexcept;

    // `dataset` names the HDF5 dataset; other formats ignore it. PNG files hold one slice
    // and ignore `axes`.
    static std::unique_ptr<SliceReader> openReader(const std::string& path, Axes axes, const std::string& dataset);
    // Throws ToolError, naming the output, for a shape the format cannot hold or a layout it
    // does not write.
    static std::unique_ptr<SliceWriter> createWriter(AtomicFile& file, const StreamShape& shape, Axes axes,
                                                     const std::string& dataset, const std::list<float>& angles);
};

} // namespace vantrics::tool

#endif
