#ifndef VANTRICS_TESTS_TOOL_TESTFILES_H
#define VANTRICS_TESTS_TOOL_TESTFILES_H

#include <cstdint>
#include <string>
#include <vector>

#include "imagestack.h"

namespace vantrics::tool::test {

// A fresh empty folder, removed with everything in it by the destructor.
class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::string& path() const noexcept { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    // Names of everything in the folder, sorted.
    std::vector<std::string> entries() const;
    static std::vector<std::string> entriesOf(const std::string& path);

private:
    std::string path_;
};

void writeBytes(const std::string& path, const std::string& bytes);
std::string readBytes(const std::string& path);

// Writes `image` through the tool's own writer for the path's extension.
void writeImage(const std::string& path, const ImageStack& image);

// Fixtures the tool does not write itself, made with libpng and libtiff directly.
void writeGreyPng(const std::string& path, std::uint32_t width, std::uint32_t height, int bitDepth,
                  const std::vector<std::uint16_t>& values);
struct TiffPage {
    std::uint32_t width;
    std::uint32_t height;
    std::vector<std::int32_t> values;
};
void writeIntegerTiff(const std::string& path, int bitsPerSample, bool signedSamples,
                      const std::vector<TiffPage>& pages);

// A stack of count x rows x columns float32 in `dataset` of a new HDF5 file, written with
// the library's C API alone; chunks of one item, deflated when asked.
void writeHdf5(const std::string& path, const std::string& dataset, const ImageStack& image, bool deflate);
// Overwrites the stored bytes of chunk `item` of /exchange/data with noise, so that its
// decompression fails.
void corruptChunk(const std::string& path, std::uint64_t item);

// A stack of `count` slices of size x size pixels with varied values (a fixed pattern,
// not random, so failures repeat).
ImageStack patternStack(std::uint64_t size, std::uint64_t count, bool stacked);

// True when both hold the same sizes and the same pixel bits (NaN and -0.0 included).
bool sameBits(const ImageStack& a, const ImageStack& b);

} // namespace vantrics::tool::test

#endif
