#ifndef VANTRICS_TOOLS_TIFFFILE_H
#define VANTRICS_TOOLS_TIFFFILE_H

#include <string>

#include "imagestack.h"

namespace vantrics::tool {

class AtomicFile;

// Single-channel TIFF images, one slice per page. Reading takes 8- and 16-bit integer
// and 32-bit float samples, in strips, uncompressed or with any compression libtiff
// decodes; all pages must have the same size. A file of one page is one slice, a file of
// several a stack. Writing makes uncompressed float32 pages, one per slice.
class TiffFile {
public:
    static ImageStack read(const std::string& path);
    static void write(AtomicFile& file, const ImageStack& image);
};

} // namespace vantrics::tool

#endif
