#include "tifffile.h"

#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "atomicfile.h"
#include "inputfile.h"
#include "toolerror.h"

namespace vantrics::tool {

namespace {

// libtiff reports through process-wide handlers. A stream reads one file and writes
// another on two threads at once, so each thread keeps its own last error.
thread_local char lastError[512];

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

// Installs the handlers once per process and clears the calling thread's last error.
void installHandlers()
{
    static std::once_flag installed;
    std::call_once(installed, [] {
        TIFFSetErrorHandler(onTiffError);
        TIFFSetWarningHandler(onTiffWarning);
    });
    lastError[0] = '\0';
}

std::string reason()
{
    return lastError[0] != '\0' ? std::string(": ") + lastError : std::string();
}

// The writer's descriptor procedures, as libtiff's own for a descriptor, except that a
// failed write keeps its errno, so that the message says why (a full disk, the file-size
// limit) rather than where libtiff was.
thread_local int lastWriteError = 0;

int descriptorOf(thandle_t handle)
{
    return static_cast<int>(reinterpret_cast<std::intptr_t>(handle));
}

extern "C" tmsize_t onTiffRead(thandle_t handle, void* data, tmsize_t size)
{
    return static_cast<tmsize_t>(::read(descriptorOf(handle), data, static_cast<std::size_t>(size)));
}

extern "C" tmsize_t onTiffWrite(thandle_t handle, void* data, tmsize_t size)
{
    const char* bytes = static_cast<const char*>(data);
    std::size_t left = static_cast<std::size_t>(size);
    while (left > 0) {
        const ssize_t written = ::write(descriptorOf(handle), bytes, left);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            lastWriteError = written < 0 ? errno : EIO;
            return -1;
        }
        bytes += written;
        left -= static_cast<std::size_t>(written);
    }
    return size;
}

extern "C" toff_t onTiffSeek(thandle_t handle, toff_t offset, int whence)
{
    return static_cast<toff_t>(::lseek(descriptorOf(handle), static_cast<off_t>(offset), whence));
}

extern "C" int onTiffClose(thandle_t handle)
{
    return ::close(descriptorOf(handle));
}

extern "C" toff_t onTiffSize(thandle_t handle)
{
    struct stat info {};
    return ::fstat(descriptorOf(handle), &info) == 0 ? static_cast<toff_t>(info.st_size) : 0;
}

extern "C" int onTiffMap(thandle_t, void**, toff_t*)
{
    return 0;
}

extern "C" void onTiffUnmap(thandle_t, void*, toff_t) {}

struct TiffCloser {
    void operator()(TIFF* tiff) const noexcept { TIFFClose(tiff); }
};

// The most any codec libtiff offers here expands strip data: LZW codes of 9 bits stand
// for up to 4096 bytes. A page whose header claims more pixels than its strips could
// decode to is corrupt, and is refused before its pixels are allocated.
constexpr std::uint64_t kMaxInflation = 4096;

struct PageLayout {
    // As stored: the width and height of the page's rows and columns in the file.
    std::uint32_t storedWidth = 0;
    std::uint32_t storedHeight = 0;
    // As shown, after the orientation: the size of the slice read.
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint16_t bitsPerSample = 0;
    std::uint16_t sampleFormat = SAMPLEFORMAT_UINT;
    std::uint16_t orientation = ORIENTATION_TOPLEFT;
    bool minIsWhite = false;
    // Uncompressed pages whose strips hold their rows whole, as stored: read at the strips'
    // offsets, beside libtiff, several pages at once. Empty for every other page.
    std::vector<std::uint64_t> stripOffsets;
    std::uint32_t rowsPerStrip = 0;
    bool byteSwapped = false;
};

// The byte ranges of strips already seen in the file, start -> end.
using ClaimedRanges = std::map<std::uint64_t, std::uint64_t>;

// Checks the strips of the current page against the file and against those of every page
// before it, and claims them. Strips that lie inside the file and never overlap bound the
// data of all pages together by the file's size, so a small file cannot expand to many
// pages of pixels by pointing every page at the same data.
std::uint64_t claimStrips(TIFF* tiff, const std::string& where, std::uint64_t fileSize, ClaimedRanges& claimed)
{
    std::uint64_t stripBytes = 0;
    const std::uint32_t strips = TIFFNumberOfStrips(tiff);
    for (std::uint32_t s = 0; s < strips; ++s) {
        const std::uint64_t offset = TIFFGetStrileOffset(tiff, s);
        const std::uint64_t bytes = TIFFGetStrileByteCount(tiff, s);
        if (bytes == 0) {
            continue;
        }
        if (offset > fileSize || bytes > fileSize - offset) {
            throw ToolError(where + " is corrupt: strip " + std::to_string(s + 1) +
                            " lies beyond the end of the file");
        }
        const std::uint64_t end = offset + bytes;
        const auto next = claimed.upper_bound(offset);
        const bool overlapsBefore = next != claimed.begin() && std::prev(next)->second > offset;
        const bool overlapsAfter = next != claimed.end() && next->first < end;
        if (overlapsBefore || overlapsAfter) {
            throw ToolError(where + " is corrupt: its strip " + std::to_string(s + 1) +
                            " shares data with another strip of the file");
        }
        claimed.emplace(offset, end);
        stripBytes += bytes;
    }
    return stripBytes;
}

// Fills layout.stripOffsets when the page's rows lie in its strips as they are in memory:
// uncompressed, bits in the usual order, every strip holding all its rows.
void rawStrips(TIFF* tiff, std::uint16_t compression, PageLayout& layout)
{
    std::uint16_t fillOrder = FILLORDER_MSB2LSB;
    std::uint32_t rowsPerStrip = 0;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_FILLORDER, &fillOrder);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    const std::uint64_t rowBytes = std::uint64_t{layout.storedWidth} * (layout.bitsPerSample / 8);
    if (compression != COMPRESSION_NONE || fillOrder != FILLORDER_MSB2LSB || rowsPerStrip == 0 ||
        static_cast<std::uint64_t>(TIFFScanlineSize64(tiff)) != rowBytes) {
        return;
    }
    rowsPerStrip = std::min(rowsPerStrip, layout.storedHeight);
    const std::uint32_t strips = TIFFNumberOfStrips(tiff);
    if (strips != (layout.storedHeight + rowsPerStrip - 1) / rowsPerStrip) {
        return;
    }
    std::vector<std::uint64_t> offsets(strips);
    for (std::uint32_t s = 0; s < strips; ++s) {
        const std::uint64_t rows = std::min<std::uint64_t>(rowsPerStrip, layout.storedHeight - s * rowsPerStrip);
        if (TIFFGetStrileByteCount(tiff, s) < rows * rowBytes) {
            return;
        }
        offsets[s] = TIFFGetStrileOffset(tiff, s);
    }
    layout.stripOffsets = std::move(offsets);
    layout.rowsPerStrip = rowsPerStrip;
    layout.byteSwapped = TIFFIsByteSwapped(tiff) != 0;
}

PageLayout pageLayout(TIFF* tiff, const std::string& path, std::uint64_t fileSize, int page,
                      ClaimedRanges& claimed)
{
    const std::string where = "'" + path + "' page " + std::to_string(page + 1);
    PageLayout layout;
    std::uint16_t samplesPerPixel = 1;
    std::uint16_t compression = COMPRESSION_NONE;
    std::uint16_t photometric = PHOTOMETRIC_MINISBLACK;
    if (TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &layout.storedWidth) != 1 ||
        TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &layout.storedHeight) != 1) {
        throw ToolError(where + " has no image size");
    }
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &layout.bitsPerSample);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samplesPerPixel);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &layout.sampleFormat);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ORIENTATION, &layout.orientation);
    TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric); // absent: taken as MinIsBlack
    if (samplesPerPixel != 1) {
        throw ToolError(where + " has " + std::to_string(samplesPerPixel) +
                        " samples per pixel; the tool reads single-channel images");
    }
    const bool integer = (layout.bitsPerSample == 8 || layout.bitsPerSample == 16) &&
                         (layout.sampleFormat == SAMPLEFORMAT_UINT || layout.sampleFormat == SAMPLEFORMAT_INT);
    const bool real = layout.bitsPerSample == 32 && layout.sampleFormat == SAMPLEFORMAT_IEEEFP;
    if (!integer && !real) {
        throw ToolError(where + " holds " + std::to_string(layout.bitsPerSample) + "-bit samples of format " +
                        std::to_string(layout.sampleFormat) +
                        "; the tool reads 8- and 16-bit integers and 32-bit floats");
    }
    // What the values mean: only grey levels are read, dark to light as stored or, for
    // MinIsWhite, turned round so that larger values are lighter.
    if (photometric == PHOTOMETRIC_PALETTE) {
        throw ToolError(where + " is a palette (colour-mapped) image; the tool reads grey levels");
    }
    if (photometric == PHOTOMETRIC_MINISWHITE) {
        if (layout.sampleFormat != SAMPLEFORMAT_UINT) {
            throw ToolError(where + " holds " + (real ? "float" : "signed") +
                            " samples with 0 as white (MinIsWhite); the tool reads those only "
                            "as unsigned integers");
        }
        layout.minIsWhite = true;
    } else if (photometric != PHOTOMETRIC_MINISBLACK) {
        throw ToolError(where + " has photometric interpretation " + std::to_string(photometric) +
                        "; the tool reads grey levels (MinIsBlack or MinIsWhite)");
    }
    if (layout.orientation < ORIENTATION_TOPLEFT || layout.orientation > ORIENTATION_LEFTBOT) {
        throw ToolError(where + " has the unknown orientation " + std::to_string(layout.orientation));
    }
    if (TIFFIsTiled(tiff) != 0) {
        throw ToolError(where + " is tiled; the tool reads TIFF images stored in strips");
    }
    if (layout.storedWidth == 0 || layout.storedHeight == 0) {
        throw ToolError(where + " is empty");
    }
    const std::uint64_t pixels = std::uint64_t{layout.storedWidth} * layout.storedHeight;
    const std::uint64_t stripBytes = claimStrips(tiff, where, fileSize, claimed);
    const std::uint64_t inflation = compression == COMPRESSION_NONE ? 1 : kMaxInflation;
    if (pixels > ImageStack::kMaxSlicePixels || pixels * (layout.bitsPerSample / 8) > inflation * stripBytes) {
        throw ToolError(where + " is corrupt: its header claims " + std::to_string(layout.storedWidth) + " x " +
                        std::to_string(layout.storedHeight) + " pixels that its data cannot hold");
    }
    rawStrips(tiff, compression, layout);
    // Orientations 5 to 8 store the shown columns as rows.
    const bool transposed = layout.orientation >= ORIENTATION_LEFTTOP;
    layout.width = transposed ? layout.storedHeight : layout.storedWidth;
    layout.height = transposed ? layout.storedWidth : layout.storedHeight;
    return layout;
}

// Where the shown pixel (row r, column k) is stored, as an index into the stored rows.
std::size_t storedIndex(const PageLayout& layout, std::size_t r, std::size_t k)
{
    const std::size_t w = layout.storedWidth;
    const std::size_t h = layout.storedHeight;
    std::size_t row = r;
    std::size_t column = k;
    switch (layout.orientation) {
    case ORIENTATION_TOPRIGHT:
        column = w - 1 - k;
        break;
    case ORIENTATION_BOTRIGHT:
        row = h - 1 - r;
        column = w - 1 - k;
        break;
    case ORIENTATION_BOTLEFT:
        row = h - 1 - r;
        break;
    case ORIENTATION_LEFTTOP:
        row = k;
        column = r;
        break;
    case ORIENTATION_RIGHTTOP:
        row = h - 1 - k;
        column = r;
        break;
    case ORIENTATION_RIGHTBOT:
        row = h - 1 - k;
        column = w - 1 - r;
        break;
    case ORIENTATION_LEFTBOT:
        row = k;
        column = w - 1 - r;
        break;
    default:
        break;
    }
    return row * w + column;
}

// Converts the stored rows that `row(r)` gives (samples in the host's byte order) into the
// slice as shown.
template <class Row>
void convertPage(const PageLayout& layout, float* pixels, Row&& row)
{
    // Pages stored in another orientation are read as stored, then placed.
    const bool placed = layout.orientation != ORIENTATION_TOPLEFT;
    std::vector<float> stored(placed ? std::size_t{layout.storedWidth} * layout.storedHeight : 0);
    float* target = placed ? stored.data() : pixels;
    const float white = layout.bitsPerSample == 8 ? 255.0f : 65535.0f;
    for (std::uint32_t r = 0; r < layout.storedHeight; ++r) {
        const unsigned char* line = row(r);
        float* out = target + std::size_t{r} * layout.storedWidth;
        for (std::uint32_t k = 0; k < layout.storedWidth; ++k) {
            const unsigned char* sample = line + std::size_t{k} * (layout.bitsPerSample / 8);
            if (layout.bitsPerSample == 8) {
                out[k] = layout.sampleFormat == SAMPLEFORMAT_INT
                             ? static_cast<float>(static_cast<std::int8_t>(*sample))
                             : static_cast<float>(*sample);
            } else if (layout.bitsPerSample == 16) {
                std::uint16_t value;
                std::memcpy(&value, sample, 2);
                out[k] = layout.sampleFormat == SAMPLEFORMAT_INT
                             ? static_cast<float>(static_cast<std::int16_t>(value))
                             : static_cast<float>(value);
            } else {
                std::memcpy(&out[k], sample, 4);
            }
            if (layout.minIsWhite) {
                out[k] = white - out[k]; // exact: both are integers below 2^24
            }
        }
    }
    if (placed) {
        for (std::size_t r = 0; r < layout.height; ++r) {
            for (std::size_t k = 0; k < layout.width; ++k) {
                pixels[r * layout.width + k] = stored[storedIndex(layout, r, k)];
            }
        }
    }
}

void readPage(TIFF* tiff, const PageLayout& layout, float* pixels, const std::string& path, int page)
{
    std::vector<unsigned char> line(static_cast<std::size_t>(TIFFScanlineSize64(tiff)));
    const std::size_t needed = std::size_t{layout.storedWidth} * (layout.bitsPerSample / 8);
    if (line.size() < needed) {
        throw ToolError("'" + path + "' page " + std::to_string(page + 1) + " is corrupt");
    }
    // libtiff hands out samples in the host's byte order.
    convertPage(layout, pixels, [&](std::uint32_t r) {
        if (TIFFReadScanline(tiff, line.data(), r, 0) < 0) {
            throw ToolError("cannot read '" + path + "' page " + std::to_string(page + 1) + reason());
        }
        return line.data();
    });
}

// The page from its strips, read at their offsets in the file, as libtiff would give it.
void readRawPage(int fd, const PageLayout& layout, float* pixels, const std::string& path, int page)
{
    const std::size_t sampleBytes = layout.bitsPerSample / 8;
    const std::size_t rowBytes = std::size_t{layout.storedWidth} * sampleBytes;
    thread_local std::vector<unsigned char> rows;
    rows.resize(rowBytes * layout.storedHeight);
    for (std::size_t s = 0; s < layout.stripOffsets.size(); ++s) {
        const std::size_t first = s * layout.rowsPerStrip;
        std::size_t size = std::min<std::size_t>(layout.rowsPerStrip, layout.storedHeight - first) * rowBytes;
        unsigned char* bytes = rows.data() + first * rowBytes;
        std::uint64_t offset = layout.stripOffsets[s];
        while (size > 0) {
            const ssize_t got = ::pread(fd, bytes, size, static_cast<off_t>(offset));
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                throw ToolError("cannot read '" + path + "' page " + std::to_string(page + 1) + ": " +
                                (got < 0 ? std::strerror(errno) : "the file ends early"));
            }
            bytes += got;
            size -= static_cast<std::size_t>(got);
            offset += static_cast<std::uint64_t>(got);
        }
    }
    if (layout.byteSwapped && sampleBytes > 1) {
        for (std::size_t i = 0; i < rows.size(); i += sampleBytes) {
            std::reverse(rows.data() + i, rows.data() + i + sampleBytes);
        }
    }
    convertPage(layout, pixels, [&](std::uint32_t r) { return rows.data() + std::size_t{r} * rowBytes; });
}

} // namespace

struct TiffFile::PageReader::State {
    std::string path;
    std::unique_ptr<InputFile> input;
    std::unique_ptr<TIFF, TiffCloser> tiff;
    std::vector<PageLayout> pages;
    std::size_t current = 0; // the page libtiff has open
    std::mutex library;      // held while libtiff reads a page
    bool allRaw = true;
};

TiffFile::PageReader::PageReader(const std::string& path) : state_(std::make_unique<State>())
{
    installHandlers();
    State& s = *state_;
    s.path = path;
    s.input = std::make_unique<InputFile>(path);
    // TIFFClose closes the descriptor it was given; the InputFile closes its own.
    const int fd = ::dup(::fileno(s.input->get()));
    if (fd < 0) {
        throw ToolError("cannot open '" + path + "': " + std::strerror(errno));
    }
    TIFF* opened = TIFFFdOpen(fd, path.c_str(), "r");
    if (opened == nullptr) {
        ::close(fd);
        throw ToolError("'" + path + "' is not a readable TIFF file" + reason());
    }
    s.tiff.reset(opened);
    const std::uint64_t fileSize = s.input->size();
    // First every page's header, so that the stack is checked whole before any pixel.
    ClaimedRanges claimed;
    do {
        const int page = static_cast<int>(s.pages.size());
        const PageLayout layout = pageLayout(s.tiff.get(), path, fileSize, page, claimed);
        if (page > 0 && (layout.width != s.pages[0].width || layout.height != s.pages[0].height)) {
            throw ToolError("'" + path + "' page " + std::to_string(page + 1) + " is " +
                            std::to_string(layout.width) + " x " + std::to_string(layout.height) +
                            " pixels, page 1 " + std::to_string(s.pages[0].width) + " x " +
                            std::to_string(s.pages[0].height) + "; all pages must be the same size");
        }
        s.allRaw = s.allRaw && !layout.stripOffsets.empty();
        s.pages.push_back(layout);
    } while (TIFFReadDirectory(s.tiff.get()) == 1);
    if (lastError[0] != '\0') {
        throw ToolError("cannot read '" + path + "'" + reason());
    }
    s.current = s.pages.size() - 1;
}

TiffFile::PageReader::~PageReader() = default;

std::uint32_t TiffFile::PageReader::width() const noexcept
{
    return state_->pages[0].width;
}

std::uint32_t TiffFile::PageReader::height() const noexcept
{
    return state_->pages[0].height;
}

std::size_t TiffFile::PageReader::pages() const noexcept
{
    return state_->pages.size();
}

bool TiffFile::PageReader::concurrent() const noexcept
{
    return state_->allRaw;
}

void TiffFile::PageReader::read(std::size_t page, float* pixels)
{
    installHandlers();
    State& s = *state_;
    if (!s.pages[page].stripOffsets.empty()) {
        readRawPage(::fileno(s.input->get()), s.pages[page], pixels, s.path, static_cast<int>(page));
        return;
    }
    const std::lock_guard<std::mutex> lock(s.library);
    // The next page in order is one step on; any other is found from the first.
    const bool next = page == s.current + 1 && TIFFReadDirectory(s.tiff.get()) == 1;
    if (!next && TIFFSetDirectory(s.tiff.get(), static_cast<tdir_t>(page)) != 1) {
        throw ToolError("cannot read '" + s.path + "' page " + std::to_string(page + 1) + reason());
    }
    s.current = page;
    readPage(s.tiff.get(), s.pages[page], pixels, s.path, static_cast<int>(page));
    if (lastError[0] != '\0') {
        throw ToolError("cannot read '" + s.path + "' page " + std::to_string(page + 1) + reason());
    }
}

ImageStack TiffFile::read(const std::string& path)
{
    PageReader reader(path);
    ImageStack image(reader.width(), reader.height(), reader.pages(), reader.pages() > 1);
    for (std::size_t page = 0; page < reader.pages(); ++page) {
        reader.read(page, image.slice(page));
    }
    return image;
}

bool TiffFile::needsBigTiff(std::uint64_t columns, std::uint64_t rows, std::uint64_t count) noexcept
{
    // An upper bound of the classic file: the header, and per page the pixels, a directory
    // of the tags written below with their values (under 512 bytes) and the offset and
    // size of each strip (at most one per row, 8 bytes). Every offset in a classic TIFF is
    // 32 bits, so the whole file must stay below 4 GiB.
    const std::uint64_t limit = (std::uint64_t{1} << 32) - 1;
    const std::uint64_t page = columns * rows * sizeof(float) + 512 + 8 * rows;
    return count > (limit - 8) / page;
}

void TiffFile::write(AtomicFile& file, const ImageStack& image)
{
    write(file, image, needsBigTiff(image.columns(), image.rows(), image.count()));
}

namespace {

constexpr std::size_t kStripBytes = std::size_t{1} << 20;

} // namespace

struct TiffFile::PageWriter::State {
    std::string target;
    std::unique_ptr<TIFF, TiffCloser> tiff;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint64_t pages = 0;
    std::uint64_t written = 0;

    ToolError failed() const
    {
        return ToolError("cannot write '" + target + "'" +
                         (lastWriteError != 0 ? std::string(": ") + std::strerror(lastWriteError) : reason()));
    }
};

TiffFile::PageWriter::PageWriter(AtomicFile& file, std::uint32_t width, std::uint32_t height, std::uint64_t pages,
                                 bool bigTiff)
    : state_(std::make_unique<State>())
{
    installHandlers();
    State& s = *state_;
    s.target = file.target();
    s.width = width;
    s.height = height;
    s.pages = pages;
    // TIFFClose closes the descriptor it was given; a duplicate leaves the AtomicFile's
    // own open for commit().
    const int fd = ::dup(file.fd());
    if (fd < 0) {
        throw ToolError("cannot write '" + file.target() + "': " + std::strerror(errno));
    }
    lastWriteError = 0;
    TIFF* opened = TIFFClientOpen(file.target().c_str(), bigTiff ? "w8" : "w",
                                  reinterpret_cast<thandle_t>(static_cast<std::intptr_t>(fd)), onTiffRead,
                                  onTiffWrite, onTiffSeek, onTiffClose, onTiffSize, onTiffMap, onTiffUnmap);
    if (opened == nullptr) {
        ::close(fd);
        throw ToolError("cannot write '" + file.target() + "'" + reason());
    }
    s.tiff.reset(opened);
}

TiffFile::PageWriter::~PageWriter() = default;

void TiffFile::PageWriter::write(const float* slice)
{
    installHandlers();
    lastWriteError = 0;
    State& s = *state_;
    TIFF* tiff = s.tiff.get();
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, s.width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, s.height);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 32);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    // Strips of about 1 MiB: a page goes to the file in a few large writes rather than a
    // write of 8 KiB per few rows.
    const std::uint32_t rowsPerStrip = std::clamp<std::uint32_t>(
        static_cast<std::uint32_t>(kStripBytes / (std::size_t{s.width} * sizeof(float))), 1, s.height);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
    if (s.pages > 1 && s.pages <= 0xffff) {
        TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        TIFFSetField(tiff, TIFFTAG_PAGENUMBER, static_cast<std::uint16_t>(s.written),
                     static_cast<std::uint16_t>(s.pages));
    }
    for (std::uint32_t first = 0, strip = 0; first < s.height; first += rowsPerStrip, ++strip) {
        const std::uint32_t rows = std::min(rowsPerStrip, s.height - first);
        // Uncompressed strips in the host's byte order are written as given, unchanged.
        void* data = const_cast<float*>(slice + std::size_t{first} * s.width);
        if (TIFFWriteEncodedStrip(tiff, strip, data,
                                  static_cast<tmsize_t>(std::size_t{rows} * s.width * sizeof(float))) < 0) {
            throw s.failed();
        }
    }
    if (TIFFWriteDirectory(tiff) != 1) {
        throw s.failed();
    }
    ++s.written;
}

void TiffFile::PageWriter::finish()
{
    installHandlers();
    lastWriteError = 0;
    if (TIFFFlush(state_->tiff.get()) != 1 || lastError[0] != '\0') {
        throw state_->failed();
    }
}

void TiffFile::write(AtomicFile& file, const ImageStack& image, bool bigTiff)
{
    PageWriter writer(file, static_cast<std::uint32_t>(image.columns()), static_cast<std::uint32_t>(image.rows()),
                      image.count(), bigTiff);
    for (std::uint64_t s = 0; s < image.count(); ++s) {
        writer.write(image.slice(s));
    }
    writer.finish();
}

} // namespace vantrics::tool
