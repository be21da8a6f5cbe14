/*
 * Converts between greyscale PNG files and single-slice images through libpng. Reading collects
 * the header facts and raw samples in a ReadState and turns the samples into floats without
 * scaling. Writing finds the range of the finite pixels, maps it to 8 bits and encodes into a
 * duplicate of the AtomicFile's descriptor. readPixels() and writePixels() report libpng failures
 * by returning false with a message in the PngContext, and their callers turn that into a
 * ToolError.
 */
#include "pngfile.h"

#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "atomicfile.h"
#include "inputfile.h"
#include "toolerror.h"

namespace vantrics::tool {

namespace {

// libpng reports errors by longjmp. The functions that call setjmp below hold no object
// with a destructor, so the jump skips none; buffers live in the caller's frame, which
// the jump does not leave.
struct PngContext {
    std::jmp_buf jump;
    // A plain array, so filling it just before the jump allocates nothing.
    char message[256] = {};
    // Set by writePixels() only; reading hands its stream to png_init_io().
    std::FILE* output = nullptr;
};

// libpng requires that this handler does not return. The message is copied before the jump because
// it may lie in a stack frame that the jump discards.
extern "C" void onPngError(png_structp png, png_const_charp message)
{
    PngContext* context = static_cast<PngContext*>(png_get_error_ptr(png));
    std::snprintf(context->message, sizeof context->message, "%s", message);
    std::longjmp(context->jump, 1);
}

// Drops warnings, which libpng would otherwise print to stderr.
extern "C" void onPngWarning(png_structp, png_const_charp) {}

// Writes through the stream and, when it fails, reports why (a full disk, the file-size
// limit) rather than libpng's plain "Write Error".
extern "C" void onPngWrite(png_structp png, png_bytep data, png_size_t size)
{
    // writePixels() registers the same context for errors and for output, so the error pointer
    // also leads to the stream.
    PngContext* context = static_cast<PngContext*>(png_get_error_ptr(png));
    if (std::fwrite(data, 1, size, context->output) != size) {
        png_error(png, std::strerror(errno));
    }
}

extern "C" void onPngFlush(png_structp png)
{
    PngContext* context = static_cast<PngContext*>(png_get_error_ptr(png));
    if (std::fflush(context->output) != 0) {
        png_error(png, std::strerror(errno));
    }
}

// Deflate expands data by at most 1032 times: a header that claims more pixels than the
// file could decompress to is corrupt, and is refused before the pixels are allocated.
constexpr std::uint64_t kMaxInflation = 1032;
constexpr png_uint_32 kMaxSide = PngFile::kMaxSide;

struct ReadState {
    std::FILE* file = nullptr;
    std::uint64_t fileSize = 0;
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int bitDepth = 0;
    int colorType = 0;
    std::vector<unsigned char> pixels;
    // One pointer per row into pixels, valid only until pixels is resized.
    std::vector<png_bytep> rowPointers;
    // Set when the claimed size is refused; pixels then stays empty although readPixels() returns
    // true.
    bool tooLarge = false;
};

// Returns false with context.message set when libpng fails, true otherwise; a picture of
// another kind than 8- or 16-bit greyscale is left unread with its bit depth and colour
// type in `state`.
bool readPixels(ReadState& state, PngContext& context)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &context, onPngError, onPngWarning);
    if (png == nullptr) {
        std::snprintf(context.message, sizeof context.message, "out of memory");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        std::snprintf(context.message, sizeof context.message, "out of memory");
        return false;
    }
    // A libpng error in the calls below returns here with a non-zero value. png and info are
    // assigned before setjmp and not given new values while libpng can still fail, so they can be
    // used for the cleanup.
    if (setjmp(context.jump) != 0) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    // Must precede png_read_info(), which applies the limits as it reads the image header.
    png_set_user_limits(png, kMaxSide, kMaxSide);
    png_init_io(png, state.file);
    png_read_info(png, info);
    state.width = png_get_image_width(png, info);
    state.height = png_get_image_height(png, info);
    state.bitDepth = png_get_bit_depth(png, info);
    state.colorType = png_get_color_type(png, info);
    if (state.colorType != PNG_COLOR_TYPE_GRAY || (state.bitDepth != 8 && state.bitDepth != 16)) {
        png_destroy_read_struct(&png, &info, nullptr);
        return true;
    }
    // After the swap the samples are in the host's order, so read() can copy them straight into a
    // uint16_t.
    if (state.bitDepth == 16) {
        png_set_swap(png); // PNG stores 16-bit samples big-endian
    }
    // Lets png_read_image() run every pass of an interlaced picture. The update call after it
    // makes png_get_rowbytes() report the row size that the transformations produce.
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const std::uint64_t rowBytes = png_get_rowbytes(png, info);
    const std::uint64_t pixelCount = std::uint64_t{state.width} * state.height;
    // The extra byte per row is the filter type PNG stores ahead of it. An 8-bit picture of 1000 x
    // 1000 inflates to 1001 * 1000 = 1001000 bytes, so a file of fewer than 970 bytes cannot hold
    // it.
    if (pixelCount > ImageStack::kMaxSlicePixels ||
        (rowBytes + 1) * state.height > kMaxInflation * state.fileSize) {
        state.tooLarge = true;
        png_destroy_read_struct(&png, &info, nullptr);
        return true;
    }
    state.pixels.resize(rowBytes * state.height);
    state.rowPointers.resize(state.height);
    for (png_uint_32 r = 0; r < state.height; ++r) {
        state.rowPointers[r] = state.pixels.data() + r * rowBytes;
    }
    png_read_image(png, state.rowPointers.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

// Expects rows of width bytes, one per pixel. The stream stays open and remains the caller's to
// close, on failure too.
bool writePixels(std::FILE* file, png_uint_32 width, png_uint_32 height, png_bytepp rowPointers,
                 PngContext& context)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &context, onPngError, onPngWarning);
    if (png == nullptr) {
        std::snprintf(context.message, sizeof context.message, "out of memory");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        std::snprintf(context.message, sizeof context.message, "out of memory");
        return false;
    }
    if (setjmp(context.jump) != 0) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    // Has to be set before the first png_write call, from which onPngWrite() may already run.
    context.output = file;
    png_set_write_fn(png, &context, onPngWrite, onPngFlush);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, rowPointers);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

} // namespace

ImageStack PngFile::read(const std::string& path)
{
    const InputFile file(path);
    ReadState state;
    state.file = file.get();
    state.fileSize = file.size();
    PngContext context;
    if (!readPixels(state, context)) {
        throw ToolError("'" + path + "' is not a readable PNG file: " + context.message);
    }
    // readPixels() also returns true for a picture it left unread, so this test and the one for
    // tooLarge must come before the conversion, which would otherwise index an empty buffer.
    if (state.colorType != PNG_COLOR_TYPE_GRAY || (state.bitDepth != 8 && state.bitDepth != 16)) {
        throw ToolError("'" + path + "' is a " + std::to_string(state.bitDepth) + "-bit PNG of colour type " +
                        std::to_string(state.colorType) + "; the tool reads 8- and 16-bit greyscale");
    }
    if (state.tooLarge) {
        throw ToolError("'" + path + "' is a corrupt PNG file: its header claims " + std::to_string(state.width) +
                        " x " + std::to_string(state.height) + " pixels");
    }
    ImageStack image(state.width, state.height, 1, false);
    float* pixels = image.slice(0);
    const std::size_t count = image.slicePixels();
    // Sample values are kept as they are, 0 to 255 or 0 to 65535; a float holds them all exactly.
    if (state.bitDepth == 8) {
        for (std::size_t i = 0; i < count; ++i) {
            pixels[i] = static_cast<float>(state.pixels[i]);
        }
    } else {
        for (std::size_t i = 0; i < count; ++i) {
            std::uint16_t value;
            std::memcpy(&value, state.pixels.data() + 2 * i, 2);
            pixels[i] = static_cast<float>(value);
        }
    }
    return image;
}

unsigned char PngFile::windowed(float value, float low, float high) noexcept
{
    // Written as a negation so that a NaN limit is caught as well. It also covers a constant image
    // and one without finite pixels, where write() leaves low above high; both come out black.
    if (!(high > low) || std::isnan(value)) {
        return 0;
    }
    // In double, because the difference of two large floats of opposite sign can overflow a float.
    const double scaled = (static_cast<double>(value) - low) / (static_cast<double>(high) - low);
    const double clamped = std::fmin(1.0, std::fmax(0.0, scaled));
    return static_cast<unsigned char>(std::lround(clamped * 255.0));
}

void PngFile::write(AtomicFile& file, const ImageStack& image)
{
    if (image.count() != 1) {
        throw ToolError("'" + file.target() + "': a PNG holds one slice, not a stack of " +
                        std::to_string(image.count()) + "; write a .tif or .npy file");
    }
    // The limits start reversed, so the first finite pixel sets both. Infinities and NaN are left
    // out, as a single infinity would otherwise ruin the window for the rest.
    float low = std::numeric_limits<float>::infinity();
    float high = -std::numeric_limits<float>::infinity();
    const float* pixels = image.slice(0);
    for (std::size_t i = 0; i < image.slicePixels(); ++i) {
        if (std::isfinite(pixels[i])) {
            low = std::fmin(low, pixels[i]);
            high = std::fmax(high, pixels[i]);
        }
    }
    std::vector<unsigned char> bytes(image.slicePixels());
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = windowed(pixels[i], low, high);
    }
    std::vector<png_bytep> rowPointers(image.rows());
    for (std::size_t r = 0; r < image.rows(); ++r) {
        rowPointers[r] = bytes.data() + r * image.columns();
    }

    // The stream gets its own descriptor; closing it leaves the AtomicFile's open for
    // commit().
    const int fd = ::dup(file.fd());
    std::FILE* stream = fd >= 0 ? ::fdopen(fd, "wb") : nullptr;
    if (stream == nullptr) {
        // fdopen() takes over the descriptor only when it succeeds; until then it has to be closed
        // here.
        if (fd >= 0) {
            ::close(fd);
        }
        throw ToolError("cannot write '" + file.target() + "': " + std::strerror(errno));
    }
    PngContext context;
    const bool written = writePixels(stream, static_cast<png_uint_32>(image.columns()),
                                     static_cast<png_uint_32>(image.rows()), rowPointers.data(), context);
    // Closing writes out what the stream still buffers, so a full disk may show only now. It comes
    // before both throws so that the stream is released on either path, and an encoding error is
    // reported ahead of a closing one.
    const bool closed = std::fclose(stream) == 0;
    if (!written) {
        throw ToolError("cannot write '" + file.target() + "': " + context.message);
    }
    if (!closed) {
        throw ToolError("cannot write '" + file.target() + "': " + std::strerror(errno));
    }
}

} // namespace vantrics::tool
