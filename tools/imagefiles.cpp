/*
 * Chooses the image format and hands the work to PngFile, TiffFile or NpyFile. Inputs are judged
 * by their first bytes, so a misnamed file is still read as what it is, while outputs are judged
 * by the extension of their path. checkCanHold() needs only a path and sizes, so it can turn down
 * an output before there are any pixels.
 */
#include "imagefiles.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "atomicfile.h"
#include "npyfile.h"
#include "pngfile.h"
#include "tifffile.h"
#include "inputfile.h"
#include "toolerror.h"

namespace vantrics::tool {

namespace {

// The size is tested first, so bytes that were not read never match. memcmp is needed because some
// signatures contain zero bytes, where a string comparison would stop.
bool startsWith(const unsigned char* bytes, std::size_t size, const char* prefix, std::size_t prefixSize)
{
    return size >= prefixSize && std::memcmp(bytes, prefix, prefixSize) == 0;
}

} // namespace

// The throwing form of recognise(); the initial value of format is not returned, as recognise()
// sets it whenever it gives true.
FileFormat ImageFiles::detect(const std::string& path)
{
    FileFormat format = FileFormat::Png;
    if (!recognise(path, format)) {
        throw ToolError("'" + path + "' is of unknown format; the tool reads PNG, TIFF and .npy files");
    }
    return format;
}

// Returns false for an unknown signature and leaves format as it was; a failed read throws
// instead.
bool ImageFiles::recognise(const std::string& path, FileFormat& format)
{
    const InputFile file(path);
    unsigned char head[8] = {};
    // A file shorter than 8 bytes is no error here: an empty one gives size 0, matches nothing and
    // is unknown.
    const std::size_t size = std::fread(head, 1, sizeof head, file.get());
    if (std::ferror(file.get()) != 0) {
        throw ToolError("cannot read '" + path + "': " + std::strerror(errno));
    }
    if (startsWith(head, size, "\x89PNG\r\n\x1a\n", 8)) {
        format = FileFormat::Png;
    } else if (startsWith(head, size, "II*\0", 4) || startsWith(head, size, "MM\0*", 4) ||
               startsWith(head, size, "II+\0", 4) || startsWith(head, size, "MM\0+", 4)) {
        // "II" marks little-endian and "MM" big-endian files; '*' is the 42 of classic TIFF and
        // '+' the 43 of BigTIFF.
        format = FileFormat::Tiff;
    } else if (startsWith(head, size, "\x93NUMPY", 6)) {
        format = FileFormat::Npy;
    } else {
        return false;
    }
    return true;
}

FileFormat ImageFiles::fromExtension(const std::string& path)
{
    const std::string extension = lowerExtension(path);
    FileFormat format = FileFormat::Png;
    if (!formatOfExtension(extension, format)) {
        refuseExtension(path, extension, ".png, .tif or .npy");
    }
    return format;
}

// The dot is kept, so "scan.TIF" gives ".tif". A dot before the last slash belongs to a directory:
// "run.1/scan" has no extension and gives an empty string.
std::string ImageFiles::lowerExtension(const std::string& path)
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

// Expects the form lowerExtension() returns, with its dot and in lower case; ".PNG" would not
// match. On false, format is unchanged.
bool ImageFiles::formatOfExtension(const std::string& extension, FileFormat& format) noexcept
{
    if (extension == ".png") {
        format = FileFormat::Png;
    } else if (extension == ".tif" || extension == ".tiff") {
        format = FileFormat::Tiff;
    } else if (extension == ".npy") {
        format = FileFormat::Npy;
    } else {
        return false;
    }
    return true;
}

// Has to throw in every case: fromExtension() would otherwise go on to return its initial Png.
void ImageFiles::refuseExtension(const std::string& path, const std::string& extension, const char* choices)
{
    throw ToolError(
        "output '" + path + "' has " +
        (extension.empty() ? std::string("no extension") : "the unknown extension '" + extension + "'") +
        "; use " + choices);
}

// Gives one spelling per format, which formatOfExtension() maps back to the same format.
const char* ImageFiles::extension(FileFormat format) noexcept
{
    switch (format) {
    case FileFormat::Png:
        return ".png";
    case FileFormat::Tiff:
        return ".tif";
    case FileFormat::Npy:
        return ".npy";
    }
    return "";
}

// detect() closes its own handle before the reader is given the path, and it has already thrown
// for an unknown format.
ImageStack ImageFiles::read(const std::string& path)
{
    switch (detect(path)) {
    case FileFormat::Png:
        return PngFile::read(path);
    case FileFormat::Tiff:
        return TiffFile::read(path);
    case FileFormat::Npy:
        return NpyFile::read(path);
    }
    throw ToolError("'" + path + "' is of unknown format");
}

// Throws for an unusable extension as well, through fromExtension(), whatever the sizes.
void ImageFiles::checkCanHold(const std::string& path, std::uint64_t columns, std::uint64_t rows,
                              std::uint64_t count)
{
    if (fromExtension(path) != FileFormat::Png) {
        return; // TIFF (BigTIFF when need be) and .npy hold whatever the tool makes
    }
    if (count > 1) {
        throw ToolError("output '" + path + "': a PNG holds one slice, not a stack of " + std::to_string(count) +
                        "; write a .tif or .npy file");
    }
    // Each side is compared by itself, and a side of exactly kMaxSide passes.
    if (columns > PngFile::kMaxSide || rows > PngFile::kMaxSide) {
        throw ToolError("output '" + path + "': a PNG of " + std::to_string(columns) + " x " +
                        std::to_string(rows) + " pixels (columns x rows) is larger than the " +
                        std::to_string(PngFile::kMaxSide) +
                        " pixels a side the tool writes; write a .tif or .npy file");
    }
}

// The format follows from the final target's name, not from that of the temporary file.
void ImageFiles::write(AtomicFile& file, const ImageStack& image)
{
    switch (fromExtension(file.target())) {
    case FileFormat::Png:
        PngFile::write(file, image);
        return;
    case FileFormat::Tiff:
        TiffFile::write(file, image);
        return;
    case FileFormat::Npy:
        NpyFile::write(file, image);
        return;
    }
}

} // namespace vantrics::tool
