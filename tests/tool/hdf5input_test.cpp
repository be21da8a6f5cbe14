// HDF5 input as a hostile or careless user gives it to either tool: types the library
// mis-reads, values kept in other files, filters that are not there, damaged signatures and
// headers that declare far more than the file holds. Each is refused before any value is
// read, with one line, and leaves no file behind; what is declared but not used costs
// nothing.
#include <gtest/gtest.h>
#include <hdf5.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "hdf5chunkcache.h"
#include "hdf5fixtures.h"
#include "imagefiles.h"
#include "testfiles.h"
#include "toolprocess.h"

namespace vantrics::tool::test {
namespace {

// Three 8 x 8 items: square slices for vantrics-project, sinograms of 8 bins and 8 angles
// (or projections) for vantrics-reconstruct.
constexpr hsize_t kItems = 3;
constexpr hsize_t kSide = 8;

std::vector<double> pattern(std::size_t count)
{
    std::vector<double> values(count);
    for (std::size_t i = 0; i < count; ++i) {
        values[i] = static_cast<double>((i * 7) % 13);
    }
    return values;
}

// The bytes of a datatype message as the library writes it for float32 and int16 (little
// endian): version and class, the class's bit field, the size in bytes, then the offset and
// the precision in bits.
const std::string kFloat32Message("\x11\x20\x1f\x00\x04\x00\x00\x00\x00\x00\x20\x00", 12);
const std::string kInt16Message("\x10\x08\x00\x00\x02\x00\x00\x00\x00\x00\x10\x00", 12);

void plainData(const std::string& path, hid_t type)
{
    Hdf5Fixture file(path);
    file.array("/exchange/data", {kItems, kSide, kSide}, pattern(kItems * kSide * kSide), type);
}

// The data stored outside the HDF5 file, in `external` (from its first byte).
void externalData(const std::string& path, const std::string& external)
{
    Hdf5Fixture file(path);
    const hid_t creation = H5Pcreate(H5P_DATASET_CREATE);
    ASSERT_GE(H5Pset_external(creation, external.c_str(), 0, kItems * kSide * kSide * sizeof(float)), 0);
    file.array("/exchange/data", {kItems, kSide, kSide}, {}, H5T_IEEE_F32LE, creation);
    H5Pclose(creation);
}

// A filter that this test registers and the tools do not know: it leaves the bytes as
// they are.
constexpr H5Z_filter_t kUnknownFilter = 32123;

extern "C" std::size_t passThrough(unsigned, std::size_t, const unsigned[], std::size_t bytes, std::size_t*,
                                   void**)
{
    return bytes;
}

void filteredData(const std::string& path)
{
    static const H5Z_class2_t filter = {
        H5Z_CLASS_T_VERS, kUnknownFilter, 1, 1, "test pass-through", nullptr, nullptr, passThrough,
    };
    ASSERT_GE(H5Zregister(&filter), 0);
    Hdf5Fixture file(path);
    const hid_t creation = H5Pcreate(H5P_DATASET_CREATE);
    const hsize_t chunk[3] = {1, kSide, kSide};
    H5Pset_chunk(creation, 3, chunk);
    ASSERT_GE(H5Pset_filter(creation, kUnknownFilter, H5Z_FLAG_MANDATORY, 0, nullptr), 0);
    file.array("/exchange/data", {kItems, kSide, kSide}, pattern(kItems * kSide * kSide), H5T_IEEE_F32LE,
               creation);
    H5Pclose(creation);
}

// Chunked and never written: the file is a few kilobytes whatever the dimensions declare.
void declaredOnly(Hdf5Fixture& file, const std::string& name, const std::vector<hsize_t>& dims,
                  const std::vector<hsize_t>& chunk, hid_t type = H5T_IEEE_F32LE)
{
    const hid_t creation = H5Pcreate(H5P_DATASET_CREATE);
    H5Pset_chunk(creation, static_cast<int>(chunk.size()), chunk.data());
    file.array(name, dims, {}, type, creation);
    H5Pclose(creation);
}

struct HostileCase {
    const char* name;
    std::function<void(const ScratchFolder&)> setup; // writes in.h5
    const char* message;                             // for both tools
    bool projectToo = true;                          // vantrics-project reads it as slices too
};

std::vector<HostileCase> hostileCases()
{
    return {
        {"FloatSizeDisagreesWithPrecision",
         [](const ScratchFolder& f) {
             plainData(f.file("in.h5"), H5T_IEEE_F32LE);
             std::string patched = kFloat32Message;
             patched[4] = '\x08';
             ASSERT_TRUE(patchFile(f.file("in.h5"), kFloat32Message, patched));
         },
         "'in.h5' dataset '/exchange/data' holds floating-point numbers of 8 bytes with 32 bits of precision; the "
         "tools read plain integers and IEEE floats of 1 to 8 bytes"},
        {"IntegerSizeDisagreesWithPrecision",
         [](const ScratchFolder& f) {
             plainData(f.file("in.h5"), H5T_STD_I16LE);
             std::string patched = kInt16Message;
             patched[4] = '\x01';
             ASSERT_TRUE(patchFile(f.file("in.h5"), kInt16Message, patched));
         },
         "holds integers of 1 byte with 16 bits of precision"},
        {"ExternalStorageInAFifo",
         [](const ScratchFolder& f) {
             ASSERT_EQ(::mkfifo(f.file("pipe").c_str(), 0600), 0);
             externalData(f.file("in.h5"), "pipe");
         },
         "'in.h5' dataset '/exchange/data' keeps its values in external files"},
        {"ExternalStorageInASystemFile",
         [](const ScratchFolder& f) { externalData(f.file("in.h5"), "/etc/passwd"); },
         "keeps its values in external files"},
        {"MissingFilter", [](const ScratchFolder& f) { filteredData(f.file("in.h5")); },
         "'in.h5' dataset '/exchange/data' is compressed with HDF5 filter 32123 ('test pass-through'), which is "
         "not available here"},
        {"DamagedSignature",
         [](const ScratchFolder& f) {
             plainData(f.file("in.h5"), H5T_IEEE_F32LE);
             ASSERT_TRUE(patchFile(f.file("in.h5"), "\x89HDF\r\n", "\x89HDG\r\n"));
         },
         "'in.h5' is of unknown format; the tools read PNG, TIFF, .npy and HDF5 files"},
        // 2^28 one-bin projections in 2.4 KB: as many angles.
        {"RowsBeyondTheAngleBound",
         [](const ScratchFolder& f) {
             Hdf5Fixture file(f.file("in.h5"));
             declaredOnly(file, "/exchange/data", {hsize_t{1} << 28, 1, 1}, {hsize_t{1} << 20, 1, 1});
         },
         "'in.h5' holds sinograms of 268435456 rows, one per angle; the tools handle at most 1048576 angles",
         false},
        {"ThetaLongerThanTheRows",
         [](const ScratchFolder& f) {
             Hdf5Fixture file(f.file("in.h5"));
             file.array("/exchange/data", {kSide, kItems, kSide}, pattern(kItems * kSide * kSide));
             declaredOnly(file, "/exchange/theta", {hsize_t{1} << 27}, {hsize_t{1} << 20}, H5T_IEEE_F64LE);
         },
         "'in.h5' dataset '/exchange/theta' holds 134217728 angles, but the sinograms have 8 rows, one per angle",
         false},
        {"ThetaOfAnUnusualType",
         [](const ScratchFolder& f) {
             Hdf5Fixture file(f.file("in.h5"));
             file.array("/exchange/data", {kSide, kItems, kSide}, pattern(kItems * kSide * kSide));
             const hid_t type = H5Tcopy(H5T_STD_I32LE);
             H5Tset_precision(type, 12);
             file.array("/exchange/theta", {kSide}, pattern(kSide), type);
             H5Tclose(type);
         },
         "'in.h5' dataset '/exchange/theta' holds integers of 4 bytes with 12 bits of precision", false},
    };
}

class HostileHdf5 : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileHdf5, IsRefusedByBothToolsWithOneLineAndNoFileLeft)
{
    const HostileCase& c = GetParam();
    ScratchFolder folder;
    c.setup(folder);
    writeBytes(folder.file("out.h5"), "what was there");
    const std::vector<std::string> before = folder.entries();
    struct Run {
        const std::string& program;
        std::vector<std::string> args;
        const char* prefix;
    };
    std::vector<Run> runs{
        {reconstructProgram(), {"-i", "in.h5", "-o", "out.h5"}, "vantrics-reconstruct: error: "}};
    if (c.projectToo) {
        runs.push_back(
            {projectProgram(), {"-i", "in.h5", "--angles", "4", "-o", "out.h5"}, "vantrics-project: error: "});
    }
    for (const Run& run : runs) {
        SCOPED_TRACE(run.prefix);
        // A run that hangs (on a FIFO) is killed after 20 s and fails here.
        const ToolResult result = runProgram(run.program, run.args, folder.path(), 20);
        EXPECT_EQ(result.status, 1) << result.err;
        EXPECT_EQ(result.err.rfind(run.prefix, 0), 0u) << result.err;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << "one line: " << result.err;
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(folder.entries(), before) << "a file was left";
        EXPECT_EQ(readBytes(folder.file("out.h5")), "what was there");
    }
}

INSTANTIATE_TEST_SUITE_P(Hdf5Input, HostileHdf5, ::testing::ValuesIn(hostileCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Slices with a theta beside them that declares 2^27 values: a forward projection does not
// need the angles, and reading them would cost 1 GiB.
TEST(Hdf5Input, AThetaThatIsNotUsedIsNotRead)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's shadow memory makes the resident size meaningless";
#endif
    ScratchFolder folder;
    {
        Hdf5Fixture file(folder.file("slices.h5"));
        file.array("/exchange/data", {kItems, kSide, kSide}, pattern(kItems * kSide * kSide));
        declaredOnly(file, "/exchange/theta", {hsize_t{1} << 27}, {hsize_t{1} << 20}, H5T_IEEE_F64LE);
    }
    ASSERT_LT(readBytes(folder.file("slices.h5")).size(), 64u * 1024);
    const ToolResult result =
        runTool({"-i", "slices.h5", "--angles", "16", "--threads", "1", "-o", "sinograms.npy"}, folder.path());
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_LT(result.peakKilobytes, 200 * 1024) << "peak resident size " << result.peakKilobytes << " KiB";
    EXPECT_EQ(ImageFiles::read(folder.file("sinograms.npy")).count(), kItems);
}

// Items read through chunks that span several of them (kept in the cache while the next
// items need them) are those of the same stack stored contiguously.
TEST(Hdf5Input, ChunksSpanningSeveralItemsGiveTheSameResult)
{
    ScratchFolder folder;
    const ImageStack stack = patternStack(kSide, 12, true);
    const struct {
        const char* name;
        bool projections;
        std::vector<hsize_t> chunk;
    } layouts[] = {
        {"contiguous.h5", false, {}},
        {"deep.h5", false, {12, 3, kSide}},
        {"bands.h5", false, {5, kSide, 3}},
        {"projections.h5", true, {kSide, 4, 5}},
    };
    for (const auto& l : layouts) {
        Hdf5Fixture file(folder.file(l.name));
        file.stack("/exchange/data", stack, l.projections, l.chunk, !l.chunk.empty());
    }
    std::string expected[2];
    for (const auto& l : layouts) {
        SCOPED_TRACE(l.name);
        const std::string axes = l.projections ? "projections" : "sinograms";
        const ToolResult slices = runProgram(
            reconstructProgram(), {"-i", l.name, "--input-axes", axes, "-o", "slices.npy"}, folder.path());
        ASSERT_EQ(slices.status, 0) << slices.err;
        const ToolResult back = runTool({"-i", l.name, "--input-axes", axes, "-o", "back.npy"}, folder.path());
        ASSERT_EQ(back.status, 0) << back.err;
        const std::string results[2] = {readBytes(folder.file("slices.npy")), readBytes(folder.file("back.npy"))};
        for (int r = 0; r < 2; ++r) {
            if (expected[r].empty()) {
                expected[r] = results[r];
            }
            EXPECT_EQ(results[r], expected[r]) << r;
        }
    }
}

// The cache of each layout's reads: a layer of chunks is kept whole when it fits, and
// nothing, book-keeping included, may take more than the bound.
TEST(Hdf5Input, TheChunkCacheKeepsALayerOfChunksWithinItsBound)
{
    struct Case {
        const char* name;
        hsize_t dims[3];
        hsize_t chunk[3];
        int axis;
        bool kept;
    };
    const Case cases[] = {
        // The writer's projections: 64 angles of one row per chunk, 1 chunk per item.
        {"projections as written", {360, 512, 512}, {64, 1, 512}, 1, true},
        // Whole projections as chunks: 360 chunks of 1 MiB per item, beyond the bound.
        {"whole projections", {360, 512, 512}, {1, 512, 512}, 1, false},
        // Sinograms in chunks 48 slices deep: one layer is 4 chunks.
        {"deep sinogram chunks", {48, 360, 256}, {48, 90, 256}, 0, true},
        // Single values as chunks: 2^24 chunks of 4 bytes per item; their records alone
        // would take gigabytes.
        {"one value per chunk", {4096, 4, 4096}, {1, 1, 1}, 1, false},
        {"one value per chunk, small", {64, 4, 64}, {1, 1, 1}, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Hdf5ChunkCache cache = Hdf5ChunkCache::forItems(c.dims, c.chunk, c.axis, sizeof(float));
        double layer = 1.0;
        double chunkBytes = sizeof(float);
        for (int d = 0; d < 3; ++d) {
            chunkBytes *= static_cast<double>(c.chunk[d]);
            if (d != c.axis) {
                layer *= static_cast<double>((c.dims[d] + c.chunk[d] - 1) / c.chunk[d]);
            }
        }
        EXPECT_EQ(cache.bytes >= layer * chunkBytes, c.kept) << cache.bytes;
        if (!c.kept) {
            EXPECT_EQ(cache.bytes, 0u);
        }
        EXPECT_EQ(cache.slots % 2, 1u);
        const double kept = static_cast<double>(cache.bytes) / chunkBytes;
        EXPECT_LE(static_cast<double>(cache.bytes) + kept * Hdf5ChunkCache::kBytesPerChunkRecord +
                      static_cast<double>(cache.slots) * sizeof(void*),
                  static_cast<double>(Hdf5ChunkCache::kMaxBytes) * 1.25);
    }
}

} // namespace
} // namespace vantrics::tool::test
