#ifndef VANTRICS_TOOLS_IMAGEFILES_H
#define VANTRICS_TOOLS_IMAGEFILES_H

#include <cstdint>
#include <string>

#include "imagestack.h"

namespace vantrics::tool {

class AtomicFile;

enum class FileFormat { Png, Tiff, Npy };

// Picks the reader of an input by its content and the writer of an output by its name.
class ImageFiles {
public:
    // By the first bytes of the file, whatever its name. Throws ToolError for a missing or
    // unreadable file and for content of no known format.
    static FileFormat detect(const std::string& path);
    // As detect(), but false for content of no known format.
    static bool recognise(const std::string& path, FileFormat& format);

    // By the extension, in any letter case: .png, .tif or .tiff, .npy. Throws ToolError
    // for any other.
    static FileFormat fromExtension(const std::string& path);

    static const char* extension(FileFormat format) noexcept;

    // The extension of the file name in `path`, from its last dot, in lower case; "" when it
    // has none.
    static std::string lowerExtension(const std::string& path);
    // Whether `extension` (as lowerExtension gives it) names one of the formats, and which.
    static bool formatOfExtension(const std::string& extension, FileFormat& format) noexcept;
    // Throws the ToolError for output `path`, whose `extension` names no format the tool
    // writes; `choices` lists those it does (".png, .tif or .npy").
    [[noreturn]] static void refuseExtension(const std::string& path, const std::string& extension,
                                             const char* choices);

    static ImageStack read(const std::string& path);

    // Throws ToolError, naming the output, when a file of the format `path`'s extension
    // names cannot hold `count` slices of columns x rows pixels: a PNG holds one slice of
    // at most PngFile::kMaxSide pixels a side. Called before the work that makes them.
    static void checkCanHold(const std::string& path, std::uint64_t columns, std::uint64_t rows,
                             std::uint64_t count);

    // Writes `image` into `file` in the format its target's extension names; the caller
    // commits the file.
    static void write(AtomicFile& file, const ImageStack& image);
};

} // namespace vantrics::tool

#endif
