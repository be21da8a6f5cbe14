#include "tifffile.h"

#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "atomicfile.h"
#include "toolerror.h"

namespace vantrics::tool {

namespace {

// libtiff reports through process-wide handlers; the tool reads and writes files on its
// main thread only, so one buffer for the last error is enough.
char lastError[512];

extern "C" void onTiffError(const char* module, const char* format, va_list arguments)
{
    char text[400];
    std::vsnprintf(text, sizeof text, format, arguments);
    std::snprintf(lastError, sizeof lastError, "%s%s%s", module != nullptr ? module : "",
                  module != nullptr ? ": " : "", text);
    for (char* c = lastError; *c != '\0'; ++c) {
        if (*c == '\n' || *c == '\r') {
            *c = ' ';
        }
    }
}

extern "C" void onTiffWarning(const char*, const char*, va_list) {}

void installHandlers()
{
    TIFFSetErrorHandler(onTiffError);
    TIFFSetWarningHandler(onTiffWarning);
    lastError[0] = '\0';
}

std::string reason()
{
    return lastError[0] != '\0' ? std::string(": ") + lastError : std::string();
}

struct TiffCloser {
    void operator()(TIFF* tiff) const noexcept { TIFFClose(tiff); }
};

// The most any codec libtiff offers here expands strip data: LZW codes of 9 bits stand
// for up to 4096 bytes. A page whose header claims more pixels than its strips could
// decode to is corrupt, and is refused before its pixels are allocated.
constexpr std::uint64_t kMaxInflation = 4096;

struct PageLayout {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint16_t bitsPerSample = 0;
    std::uint16_t sampleFormat = SAMPLEFORMAT_UINT;
};

PageLayout pageLayout(TIFF* tiff, const std::string& path, std::uint64_t fileSize, int page)
{
    const std::string where = "'" + path + "' page " + std::to_string(page + 1);
    PageLayout layout;
    std::uint16_t samplesPerPixel = 1;
    std::uint16_t compression = COMPRESSION_NONE;
    if (TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &layout.width) != 1 ||
        TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &layout.height) != 1) {
        throw ToolError(where + " has no image size");
    }
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &layout.bitsPerSample);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samplesPerPixel);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &layout.sampleFormat);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
    if (samplesPerPixel != 1) {
        throw ToolError(where + " has " + std::to_string(samplesPerPixel) +
                        " samples per pixel; the tool reads single-channel images");
    }
    const bool integer = (layout.bitsPerSample == 8 || layout.bitsPerSample == 16) &&
                         (layout.sampleFormat == SAMPLEFORMAT_UINT ||
                          layout.sampleFormat == SAMPLEFORMAT_INT);
    const bool real = layout.bitsPerSample == 32 && layout.sampleFormat == SAMPLEFORMAT_IEEEFP;
    if (!integer && !real) {
        throw ToolError(where + " holds " + std::to_string(layout.bitsPerSample) +
                        "-bit samples of format " + std::to_string(layout.sampleFormat) +
                        "; the tool reads 8- and 16-bit integers and 32-bit floats");
    }
    if (TIFFIsTiled(tiff) != 0) {
        throw ToolError(where + " is tiled; the tool reads TIFF images stored in strips");
    }
    if (layout.width == 0 || layout.height == 0) {
        throw ToolError(where + " is empty");
    }
    const std::uint64_t pixels = std::uint64_t{layout.width} * layout.height;
    std::uint64_t stripBytes = 0;
    const std::uint32_t strips = TIFFNumberOfStrips(tiff);
    for (std::uint32_t s = 0; s < strips; ++s) {
        stripBytes += TIFFGetStrileByteCount(tiff, s);
    }
    const std::uint64_t inflation = compression == COMPRESSION_NONE ? 1 : kMaxInflation;
    if (pixels > ImageStack::kMaxSlicePixels || stripBytes > fileSize ||
        pixels * (layout.bitsPerSample / 8) > inflation * stripBytes) {
        throw ToolError(where + " is corrupt: its header claims " +
                        std::to_string(layout.width) + " x " + std::to_string(layout.height) +
                        " pixels that its data cannot hold");
    }
    return layout;
}

void readPage(TIFF* tiff, const PageLayout& layout, float* pixels, const std::string& path,
              int page)
{
    std::vector<unsigned char> line(static_cast<std::size_t>(TIFFScanlineSize64(tiff)));
    const std::size_t needed = std::size_t{layout.width} * (layout.bitsPerSample / 8);
    if (line.size() < needed) {
        throw ToolError("'" + path + "' page " + std::to_string(page + 1) + " is corrupt");
    }
    for (std::uint32_t r = 0; r < layout.height; ++r) {
        if (TIFFReadScanline(tiff, line.data(), r, 0) < 0) {
            throw ToolError("cannot read '" + path + "' page " + std::to_string(page + 1) +
                            reason());
        }
        float* row = pixels + std::size_t{r} * layout.width;
        for (std::uint32_t k = 0; k < layout.width; ++k) {
            const unsigned char* sample = line.data() + std::size_t{k} * (layout.bitsPerSample / 8);
            if (layout.bitsPerSample == 8) {
                row[k] = layout.sampleFormat == SAMPLEFORMAT_INT
                             ? static_cast<float>(static_cast<std::int8_t>(*sample))
                             : static_cast<float>(*sample);
            } else if (layout.bitsPerSample == 16) {
                // libtiff hands out samples in the host's byte order.
                std::uint16_t value;
                std::memcpy(&value, sample, 2);
                row[k] = layout.sampleFormat == SAMPLEFORMAT_INT
                             ? static_cast<float>(static_cast<std::int16_t>(value))
                             : static_cast<float>(value);
            } else {
                std::memcpy(&row[k], sample, 4);
            }
        }
    }
}

} // namespace

ImageStack TiffFile::read(const std::string& path)
{
    installHandlers();
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        throw ToolError("cannot open '" + path + "': " + std::strerror(errno));
    }
    if (!S_ISREG(info.st_mode)) {
        throw ToolError("'" + path + "' is not a regular file");
    }
    const std::unique_ptr<TIFF, TiffCloser> tiff(TIFFOpen(path.c_str(), "r"));
    if (!tiff) {
        throw ToolError("'" + path + "' is not a readable TIFF file" + reason());
    }
    const std::uint64_t fileSize = static_cast<std::uint64_t>(info.st_size);
    ImageStack image;
    int page = 0;
    do {
        const PageLayout layout = pageLayout(tiff.get(), path, fileSize, page);
        if (page == 0) {
            image = ImageStack(layout.width, layout.height, 0, false);
        } else if (layout.width != image.columns() || layout.height != image.rows()) {
            throw ToolError("'" + path + "' page " + std::to_string(page + 1) + " is " +
                            std::to_string(layout.width) + " x " + std::to_string(layout.height) +
                            " pixels, page 1 " + std::to_string(image.columns()) + " x " +
                            std::to_string(image.rows()) + "; all pages must be the same size");
        }
        readPage(tiff.get(), layout, image.appendSlice(), path, page);
        ++page;
    } while (TIFFReadDirectory(tiff.get()) == 1);
    if (lastError[0] != '\0') {
        throw ToolError("cannot read '" + path + "'" + reason());
    }
    image.setStacked(image.count() > 1);
    return image;
}

void TiffFile::write(AtomicFile& file, const ImageStack& image)
{
    installHandlers();
    // TIFFClose closes the descriptor it was given; a duplicate leaves the AtomicFile's
    // own open for commit().
    const int fd = ::dup(file.fd());
    if (fd < 0) {
        throw ToolError("cannot write '" + file.target() + "': " + std::strerror(errno));
    }
    TIFF* opened = TIFFFdOpen(fd, file.target().c_str(), "w");
    if (opened == nullptr) {
        ::close(fd);
        throw ToolError("cannot write '" + file.target() + "'" + reason());
    }
    const std::unique_ptr<TIFF, TiffCloser> tiff(opened);
    const std::uint32_t width = static_cast<std::uint32_t>(image.columns());
    const std::uint32_t height = static_cast<std::uint32_t>(image.rows());
    const std::uint16_t pages = static_cast<std::uint16_t>(image.count());
    for (std::uint64_t s = 0; s < image.count(); ++s) {
        TIFFSetField(tiff.get(), TIFFTAG_IMAGEWIDTH, width);
        TIFFSetField(tiff.get(), TIFFTAG_IMAGELENGTH, height);
        TIFFSetField(tiff.get(), TIFFTAG_BITSPERSAMPLE, 32);
        TIFFSetField(tiff.get(), TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tiff.get(), TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
        TIFFSetField(tiff.get(), TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        TIFFSetField(tiff.get(), TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tiff.get(), TIFFTAG_COMPRESSION, COMPRESSION_NONE);
        TIFFSetField(tiff.get(), TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tiff.get(), 0));
        if (image.count() > 1 && image.count() <= 0xffff) {
            TIFFSetField(tiff.get(), TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
            TIFFSetField(tiff.get(), TIFFTAG_PAGENUMBER, static_cast<std::uint16_t>(s), pages);
        }
        const float* slice = image.slice(s);
        for (std::uint32_t r = 0; r < height; ++r) {
            // TIFFWriteScanline does not change the row it is given.
            void* row = const_cast<float*>(slice + std::size_t{r} * width);
            if (TIFFWriteScanline(tiff.get(), row, r, 0) < 0) {
                throw ToolError("cannot write '" + file.target() + "'" + reason());
            }
        }
        if (TIFFWriteDirectory(tiff.get()) != 1) {
            throw ToolError("cannot write '" + file.target() + "'" + reason());
        }
    }
    if (TIFFFlush(tiff.get()) != 1 || lastError[0] != '\0') {
        throw ToolError("cannot write '" + file.target() + "'" + reason());
    }
}

} // namespace vantrics::tool
