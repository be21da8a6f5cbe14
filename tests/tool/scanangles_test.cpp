// The angles and layout of an HDF5 scan as both tools take them from the file: theta in the
// units its attribute names, checked against the data and the options; the layout its axes
// attribute records. The slices are the library's for the file's angles, bit for bit.
#include <gtest/gtest.h>
#include <hdf5.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <list>
#include <string>
#include <vector>

#include "base/core/timage.h"
#include "hdf5fixtures.h"
#include "imagefiles.h"
#include "reconstruction/filteredbackprojection.h"
#include "stackprojector.h"
#include "testfiles.h"
#include "toolprocess.h"

namespace vantrics::tool::test {
namespace {

using Image = vesk::base::TImage<float, 2>;

// Bins and angles must stay equal: patternStack gets one side length for both, and libraryFbp
// copies kBins * kAngles floats out of each sinogram it makes. With 16 angles the scan is also
// over the ten values up to which missing units bring no warning.
constexpr std::uint64_t kBins = 16;
constexpr std::uint64_t kAngles = 16;
constexpr std::uint64_t kSlices = 2;
constexpr double kPi = 3.14159265358979323846;

ImageStack scanSinograms()
{
    return patternStack(kBins, kSlices, true); // kBins x kAngles each
}

// The scan as projections with theta beside it (values as given, in `type`), and a units
// attribute unless `units` is empty.
void writeScan(const std::string& path, const std::vector<double>& theta, const std::string& units,
               hid_t type = H5T_IEEE_F32LE)
{
    // The fixture is local, so it is gone before the caller starts a tool on the file. The test
    // that builds its file in its own scope has to call close() instead.
    Hdf5Fixture file(path);
    file.stack("/exchange/data", scanSinograms(), true);
    // The length comes from the vector, not from kAngles, so a case can record 15 angles beside
    // sinograms of 16 rows.
    file.array("/exchange/theta", {theta.size()}, theta, type);
    if (!units.empty()) {
        file.textAttribute("/exchange/theta", "units", units);
    }
}

// Angles over the half-open range [start, stop): the stop is never reached. evenly(0, 180) steps
// by 180 / 16 = 11.25 and ends at 168.75; evenly(-90, 90) ends at 78.75. These last values are the
// ones the expected messages quote.
std::vector<double> evenly(double start, double stop, std::uint64_t count = kAngles)
{
    std::vector<double> values;
    for (std::uint64_t i = 0; i < count; ++i) {
        values.push_back(start + (stop - start) * static_cast<double>(i) / static_cast<double>(count));
    }
    return values;
}

// Each sinogram through the library's FBP with the angles given in degrees.
ImageStack libraryFbp(const ImageStack& sinograms, const std::vector<double>& degrees)
{
    // Every angle is narrowed to single precision here. A theta stored in double therefore matches
    // bit for bit only if the tool ends up with the same floats.
    std::list<float> angles;
    for (const double a : degrees) {
        angles.push_back(static_cast<float>(a));
    }
    ImageStack slices(kBins, kBins, sinograms.count(), true);
    for (std::uint64_t s = 0; s < sinograms.count(); ++s) {
        // The copy sizes are built from the constants, not from the stack, so this helper only
        // fits sinograms of kBins x kAngles, which scanSinograms gives.
        Image sinogram({kBins, kAngles});
        std::memcpy(sinogram.pixels(), sinograms.slice(s), kBins * kAngles * sizeof(float));
        // Left without a size for reconstruct to fill. The copy below counts on a square result
        // with one pixel per bin on each side, 16 x 16.
        Image slice;
        vantrics::FilteredBackProjection().reconstruct(sinogram, angles, slice);
        std::memcpy(slices.slice(s), slice.pixels(), kBins * kBins * sizeof(float));
    }
    return slices;
}

// The largest absolute difference of any pixel pair, or 0 for empty stacks. The loop runs over the
// pixels of `a`, so `b` must hold at least as many. One operand is widened to double, which keeps
// the difference from being rounded to single precision.
double largestDifference(const ImageStack& a, const ImageStack& b)
{
    double largest = 0.0;
    for (std::size_t i = 0; i < a.pixels().size(); ++i) {
        largest = std::max(largest, std::fabs(static_cast<double>(a.pixels()[i]) - b.pixels()[i]));
    }
    return largest;
}

// Each case is checked from two sides: the slices must match the library's for the expected
// degrees, and must differ from those for [0, 180), so a run that ignored theta cannot pass.
TEST(ScanAngles, TheReconstructionTakesTheFilesAnglesInTheirUnits)
{
    // Since sin(0) is 0 the first angle stays exactly 0. The last becomes 168.75 + 3 sin(15),
    // about 170.7, so this case's expected range stops after "from 0 to ".
    std::vector<double> uneven = evenly(0.0, 180.0);
    for (std::size_t i = 0; i < uneven.size(); ++i) {
        uneven[i] += 3.0 * std::sin(static_cast<double>(i)); // steps of 8 to 14 degrees
    }
    // Steps of 11.25 degrees are exact in single precision, so storing these angles as 32-bit
    // floats loses nothing and the slices can be compared bit for bit.
    const std::vector<double> halfTurn = evenly(-90.0, 90.0);
    std::vector<double> halfTurnRadians;
    for (const double a : halfTurn) {
        halfTurnRadians.push_back(a * kPi / 180.0);
    }
    struct Case {
        const char* name;
        std::vector<double> theta;
        const char* units;
        hid_t type;
        std::vector<double> degrees; // what the slices must be made with
        const char* range;           // in the summary line
    };
    // The capital in "Degrees" checks that case does not matter. The case without units reaches
    // 337.5, far beyond 2 pi, so it must not bring the warning about radians.
    const Case cases[] = {
        {"[-90, 90) in degrees", halfTurn, "deg", H5T_IEEE_F32LE, halfTurn, "from -90 to 78.75 degrees"},
        {"[0, 360) without units", evenly(0.0, 360.0), "", H5T_IEEE_F32LE, evenly(0.0, 360.0),
         "from 0 to 337.5 degrees"},
        {"uneven angles", uneven, "Degrees", H5T_IEEE_F64LE, uneven, "from 0 to "},
        {"[-90, 90) in radians", halfTurnRadians, "rad", H5T_IEEE_F64LE, halfTurn, "from -90 to 78.75 degrees"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder folder;
        writeScan(folder.file("scan.h5"), c.theta, c.units, c.type);
        const ToolResult result = runProgram(
            reconstructProgram(), {"-i", "scan.h5", "-o", "slices.npy", "--threads", "2"}, folder.path());
        // A failed assertion ends the whole test, not just this case; without a successful run
        // there would be no slices.npy to read below.
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err, "");
        EXPECT_NE(result.out.find(std::string("angles of 'scan.h5' dataset '/exchange/theta', ") + c.range),
                  std::string::npos)
            << result.out;
        const ImageStack slices = ImageFiles::read(folder.file("slices.npy"));
        const ImageStack expected = libraryFbp(scanSinograms(), c.degrees);
        // The tolerance for radians is a tenth of the 1e-3 by which the slices must differ from
        // those of [0, 180), so loosening it towards that value would blur the two checks.
        if (std::string(c.units) == "rad") {
            // Degrees from radians may differ from the even angles in their last bit.
            EXPECT_LT(largestDifference(slices, expected), 1e-4);
        } else {
            EXPECT_TRUE(sameBits(slices, expected));
        }
        // The angles of [0, 180), which the tool took before it read theta, give other slices.
        EXPECT_GT(largestDifference(slices, libraryFbp(scanSinograms(), evenly(0.0, 180.0))), 1e-3)
            << "the file's angles make no difference";
    }
}

TEST(ScanAngles, RadiansWithoutUnitsAreTakenAsDegreesWithOneWarning)
{
    struct Case {
        const char* name;
        std::vector<double> theta;
        const char* units;
        bool warns;
    };
    // The last value is 15/16 of pi, about 2.95, so all 16 lie within 2 pi. The first three cases
    // share these numbers and differ only in the units attribute, which alone decides whether the
    // warning appears.
    const std::vector<double> radians = evenly(0.0, kPi);
    const Case cases[] = {
        {"16 values within 2 pi, no units", radians, "", true},
        {"the same with units rad", radians, "rad", false},
        {"the same with units degrees", radians, "degrees", false},
        {"degrees beyond 2 pi", evenly(0.0, 180.0), "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder folder;
        writeScan(folder.file("scan.h5"), c.theta, c.units);
        const ToolResult result =
            runProgram(reconstructProgram(), {"-i", "scan.h5", "-o", "slices.npy"}, folder.path());
        ASSERT_EQ(result.status, 0) << result.err;
        if (c.warns) {
            // The whole error output is compared, not searched, so a second warning or any other
            // line fails the case too.
            EXPECT_EQ(result.err,
                      "vantrics-reconstruct: warning: 'scan.h5' dataset '/exchange/theta' has no units "
                      "attribute and all its 16 values lie within +-2 pi, as radians would: they are read "
                      "as degrees (a units attribute 'rad' says they are radians)\n");
        } else {
            EXPECT_EQ(result.err, "");
        }
    }
    // Ten values or fewer: too few to tell.
    ScratchFolder folder;
    // Ten angles from 0 to 0.9 pi without units: they look like radians as much as the 16 above,
    // and only their number keeps the warning away.
    Hdf5Fixture file(folder.file("few.h5"));
    // The sinograms need ten rows to agree with theta, or the run would be refused for its angle
    // count. The pixel values play no part, as only the status and the error output are checked.
    file.stack("/exchange/data", ImageStack(kBins, 10, kSlices, true), true);
    file.array("/exchange/theta", {10}, evenly(0.0, kPi, 10));
    // The file must be closed before the tool, a separate process, opens it, because the fixture
    // lives on to the end of the test.
    file.close();
    const ToolResult result =
        runProgram(reconstructProgram(), {"-i", "few.h5", "-o", "slices.npy"}, folder.path());
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
}

// Exit status 1 stands for angles in the file that cannot be used, 2 for options that contradict
// the file. Both programs must give the same status and message for each case.
TEST(ScanAngles, AnglesThatCannotBeUsedAreRefusedByBothTools)
{
    struct Case {
        const char* name;
        std::vector<double> theta;
        const char* units;
        hid_t type;
        std::vector<std::string> options;
        int status;
        const char* message; // empty: the run succeeds
    };
    std::vector<double> withNan = evenly(0.0, 180.0);
    withNan[3] = std::nan("");
    // 1e39 exceeds the largest single-precision value, about 3.4e38, so the case stores theta in
    // double to get the number into the file intact.
    std::vector<double> beyondFloat = evenly(0.0, 180.0);
    beyondFloat[5] = 1e39;
    // In the radians case 1e37 would fit a float as it stands; only in degrees, about 5.7e38, is
    // it too large, so the range has to be checked after conversion, while the message quotes the
    // file's own value. In the case of agreeing options --stop 180 is the open end of the range,
    // one step beyond the last recorded 168.75.
    const Case cases[] = {
        {"NaN",
         withNan,
         "deg",
         H5T_IEEE_F64LE,
         {},
         1,
         "'scan.h5' dataset '/exchange/theta' holds nan at index 3; every angle must be a finite number"},
        {"beyond single precision",
         beyondFloat,
         "deg",
         H5T_IEEE_F64LE,
         {},
         1,
         "'scan.h5' dataset '/exchange/theta' holds 1e+39 at index 5, beyond the range of a single-precision "
         "angle"},
        {"radians beyond single precision",
         {1e37, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         "rad",
         H5T_IEEE_F64LE,
         {},
         1,
         "holds 1e+37 at index 0, beyond the range"},
        {"one angle short",
         evenly(0.0, 180.0, kAngles - 1),
         "deg",
         H5T_IEEE_F32LE,
         {},
         1,
         "'scan.h5' dataset '/exchange/theta' holds 15 angles, but the sinograms have 16 rows, one per angle"},
        {"unknown units",
         evenly(0.0, 180.0),
         "grad",
         H5T_IEEE_F32LE,
         {},
         1,
         "'scan.h5' dataset '/exchange/theta' has units 'grad'; the tools read angles in deg, degree, degrees, "
         "rad, "
         "radian or radians"},
        {"options that disagree",
         evenly(0.0, 180.0),
         "deg",
         H5T_IEEE_F32LE,
         {"--start", "-90", "--stop", "90"},
         2,
         "--start -90 and --stop 90 ask for angles over [-90, 90) degrees, but the file records 16 angles of "
         "'scan.h5' dataset '/exchange/theta', from 0 to 168.75 degrees; leave the options out to use the file's"},
        {"an angle count that disagrees",
         evenly(0.0, 180.0),
         "deg",
         H5T_IEEE_F32LE,
         {"--angles", "15"},
         2,
         "16 angles, not the 15 of --angles"},
        {"options that agree",
         evenly(0.0, 180.0),
         "deg",
         H5T_IEEE_F32LE,
         {"--angles", "16", "--start", "0", "--stop", "180"},
         0,
         ""},
    };
    for (const Case& c : cases) {
        for (const bool reconstruct : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (reconstruct ? ", reconstruct" : ", project"));
            ScratchFolder folder;
            writeScan(folder.file("scan.h5"), c.theta, c.units, c.type);
            std::vector<std::string> args{"-i", "scan.h5", "-o", "slices.npy"};
            if (!reconstruct) {
                // Without this option the program would take the stack as slices to project
                // forward, and not as measured data with angles of its own.
                args.insert(args.end(), {"--input-axes", "projections"});
            }
            args.insert(args.end(), c.options.begin(), c.options.end());
            const ToolResult result =
                runProgram(reconstruct ? reconstructProgram() : projectProgram(), args, folder.path());
            // An expectation, not an assertion, so the other cases and the other program still run
            // after a mismatch.
            EXPECT_EQ(result.status, c.status) << result.err;
            if (c.status == 0) {
                EXPECT_EQ(result.err, "");
                // A successful run leaves slices.npy behind, so the checks below, which allow
                // nothing but the input in the folder, hold for refusals only.
                continue;
            }
            EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
            // The first newline has to be the last character, which allows a single line of
            // output.
            EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << "one line: " << result.err;
            // Neither an output nor a temporary may remain after a refusal.
            EXPECT_EQ(folder.entries(), std::vector<std::string>{"scan.h5"});
        }
    }
}

TEST(ScanAngles, TheLayoutTheFileRecordsIsTheOneItIsReadIn)
{
    ScratchFolder folder;
    // Three slices against four angles: the two counts must differ, or a file read in the wrong
    // layout would have the same shape and go unnoticed.
    writeImage(folder.file("slices.npy"), patternStack(kBins, 3, true));
    // Sinograms of 3 slices at 4 angles: read as projections they would be 4 slices of 3 angles.
    ToolResult result = runTool({"-i", "slices.npy", "--angles", "4", "--start", "-90", "--stop", "90", "-o",
                                 "sinograms.h5", "--output-axes", "sinograms"},
                                folder.path());
    ASSERT_EQ(result.status, 0) << result.err;

    // Neither a layout nor angles are given, so both must come from the file the previous run
    // wrote. Four angles over [-90, 90) are 45 degrees apart, hence the range from -90 to 45.
    result = runProgram(reconstructProgram(), {"-i", "sinograms.h5", "-o", "rec.npy"}, folder.path());
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("3 slices of 16 x 16 pixels by filtered back projection (ramp) from 4 angles of "
                              "'sinograms.h5' dataset '/exchange/theta', from -90 to 45 degrees"),
              std::string::npos)
        << result.out;
    EXPECT_EQ(ImageFiles::read(folder.file("rec.npy")).count(), 3u);

    // Two ways to go against the recorded layout: naming another one, and naming none where the
    // program would then project the data as slices. Both count as wrong use, status 2.
    const struct {
        const char* name;
        bool reconstruct;
        std::vector<std::string> args;
        const char* message;
    } refusals[] = {
        {"reconstruct told otherwise",
         true,
         {"-i", "sinograms.h5", "--input-axes", "projections", "-o", "x.npy"},
         "--input-axes projections: 'sinograms.h5' dataset '/exchange/data' holds sinograms (its axes attribute "
         "is "
         "'z:theta:x')"},
        {"projected as slices",
         false,
         {"-i", "sinograms.h5", "--angles", "4", "-o", "x.npy"},
         "'sinograms.h5' dataset '/exchange/data' holds sinograms (its axes attribute is 'z:theta:x'); give "
         "--input-axes sinograms to back-project them"},
    };
    for (const auto& r : refusals) {
        SCOPED_TRACE(r.name);
        result = runProgram(r.reconstruct ? reconstructProgram() : projectProgram(), r.args, folder.path());
        EXPECT_EQ(result.status, 2) << result.err;
        EXPECT_NE(result.err.find(r.message), std::string::npos) << result.err;
        // Only the output is looked for, as the folder still holds the files of the earlier runs.
        EXPECT_FALSE(std::filesystem::exists(folder.file("x.npy")));
    }
}

} // namespace
} // namespace vantrics::tool::test
