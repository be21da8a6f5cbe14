#ifndef VANTRICS_TOOLS_TIFFFILE_H
#define VANTRICS_TOOLS_TIFFFILE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "imagestack.h"

namespace vantrics::tool {

class AtomicFile;

// Single-channel TIFF images, one slice per page. Reading takes 8- and 16-bit integer
// and 32-bit float samples, in strips, uncompressed or with any compression libtiff
// decodes; all pages must have the same size. A file of one page is one slice, a file of
// several a stack. Grey levels are read as larger values lighter: MinIsWhite pages of
// unsigned integers are turned round (v becomes 255 - v or 65535 - v), and the orientation
// tag is applied, so the slice is the picture as shown. Palette and colour images are
// refused, and so are files whose strips overlap (one strip used by several pages): the
// data of all pages together never exceeds the file.
//
// Writing makes uncompressed float32 pages, one per slice: a classic TIFF, or a BigTIFF
// when the file would reach the classic format's 4 GiB.
class TiffFile {
public:
    static ImageStack read(const std::string& path);
    static void write(AtomicFile& file, const ImageStack& image);
    static void write(AtomicFile& file, const ImageStack& image, bool bigTiff);

    // A file read page by page: the constructor reads and checks every page's header as
    // read() does, then read() decodes one page, fastest in increasing order.
    class PageReader {
    public:
        explicit PageReader(const std::string& path);
        ~PageReader();
        std::uint32_t width() const noexcept;
        std::uint32_t height() const noexcept;
        std::size_t pages() const noexcept;
        // Fills width() x height() floats. Throws ToolError. Uncompressed pages stored in
        // strips of whole rows are read at the strips' offsets, beside libtiff; libtiff
        // reads the others, one page at a time.
        void read(std::size_t page, float* pixels);
        // True when every page is read at its offsets, so that read() may run for several
        // pages at once.
        bool concurrent() const noexcept;

    private:
        struct State;
        std::unique_ptr<State> state_;
    };

    // A file written page by page, as write() writes it: `pages` pages in all, then
    // finish().
    class PageWriter {
    public:
        PageWriter(AtomicFile& file, std::uint32_t width, std::uint32_t height, std::uint64_t pages, bool bigTiff);
        ~PageWriter();
        void write(const float* pixels);
        void finish();

    private:
        struct State;
        std::unique_ptr<State> state_;
    };

    // True when `count` pages of columns x rows floats may not fit a classic TIFF.
    static bool needsBigTiff(std::uint64_t columns, std::uint64_t rows, std::uint64_t count) noexcept;
};

} // namespace vantrics::tool

#endif
