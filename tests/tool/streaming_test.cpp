// The tool streams its stacks: results equal the whole-file results in every format and
// layout; a file broken in the middle of the stack, and an interrupt, leave no output and
// keep the file that was there; memory stays bounded whatever the stack's length.
#include <gtest/gtest.h>
#include <hdf5.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <list>
#include <string>
#include <thread>
#include <vector>

#include "base/core/timage.h"
#include "imagefiles.h"
#include "npyfile.h"
#include "projection/linearbackprojector.h"
#include "projection/linearforwardprojector.h"
#include "stackprojector.h"
#include "testfiles.h"
#include "toolprocess.h"

namespace vantrics::tool::test {
namespace {

using Image = vesk::base::TImage<float, 2>;

constexpr std::uint64_t kSize = 29;
constexpr std::uint64_t kCount = 11;
constexpr std::uint64_t kAngles = 37;

// The whole dataset as a stack of its first dimension (3-D) or one image (2-D).
ImageStack readHdf5(const std::string& path, const std::string& dataset)
{
    const hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    const hid_t data = H5Dopen2(file, dataset.c_str(), H5P_DEFAULT);
    const hid_t space = H5Dget_space(data);
    hsize_t dims[3] = {1, 1, 1};
    const int rank = H5Sget_simple_extent_ndims(space);
    H5Sget_simple_extent_dims(space, rank == 3 ? dims : dims + 1, nullptr);
    ImageStack image(dims[2], dims[1], dims[0], rank == 3);
    H5Dread(data, H5T_NATIVE_FLOAT, H5S_ALL, H5S_ALL, H5P_DEFAULT, image.slice(0));
    H5Sclose(space);
    H5Dclose(data);
    H5Fclose(file);
    return image;
}

void writeTheta(const std::string& path, const std::list<float>& angles)
{
    const hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
    const std::vector<float> values(angles.begin(), angles.end());
    const hsize_t count = values.size();
    const hid_t space = H5Screate_simple(1, &count, nullptr);
    const hid_t data =
        H5Dcreate2(file, "/exchange/theta", H5T_IEEE_F32LE, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
    H5Dwrite(data, H5T_NATIVE_FLOAT, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data());
    H5Dclose(data);
    H5Sclose(space);
    H5Fclose(file);
}

// The projections of a stack of sinograms: projection a holds row a of every sinogram.
ImageStack toProjections(const ImageStack& sinograms)
{
    ImageStack projections(sinograms.columns(), sinograms.count(), sinograms.rows(), true);
    for (std::uint64_t i = 0; i < sinograms.count(); ++i) {
        for (std::uint64_t a = 0; a < sinograms.rows(); ++a) {
            std::memcpy(projections.slice(a) + i * sinograms.columns(),
                        sinograms.slice(i) + a * sinograms.columns(), sinograms.columns() * sizeof(float));
        }
    }
    return projections;
}

std::vector<float> readTheta(const std::string& path)
{
    const hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    const hid_t data = H5Dopen2(file, "/exchange/theta", H5P_DEFAULT);
    const hid_t space = H5Dget_space(data);
    std::vector<float> theta(static_cast<std::size_t>(H5Sget_simple_extent_npoints(space)));
    H5Dread(data, H5T_NATIVE_FLOAT, H5S_ALL, H5S_ALL, H5P_DEFAULT, theta.data());
    H5Sclose(space);
    H5Dclose(data);
    H5Fclose(file);
    return theta;
}

// Items [:, i, :] of an angle-major stack, gathered into a stack of items.
ImageStack fromProjections(const ImageStack& projections)
{
    // projections: count() angles of rows() items x columns() bins.
    ImageStack items(projections.columns(), projections.count(), projections.rows(), true);
    for (std::uint64_t a = 0; a < projections.count(); ++a) {
        for (std::uint64_t i = 0; i < projections.rows(); ++i) {
            std::memcpy(items.slice(i) + a * items.columns(), projections.slice(a) + i * projections.columns(),
                        projections.columns() * sizeof(float));
        }
    }
    return items;
}

ImageStack readAny(const std::string& path, bool projections)
{
    const bool hdf5 = path.size() > 3 && path.compare(path.size() - 3, 3, ".h5") == 0;
    const ImageStack image = hdf5 ? readHdf5(path, "/exchange/data") : ImageFiles::read(path);
    return projections ? fromProjections(image) : image;
}

// Each slice projected alone by the single-threaded operator, read from the whole file.
ImageStack wholeFileSinograms(const ImageStack& slices, const std::list<float>& angles)
{
    ImageStack sinograms(slices.columns(), angles.size(), slices.count(), true);
    for (std::uint64_t s = 0; s < slices.count(); ++s) {
        Image slice({slices.columns(), slices.rows()});
        std::memcpy(slice.pixels(), slices.slice(s), slices.slicePixels() * sizeof(float));
        std::list<float> list = angles;
        Image sinogram;
        LinearForwardProjector().project(slice, list, sinogram);
        std::memcpy(sinograms.slice(s), sinogram.pixels(), sinograms.slicePixels() * sizeof(float));
    }
    return sinograms;
}

ImageStack wholeFileSlices(const ImageStack& sinograms, const std::list<float>& angles)
{
    ImageStack slices(sinograms.columns(), sinograms.columns(), sinograms.count(), true);
    for (std::uint64_t s = 0; s < sinograms.count(); ++s) {
        Image sinogram({sinograms.columns(), sinograms.rows()});
        std::memcpy(sinogram.pixels(), sinograms.slice(s), sinograms.slicePixels() * sizeof(float));
        std::list<float> list = angles;
        Image slice;
        LinearBackProjector().backproject(sinogram, 1.0f, list, slice);
        std::memcpy(slices.slice(s), slice.pixels(), slices.slicePixels() * sizeof(float));
    }
    return slices;
}

// The three input formats of one stack.
void writeInputs(const ScratchFolder& folder, const std::string& name, const ImageStack& stack)
{
    writeImage(folder.file(name + ".npy"), stack);
    writeImage(folder.file(name + ".tif"), stack);
    writeHdf5(folder.file(name + ".h5"), "/exchange/data", stack, true);
}

TEST(Streaming, ForwardProjectionEqualsTheWholeFileResultInEveryFormatAndLayout)
{
    ScratchFolder folder;
    const ImageStack slices = patternStack(kSize, kCount, true);
    writeInputs(folder, "stack", slices);
    const std::list<float> angles = StackProjector::evenAngles(kAngles, 0.0, 180.0);
    const ImageStack expected = wholeFileSinograms(ImageFiles::read(folder.file("stack.npy")), angles);

    const struct {
        const char* output;
        const char* axes; // nullptr: the default
        bool projections;
    } outputs[] = {
        {"out.npy", nullptr, false},    {"out.tif", nullptr, false},      {"out.h5", nullptr, true},
        {"out.h5", "sinograms", false}, {"out.npy", "projections", true},
    };
    // Items read and written one at a time (1 thread) and several at once, in any order.
    for (const char* threads : {"1", "3", "8"}) {
        for (const char* input : {"stack.npy", "stack.tif", "stack.h5"}) {
            for (const auto& o : outputs) {
                SCOPED_TRACE(std::string(input) + " -> " + o.output + " " + (o.axes ? o.axes : "(default)") +
                             ", " + threads + " threads");
                std::vector<std::string> args{"--input",   input,   "--angles", std::to_string(kAngles),
                                              "--threads", threads, "--output", o.output};
                if (o.axes != nullptr) {
                    args.insert(args.end(), {"--output-axes", o.axes});
                }
                const ToolResult result = runTool(args, folder.path());
                ASSERT_EQ(result.status, 0) << result.err;
                EXPECT_TRUE(sameBits(readAny(folder.file(o.output), o.projections), expected));
            }
        }
    }
    const std::vector<float> theta = readTheta(folder.file("out.h5"));
    EXPECT_EQ(std::list<float>(theta.begin(), theta.end()), angles);
}

TEST(Streaming, BackProjectionEqualsTheWholeFileResultInEveryFormat)
{
    ScratchFolder folder;
    const std::list<float> angles = StackProjector::evenAngles(kAngles, 0.0, 180.0);
    const ImageStack sinograms = wholeFileSinograms(patternStack(kSize, kCount, true), angles);
    writeInputs(folder, "sinograms", sinograms);
    const ImageStack expected = wholeFileSlices(sinograms, angles);
    const struct {
        const char* input;
        const char* axes;
        std::vector<std::string> angles; // none: the file's, or one per row over [0, 180)
    } inputs[] = {
        {"sinograms.npy", "sinograms", {"--angles", std::to_string(kAngles)}},
        {"sinograms.tif", "sinograms", {}},
        {"sinograms.h5", "sinograms", {}},
    };
    for (const char* threads : {"1", "3", "8"}) {
        for (const auto& in : inputs) {
            for (const char* output : {"slices.npy", "slices.h5", "slices.tif"}) {
                SCOPED_TRACE(std::string(in.input) + " -> " + output + ", " + threads + " threads");
                std::vector<std::string> args{"--input",   in.input, "--input-axes", in.axes,
                                              "--threads", threads,  "--output",     output};
                args.insert(args.end(), in.angles.begin(), in.angles.end());
                const ToolResult result = runTool(args, folder.path());
                ASSERT_EQ(result.status, 0) << result.err;
                EXPECT_TRUE(sameBits(readAny(folder.file(output), false), expected));
            }
        }
    }

    // Projections as a scan's HDF5 file holds them, one deflated chunk per projection, with
    // angles of their own in theta, which the back projection takes.
    const std::list<float> recorded = StackProjector::evenAngles(kAngles, 10.0, 190.0);
    const ImageStack scan = wholeFileSinograms(patternStack(kSize, kCount, true), recorded);
    writeHdf5(folder.file("scan.h5"), "/exchange/data", toProjections(scan), true);
    writeTheta(folder.file("scan.h5"), recorded);
    const ToolResult result =
        runTool({"--input", "scan.h5", "--input-axes", "projections", "--output", "scan.npy"}, folder.path());
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(sameBits(ImageFiles::read(folder.file("scan.npy")), wholeFileSlices(scan, recorded)));
}

TEST(Streaming, AFileBrokenInTheStackFailsWithOneLineAndKeepsTheOutputAsItWas)
{
    const ImageStack slices = patternStack(kSize, kCount, true);
    const struct {
        const char* name;
        const char* input;
        const char* expected; // the start of the message after "error: "
    } cases[] = {
        // Found when the stack is half projected: item 7 cannot be decompressed.
        {"corrupt HDF5 chunk", "bad.h5", "cannot read 'bad.h5' dataset '/exchange/data' at item 7 of 11"},
        {"truncated HDF5", "cut.h5", "'cut.h5' is not a readable HDF5 file"},
        {"truncated .npy", "cut.npy", "'cut.npy' is a truncated .npy file"},
        {"truncated TIFF", "cut.tif", "cannot read 'cut.tif'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder folder;
        writeInputs(folder, "stack", slices);
        ::rename(folder.file("stack.h5").c_str(), folder.file("bad.h5").c_str());
        if (std::string(c.input) == "bad.h5") {
            corruptChunk(folder.file("bad.h5"), 6);
        } else {
            const std::string from = std::string("stack") + (c.input + 3);
            const std::string bytes = readBytes(folder.file(from == "stack.h5" ? "bad.h5" : from));
            writeBytes(folder.file(c.input), bytes.substr(0, bytes.size() * 6 / 10));
        }
        for (const char* output : {"out.h5", "out.npy", "out.tif"}) {
            writeBytes(folder.file(output), "what was there");
            const std::vector<std::string> before = folder.entries();
            const ToolResult result =
                runTool({"--input", c.input, "--threads", "2", "--output", output}, folder.path());
            EXPECT_EQ(result.status, 1) << output;
            EXPECT_EQ(result.err.rfind(std::string("vantrics-project: error: ") + c.expected, 0), 0u)
                << output << ": " << result.err;
            EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << "one line: " << result.err;
            EXPECT_EQ(folder.entries(), before) << output << ": a file was left";
            EXPECT_EQ(readBytes(folder.file(output)), "what was there") << output;
        }
    }
}

// A write that fails half-way through the stack (here the file-size limit, as a full disk
// would) is one line too, and leaves nothing; the library's clean-up at exit must not trip
// over the file whose close failed.
TEST(Streaming, AFailedWriteInTheStackFailsWithOneLineAndLeavesNoFile)
{
    ScratchFolder folder;
    writeImage(folder.file("stack.npy"), patternStack(64, 40, true));
    for (const char* output : {"out.h5", "out.npy", "out.tif"}) {
        SCOPED_TRACE(output);
        const ToolResult result =
            runTool({"--input", "stack.npy", "--angles", "90", "--threads", "3", "--output", output},
                    folder.path(), 60, 200 * 1024);
        EXPECT_EQ(result.status, 1) << result.err;
        EXPECT_EQ(result.err, std::string("vantrics-project: error: cannot write '") + output +
                                  "': " + std::strerror(EFBIG) + "\n");
        EXPECT_EQ(folder.entries(), std::vector<std::string>{"stack.npy"});
    }
}

// A float32 .npy file of `count` slices of size x size zeros, made sparse: the tool reads
// every byte of it, but it takes no room.
void writeZeroStack(const std::string& path, std::uint64_t size, std::uint64_t count)
{
    const std::string header = NpyFile::header(std::vector<std::uint64_t>{count, size, size});
    writeBytes(path, header);
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(header.size() + count * size * size * sizeof(float))),
              0);
}

class Interrupt : public ::testing::TestWithParam<int> {};

TEST_P(Interrupt, LeavesNeitherAPartialNorATemporaryFileAndKeepsTheOutput)
{
    const int signalNumber = GetParam();
    for (const char* output : {"out.h5", "out.npy", "out.tif"}) {
        SCOPED_TRACE(output);
        ScratchFolder folder;
        // Some seconds of work on one thread.
        writeZeroStack(folder.file("big.npy"), 256, 4000);
        writeBytes(folder.file(output), "what was there");
        const pid_t pid = startTool(
            {"--input", "big.npy", "--threads", "1", "--angles", "180", "--output", output}, folder.path());
        // Until the temporary is there and past its header. Its size is all that is looked at:
        // outputs are allocated whole when they are made, and reading hundreds of MiB at every
        // poll would starve the tool on a machine of two processors. Then some sinograms' time.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        std::string temporary;
        while (temporary.empty() && std::chrono::steady_clock::now() < deadline) {
            for (const std::string& name : folder.entries()) {
                std::error_code error;
                if (name[0] == '.' && std::filesystem::file_size(folder.file(name), error) > (1u << 20) &&
                    !error) {
                    temporary = name;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_FALSE(temporary.empty()) << "no sinograms were written";
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ::kill(pid, signalNumber);
        EXPECT_EQ(waitTool(pid, 60), 128 + signalNumber);
        EXPECT_EQ(folder.entries(), (std::vector<std::string>{"big.npy", output}));
        EXPECT_EQ(readBytes(folder.file(output)), "what was there");
    }
}

INSTANTIATE_TEST_SUITE_P(Streaming, Interrupt, ::testing::Values(SIGINT, SIGTERM),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

TEST(Streaming, PeakMemoryDoesNotGrowWithTheStack)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's shadow memory and quarantine make the resident size meaningless";
#endif
    // 300 and 3000 slices of 256 x 256 (75 and 750 MiB of input) through at most 6 slices in
    // flight on 2 threads: the longer stack may not take more memory than the shorter.
    ScratchFolder folder;
    writeZeroStack(folder.file("short.npy"), 256, 300);
    writeZeroStack(folder.file("long.npy"), 256, 3000);
    for (const char* output : {"out.h5", "out.npy", "out.tif"}) {
        SCOPED_TRACE(output);
        long peak[2] = {};
        int run = 0;
        for (const char* input : {"short.npy", "long.npy"}) {
            const ToolResult result =
                runTool({"--input", input, "--threads", "2", "--angles", "16", "--output", output}, folder.path());
            ASSERT_EQ(result.status, 0) << result.err;
            peak[run++] = result.peakKilobytes;
        }
        // The libraries and a few slices; the long input alone is 750 MiB.
        EXPECT_LT(peak[1], 48 * 1024) << "peak resident size " << peak[1] << " KiB";
        EXPECT_LT(peak[1] - peak[0], 8 * 1024) << "from " << peak[0] << " KiB to " << peak[1] << " KiB";
    }
}

} // namespace
} // namespace vantrics::tool::test
