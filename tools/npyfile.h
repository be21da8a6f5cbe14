#ifndef VANTRICS_TOOLS_NPYFILE_H
#define VANTRICS_TOOLS_NPYFILE_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "imagestack.h"

namespace vantrics::tool {

class AtomicFile;

// The NumPy array file: a magic string, a version, a Python dictionary literal that gives
// the element type, the order and the shape, then the raw elements. Reads float32 and
// float64 arrays of two dimensions (rows, columns) or three (slices, rows, columns) in
// C order and either byte order; writes little-endian float32.
class NpyFile {
public:
    // What the header of a file says: the element type, the shape, where the elements start.
    struct Layout {
        bool bigEndian = false;
        int itemSize = 0;                 // 4 (float32) or 8 (float64)
        std::vector<std::uint64_t> shape; // 2 or 3 dimensions, none of them 0
        std::uint64_t dataOffset = 0;
    };

    // Reads and checks the header of `file` (opened from `path`): a C-order float32 or
    // float64 array of 2 or 3 dimensions whose elements the file holds in full. Throws
    // ToolError as read() does.
    static Layout layout(std::FILE* file, std::uint64_t fileSize, const std::string& path);

    // Element `i` of raw elements laid out as `layout` says, as float.
    static float element(const unsigned char* bytes, std::size_t i, const Layout& layout) noexcept;

    // Throws ToolError for a file that is not a readable array of that kind, or whose
    // header promises more data than the file holds.
    static ImageStack read(const std::string& path);

    // A stack is written with three dimensions, a single slice with two.
    static void write(AtomicFile& file, const ImageStack& image);

    // The header of a file of this image, padded as the format asks (to 64 bytes).
    static std::string header(const ImageStack& image);
    // The header of a float32 array of the given shape, slowest dimension first.
    static std::string header(const std::vector<std::uint64_t>& shape);
};

} // namespace vantrics::tool

#endif
