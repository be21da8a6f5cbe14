// The tool's file formats: what it writes reads back bit for bit (float formats) or value
// for value (PNG), the integer and float inputs of other programs read as their values,
// and corrupt or unsupported files are refused with a message, before any large
// allocation.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "imagefiles.h"
#include "atomicfile.h"
#include "pngfile.h"
#include "slicefiles.h"
#include "slicereader.h"
#include "streamlayout.h"
#include "tifffile.h"
#include "testfiles.h"
#include "toolerror.h"
#include "../testsupport.h"

namespace vantrics::tool::test {
namespace {

// Float values whose bits a careless conversion would change.
void addSpecialValues(ImageStack& image)
{
    const float special[] = {
        std::numeric_limits<float>::quiet_NaN(),
        -std::numeric_limits<float>::quiet_NaN(),
        -0.0f,
        std::numeric_limits<float>::infinity(),
        -std::numeric_limits<float>::infinity(),
        std::numeric_limits<float>::denorm_min(),
        std::numeric_limits<float>::max(),
        -std::numeric_limits<float>::lowest(),
    };
    std::uint32_t payloadNaN = 0x7fa00001u; // a signalling NaN with a payload
    // Copied as bytes, because passing a signalling NaN through a float value may turn it into a
    // quiet one and lose the very bits under test.
    std::memcpy(image.slice(0), &payloadNaN, 4);
    // The values go to pixels 1 to 8 of the last slice, so a slice needs at least 9 pixels.
    // Starting at 1 keeps the NaN at pixel 0 when the image has a single slice and both writes hit
    // the same one.
    for (std::size_t i = 0; i < sizeof special / sizeof special[0]; ++i) {
        image.slice(image.count() - 1)[i + 1] = special[i];
    }
}

// The extension of `file` selects the format, in either case ("a.TIFF"). `stacked` is kept apart
// from `count` because a stack of one item and a single slice are different images with the same
// pixels.
struct RoundTripCase {
    const char* name;
    const char* file;
    std::uint64_t size;
    std::uint64_t count;
    bool stacked;
};

class FloatRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

// Writes a pattern with the special values mixed in and compares bits after reading. A comparison
// with == would not do: NaN differs from itself, and -0.0 equals 0.0.
TEST_P(FloatRoundTrip, ReadsBackTheSameBits)
{
    const RoundTripCase& c = GetParam();
    ScratchFolder folder;
    ImageStack image = patternStack(c.size, c.count, c.stacked);
    addSpecialValues(image);
    writeImage(folder.file(c.file), image);
    const ImageStack back = ImageFiles::read(folder.file(c.file));
    EXPECT_TRUE(sameBits(image, back)) << back.columns() << " x " << back.rows() << " x " << back.count()
                                       << (back.stacked() ? " stacked" : " single");
}

// The last argument turns `name` into the test's suffix, so names must be unique within the table
// and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Formats, FloatRoundTrip,
                         ::testing::Values(RoundTripCase{"NpySlice", "a.npy", 7, 1, false},
                                           RoundTripCase{"NpyStack", "a.npy", 6, 3, true},
                                           RoundTripCase{"NpyStackOfOne", "a.npy", 5, 1, true},
                                           RoundTripCase{"TiffPage", "a.tif", 7, 1, false},
                                           RoundTripCase{"TiffPages", "a.TIFF", 6, 3, true},
                                           // More rows than one strip holds.
                                           RoundTripCase{"TiffLarge", "a.tif", 300, 2, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PngRoundTrip, KeepsEightBitValuesThatSpanTheWindow)
{
    ScratchFolder folder;
    ImageStack image(16, 16, 1, false);
    for (std::uint64_t i = 0; i < 256; ++i) {
        // 37 is odd, so i * 37 modulo 256 gives each value from 0 to 255 exactly once; i = 7 gives
        // 259 - 256 = 3. With that full range the window maps each value to itself, which is what
        // lets an 8-bit file be compared bit for bit.
        image.slice(0)[i] = static_cast<float>((i * 37) % 256); // 0 and 255 both present
    }
    writeImage(folder.file("a.png"), image);
    EXPECT_TRUE(sameBits(image, ImageFiles::read(folder.file("a.png"))));
}

TEST(PngWindow, MapsMinimumToBlackAndMaximumToWhite)
{
    // The expected byte is (value - low) / (high - low) * 255, rounded and clamped to 0..255. Zero
    // in [-2, 2] gives 0.5 * 255 = 127.5 and is expected as 128, so a half goes up. NaN has no
    // place in the window and becomes black.
    struct Case {
        float value, low, high;
        int expected;
    } cases[] = {
        {-2.0f, -2.0f, 2.0f, 0},        {2.0f, -2.0f, 2.0f, 255}, {0.0f, -2.0f, 2.0f, 128},
        {1.0f, 0.0f, 255.0f, 1},        {7.0f, 7.0f, 7.0f, 0}, // a flat picture is black
        {std::nanf(""), 0.0f, 1.0f, 0}, {5.0f, 0.0f, 1.0f, 255},  {-5.0f, 0.0f, 1.0f, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PngFile::windowed(c.value, c.low, c.high), c.expected)
            << c.value << " in [" << c.low << ", " << c.high << "]";
    }
}

TEST(PngWrite, WindowsAnySliceOverItsFiniteRange)
{
    ScratchFolder folder;
    ImageStack image(4, 1, 1, false);
    // The finite values run from -3 to 5, so 1 becomes 4 / 8 * 255 = 127.5, stored as 128.
    // Infinity must not widen the window, or the finite values could no longer be told apart; it
    // is clamped to white like any value above the range.
    const float values[] = {-3.0f, std::numeric_limits<float>::infinity(), 1.0f, 5.0f};
    std::memcpy(image.slice(0), values, sizeof values);
    writeImage(folder.file("a.png"), image);
    const ImageStack back = ImageFiles::read(folder.file("a.png"));
    const float expected[] = {0.0f, 255.0f, 128.0f, 255.0f};
    EXPECT_EQ(std::memcmp(back.slice(0), expected, sizeof expected), 0);
}

// Flattens the image, slice after slice, for comparison with a list of numbers. The comparison
// uses ==, so it cannot check NaN or the sign of zero; sameBits() serves for those.
std::vector<float> valuesOf(const ImageStack& image)
{
    return std::vector<float>(image.pixels().begin(), image.pixels().end());
}

TEST(ForeignInput, PngGreyscaleOfEightAndSixteenBits)
{
    ScratchFolder folder;
    // Values must come back unscaled: 255 in 8 bits stays 255 and 65535 in 16 bits stays 65535.
    // Both fit a float exactly, as do all integers up to 2^24.
    writeGreyPng(folder.file("8.png"), 3, 2, 8, {0, 1, 127, 128, 254, 255});
    // 258 is 0x0102: read with the wrong byte order it would be 513.
    writeGreyPng(folder.file("16.png"), 2, 2, 16, {0, 258, 40000, 65535});
    const ImageStack eight = ImageFiles::read(folder.file("8.png"));
    const ImageStack sixteen = ImageFiles::read(folder.file("16.png"));
    // Width and height differ on purpose, so that swapping them cannot pass.
    EXPECT_EQ(eight.columns(), 3u);
    EXPECT_EQ(eight.rows(), 2u);
    EXPECT_EQ(valuesOf(eight), (std::vector<float>{0, 1, 127, 128, 254, 255}));
    EXPECT_EQ(valuesOf(sixteen), (std::vector<float>{0, 258, 40000, 65535}));
}

TEST(ForeignInput, TiffIntegerPagesCompressed)
{
    ScratchFolder folder;
    // Each page is given as columns, rows and values, here 2 columns by 3 rows. One page must read
    // as a single slice, while the two pages of the next file must read as a stack.
    writeIntegerTiff(folder.file("u8.tif"), 8, false, {{2, 3, {0, 1, 2, 200, 254, 255}}});
    writeIntegerTiff(folder.file("u16.tif"), 16, false, {{2, 2, {0, 258, 40000, 65535}}, {2, 2, {1, 2, 3, 4}}});
    // Read as unsigned, -1 would come back as 65535 and -32768 as 32768, so these values show
    // whether the sample format is respected.
    writeIntegerTiff(folder.file("s16.tif"), 16, true, {{2, 2, {-32768, -1, 0, 32767}}});
    const ImageStack u8 = ImageFiles::read(folder.file("u8.tif"));
    const ImageStack u16 = ImageFiles::read(folder.file("u16.tif"));
    const ImageStack s16 = ImageFiles::read(folder.file("s16.tif"));
    EXPECT_EQ(valuesOf(u8), (std::vector<float>{0, 1, 2, 200, 254, 255}));
    EXPECT_FALSE(u8.stacked());
    EXPECT_EQ(u8.rows(), 3u);
    EXPECT_EQ(valuesOf(u16), (std::vector<float>{0, 258, 40000, 65535, 1, 2, 3, 4}));
    EXPECT_TRUE(u16.stacked());
    EXPECT_EQ(u16.count(), 2u);
    EXPECT_EQ(valuesOf(s16), (std::vector<float>{-32768, -1, 0, 32767}));
}

// An .npy file from its header dictionary and raw data bytes.
std::string npy(const std::string& dictionary, const std::string& data, int version = 1)
{
    std::string header = dictionary;
    // The bytes before the dictionary: 6 of signature, 2 of version, then a header length of 2
    // bytes in version 1 or 4 bytes in version 2.
    const std::size_t prefix = version == 1 ? 10 : 12;
    // Pads with spaces so that the data starts at a multiple of 64 bytes, the final newline
    // included. A 60-byte dictionary in version 1 gives 10 + 60 + 1 = 71, which is 7 past 64, so
    // 57 spaces bring it to 128. The outer % 64 yields no padding when the sum is already a
    // multiple.
    header.append((64 - (prefix + header.size() + 1) % 64) % 64, ' ');
    header.push_back('\n');
    // The explicit length and the separately added '\0' (the minor version) matter, as a plain C
    // string would stop at a null byte.
    std::string bytes = std::string("\x93NUMPY", 6) + static_cast<char>(version) + '\0';
    // Taken after the padding, since the stored length covers the spaces and the newline. It is
    // written low byte first.
    const std::size_t length = header.size();
    bytes.push_back(static_cast<char>(length & 0xff));
    bytes.push_back(static_cast<char>((length >> 8) & 0xff));
    if (version != 1) {
        // The upper half of the 4-byte length. It is zero here, so a header built by this function
        // must stay below 65536 bytes in either version.
        bytes.append(2, '\0');
    }
    return bytes + header + data;
}

template <typename T>
std::string raw(std::initializer_list<T> values, bool bigEndian = false)
{
    // Values are copied in the order of the machine running the test and reversed for big endian.
    // Data labelled '<' or built into a TIFF therefore matches its label on a little-endian
    // machine.
    std::string bytes;
    for (T value : values) {
        char b[sizeof(T)];
        std::memcpy(b, &value, sizeof(T));
        if (bigEndian) {
            std::reverse(b, b + sizeof(T));
        }
        bytes.append(b, sizeof(T));
    }
    return bytes;
}

TEST(ForeignInput, NpyOfBothPrecisionsByteOrdersAndVersions)
{
    ScratchFolder folder;
    // The doubles must be narrowed to float: 0.1 becomes 0.1f, and 1e300, beyond the largest
    // float, becomes infinity instead of an error.
    writeBytes(folder.file("f8.npy"), npy("{'descr': '<f8', 'fortran_order': False, 'shape': (1, 3), }",
                                          raw<double>({0.1, -2.5, 1e300})));
    // The keys come in another order and without the trailing comma, so the reader has to find
    // them by name. The 2 x 1 shape also checks that the first number is the rows.
    writeBytes(folder.file("be.npy"),
               npy("{'shape': (2, 1), 'fortran_order': False, 'descr': '>f4'}", raw<float>({1.5f, -7.25f}, true)));
    // A 3-D shape makes a stack even when it holds a single item.
    writeBytes(folder.file("v2.npy"),
               npy("{'descr': '<f4', 'fortran_order': False, 'shape': (1, 1, 2), }", raw<float>({3.0f, 4.0f}), 2));
    // '=': the byte order of the machine that wrote it, which NumPy writes for native types.
    writeBytes(folder.file("native.npy"),
               npy("{'descr': '=f4', 'fortran_order': False, 'shape': (1, 2), }", raw<float>({0.5f, -3.0f})));
    const ImageStack f8 = ImageFiles::read(folder.file("f8.npy"));
    EXPECT_EQ(valuesOf(f8), (std::vector<float>{0.1f, -2.5f, std::numeric_limits<float>::infinity()}));
    const ImageStack be = ImageFiles::read(folder.file("be.npy"));
    EXPECT_EQ(valuesOf(be), (std::vector<float>{1.5f, -7.25f}));
    EXPECT_EQ(be.columns(), 1u);
    EXPECT_EQ(be.rows(), 2u);
    const ImageStack v2 = ImageFiles::read(folder.file("v2.npy"));
    EXPECT_TRUE(v2.stacked());
    EXPECT_EQ(valuesOf(v2), (std::vector<float>{3.0f, 4.0f}));
    EXPECT_EQ(valuesOf(ImageFiles::read(folder.file("native.npy"))), (std::vector<float>{0.5f, -3.0f}));
}

// The stream reader of .npy files, item by item in any order, against the layouts as defined:
// a 3-D array a[i][j][k] in C order; sinograms are items a[i] (j rows of k bins), projections
// (angle x detector row x bin) give item j as the sinogram of detector row j: row i of it is
// a[i][j], so its rows lie a whole projection apart in the file.
TEST(ForeignInput, NpyStreamReaderReadsEachLayoutAtItsOffsets)
{
    // Three different lengths, so that a mix-up of two axes changes the shape or the values.
    const std::uint64_t first = 3, second = 4, third = 5; // the array's shape
    auto value = [](std::uint64_t i, std::uint64_t j, std::uint64_t k) {
        // Each index has its own decimal digit, so a wrong pixel tells where it came from:
        // a[2][3][4] is 234.25. The quarter is exact in float, which allows comparison with ==,
        // and would be lost if the values passed through an integer.
        return static_cast<float>(100 * i + 10 * j + k) + 0.25f;
    };
    const struct {
        const char* descr;
        bool bigEndian;
        bool doubles;
    } kinds[] = {{"<f4", false, false}, {"=f4", false, false}, {">f4", true, false}, {"<f8", false, true}};
    ScratchFolder folder;
    for (const auto& kind : kinds) {
        std::string data;
        for (std::uint64_t i = 0; i < first; ++i) {
            for (std::uint64_t j = 0; j < second; ++j) {
                for (std::uint64_t k = 0; k < third; ++k) {
                    // Appending with k fastest, then j, then i is what C order means. The same
                    // numbers are stored for each kind, so the expected values below do not depend
                    // on the type or byte order.
                    data += kind.doubles ? raw<double>({value(i, j, k)}, kind.bigEndian)
                                         : raw<float>({value(i, j, k)}, kind.bigEndian);
                }
            }
        }
        const std::string path = folder.file("stack.npy");
        writeBytes(
            path, npy(std::string("{'descr': '") + kind.descr + "', 'fortran_order': False, 'shape': (3, 4, 5), }",
                      data));
        for (const Axes axes : {Axes::Sinograms, Axes::Projections}) {
            SCOPED_TRACE(std::string(kind.descr) + (axes == Axes::Projections ? ", projections" : ", sinograms"));
            const std::unique_ptr<SliceReader> reader = SliceFiles::openReader(path, axes, "");
            const bool projections = axes == Axes::Projections;
            // Sinograms take items along the first axis and rows along the second: 3 items of 4
            // rows. Projections exchange the two: 4 items of 3 rows.
            const std::uint64_t items = projections ? second : first;
            const std::uint64_t rows = projections ? first : second;
            ASSERT_EQ(reader->shape().count, items);
            ASSERT_EQ(reader->shape().rows, rows);
            ASSERT_EQ(reader->shape().columns, third);
            // Runs from the last item to the first, so a reader that relies on its previous
            // position fails. The decrement inside the condition lets the unsigned counter stop
            // after item 0 without wrapping.
            for (std::uint64_t item = items; item-- > 0;) {
                std::vector<float> pixels(rows * third);
                reader->read(item, pixels.data());
                std::vector<float> expected;
                for (std::uint64_t row = 0; row < rows; ++row) {
                    for (std::uint64_t k = 0; k < third; ++k) {
                        // Item 1, row 2, bin 3 is a[2][1][3] = 213.25 for projections, stored as
                        // value (2 * 4 + 1) * 5 + 3 = 48 of the data; for sinograms it is
                        // a[1][2][3] = 123.25, stored as value (1 * 4 + 2) * 5 + 3 = 33.
                        expected.push_back(projections ? value(row, item, k) : value(item, row, k));
                    }
                }
                EXPECT_EQ(pixels, expected) << "item " << item;
            }
        }
    }
}

// A one-strip little-endian TIFF built tag by tag, so its header can claim anything.
std::string tiff(std::uint32_t width, std::uint32_t height, std::uint16_t bits, std::uint16_t format,
                 std::uint16_t samples, std::uint32_t dataBytes)
{
    struct Tag {
        std::uint16_t id, type;
        std::uint32_t value;
    };
    const std::uint16_t kShort = 3;
    const std::uint16_t kLong = 4;
    // TIFF wants the entries in ascending order of id, so a new tag has to be inserted at its
    // place. `dataBytes` is independent of the width and height, which is how a header can claim
    // more pixels than the file has.
    const std::vector<Tag> tags = {
        {256, kLong, width},    {257, kLong, height}, {258, kShort, bits},     {259, kShort, 1},
        {262, kShort, 1},       {273, kLong, 0}, // offset set below
        {277, kShort, samples}, {278, kLong, height}, {279, kLong, dataBytes}, {339, kShort, format},
    };
    // The strip follows the only directory: 8 bytes of header, 2 for the entry count, 12 for each
    // of the 10 entries and 4 for the next-directory offset put it at 134.
    const std::uint32_t dataOffset = 8 + 2 + 12 * static_cast<std::uint32_t>(tags.size()) + 4;
    std::string bytes = "II*";
    bytes.push_back('\0');
    bytes += raw<std::uint32_t>({8});
    bytes += raw<std::uint16_t>({static_cast<std::uint16_t>(tags.size())});
    for (const Tag& tag : tags) {
        bytes += raw<std::uint16_t>({tag.id, tag.type});
        bytes += raw<std::uint32_t>({1});
        const std::uint32_t value = tag.id == 273 ? dataOffset : tag.value;
        // An entry's value field has 4 bytes; a SHORT takes the first two and the rest is filled
        // with zeros.
        bytes += tag.type == kShort ? raw<std::uint16_t>({static_cast<std::uint16_t>(value), 0})
                                    : raw<std::uint32_t>({value});
    }
    // A next-directory offset of 0 marks the last page.
    bytes += raw<std::uint32_t>({0});
    bytes.append(dataBytes, '\0');
    return bytes;
}

// A valid 4 x 4 PNG whose header is changed to claim width x height (CRC recomputed).
std::string pngClaiming(const ScratchFolder& folder, std::uint32_t width, std::uint32_t height)
{
    writeGreyPng(folder.file("small.png"), 4, 4, 8, std::vector<std::uint16_t>(16, 9));
    std::string bytes = readBytes(folder.file("small.png"));
    // PNG stores integers high byte first: 60000 is 0xEA60 and becomes 00 00 EA 60.
    const unsigned char size[8] = {
        static_cast<unsigned char>(width >> 24),  static_cast<unsigned char>(width >> 16),
        static_cast<unsigned char>(width >> 8),   static_cast<unsigned char>(width),
        static_cast<unsigned char>(height >> 24), static_cast<unsigned char>(height >> 16),
        static_cast<unsigned char>(height >> 8),  static_cast<unsigned char>(height)};
    std::memcpy(&bytes[16], size, 8); // IHDR data starts after signature, length and type
    // The checksum covers the chunk's type and data, 4 + 13 = 17 bytes from offset 12, and is
    // stored right after them at 12 + 17 = 29. Left stale, it would get the file refused for its
    // checksum and the claimed size would go untested.
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(&bytes[12]), 17);
    const unsigned char crcBytes[4] = {static_cast<unsigned char>(crc >> 24),
                                       static_cast<unsigned char>(crc >> 16), static_cast<unsigned char>(crc >> 8),
                                       static_cast<unsigned char>(crc)};
    std::memcpy(&bytes[29], crcBytes, 4);
    return bytes;
}

// One input and a fragment of the error it must cause. `make` is a plain function pointer, so its
// lambdas cannot capture; what they need arrives through the scratch folder.
struct BadFileCase {
    const char* name;
    // Makes the content of the file; a missing file when null.
    std::string (*make)(const ScratchFolder&);
    const char* message;
    bool folder = false; // a folder instead of a file
};

const BadFileCase kBadFiles[] = {
    {"Missing", nullptr, "cannot open"},
    {"Folder", nullptr, "is not a regular file", true},
    {"Text", [](const ScratchFolder&) { return std::string("width,height\n3,4\n"); }, "unknown format"},
    {"Empty", [](const ScratchFolder&) { return std::string(); }, "unknown format"},
    {"NpyHugeShape",
     [](const ScratchFolder&) {
         // Each dimension is 2^40 and fits 64 bits, but the product 2^80 does not: computed modulo
         // 2^64 it would be 0, and the 4 bytes of data would seem to be enough.
         return npy("{'descr': '<f4', 'fortran_order': False, 'shape': (1099511627776, 1099511627776), }",
                    raw<float>({1.0f}));
     },
     "truncated"},
    // Three slices of 2 x 2 promised, two in the file: refused before any is read.
    {"NpyMissingSlice",
     [](const ScratchFolder&) {
         // The shape needs 3 * 2 * 2 * 4 = 48 bytes and the file holds 32, which is exactly two
         // whole slices; a check made slice by slice would notice only at the third.
         return npy("{'descr': '<f4', 'fortran_order': False, 'shape': (3, 2, 2), }",
                    raw<float>({1, 2, 3, 4, 5, 6, 7, 8}));
     },
     "is a truncated .npy file: its shape needs more data than it holds"},
    {"NpyShortData",
     [](const ScratchFolder&) {
         return npy("{'descr': '<f4', 'fortran_order': False, 'shape': (2, 2), }", raw<float>({1.0f, 2.0f, 3.0f}));
     },
     "truncated"},
    {"NpyShapeOverflow",
     [](const ScratchFolder&) {
         // Unlike the case with the huge shape, this number alone exceeds 2^64 - 1 (about 1.8e19),
         // so it must be caught while the digits are parsed.
         return npy("{'descr': '<f4', 'fortran_order': False, 'shape': (99999999999999999999, 2), }", "");
     },
     "shape out of range"},
    {"NpyIntegers",
     [](const ScratchFolder&) {
         return npy("{'descr': '<i4', 'fortran_order': False, 'shape': (1, 1), }", raw<std::int32_t>({1}));
     },
     "not float32 or float64"},
    {"NpyFortranOrder",
     [](const ScratchFolder&) {
         // With one value both orders mean the same, yet the file is refused: the flag decides,
         // not the shape.
         return npy("{'descr': '<f4', 'fortran_order': True, 'shape': (1, 1), }", raw<float>({1.0f}));
     },
     "Fortran order"},
    {"NpyOneDimension",
     [](const ScratchFolder&) {
         return npy("{'descr': '<f4', 'fortran_order': False, 'shape': (2,), }", raw<float>({1.0f, 2.0f}));
     },
     "1-dimensional"},
    {"NpyFourDimensions",
     [](const ScratchFolder&) {
         // The product is 1 and the data suffices, so nothing but the number of dimensions can
         // cause the refusal.
         return npy("{'descr': '<f4', 'fortran_order': False, 'shape': (1, 1, 1, 1), }", raw<float>({1.0f}));
     },
     "more than 3 dimensions"},
    {"NpyEmpty",
     [](const ScratchFolder&) { return npy("{'descr': '<f4', 'fortran_order': False, 'shape': (0, 4), }", ""); },
     "empty"},
    {"NpyHeaderLengthBeyondFile",
     [](const ScratchFolder&) { return std::string("\x93NUMPY\x01\x00\xff\x20{'descr'", 17); }, "corrupt header"},
    {"NpyUnterminatedHeader",
     [](const ScratchFolder&) {
         // The text breaks off inside the shape, but npy() still pads it and stores a correct
         // length, so the fault is left for the dictionary's parser to find.
         return npy("{'descr': '<f4', 'fortran_order': False, 'shape': (1, 1", raw<float>({1.0f}));
     },
     "not a readable .npy"},
    {"NpyUnknownVersion", [](const ScratchFolder&) { return std::string("\x93NUMPY\x09\x00\x10\x00{}", 12); },
     "unknown version 9"},
    {"PngHugeHeader", [](const ScratchFolder& f) { return pngClaiming(f, 60000, 60000); }, "corrupt PNG"},
    {"PngTruncated", [](const ScratchFolder& f) { return pngClaiming(f, 4, 4).substr(0, 40); },
     "not a readable PNG"},
    {"PngColour",
     [](const ScratchFolder& f) {
         // Colour type 2 (RGB) in an otherwise valid header.
         std::string bytes = pngClaiming(f, 4, 4);
         // The header data starts at 16 with 4 bytes each of width and height; the bit depth is at
         // 24 and the colour type at 25.
         bytes[25] = 2;
         // Redone because pngClaiming() computed its checksum before the colour type changed.
         const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(&bytes[12]), 17);
         for (int i = 0; i < 4; ++i) {
             bytes[29 + i] = static_cast<char>((crc >> (24 - 8 * i)) & 0xff);
         }
         return bytes;
     },
     "colour type 2"},
    {"TiffHugeHeader", [](const ScratchFolder&) { return tiff(60000, 60000, 32, 3, 1, 16); }, "corrupt"},
    // libtiff itself replaces a short byte count by an estimate; the read then fails.
    {"TiffShortStrip", [](const ScratchFolder&) { return tiff(4, 4, 32, 3, 1, 60); }, "page 1"},
    {"TiffRgb", [](const ScratchFolder&) { return tiff(4, 4, 8, 1, 3, 48); }, "3 samples per pixel"},
    {"TiffDouble", [](const ScratchFolder&) { return tiff(2, 2, 64, 3, 1, 32); }, "64-bit samples"},
    {"TiffTruncated", [](const ScratchFolder&) { return tiff(4, 4, 32, 3, 1, 64).substr(0, 30); }, "TIFF"},
};

// Shared by two tables, kBadFiles and kBadTiffs, which are instantiated under different prefixes;
// a case added to either runs through the same test.
class BadFile : public ::testing::TestWithParam<BadFileCase> {};

TEST_P(BadFile, IsRefusedWithAMessage)
{
    const BadFileCase& c = GetParam();
    ScratchFolder folder;
    const std::string path = folder.file("input");
    // `folder` is looked at first, because the folder case also has a null `make`. When neither
    // branch applies, nothing is created and the path stays missing.
    if (c.folder) {
        std::filesystem::create_directory(path);
    } else if (c.make != nullptr) {
        writeBytes(path, c.make(folder));
    }
    // Besides the type and the fragment, the message must be free of line breaks.
    vantrics::test::expectThrowWithMessage<ToolError>(
        [&] { ImageFiles::read(path); }, ::testing::HasSubstr(c.message),
        [](const ToolError& e) { EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos) << e.what(); });
}

INSTANTIATE_TEST_SUITE_P(Formats, BadFile, ::testing::ValuesIn(kBadFiles),
                         [](const auto& info) { return std::string(info.param.name); });

// A little-endian TIFF put together entry by entry, so that its pages can say anything,
// strips shared with other pages included. `data` follows the 8-byte header; the strip
// offsets (tag 273) of each page are given as offsets into it.
struct ForgedTag {
    std::uint16_t id;
    std::uint16_t type; // 3 SHORT or 4 LONG
    // The entry's count is the number of values here. They are cut to 16 bits when `type` is 3.
    std::vector<std::uint32_t> values;
};
using ForgedPage = std::vector<ForgedTag>;

std::string forgeTiff(const std::string& data, std::vector<ForgedPage> pages)
{
    std::string bytes = "II*";
    bytes.push_back('\0');
    // Directories must start at an even offset, so data of odd length gets one byte of padding: 3
    // bytes of data put the first page at 8 + 3 + 1 = 12. The padding added below has to agree
    // with this sum.
    bytes += raw<std::uint32_t>({static_cast<std::uint32_t>(8 + data.size() + data.size() % 2)}); // first page
    bytes += data;
    if (bytes.size() % 2 != 0) {
        bytes.push_back('\0');
    }
    for (std::size_t p = 0; p < pages.size(); ++p) {
        ForgedPage& tags = pages[p];
        // Sorting lets a case append a tag anywhere, as the palette case does with tag 320 after
        // 339.
        std::sort(tags.begin(), tags.end(), [](const ForgedTag& a, const ForgedTag& b) { return a.id < b.id; });
        const std::size_t ifd = bytes.size();
        // This is the file offset just past the directory. For a page of 11 tags it lies 2 + 132 +
        // 4 = 138 bytes after `ifd`, so with 64 bytes of data the directory is at 72 and its
        // arrays begin at 210.
        std::size_t outside = ifd + 2 + 12 * tags.size() + 4; // arrays that do not fit an entry
        std::string entries = raw<std::uint16_t>({static_cast<std::uint16_t>(tags.size())});
        std::string arrays;
        for (const ForgedTag& tag : tags) {
            std::string values;
            for (std::uint32_t value : tag.values) {
                if (tag.id == 273) {
                    // Turns an offset into `data` into a file offset by adding the 8-byte header.
                    value += 8;
                }
                values += tag.type == 3 ? raw<std::uint16_t>({static_cast<std::uint16_t>(value)})
                                        : raw<std::uint32_t>({value});
            }
            entries += raw<std::uint16_t>({tag.id, tag.type});
            entries += raw<std::uint32_t>({static_cast<std::uint32_t>(tag.values.size())});
            // Up to 4 bytes of values sit in the entry itself, padded with zeros; longer arrays go
            // behind the directory and the entry holds their offset. One LONG stays inside,
            // whereas two strip offsets take 8 bytes and move out.
            if (values.size() <= 4) {
                values.resize(4, '\0');
                entries += values;
            } else {
                entries += raw<std::uint32_t>({static_cast<std::uint32_t>(outside + arrays.size())});
                arrays += values;
            }
        }
        // The next directory follows this page's arrays directly. No padding is needed, since the
        // directory and its arrays of SHORT or LONG values have even sizes.
        const std::size_t next = p + 1 < pages.size() ? outside + arrays.size() : 0;
        entries += raw<std::uint32_t>({static_cast<std::uint32_t>(next)});
        bytes += entries + arrays;
    }
    return bytes;
}

// A grey page of width x height samples of `bits` bits in strips of `rowsPerStrip` rows
// at the given offsets and sizes, with the photometric interpretation and orientation given.
ForgedPage greyPage(std::uint32_t width, std::uint32_t height, std::uint16_t bits, std::uint16_t format,
                    std::vector<std::uint32_t> offsets, std::vector<std::uint32_t> sizes,
                    std::uint32_t rowsPerStrip, std::uint16_t compression = 1, std::uint16_t photometric = 1,
                    std::uint16_t orientation = 1)
{
    // Nothing is checked against the data, so offsets and sizes may overlap, run past the end or
    // fall short, as the cases need. Sizes count the bytes as stored, before decompression.
    return {{256, 4, {width}},          {257, 4, {height}},      {258, 3, {bits}},
            {259, 3, {compression}},    {262, 3, {photometric}}, {273, 4, std::move(offsets)},
            {274, 3, {orientation}},    {277, 3, {1}},           {278, 4, {rowsPerStrip}},
            {279, 4, std::move(sizes)}, {339, 3, {format}}};
}

std::string bytesOf(std::initializer_list<int> values)
{
    std::string bytes;
    for (const int v : values) {
        // Taking int lets the lists name bytes above 127, such as 0xc1, which could be a narrowing
        // error in a list of char.
        bytes.push_back(static_cast<char>(v));
    }
    return bytes;
}

const BadFileCase kBadTiffs[] = {
    // A strip read by several pages (or twice by one) lets a small file decode to far more
    // than it holds: 200 pages from one strip of 2 PackBits bytes here.
    {"TwoPagesShareAStrip",
     [](const ScratchFolder&) {
         // 4 x 4 samples of 4 bytes need exactly these 64 bytes, so each page would be sound on
         // its own; page 2 is named because it is the one that claims the strip again.
         return forgeTiff(std::string(64, '\1'),
                          {greyPage(4, 4, 32, 3, {0}, {64}, 4), greyPage(4, 4, 32, 3, {0}, {64}, 4)});
     },
     "page 2 is corrupt: its strip 1 shares data with another strip of the file"},
    {"ManyPagesShareAPackBitsStrip",
     [](const ScratchFolder&) {
         // In PackBits 0xc1 is -63 as a signed byte and repeats the next byte 64 times, enough for
         // one page. The 200 pages would decode to 12800 bytes from those 2.
         std::vector<ForgedPage> pages(200, greyPage(4, 4, 32, 3, {0}, {2}, 4, 32773));
         return forgeTiff(bytesOf({0xc1, 0x00}), pages); // 64 zero bytes
     },
     "page 2 is corrupt: its strip 1 shares data"},
    {"StripsOfOnePageOverlap",
     [](const ScratchFolder&) {
         // The strips cover bytes 0 to 31 and 16 to 47 of the data, sharing 16 to 31. Both lie
         // inside the 48 bytes, so the overlap is the only thing wrong.
         return forgeTiff(std::string(48, '\1'), {greyPage(4, 4, 32, 3, {0, 16}, {32, 32}, 2)});
     },
     "page 1 is corrupt: its strip 2 shares data"},
    {"StripBeyondTheFile",
     [](const ScratchFolder&) {
         // The second strip would end at 8 + 32 + 1000 = 1040, while the whole file, directory
         // included, has 226 bytes.
         return forgeTiff(std::string(64, '\1'), {greyPage(4, 4, 32, 3, {0, 32}, {32, 1000}, 2)});
     },
     "page 1 is corrupt: strip 2 lies beyond the end of the file"},
    // Uncompressed strips must hold the page: here 48 bytes for 64, though the file has more.
    {"UncompressedStripsShort",
     [](const ScratchFolder&) {
         // Two rows need 32 bytes and the second strip has 16. The 256 bytes of data keep both
         // strips inside the file, so the check against its end does not answer first.
         return forgeTiff(std::string(256, '\1'), {greyPage(4, 4, 32, 3, {0, 32}, {32, 16}, 2)});
     },
     "page 1 is corrupt: its header claims 4 x 4 pixels that its data cannot hold"},
    // Tags that change what the values mean, where the tool cannot follow them.
    {"Palette",
     [](const ScratchFolder&) {
         ForgedPage page = greyPage(2, 2, 8, 1, {0}, {4}, 2, 1, 3);
         // An 8-bit palette has 256 entries for each of three colours. With a complete map the
         // page is refused for being a palette and not for lacking one.
         page.push_back({320, 3, std::vector<std::uint32_t>(3 * 256, 0)});
         return forgeTiff(std::string(4, '\1'), {page});
     },
     "page 1 is a palette (colour-mapped) image"},
    {"MinIsWhiteFloats",
     [](const ScratchFolder&) {
         // Turning white-is-zero around means subtracting from the largest sample value, 255 or
         // 65535 for unsigned integers; floats have no such value.
         return forgeTiff(std::string(16, '\0'), {greyPage(2, 2, 32, 3, {0}, {16}, 2, 1, 0)});
     },
     "page 1 holds float samples with 0 as white (MinIsWhite)"},
    {"MinIsWhiteSigned",
     [](const ScratchFolder&) {
         return forgeTiff(std::string(8, '\0'), {greyPage(2, 2, 16, 2, {0}, {8}, 2, 1, 0)});
     },
     "page 1 holds signed samples with 0 as white (MinIsWhite)"},
    {"ColourInterpretation",
     [](const ScratchFolder&) {
         return forgeTiff(std::string(4, '\0'), {greyPage(2, 2, 8, 1, {0}, {4}, 2, 1, 4)});
     },
     "page 1 has photometric interpretation 4"},
};

INSTANTIATE_TEST_SUITE_P(Tiff, BadFile, ::testing::ValuesIn(kBadTiffs),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ForeignInput, TiffPhotometricAndOrientationAreHonoured)
{
    struct Case {
        const char* name;
        std::uint16_t bits;
        std::uint16_t photometric;
        std::uint16_t orientation;
        std::uint64_t columns; // as shown
        // Row by row, after inversion and turning. MinIsWhiteRightTop does both: 1 to 6 become 254
        // to 249, then the stored columns, read from the bottom up, become rows: 251 254, 250 253,
        // 249 252. Orientations 5 to 8 exchange the axes and so show 2 columns.
        std::vector<float> shown;
    };
    // Stored: 3 columns x 2 rows, 1 2 3 over 4 5 6 (8-bit), or 0 258 65535 over 40000 1 2
    // (16-bit).
    const Case cases[] = {
        {"MinIsBlack", 8, 1, 1, 3, {1, 2, 3, 4, 5, 6}},
        {"MinIsWhite8", 8, 0, 1, 3, {254, 253, 252, 251, 250, 249}},
        {"MinIsWhite16", 16, 0, 1, 3, {65535, 65277, 0, 25535, 65534, 65533}},
        {"TopRight", 8, 1, 2, 3, {3, 2, 1, 6, 5, 4}},
        {"BottomRight", 8, 1, 3, 3, {6, 5, 4, 3, 2, 1}},
        {"BottomLeft", 8, 1, 4, 3, {4, 5, 6, 1, 2, 3}},
        {"LeftTop", 8, 1, 5, 2, {1, 4, 2, 5, 3, 6}},
        {"RightTop", 8, 1, 6, 2, {4, 1, 5, 2, 6, 3}},
        {"RightBottom", 8, 1, 7, 2, {6, 3, 5, 2, 4, 1}},
        {"LeftBottom", 8, 1, 8, 2, {3, 6, 2, 5, 1, 4}},
        {"MinIsWhiteRightTop", 8, 0, 6, 2, {251, 254, 250, 253, 249, 252}},
    };
    for (const Case& c : cases) {
        ScratchFolder folder;
        const std::string data =
            c.bits == 8 ? bytesOf({1, 2, 3, 4, 5, 6}) : raw<std::uint16_t>({0, 258, 65535, 40000, 1, 2});
        const std::uint32_t size = static_cast<std::uint32_t>(data.size());
        writeBytes(folder.file("a.tif"),
                   forgeTiff(data, {greyPage(3, 2, c.bits, 1, {0}, {size}, 2, 1, c.photometric, c.orientation)}));
        const ImageStack image = ImageFiles::read(folder.file("a.tif"));
        EXPECT_EQ(image.columns(), c.columns) << c.name;
        // The picture has 6 pixels however it is turned, so the rows follow from the columns.
        EXPECT_EQ(image.rows(), 6 / c.columns) << c.name;
        EXPECT_EQ(valuesOf(image), c.shown) << c.name;
    }
}

TEST(TiffWrite, ABigTiffWhenAClassicFileCouldReachFourGiB)
{
    // Pixels of 4 bytes plus at most 512 + 8 * rows bytes of directory per page, after an
    // 8-byte header, must stay below 2^32.
    const struct {
        // With 16384 x 1000 pixels a page takes 65536000 + 512 + 8000 = 65544512 bytes: 65 pages
        // make about 4.26e9, below 2^32 (about 4.29e9), and 66 make about 4.33e9. A page of one
        // pixel takes 4 + 512 + 8 = 524 bytes, so 8 million stay below at 4.19e9 and 9 million
        // exceed it at 4.72e9.
        std::uint64_t columns, rows, count;
        bool big;
    } cases[] = {
        {512, 360, 1, false},     {16384, 16384, 3, false}, // 3 GiB
        {16384, 16384, 4, true},                            // 4 GiB of pixels alone
        {16384, 1000, 65, false}, {16384, 1000, 66, true},
        {1, 1, 8000000, false},   {1, 1, 9000000, true}, // tiny pages, but their directories add up
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TiffFile::needsBigTiff(c.columns, c.rows, c.count), c.big)
            << c.columns << " x " << c.rows << " x " << c.count;
    }

    // Either kind reads back bit for bit, and the file says which it is.
    ScratchFolder folder;
    ImageStack image = patternStack(9, 3, true);
    addSpecialValues(image);
    for (const bool big : {false, true}) {
        const std::string path = folder.file(big ? "big.tif" : "classic.tif");
        {
            AtomicFile file(path);
            // The kind is passed explicitly, because an image this small would not need a BigTIFF
            // by the rule above.
            TiffFile::write(file, image, big);
            file.commit();
        }
        // Both start with "II" for little endian; the next byte is '*' (42) for classic and '+'
        // (43) for BigTIFF. The explicit length of 4 keeps the null byte in the expected string.
        EXPECT_EQ(readBytes(path).substr(0, 4), big ? std::string("II+\0", 4) : std::string("II*\0", 4));
        EXPECT_TRUE(sameBits(image, ImageFiles::read(path))) << path;
    }
}

TEST(BadFile, TiffPagesOfDifferentSizes)
{
    ScratchFolder folder;
    // Pages become slices of one stack and must agree in size. Here 2 x 2 is followed by 3 x 1,
    // and the message counts pages from 1 and puts the width first.
    writeIntegerTiff(folder.file("a.tif"), 8, false, {{2, 2, {1, 2, 3, 4}}, {3, 1, {5, 6, 7}}});
    vantrics::test::expectThrowWithMessage<ToolError>([&] { ImageFiles::read(folder.file("a.tif")); },
                                                      ::testing::HasSubstr("page 2 is 3 x 1 pixels"));
}

TEST(OutputExtension, PicksTheWriterByNameInAnyCase)
{
    EXPECT_EQ(ImageFiles::fromExtension("out/a.PNG"), FileFormat::Png);
    EXPECT_EQ(ImageFiles::fromExtension("a.tif"), FileFormat::Tiff);
    EXPECT_EQ(ImageFiles::fromExtension("a.b.Tiff"), FileFormat::Tiff);
    EXPECT_EQ(ImageFiles::fromExtension("a.npy"), FileFormat::Npy);
    // Only the last extension of the file name counts: a dot in a folder's name does not, and
    // "a.npy.gz" is a .gz file.
    for (const char* name : {"a.bmp", "a", "dir.npy/a", "a.npy.gz", ".png/x"}) {
        EXPECT_THROW(ImageFiles::fromExtension(name), ToolError) << name;
    }
}

TEST(PngWrite, RefusesAStack)
{
    ScratchFolder folder;
    EXPECT_THROW(writeImage(folder.file("a.png"), patternStack(4, 2, true)), ToolError);
    // The refusal must leave nothing behind, not even an empty or temporary file.
    EXPECT_TRUE(folder.entries().empty());
}

} // namespace
} // namespace vantrics::tool::test
