// Items read and written at their offsets, several at once: HDF5 data read beside the library
// give exactly what the library's own conversion gives, for every storage and element type it
// takes on and those it leaves to the library; items read from many threads at once, in any
// order, equal those read one by one.
#include <gtest/gtest.h>
#include <hdf5.h>
#include <tiffio.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "atomicfile.h"
#include "slicefiles.h"
#include "slicereader.h"
#include "slicewriter.h"
#include "streamlayout.h"
#include "testfiles.h"

namespace vantrics::tool::test {
namespace {

// Writes small HDF5, TIFF and .npy files and compares what the tool's slice readers return with a
// reference. For HDF5 input the reference is the library's own float conversion, for TIFF the
// values noted while writing, and for the last test the stack handed to the writer. The path runs
// from a helper that makes the file, through SliceFiles::openReader, to readConcurrently when the
// reader reports concurrent(), or to a plain loop when it does not. The tests share no state
// beyond these helpers and constants, and a file must be closed or committed before a reader opens
// it.
constexpr hsize_t kDims[3] = {5, 7, 11};

// Values every element type holds exactly, different in every element.
double valueAt(std::size_t i, bool isSigned, std::size_t bytes)
{
    // The span keeps values within the narrowest type of that size: one byte gets 0 to 100, or -50
    // to 50 when signed, and wider types get 0 to 30000, or -15000 to 15000. Raising 100 past 127
    // or 30000 past 32767 needs the integer limits checked again.
    const double span = bytes == 1 ? 100.0 : 30000.0;
    // The remainder runs from 0 to 200, so the steps are 0.5 for one byte and 150 otherwise. For i
    // = 1 it is 80, giving 40 unsigned or -10 signed in one byte, and 12000 or -3000 in wider
    // types. For i = 3 it is 39, giving 19.5, whose fraction an integer type drops; expected
    // values are therefore taken after conversion, not from here.
    const double v = static_cast<double>((i * 7919u) % 201u) / 200.0 * span;
    return isSigned ? v - span / 2 : v;
}

// One way of laying the dataset out in the file. A zero first chunk size selects the contiguous
// layout, and deflate is looked at only for chunked storage because HDF5 filters need chunks.
struct Storage {
    const char* name;
    hsize_t chunk[3]; // {0, 0, 0}: contiguous
    bool deflate;
};

struct Element {
    const char* name;
    // The predefined HDF5 type ids are set when the library initialises, not at compile time, so
    // tables of them are built inside a test. They belong to the library and are not closed here.
    hid_t type; // stored
    bool isSigned;
    // Selects the value range in valueAt; the stored size itself comes from the HDF5 type.
    std::size_t bytes;
    // The expected answer of concurrent() for this type, provided the storage is not deflated.
    bool raw; // read beside the library
};

// Returns void because the ASSERT macros need it. A failed ASSERT leaves only this function, and
// the calling test goes on with its next statement.
void writeDataset(const std::string& path, const Storage& storage, const Element& element)
{
    // Truncating lets one path serve every combination of storage and type; the previous file must
    // no longer be open at this point.
    const hid_t file = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
    const hid_t space = H5Screate_simple(3, kDims, nullptr);
    const hid_t links = H5Pcreate(H5P_LINK_CREATE);
    // The new file has no "exchange" group, so creating "/exchange/data" would fail without this
    // property.
    H5Pset_create_intermediate_group(links, 1);
    const hid_t creation = H5Pcreate(H5P_DATASET_CREATE);
    if (storage.chunk[0] != 0) {
        H5Pset_chunk(creation, 3, storage.chunk);
        if (storage.deflate) {
            H5Pset_deflate(creation, 4);
        }
    }
    const hid_t data = H5Dcreate2(file, "/exchange/data", element.type, space, links, creation, H5P_DEFAULT);
    std::vector<double> values(kDims[0] * kDims[1] * kDims[2]);
    for (std::size_t i = 0; i < values.size(); ++i) {
        values[i] = valueAt(i, element.isSigned, element.bytes);
    }
    // The values are handed over as doubles and the library converts them to the stored type,
    // including byte order and the loss of fractions.
    ASSERT_GE(H5Dwrite(data, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data()), 0);
    H5Dclose(data);
    H5Pclose(creation);
    H5Pclose(links);
    H5Sclose(space);
    // Closing can flush data still held in memory, so its status counts as part of the write.
    ASSERT_GE(H5Fclose(file), 0);
}

// Item `index` as the library converts it to float: [index, :, :] or [:, index, :].
std::vector<float> libraryItem(const std::string& path, Axes axes, std::uint64_t index)
{
    const hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    const hid_t data = H5Dopen2(file, "/exchange/data", H5P_DEFAULT);
    const hid_t space = H5Dget_space(data);
    // An item fixes one of the first two dimensions and takes the other whole. For index 2,
    // projections start at {0, 2, 0} with count {5, 1, 11}, which is 55 values; otherwise the
    // start is {2, 0, 0} with count {1, 7, 11}, which is 77.
    const bool projections = axes == Axes::Projections;
    const hsize_t start[3] = {projections ? 0 : index, projections ? index : 0, 0};
    const hsize_t count[3] = {projections ? kDims[0] : 1, projections ? 1 : kDims[1], kDims[2]};
    H5Sselect_hyperslab(space, H5S_SELECT_SET, start, nullptr, count, nullptr);
    // The memory space has the same extent as the selection, since H5Dread needs equal numbers of
    // elements on both sides; the item is then packed without gaps.
    const hid_t memory = H5Screate_simple(3, count, nullptr);
    std::vector<float> item(count[0] * count[1] * count[2]);
    H5Dread(data, H5T_NATIVE_FLOAT, memory, space, H5P_DEFAULT, item.data());
    H5Sclose(memory);
    H5Sclose(space);
    H5Dclose(data);
    H5Fclose(file);
    return item;
}

// Every item read by many threads at once, each thread all of them in its own order; all
// threads must read the same.
std::vector<std::vector<float>> readConcurrently(SliceReader& reader)
{
    const std::uint64_t count = reader.shape().count;
    constexpr unsigned kThreads = 8;
    // Every thread has its own full set of buffers, sized before any thread starts, so the threads
    // share only the reader and need no lock here.
    std::vector<std::vector<std::vector<float>>> items(
        kThreads, std::vector<std::vector<float>>(count, std::vector<float>(reader.shape().itemPixels())));
    std::vector<std::thread> threads;
    std::vector<std::string> failures(kThreads);
    for (unsigned t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop changes it while earlier threads are running;
        // the rest is by reference and outlives the threads, which are joined below.
        threads.emplace_back([&, t] {
            try {
                for (std::uint64_t k = 0; k < count; ++k) {
                    // Even threads go upwards and odd ones downwards, each from a shifted start,
                    // and each visits every index once. With 5 items, thread 1 reads 3, 2, 1, 0, 4
                    // and thread 2 reads 2, 3, 4, 0, 1.
                    const std::uint64_t i = t % 2 == 0 ? (k + t) % count : count - 1 - (k + t) % count;
                    reader.read(i, items[t][i].data());
                }
            } catch (const std::exception& e) {
                // An exception leaving a thread's function would end the whole process, so its
                // text is kept in the thread's own slot and checked after the join.
                failures[t] = e.what();
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (unsigned t = 0; t < kThreads; ++t) {
        EXPECT_EQ(failures[t], "");
        // Agreement with thread 0 lets the caller compare only the returned set with its reference
        // and still cover all eight.
        EXPECT_EQ(items[t], items[0]) << "thread " << t;
    }
    return items[0];
}

TEST(ParallelIo, Hdf5ItemsReadBesideTheLibraryEqualItsOwnConversion)
{
    // On 5 x 7 x 11 elements, chunks of {2, 3, 4} make three per dimension, the last holding 1, 1
    // and 3 elements. With one chunk per slice, a projection has to gather its rows from all five
    // chunks.
    const Storage storages[] = {
        {"contiguous", {0, 0, 0}, false},
        {"chunks of one slice", {1, 7, 11}, false},
        // Chunks across items and rows, with partial chunks at every edge.
        {"small chunks", {2, 3, 4}, false},
        {"deflated chunks", {2, 3, 4}, true},
    };
    const Element elements[] = {
        {"float32 LE", H5T_IEEE_F32LE, true, 4, true},
        {"float32 BE", H5T_IEEE_F32BE, true, 4, true},
        {"uint8", H5T_STD_U8LE, false, 1, true},
        {"int8", H5T_STD_I8LE, true, 1, true},
        {"uint16 BE", H5T_STD_U16BE, false, 2, true},
        {"int16 LE", H5T_STD_I16LE, true, 2, true},
        {"float64 (the library's)", H5T_IEEE_F64LE, true, 8, false},
        {"int32 (the library's)", H5T_STD_I32LE, true, 4, false},
    };
    ScratchFolder folder;
    const std::string path = folder.file("data.h5");
    for (const Storage& storage : storages) {
        for (const Element& element : elements) {
            writeDataset(path, storage, element);
            for (const Axes axes : {Axes::Slices, Axes::Projections}) {
                SCOPED_TRACE(std::string(storage.name) + ", " + element.name + ", " + axesName(axes));
                const std::unique_ptr<SliceReader> reader = SliceFiles::openReader(path, axes, "/exchange/data");
                // Checks which route was chosen, not just the values: a reader that silently fell
                // back to the library would still return correct data.
                EXPECT_EQ(reader->concurrent(), element.raw && !storage.deflate);
                if (!reader->concurrent()) {
                    // Read by the library itself, in order.
                    std::vector<float> item(reader->shape().itemPixels());
                    for (std::uint64_t i = 0; i < reader->shape().count; ++i) {
                        reader->read(i, item.data());
                        EXPECT_EQ(item, libraryItem(path, axes, i)) << "item " << i;
                    }
                    continue;
                }
                const std::vector<std::vector<float>> items = readConcurrently(*reader);
                for (std::uint64_t i = 0; i < items.size(); ++i) {
                    EXPECT_EQ(items[i], libraryItem(path, axes, i)) << "item " << i;
                }
            }
        }
    }
}

// TIFF pages of every sample kind and byte order in strips of several rows (the last one
// short): uncompressed pages are read at their strips' offsets, several at once, compressed
// ones by libtiff; both give the values written.
TEST(ParallelIo, TiffPagesReadAtTheirOffsetsGiveTheValuesWritten)
{
    // The mode's second letter sets the file's byte order, little or big-endian. Samples are given
    // to libtiff in the machine's order, and it swaps them when the two differ.
    const struct {
        const char* name;
        int bits;
        std::uint16_t format;
        const char* mode;
        std::uint16_t compression;
    } cases[] = {
        {"uint8", 8, SAMPLEFORMAT_UINT, "wl", COMPRESSION_NONE},
        {"int8", 8, SAMPLEFORMAT_INT, "wl", COMPRESSION_NONE},
        {"uint16 big-endian", 16, SAMPLEFORMAT_UINT, "wb", COMPRESSION_NONE},
        {"int16 little-endian", 16, SAMPLEFORMAT_INT, "wl", COMPRESSION_NONE},
        {"float32 big-endian", 32, SAMPLEFORMAT_IEEEFP, "wb", COMPRESSION_NONE},
        {"float32 little-endian", 32, SAMPLEFORMAT_IEEEFP, "wl", COMPRESSION_NONE},
        {"float32 LZW (libtiff's)", 32, SAMPLEFORMAT_IEEEFP, "wl", COMPRESSION_LZW},
    };
    const std::uint32_t width = 5;
    const std::uint32_t height = 7;
    const std::uint64_t pages = 6;
    ScratchFolder folder;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder.file("pages.tif");
        std::vector<std::vector<float>> expected(pages, std::vector<float>(width * height));
        TIFF* tiff = TIFFOpen(path.c_str(), c.mode);
        ASSERT_NE(tiff, nullptr);
        for (std::uint64_t p = 0; p < pages; ++p) {
            TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
            TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
            TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, c.bits);
            TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
            TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, c.format);
            TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
            TIFFSetField(tiff, TIFFTAG_COMPRESSION, c.compression);
            // Seven rows in strips of three make strips of 3, 3 and 1 rows.
            TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 3);
            for (std::uint32_t r = 0; r < height; ++r) {
                std::vector<unsigned char> row(width * c.bits / 8);
                for (std::uint32_t k = 0; k < width; ++k) {
                    // Numbers the samples through all pages, so pages differ: page 1, row 2,
                    // column 3 gives (7 + 2) * 5 + 3 = 48.
                    const std::size_t i = (p * height + r) * width + k;
                    const double v = valueAt(i, c.format != SAMPLEFORMAT_UINT, c.bits / 8);
                    float& out = expected[p][r * width + k];
                    if (c.bits == 8) {
                        // The cast drops the fraction, and the expected value is read back from
                        // the stored byte: 19.5 becomes 19, and -30.5 becomes -30.
                        const auto b = c.format == SAMPLEFORMAT_INT
                                           ? static_cast<unsigned char>(static_cast<std::int8_t>(v))
                                           : static_cast<unsigned char>(v);
                        row[k] = b;
                        out = c.format == SAMPLEFORMAT_INT ? static_cast<float>(static_cast<std::int8_t>(b))
                                                           : static_cast<float>(b);
                    } else if (c.bits == 16) {
                        // Going through a signed integer keeps the two's complement bits of
                        // negative samples: -3000 is stored as 62536 and must come back as -3000.
                        const std::int32_t n = static_cast<std::int32_t>(v);
                        const std::uint16_t b = static_cast<std::uint16_t>(n);
                        std::memcpy(&row[2 * k], &b, 2);
                        out = static_cast<float>(n);
                    } else {
                        // Scaling gives the floats fractional digits and adding p shifts each
                        // page. The very bits of the expected value are written, so the exact
                        // comparison below holds.
                        out = static_cast<float>(v) * 1.37e-3f + static_cast<float>(p);
                        std::memcpy(&row[4 * k], &out, 4);
                    }
                }
                ASSERT_EQ(TIFFWriteScanline(tiff, row.data(), r, 0), 1);
            }
            // Ends the page and begins an empty directory, which is why the tags are set again for
            // every page.
            TIFFWriteDirectory(tiff);
        }
        // The file has to be complete on disk before the reader opens it.
        TIFFClose(tiff);
        const std::unique_ptr<SliceReader> reader = SliceFiles::openReader(path, Axes::Slices, "");
        EXPECT_EQ(reader->concurrent(), c.compression == COMPRESSION_NONE);
        std::vector<std::vector<float>> items(pages, std::vector<float>(width * height));
        if (reader->concurrent()) {
            items = readConcurrently(*reader);
        } else {
            for (std::uint64_t p = 0; p < pages; ++p) {
                reader->read(p, items[p].data());
            }
        }
        EXPECT_EQ(items, expected);
    }
}

// Items written at once from many threads, in any order, make the file the library reads
// back as written, in every layout; and a stack read that way from every format equals the
// same stack read item by item.
TEST(ParallelIo, ItemsWrittenAndReadAtOnceInAnyOrderAreThoseGiven)
{
    ScratchFolder folder;
    const ImageStack stack = patternStack(13, 9, true);
    const StreamShape shape{13, 13, 9, true};
    for (const char* name : {"out.h5", "out.npy"}) {
        for (const Axes axes : {Axes::Sinograms, Axes::Projections}) {
            SCOPED_TRACE(std::string(name) + ", " + axesName(axes));
            {
                // The inner block ends the writer, and then the file it was created on, before the
                // reader opens the same path.
                AtomicFile file(folder.file(name));
                const std::unique_ptr<SliceWriter> writer =
                    SliceFiles::createWriter(file, shape, axes, "/exchange/data", {});
                ASSERT_TRUE(writer->concurrent());
                std::vector<std::thread> threads;
                for (unsigned t = 0; t < 3; ++t) {
                    threads.emplace_back([&, t] {
                        // Counts down without the unsigned index wrapping inside the body, as the
                        // test comes before the decrement. With 13 items, thread 0 writes 12, 9,
                        // 6, 3, 0 and thread 1 writes 10, 7, 4, 1, so no item is written twice.
                        for (std::uint64_t i = shape.count; i-- > 0;) {
                            if (i % 3 == t) {
                                writer->write(i, stack.slice(i));
                            }
                        }
                    });
                }
                // All writes must be over before finish(), and finish() comes before commit().
                for (std::thread& thread : threads) {
                    thread.join();
                }
                writer->finish();
                file.commit();
            }
            const std::unique_ptr<SliceReader> reader =
                SliceFiles::openReader(folder.file(name), axes, "/exchange/data");
            ASSERT_TRUE(reader->concurrent());
            const std::vector<std::vector<float>> items = readConcurrently(*reader);
            for (std::uint64_t i = 0; i < shape.count; ++i) {
                // Compares bits rather than values, so a changed sign of zero would show.
                EXPECT_EQ(std::memcmp(items[i].data(), stack.slice(i), shape.itemPixels() * sizeof(float)), 0)
                    << "item " << i;
            }
            // Reading back through HDF5 alone catches an offset mistake that the tool's writer and
            // reader might share and so hide from the check above.
            if (std::string(name) == "out.h5") {
                // The library reads what was written beside it.
                const hid_t file = H5Fopen(folder.file(name).c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
                const hid_t data = H5Dopen2(file, "/exchange/data", H5P_DEFAULT);
                std::vector<float> all(shape.count * shape.rows * shape.columns);
                EXPECT_GE(H5Dread(data, H5T_NATIVE_FLOAT, H5S_ALL, H5S_ALL, H5P_DEFAULT, all.data()), 0);
                H5Dclose(data);
                H5Fclose(file);
                for (std::uint64_t i = 0; i < shape.count; ++i) {
                    for (std::uint64_t r = 0; r < shape.rows; ++r) {
                        // Projections lie along the second dimension, so their rows are spread
                        // through the file; other items are contiguous. With count and rows 13 and
                        // columns 9, row 3 of item 2 starts at (3 * 13 + 2) * 9 = 369 for
                        // projections and at (2 * 13 + 3) * 9 = 261 otherwise.
                        const std::uint64_t at = axes == Axes::Projections ? (r * shape.count + i) * shape.columns
                                                                           : (i * shape.rows + r) * shape.columns;
                        EXPECT_EQ(std::memcmp(all.data() + at, stack.slice(i) + r * shape.columns,
                                              shape.columns * sizeof(float)),
                                  0)
                            << "item " << i << " row " << r;
                    }
                }
            }
        }
    }
}

} // namespace
} // namespace vantrics::tool::test
