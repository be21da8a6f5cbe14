#ifndef VANTRICS_TOOLS_PNGFILE_H
#define VANTRICS_TOOLS_PNGFILE_H

#include <cstdint>
#include <string>

#include "imagestack.h"

namespace vantrics::tool {

class AtomicFile;

// Greyscale PNG pictures. Reading takes 8- and 16-bit greyscale, the pixel values as they
// are stored (0 to 255 or 0 to 65535, no gamma applied); writing makes an 8-bit picture
// for viewing, windowed from the smallest to the largest finite pixel value.
class PngFile {
public:
    // The longest side the tool reads or writes: libpng's own default limit.
    static constexpr std::uint32_t kMaxSide = 1000000;

    static ImageStack read(const std::string& path);

    // Throws ToolError for a stack of more than one slice: a PNG holds one picture.
    static void write(AtomicFile& file, const ImageStack& image);

    // The 8-bit value written for `value` in a window [low, high]: 0 at low, 255 at high,
    // rounded to nearest; NaN and values of a flat window map to 0.
    static unsigned char windowed(float value, float low, float high) noexcept;
};

} // namespace vantrics::tool

#endif
