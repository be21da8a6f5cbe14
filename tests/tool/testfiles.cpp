/*
 * Builds, reads back and damages the files that tests hand to the tools. Pixels come from an
 * ImageStack, which patternStack fills by formula, or from lists of integers, and are stored
 * through the tool's own writer or directly through libpng, libtiff or the HDF5 C API. sameBits
 * compares two stacks held in memory. A path inside a ScratchFolder is valid only while that
 * object lives, because its destructor deletes the whole tree. corruptChunk needs a finished HDF5
 * file with a chunked /exchange/data, such as writeHdf5 can make.
 */
#include "testfiles.h"

#include <hdf5.h>
#include <png.h>
#include <stdlib.h>
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "atomicfile.h"
#include "imagefiles.h"
#include "../testsupport.h"

namespace vantrics::tool::test {

ScratchFolder::ScratchFolder()
{
    // mkdtemp makes only the last level of the path, so the parent must exist first. A parent that
    // is already there is no error.
    std::filesystem::create_directories(VANTRICS_TEST_TMP);
    std::string pattern = std::string(VANTRICS_TEST_TMP) + "/case.XXXXXX";
    // The six X characters are replaced inside the string's own buffer, so after the call the
    // pattern is the name of the new folder.
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed for " + pattern);
    }
    path_ = pattern;
}

ScratchFolder::~ScratchFolder()
{
    // With an error code the removal reports failure there instead of throwing; an exception
    // leaving a destructor would end the test program.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> ScratchFolder::entries() const
{
    return entriesOf(path_);
}

// Looks at one level: a subfolder appears by its name, without its contents.
std::vector<std::string> ScratchFolder::entriesOf(const std::string& path)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path)) {
        names.push_back(entry.path().filename().string());
    }
    // Directory iteration has no defined order, so sorting is what lets two listings be compared
    // directly.
    std::sort(names.begin(), names.end());
    return names;
}

void writeBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Covers a failed open too, since writing to a stream that did not open leaves it in a failed
    // state.
    if (!out) {
        throw std::runtime_error("cannot write fixture " + path);
    }
}

// A path that cannot be opened gives an empty string, just as an empty file does; nothing is
// thrown.
std::string readBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void writeImage(const std::string& path, const ImageStack& image)
{
    AtomicFile file(path);
    ImageFiles::write(file, image);
    // Not reached when the write throws, so a partly written image is never committed.
    file.commit();
}

// Values are read row by row and must number at least width * height. At a depth of 16 a sample
// takes two bytes; otherwise it takes one and only its low 8 bits are kept.
void writeGreyPng(const std::string& path, std::uint32_t width, std::uint32_t height, int bitDepth,
                  const std::vector<std::uint16_t>& values)
{
    // Every object with a destructor exists before setjmp, so a jump from libpng skips none.
    const std::size_t bytesPerSample = bitDepth == 16 ? 2 : 1;
    std::vector<unsigned char> bytes(std::size_t{width} * height * bytesPerSample);
    std::vector<png_bytep> rows(height);
    for (std::uint32_t r = 0; r < height; ++r) {
        // Rows are pointers into one buffer: with width 5 at 16 bits, row 2 starts at byte 2 * 5 *
        // 2 = 20.
        rows[r] = bytes.data() + std::size_t{r} * width * bytesPerSample;
        for (std::uint32_t k = 0; k < width; ++k) {
            const std::uint16_t value = values[r * width + k];
            if (bitDepth == 16) { // big-endian in the file
                // High byte first: 0x1234 is stored as 0x12, then 0x34.
                rows[r][2 * k] = static_cast<unsigned char>(value >> 8);
                rows[r][2 * k + 1] = static_cast<unsigned char>(value & 0xff);
            } else {
                rows[r][k] = static_cast<unsigned char>(value);
            }
        }
    }
    std::FILE* file = std::fopen(path.c_str(), "wb");
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // The null tests come first so that setjmp is reached only with a valid png. An error in a
    // later libpng call jumps back here with a nonzero value and so becomes the exception.
    if (file == nullptr || png == nullptr || info == nullptr || setjmp(png_jmpbuf(png)) != 0) {
        throw std::runtime_error("cannot write fixture " + path);
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, width, height, bitDepth, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
}

// Each page becomes one TIFF directory, in the order given. Samples are 16 bits wide or, on the
// other branch, 8.
void writeIntegerTiff(const std::string& path, int bitsPerSample, bool signedSamples,
                      const std::vector<TiffPage>& pages)
{
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    if (tiff == nullptr) {
        throw std::runtime_error("cannot write fixture " + path);
    }
    // TIFFWriteDirectory ends a page and starts an empty directory, so the tags are set again for
    // each page and pages may differ in size.
    for (const TiffPage& page : pages) {
        const std::uint32_t width = page.width;
        const std::uint32_t height = page.height;
        TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
        TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, bitsPerSample);
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, signedSamples ? SAMPLEFORMAT_INT : SAMPLEFORMAT_UINT);
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        // Compressed, so the reader's decoding path is the one tested.
        TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
        // Strips of two rows make a taller page span several: 5 rows become strips of 2, 2 and 1.
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 2);
        const std::size_t bytesPerSample = static_cast<std::size_t>(bitsPerSample / 8);
        std::vector<unsigned char> row(width * bytesPerSample);
        for (std::uint32_t r = 0; r < height; ++r) {
            for (std::uint32_t k = 0; k < width; ++k) {
                const std::int32_t value = page.values[r * width + k];
                // Narrowing keeps the low bits, which is two's complement for negative samples: -2
                // becomes 0xfffe here and 0xfe in the 8-bit branch. The copy keeps host byte
                // order, as libtiff expects of samples handed to it.
                if (bitsPerSample == 16) {
                    const std::uint16_t bits = static_cast<std::uint16_t>(value);
                    std::memcpy(&row[2 * k], &bits, 2);
                } else {
                    row[k] = static_cast<unsigned char>(value);
                }
            }
            TIFFWriteScanline(tiff, row.data(), r, 0);
        }
        TIFFWriteDirectory(tiff);
    }
    TIFFClose(tiff);
}

ImageStack patternStack(std::uint64_t size, std::uint64_t count, bool stacked)
{
    ImageStack image(size, size, count, stacked);
    for (std::uint64_t s = 0; s < count; ++s) {
        float* slice = image.slice(s);
        for (std::uint64_t i = 0; i < size * size; ++i) {
            // Values of many magnitudes and both signs, different in every slice.
            const double phase = static_cast<double>(i * 7 + s * 13);
            // The exponent runs from -2 to 2, so the scale goes from 0.01 to 100. Pixel 4 of slice
            // 0 is sin(28) * 100, about 27.09.
            slice[i] = static_cast<float>(std::sin(phase) * std::pow(10.0, static_cast<double>(i % 5) - 2.0));
        }
    }
    return image;
}

// The sizes are compared before the pixels because the bit comparison reads as many values from b
// as a holds. It returns that number when it finds no difference.
bool sameBits(const ImageStack& a, const ImageStack& b)
{
    return a.columns() == b.columns() && a.rows() == b.rows() && a.count() == b.count() &&
           a.stacked() == b.stacked() && a.pixels().size() == b.pixels().size() &&
           vantrics::test::firstDifferentBits(a.pixels().data(), b.pixels().data(), a.pixels().size(),
                                              vantrics::test::NaNs::exactBits) == a.pixels().size();
}

// A stack of count x rows x columns float32 in `dataset` of a new HDF5 file, written with
// the library's C API alone; chunks of one item, deflated when asked.
void writeHdf5(const std::string& path, const std::string& dataset, const ImageStack& image, bool deflate)
{
    const hid_t file = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
    const hsize_t dims[3] = {image.count(), image.rows(), image.columns()};
    // One item per chunk lets corruptChunk damage a single slice and leave the others readable.
    const hsize_t chunk[3] = {1, image.rows(), image.columns()};
    const hid_t space = H5Screate_simple(3, dims, nullptr);
    const hid_t links = H5Pcreate(H5P_LINK_CREATE);
    // Lets a name such as /exchange/data create its group on the way; otherwise creating the
    // dataset would fail.
    H5Pset_create_intermediate_group(links, 1);
    const hid_t creation = H5Pcreate(H5P_DATASET_CREATE);
    H5Pset_chunk(creation, 3, chunk);
    if (deflate) {
        H5Pset_deflate(creation, 6);
    }
    const hid_t data = H5Dcreate2(file, dataset.c_str(), H5T_IEEE_F32LE, space, links, creation, H5P_DEFAULT);
    H5Dwrite(data, H5T_NATIVE_FLOAT, H5S_ALL, H5S_ALL, H5P_DEFAULT, image.pixels().data());
    H5Dclose(data);
    H5Pclose(creation);
    H5Pclose(links);
    H5Sclose(space);
    // The file is closed after the other handles, since HDF5 keeps it open while objects in it
    // are. The close stands first in the test so that it runs even when the dataset could not be
    // created.
    if (H5Fclose(file) < 0 || data < 0) {
        throw std::runtime_error("cannot write " + path);
    }
}

// Overwrites the stored bytes of chunk `item` of an HDF5 dataset with noise, so that its
// decompression fails.
void corruptChunk(const std::string& path, std::uint64_t item)
{
    const hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    const hid_t data = H5Dopen2(file, "/exchange/data", H5P_DEFAULT);
    // A chunk is found by the position of its first element, which is {item, 0, 0} with one item
    // per chunk.
    const hsize_t offset[3] = {item, 0, 0};
    haddr_t address = 0;
    hsize_t size = 0;
    unsigned filters = 0;
    const herr_t found = H5Dget_chunk_info_by_coord(data, offset, &filters, &address, &size);
    H5Dclose(data);
    H5Fclose(file);
    if (found < 0) {
        throw std::runtime_error("no chunk " + std::to_string(item) + " in " + path);
    }
    // Read only after HDF5 has closed the file, because the bytes are now changed behind the
    // library's back.
    std::string bytes = readBytes(path);
    for (hsize_t i = 0; i < size; ++i) {
        // The noise is the same on every run: 0x5a, 0x45, 0x64 and so on. A zlib stream needs 8 in
        // the low four bits of its first byte, and 0x5a has 10 there, so a deflated chunk is
        // refused at its header.
        bytes[address + i] = static_cast<char>(0x5a ^ (i * 31));
    }
    writeBytes(path, bytes);
}

} // namespace vantrics::tool::test
