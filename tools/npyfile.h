#ifndef VANTRICS_TOOLS_NPYFILE_H
#define VANTRICS_TOOLS_NPYFILE_H

#include <string>

#include "imagestack.h"

namespace vantrics::tool {

class AtomicFile;

// The NumPy array file: a magic string, a version, a Python dictionary literal that gives
// the element type, the order and the shape, then the raw elements. Reads float32 and
// float64 arrays of two dimensions (rows, columns) or three (slices, rows, columns) in
// C order and either byte order; writes little-endian float32.
class NpyFile {
public:
    // Throws ToolError for a file that is not a readable array of that kind, or whose
    // header promises more data than the file holds.
    static ImageStack read(const std::string& path);

    // A stack is written with three dimensions, a single slice with two.
    static void write(AtomicFile& file, const ImageStack& image);

    // The header of a file of this image, padded as the format asks (to 64 bytes).
    static std::string header(const ImageStack& image);
};

} // namespace vantrics::tool

#endif
