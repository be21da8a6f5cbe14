// vantrics-reconstruct --cone: the volume it writes is, bit for bit, what the library's Fdk,
// ConeCgls and ConeSirt give for the same scan, whichever format holds the projections (an
// HDF5 file's theta giving the angles), and a ball of density 1 reconstructs at about 1 (a
// check of the geometry the options make that does not go through the tool's own code). A
// refused command or a broken file leaves no output.
#include <gtest/gtest.h>
#include <hdf5.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/core/timage.h"
#include "cone/conecgls.h"
#include "cone/conesirt.h"
#include "cone/fdk.h"
#include "conephantom.h"
#include "imagefiles.h"
#include "testfiles.h"
#include "toolprocess.h"

namespace vantrics::tool::test {
namespace {

using Volume = vesk::base::TImage<float, 3>;

// 32^3 voxels of 1 from 40 projections of 48 x 40 pixels of 1.5 over the whole turn, at
// magnification 1.5: the tool's default voxel is the pixel's width at the axis.
constexpr std::uint64_t kColumns = 48;
constexpr std::uint64_t kRows = 40;
constexpr std::uint64_t kAngles = 40;

// From `first` on in steps of 9 degrees.
std::vector<float> scanAngles(double first)
{
    std::vector<float> angles;
    for (std::uint64_t i = 0; i < kAngles; ++i) {
        angles.push_back(static_cast<float>(first + 9.0 * static_cast<double>(i)));
    }
    return angles;
}

ConeGeometry scanGeometry(double first = 0.0)
{
    const std::vector<float> angles = scanAngles(first);
    return ConeGeometry::circular({32, 32, 32, 1.0, 0.0, 0.0, 0.0}, {kColumns, kRows, 1.5, 1.5, 0.0, 0.0}, angles,
                                  64.0, 32.0);
}

const std::vector<std::string> kGeometryArgs = {"--cone", "64,32",    "--detector-pixel",
                                                "1.5",    "--volume", "32x32x32"};

// The ball's projections in closed form, as the tool reads them: one image per projection.
ImageStack ballProjections(Volume& projections, double first = 0.0)
{
    projections = coneProjections(vantrics::test::ball(10.0), scanGeometry(first));
    ImageStack stack(kColumns, kRows, kAngles, true);
    std::copy(projections.pixels(), projections.pixels() + kColumns * kRows * kAngles, stack.slice(0));
    return stack;
}

// An HDF5 file gets the angles as its theta when `theta` says so.
void writeProjections(const std::string& path, const ImageStack& stack, bool theta = false, double first = 0.0)
{
    if (path.size() > 3 && path.compare(path.size() - 3, 3, ".h5") == 0) {
        writeHdf5(path, "/exchange/data", stack, false);
        if (theta) {
            const std::vector<float> values = scanAngles(first);
            const hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
            const hsize_t count = values.size();
            const hid_t space = H5Screate_simple(1, &count, nullptr);
            const hid_t data =
                H5Dcreate2(file, "/exchange/theta", H5T_IEEE_F32LE, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
            H5Dwrite(data, H5T_NATIVE_FLOAT, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data());
            H5Dclose(data);
            H5Sclose(space);
            H5Fclose(file);
        }
    } else {
        writeImage(path, stack);
    }
}

struct ConeRun {
    const char* input;
    const char* output;
    const char* method;
    double first; // the first angle: an HDF5 file's theta records it, other files start at 0
};

class ConeTool : public ::testing::TestWithParam<ConeRun> {};

TEST_P(ConeTool, VolumeEqualsTheLibrarysBitForBitInEachFormat)
{
    const ConeRun& run = GetParam();
    ScratchFolder folder;
    Volume projections;
    const std::string input = folder.file(std::string("scan") + run.input);
    writeProjections(input, ballProjections(projections, run.first), run.first != 0.0, run.first);
    const std::string output = folder.file(std::string("volume") + run.output);
    std::vector<std::string> args = {"--input",  input,      "--output",     output,
                                     "--method", run.method, "--iterations", "3"};
    args.insert(args.end(), kGeometryArgs.begin(), kGeometryArgs.end());
    const ToolResult result = runProgram(reconstructProgram(), args, folder.path());
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("32 x 32 x 32 voxels"), std::string::npos) << result.out;

    Volume expected;
    const std::string method = run.method;
    ConeIterativeOptions iterative;
    iterative.iterations = 3;
    if (method == "fdk") {
        Fdk(scanGeometry(run.first)).reconstruct(projections, expected);
    } else if (method == "sirt") {
        ConeSirt(scanGeometry(), iterative).reconstruct(projections, expected);
    } else {
        ConeCgls(scanGeometry(), iterative).reconstruct(projections, expected);
    }
    const ImageStack volume = ImageFiles::read(output);
    ASSERT_EQ(volume.columns(), 32u);
    ASSERT_EQ(volume.rows(), 32u);
    ASSERT_EQ(volume.count(), 32u);
    for (std::uint64_t i = 0; i < 32 * 32 * 32; ++i) {
        ASSERT_EQ(std::memcmp(&volume.pixels()[i], expected.pixels() + i, sizeof(float)), 0) << "voxel " << i;
    }
    if (method == "fdk") {
        // Voxel (z, y, x) = (16, 16, 16) is the ball's centre; (16, 16, 30) lies outside it.
        const float centre = volume.pixels()[(16 * 32 + 16) * 32 + 16];
        const float outside = volume.pixels()[(16 * 32 + 16) * 32 + 30];
        EXPECT_NEAR(centre, 1.0f, 0.05f);
        EXPECT_NEAR(outside, 0.0f, 0.1f); // 40 projections: streaks of about 0.05
    }
    EXPECT_EQ(folder.entries().size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Cli, ConeTool,
                         ::testing::Values(ConeRun{".h5", ".npy", "fdk", 4.5}, ConeRun{".tif", ".tif", "fdk", 0.0},
                                           ConeRun{".npy", ".npy", "cgls", 0.0},
                                           ConeRun{".h5", ".tif", "sirt", 0.0}),
                         [](const ::testing::TestParamInfo<ConeRun>& info) {
                             return std::string(info.param.input + 1) + "_" + info.param.method;
                         });

struct Refusal {
    const char* name;
    std::vector<std::string> args; // beside --input and --output
    int status;
    const char* message;
    bool truncate; // the input loses its last bytes
};

class ConeRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(ConeRefusal, FailsWithOneLineAndLeavesNoOutput)
{
    const Refusal& refusal = GetParam();
    ScratchFolder folder;
    Volume projections;
    const std::string input = folder.file("scan.npy");
    writeProjections(input, ballProjections(projections));
    if (refusal.truncate) {
        std::filesystem::resize_file(input, std::filesystem::file_size(input) - 100);
    }
    std::vector<std::string> args = {"--input", input, "--output", folder.file("volume.tif")};
    args.insert(args.end(), refusal.args.begin(), refusal.args.end());
    const ToolResult result = runProgram(reconstructProgram(), args, folder.path());
    EXPECT_EQ(result.status, refusal.status) << result.err;
    EXPECT_NE(result.err.find(refusal.message), std::string::npos) << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"scan.npy"});
}

INSTANTIATE_TEST_SUITE_P(
    Cli, ConeRefusal,
    ::testing::Values(
        Refusal{"OneDistance", {"--cone", "64"}, 2, "--cone takes SOD,ODD", false},
        Refusal{"NegativeDistance", {"--cone", "64,-1"}, 2, "above 0", false},
        Refusal{"VolumeReachingTheSource",
                {"--cone", "64,32", "--volume", "32x32x32", "--pixel-size", "3"},
                2,
                "reaches the source",
                false},
        Refusal{"TwoSidedVolume", {"--cone", "64,32", "--volume", "32x32"}, 2, "XxYxZ", false},
        Refusal{"ParallelMethod", {"--cone", "64,32", "--method", "mlem"}, 2, "fdk, sirt or cgls", false},
        Refusal{"ShortScanOfAFullTurnsAngles",
                {"--cone", "64,32", "--stop", "100", "--scan", "short"},
                2,
                "cone beam:",
                false},
        Refusal{"FanBeamOption", {"--cone", "64,32", "--fan", "64,32"}, 2, "--fan does not apply", false},
        Refusal{"DetectorPixelWithoutCone", {"--detector-pixel", "1.5"}, 2, "give --cone", false},
        Refusal{"TruncatedFile", {"--cone", "64,32"}, 1, "scan.npy", true}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

} // namespace
} // namespace vantrics::tool::test
