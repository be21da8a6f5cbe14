// vantrics-reconstruct run as a user runs it, in a folder of its own: its results are the
// library's, bit for bit, and every kind of bad input ends with one line on standard error, a
// non-zero status and no file left behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <list>
#include <string>
#include <vector>

#include "analyticsinogram.h"
#include "atomicfile.h"
#include "imagefiles.h"
#include "reconstruction/cgls.h"
#include "geometry/geometryprojector.h"
#include "reconstruction/filteredbackprojection.h"
#include "reconstruction/fistatv.h"
#include "reconstruction/geometrycgls.h"
#include "reconstruction/geometryfbp.h"
#include "reconstruction/geometrysirt.h"
#include "reconstruction/mlem.h"
#include "reconstruction/pdhgtv.h"
#include "reconstruction/sart.h"
#include "reconstruction/sirt.h"
#include "slicefiles.h"
#include "slicewriter.h"
#include "streamlayout.h"
#include "testfiles.h"

namespace {

using vantrics::tool::ImageFiles;
using vantrics::tool::ImageStack;
using vantrics::tool::test::readBytes;
using vantrics::tool::test::ScratchFolder;
using vantrics::tool::test::writeBytes;
using vantrics::tool::test::writeImage;
using Image = vesk::base::TImage<float, 2>;

// What one run of the tool left behind. `status` is the exit code, or 128 plus the signal number
// if a signal ended the process; the initial -1 is a value neither can take.
struct ToolRun {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs the tool in a child process with `folder` as its working directory, so tests can pass bare
// file names, and blocks until it ends. `args` is taken by value because execv wants writable
// `char*` pointers, which are taken straight from these strings.
ToolRun runTool(std::vector<std::string> args, const std::string& folder)
{
    // The captured output lives in a scratch folder of its own, so that `folder.entries()` in the
    // tests shows what the tool wrote and not these logs. Files rather than pipes also mean that a
    // long output cannot block the tool while the parent is waiting for it.
    const ScratchFolder logs;
    const std::string outPath = logs.file("out");
    const std::string errPath = logs.file("err");
    // O_CLOEXEC closes the original descriptors at exec, while the copies dup2 makes on 1 and 2 do
    // not inherit the flag. The tool therefore starts with the two log files as its output streams
    // and without stray duplicates.
    const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // execv does no search of PATH and runs after the chdir, so a relative path here would be
    // looked up from `folder`; the build has to define an absolute one.
    std::string program = VANTRICS_RECONSTRUCT_EXE;
    // argv[0] is the program itself and the arguments follow in order. The vector holds pointers
    // into `program` and `args`, so neither may be changed between here and the exec.
    std::vector<char*> argv{program.data()};
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    // execv finds the end of the argument list by this null pointer; without it, it would read
    // past the vector.
    argv.push_back(nullptr);
    // The argument vector is complete before the fork, which leaves the child with little more
    // than system calls to make before it becomes the tool.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out, STDOUT_FILENO);
        ::dup2(err, STDERR_FILENO);
        // _exit ends the child at once, without the exit handlers and buffered output it inherited
        // from the test program. Status 127 is also what a shell reports for a command it cannot
        // start, so a failed chdir or exec does not look like a success.
        if (::chdir(folder.c_str()) != 0) {
            ::_exit(127);
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out);
    ::close(err);
    // Filled by waitpid with an encoded status, not an exit code; the macros below take it apart.
    int wait = 0;
    ::waitpid(pid, &wait, 0);
    // A tool killed by signal 11, say, gives 139, so a crash cannot pass a check for status 0. The
    // logs are read only now, after the child has ended, and before `logs` goes out of scope.
    return {WIFEXITED(wait) ? WEXITSTATUS(wait) : 128 + WTERMSIG(wait), readBytes(outPath), readBytes(errPath)};
}

// Detector bins of a sinogram. In the square geometry it is also the side of the slice, which is
// why the tests compare kWidth * kWidth pixels.
constexpr std::uint64_t kWidth = 48;
// Rows of a sinogram, one for each angle. Several expected messages and subset counts below depend
// on this 60 and on the 48 above.
constexpr std::uint64_t kAngles = 60;

// One sinogram of the phantom, or a stack of `count` (each with its axis `shift` bins further).
ImageStack sinograms(std::uint64_t count, bool stacked, double shift = 0.0)
{
    // Columns are bins and rows are angles. `stacked` is passed separately from `count`, so a
    // single sinogram can be made as a plain image, as the bad-input test does with (1, false).
    ImageStack stack(kWidth, kAngles, count, stacked);
    const std::list<float> angles = vantrics::test::evenAngles(kAngles);
    for (std::uint64_t s = 0; s < count; ++s) {
        // With a shift of 1.5, slice 0 has its axis at 0 and slice 1 at 1.5 bins. With the default
        // of 0 the slices of a stack are identical.
        const Image sinogram = vantrics::test::AnalyticSinogram::of(
            vantrics::test::AnalyticSinogram::sheppLogan(), kWidth, angles, shift * static_cast<double>(s));
        // Both sides hold rows of kWidth floats without gaps, so one copy of 48 * 60 floats moves
        // the whole sinogram.
        std::memcpy(stack.slice(s), sinogram.pixels(), kWidth * kAngles * sizeof(float));
    }
    return stack;
}

// Copies slice `s` into an image of its own, the form the library's `reconstruct` calls take. `s`
// must be below the stack's count; it is not checked here.
Image sliceOf(const ImageStack& stack, std::uint64_t s)
{
    Image image({stack.columns(), stack.rows()});
    std::memcpy(image.pixels(), stack.slice(s), stack.slicePixels() * sizeof(float));
    return image;
}

TEST(ReconstructTool, GivesTheLibrarysSlicesBitForBit)
{
    const ScratchFolder folder;
    writeImage(folder.file("stack.tif"), sinograms(2, true));
    const std::list<float> angles = vantrics::test::evenAngles(kAngles);
    // Chooses the library class that computes the expected slices. It is coarser than the tool's
    // --method: os-sart and sart share `Sart`, and os-em and mlem share `Mlem`, differing only in
    // the options they carry.
    enum class Method { Fbp, Sirt, Cgls, Sart, Mlem, FistaTv, PdhgTv };
    // `args` is the command line and the last two fields are meant to say the same thing in
    // library terms. Only one of them is used: `fbp` for filtered back-projection, `iterative` for
    // the other methods.
    struct Case {
        const char* name;
        std::vector<std::string> args;
        Method method;
        vantrics::FbpOptions fbp;
        vantrics::IterativeOptions iterative;
    };
    // The library's side of the "every option" case. A value changed here has to be changed in
    // that command line too, or the comparison fails.
    vantrics::FbpOptions hann;
    hann.filter = vantrics::FilterKind::Hann;
    hann.cutoff = 0.7;
    hann.centreOffset = 0.4;
    hann.circleMask = true;
    hann.interpolation = vantrics::RowInterpolation::Bins;
    // Differs from the defaults in the iteration count alone, so the cases that use it also check
    // that the tool leaves the other options at the library's defaults.
    vantrics::IterativeOptions four;
    four.iterations = 4;
    // --whole-square on the command line corresponds to turning the support circle off here.
    vantrics::IterativeOptions square = four;
    square.supportCircle = false;
    square.centreOffset = -0.3;
    // The os-sart command line names no --subsets, so the 10 here pins the tool's own default for
    // that method: 60 angles in 10 subsets, 6 angles to a subset.
    vantrics::IterativeOptions ordered = four;
    ordered.subsets = 10;
    ordered.sartRelaxation = 0.4f;
    ordered.nonNegative = true;
    vantrics::IterativeOptions sart = four;
    sart.subsets = 6;
    // The os-em case relies on the tool's default subset count in the same way. The mlem case
    // passes `four` instead, leaving the count at the library's default.
    vantrics::IterativeOptions em = four;
    em.subsets = 10;
    vantrics::IterativeOptions tv = four;
    tv.tvWeight = 0.25f;
    tv.nonNegative = true;
    // Each command line must keep the order --input, file, --output, file, because the output name
    // is picked up below as `args[3]`.
    const Case cases[] = {
        {"fbp, defaults", {"--input", "stack.tif", "--output", "fbp.npy"}, Method::Fbp, {}, {}},
        {"fbp, every option",
         {"--input",  "stack.tif", "--output", "fbp.npy",         "--filter", "hann",     "--cutoff", "0.7",
          "--centre", "0.4",       "--mask",   "--interpolation", "bins",     "--angles", "60",       "--size",
          "48",       "--start",   "0",        "--stop",          "180"},
         Method::Fbp,
         hann,
         {}},
        {"sirt",
         {"--input", "stack.tif", "--output", "sirt.npy", "--method", "sirt", "--iterations", "4"},
         Method::Sirt,
         {},
         four},
        {"sirt, whole square",
         {"--input", "stack.tif", "--output", "sirt.tif", "--method", "sirt", "--iterations", "4",
          "--whole-square", "--centre", "-0.3"},
         Method::Sirt,
         {},
         square},
        {"cgls",
         {"--input", "stack.tif", "--output", "cgls.npy", "--method", "cgls", "--iterations", "4"},
         Method::Cgls,
         {},
         four},
        {"os-sart",
         {"--input", "stack.tif", "--output", "os-sart.npy", "--method", "os-sart", "--iterations", "4",
          "--relaxation", "0.4", "--non-negative"},
         Method::Sart,
         {},
         ordered},
        {"sart, subsets",
         {"--input", "stack.tif", "--output", "sart.npy", "--method", "sart", "--iterations", "4", "--subsets",
          "6"},
         Method::Sart,
         {},
         sart},
        {"os-em",
         {"--input", "stack.tif", "--output", "os-em.npy", "--method", "os-em", "--iterations", "4"},
         Method::Mlem,
         {},
         em},
        {"mlem",
         {"--input", "stack.tif", "--output", "mlem.npy", "--method", "mlem", "--iterations", "4"},
         Method::Mlem,
         {},
         four},
    };
    // The stack is read back from the TIFF, so the library and the tool start from the same stored
    // pixels and the comparison does not depend on what writing the file did to them.
    const ImageStack input = ImageFiles::read(folder.file("stack.tif"));
    for (const Case& c : cases) {
        // Computed once per case, outside the loop over thread counts: the same two slices have to
        // come out whatever the number of threads.
        std::vector<Image> expected(2);
        for (std::uint64_t s = 0; s < 2; ++s) {
            if (c.method == Method::Sirt) {
                vantrics::Sirt(c.iterative).reconstruct(sliceOf(input, s), angles, expected[s]);
            } else if (c.method == Method::Cgls) {
                vantrics::Cgls(c.iterative).reconstruct(sliceOf(input, s), angles, expected[s]);
            } else if (c.method == Method::FistaTv) {
                vantrics::FistaTv(c.iterative).reconstruct(sliceOf(input, s), angles, expected[s]);
            } else if (c.method == Method::PdhgTv) {
                vantrics::PdhgTv(c.iterative).reconstruct(sliceOf(input, s), angles, expected[s]);
            } else if (c.method == Method::Mlem) {
                vantrics::Mlem(c.iterative).reconstruct(sliceOf(input, s), angles, expected[s]);
            } else if (c.method == Method::Sart) {
                vantrics::Sart(c.iterative).reconstruct(sliceOf(input, s), angles, expected[s]);
            } else {
                vantrics::FilteredBackProjection(c.fbp).reconstruct(sliceOf(input, s), angles, expected[s]);
            }
        }
        // One and two threads take the two slices at once; three and eight one at a time, each
        // on every thread.
        for (const char* threads : {"1", "2", "3", "8"}) {
            SCOPED_TRACE(std::string(c.name) + ", " + threads + " threads");
            // A copy, so the thread option of one run does not pile up in the next. It goes at the
            // end, which leaves `c.args[3]` pointing at the output name.
            std::vector<std::string> args = c.args;
            args.insert(args.end(), {"--threads", threads});
            const ToolRun run = runTool(args, folder.path());
            // The runs of a case write to the same file name. Stopping here on failure keeps the
            // result of an earlier thread count from being read as this one's.
            ASSERT_EQ(run.status, 0) << run.err;
            EXPECT_NE(run.out.find("wrote "), std::string::npos);
            const ImageStack result = ImageFiles::read(folder.file(c.args[3]));
            ASSERT_EQ(result.count(), 2u);
            ASSERT_EQ(result.columns(), kWidth);
            ASSERT_EQ(result.rows(), kWidth);
            for (std::uint64_t s = 0; s < 2; ++s) {
                // A byte comparison is stricter than comparing floats: 0.0 and -0.0 would count as
                // different. It covers 48 * 48 * 4 = 9216 bytes a slice.
                EXPECT_EQ(std::memcmp(expected[s].pixels(), result.slice(s), kWidth * kWidth * sizeof(float)), 0)
                    << s;
            }
        }
    }
}

// On a general geometry: the slices of GeometryFbp, GeometrySirt and GeometryCgls, bit for bit,
// from the options that make the geometry.
TEST(ReconstructTool, ReconstructsOnTheGeometryItsOptionsDescribe)
{
    const ScratchFolder folder;
    // 0, 6, 12 up to 354 degrees: a full turn with its end left out. The tool has to arrive at the
    // same angles from --stop 360 and the 60 rows, since 360 / 60 = 6.
    const std::vector<float> turn = [] {
        std::vector<float> angles;
        for (std::uint64_t i = 0; i < kAngles; ++i) {
            angles.push_back(6.0f * static_cast<float>(i));
        }
        return angles;
    }();
    // A volume of 40 x 36 pixels of size 0.75, offset by (1, -0.5), and 48 bins of width 1.5 with
    // a centre of 0.5. No two of these settings are at a neutral value together, so an option
    // dropped or swapped on its way to the geometry changes the slices.
    const vantrics::Geometry fan = vantrics::Geometry::fan({40, 36, 0.75, 1.0, -0.5}, {kWidth, 1.5, 0.5}, turn,
                                                           60.0, 30.0, vantrics::FanDetector::Arc);
    ImageStack stack(kWidth, kAngles, 2, true);
    // The factor passed on is 12 for slice 0 and 15 for slice 1, which makes the two sinograms
    // differ, so slices written in the wrong order would be noticed.
    for (std::uint64_t s = 0; s < 2; ++s) {
        const Image sinogram = vantrics::test::AnalyticSinogram::of(vantrics::test::AnalyticSinogram::sheppLogan(),
                                                                    12.0 + 3.0 * static_cast<double>(s), fan);
        std::memcpy(stack.slice(s), sinogram.pixels(), kWidth * kAngles * sizeof(float));
    }
    writeImage(folder.file("fan.npy"), stack);
    // The same geometry as `fan`, spelled as options; the two must be changed together. The angle
    // count is left for the tool to take from the file.
    const std::vector<std::string> geometry = {"--input", "fan.npy",         "--stop", "360",
                                               "--fan",   "60,30",           "--arc",  "--volume",
                                               "40x36",   "--pixel-size",    "0.75",   "--volume-offset",
                                               "1,-0.5",  "--bin-width",     "1.5",    "--center",
                                               "0.5",     "--detector-bins", "48"};
    vantrics::GeometryFbpOptions hann;
    hann.filter = vantrics::FilterKind::Hann;
    // The CGLS case uses these options as well, though its command line has no --non-negative. Its
    // slices match only as long as that flag makes no difference to `GeometryCgls`.
    vantrics::IterativeOptions three;
    three.iterations = 3;
    three.nonNegative = true;
    // Shared by the SIRT and CGLS cases. Neither command line names a projector model, so a match
    // also pins `Linear` as what the tool uses by default.
    const vantrics::GeometryProjector pair(fan, vantrics::ProjectorModel::Linear, 1);
    // `args` holds only what a case adds to `geometry`, with the output name second. `library`
    // computes the expected slice from one sinogram.
    struct Case {
        std::vector<std::string> args;
        std::function<void(const Image&, Image&)> library;
    };
    // The lambdas capture by reference, so `fan`, `pair` and both option sets have to live as long
    // as this array is in use.
    const Case cases[] = {
        {{"--output", "fbp.npy", "--filter", "hann"},
         [&](const Image& sinogram, Image& slice) {
             vantrics::GeometryFbp(fan, hann).reconstruct(sinogram, slice);
         }},
        {{"--output", "sirt.npy", "--method", "sirt", "--iterations", "3", "--non-negative"},
         [&](const Image& sinogram, Image& slice) {
             vantrics::GeometrySirt(pair, three).reconstruct(sinogram, slice);
         }},
        {{"--output", "cgls.npy", "--method", "cgls", "--iterations", "3"},
         [&](const Image& sinogram, Image& slice) {
             vantrics::GeometryCgls(pair, three).reconstruct(sinogram, slice);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[1]);
        std::vector<std::string> args = geometry;
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ToolRun run = runTool(args, folder.path());
        ASSERT_EQ(run.status, 0) << run.err;
        // The tool's own report of the geometry it understood. If the slices differ, this tells
        // whether the options were misread or the reconstruction went wrong.
        EXPECT_NE(run.out.find("fan beam (arc detector, SOD 60, ODD 30), 48 bins of 1.5"), std::string::npos)
            << run.out;
        const ImageStack result = ImageFiles::read(folder.file(c.args[1]));
        ASSERT_EQ(result.count(), 2u);
        ASSERT_EQ(result.columns(), 40u);
        ASSERT_EQ(result.rows(), 36u);
        for (std::uint64_t s = 0; s < 2; ++s) {
            Image expected;
            c.library(sliceOf(stack, s), expected);
            // The slice is not square, so rows and columns exchanged anywhere would already fail
            // the two size checks above.
            EXPECT_EQ(std::memcmp(expected.pixels(), result.slice(s), 40 * 36 * sizeof(float)), 0) << s;
        }
    }
}

// An HDF5 scan in the layout of this field: projections, angle x detector row x bin.
TEST(ReconstructTool, ReadsProjectionsFromHdf5)
{
    const ScratchFolder folder;
    const ImageStack stack = sinograms(3, true);
    {
        // The block closes the writer and the file before the tool opens scan.h5. Inside it the
        // order matters: the writer finishes first, and only then is the file committed.
        vantrics::tool::AtomicFile file(folder.file("scan.h5"));
        const vantrics::tool::StreamShape shape{kWidth, kAngles, 3, true};
        const auto writer = vantrics::tool::SliceFiles::createWriter(
            file, shape, vantrics::tool::Axes::Projections, "/exchange/data", {});
        // Slices are still handed over one sinogram at a time; the writer places each as a
        // detector row across the projections.
        for (std::uint64_t s = 0; s < 3; ++s) {
            writer->write(s, stack.slice(s));
        }
        writer->finish();
        file.commit();
    }
    // Neither the axes nor the dataset is named, so this also checks that the tool by default
    // reads an HDF5 input as projections and finds them in /exchange/data.
    const ToolRun run = runTool(
        {"--input", "scan.h5", "--output", "slices.npy", "--filter", "hann", "--threads", "2"}, folder.path());
    ASSERT_EQ(run.status, 0) << run.err;
    const ImageStack result = ImageFiles::read(folder.file("slices.npy"));
    ASSERT_EQ(result.count(), 3u);
    vantrics::FbpOptions hann;
    hann.filter = vantrics::FilterKind::Hann;
    for (std::uint64_t s = 0; s < 3; ++s) {
        Image expected;
        // The expected slice comes from the stack in memory, not from the file, so a mistake in
        // writing or reading the layout cannot cancel out.
        vantrics::FilteredBackProjection(hann).reconstruct(sliceOf(stack, s), vantrics::test::evenAngles(kAngles),
                                                           expected);
        EXPECT_EQ(std::memcmp(expected.pixels(), result.slice(s), kWidth * kWidth * sizeof(float)), 0) << s;
    }
}

TEST(ReconstructTool, FindsTheCentreOfEachSinogram)
{
    const ScratchFolder folder;
    writeImage(folder.file("shifted.npy"), sinograms(2, true, 1.5)); // axes at 0 and 1.5 bins
    // No --output is given, which is what lets the check on the folder's entries below test the
    // default name.
    const ToolRun run = runTool(
        {"--input", "shifted.npy", "--centre", "auto", "--method", "cgls", "--iterations", "3"}, folder.path());
    ASSERT_EQ(run.status, 0) << run.err;
    // The default output name follows the input's format.
    EXPECT_EQ(folder.entries(), (std::vector<std::string>{"reconstruction.npy", "shifted.npy"}));
    const std::size_t found = run.out.find("centre offset ");
    ASSERT_NE(found, std::string::npos) << run.out;
    double first = 0.0;
    double second = 0.0;
    // The tool prints one offset for each sinogram on the same line, and sscanf has to convert
    // both: a result of 1 would mean that only one centre was reported for the stack.
    ASSERT_EQ(std::sscanf(run.out.c_str() + found, "centre offset %lf, %lf", &first, &second), 2) << run.out;
    // The centre is estimated from the data, so it is compared within 0.2 bins: the second may lie
    // from 1.3 to 1.7. The two ranges do not overlap, so one shared value for both slices fails.
    EXPECT_NEAR(first, 0.0, 0.2);
    EXPECT_NEAR(second, 1.5, 0.2);
}

TEST(ReconstructTool, RefusesANonFiniteSinogramNamingTheFirstAndWritesNothing)
{
    // NaN in slice 1 and an infinity in slice 2, of a stack read in a stream: before, each
    // method wrote slices of NaN (CGLS: zeros) and exited 0.
    ImageStack stack = sinograms(3, true);
    // Rows are 48 bins long, so index 4 * 48 + 5 = 197 is row 4, bin 5, the position the message
    // has to name.
    stack.slice(1)[4 * kWidth + 5] = std::numeric_limits<float>::quiet_NaN();
    // Placed in the later slice so that there are two candidates to report. The message must name
    // slice 1 even if another thread meets this one first.
    stack.slice(2)[0] = std::numeric_limits<float>::infinity();
    // Covers the methods, the two ways of searching for the centre, which look at the sinograms
    // before any reconstruction, and a run on a single thread.
    const std::vector<std::vector<std::string>> cases = {
        {"--method", "fbp"},
        {"--method", "sirt", "--iterations", "2"},
        {"--method", "cgls", "--iterations", "2"},
        {"--centre", "auto"},
        {"--centre", "auto", "--centre-per", "stack"},
        {"--threads", "1"},
    };
    for (const std::vector<std::string>& options : cases) {
        SCOPED_TRACE(options[1]);
        // A new folder for each set of options, so a file left by one run cannot be blamed on the
        // next.
        const ScratchFolder folder;
        writeImage(folder.file("stack.npy"), stack);
        std::vector<std::string> args = {"--input", "stack.npy", "--output", "out.npy"};
        args.insert(args.end(), options.begin(), options.end());
        const ToolRun run = runTool(args, folder.path());
        EXPECT_NE(run.status, 0);
        EXPECT_NE(run.err.find("the sinogram of slice 1 holds a non-finite value (NaN) at row 4, bin 5"),
                  std::string::npos)
            << run.err;
        // Exactly one newline: a second message, for instance from another thread that met the
        // infinity, would fail here.
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        // rfind with position 0 can match only at the very start, so this is a test for the
        // prefix.
        EXPECT_EQ(run.err.rfind("vantrics-reconstruct: error: ", 0), 0u) << run.err;
        // Only the input may remain. That rules out a partial out.npy as well as a temporary file
        // under some other name.
        EXPECT_EQ(folder.entries(), (std::vector<std::string>{"stack.npy"}));
    }
}

TEST(ReconstructTool, RefusesBadInputWithOneLineAndNoOutput)
{
    // `message` is a part of the error line, not all of it; the prefix and the single newline are
    // checked separately for all cases.
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* message;
    };
    // The numbers are chosen against a sinogram of 48 bins and 60 angles: 61 subsets is one too
    // many, and a centre of 60 lies outside (-48, 48). The options are given as --centre while the
    // messages say --center, so the tool has to accept both spellings.
    const Case cases[] = {
        {"angle count disagrees", {"--angles", "59"}, "60 angles, not the 59 of --angles"},
        {"width disagrees", {"--size", "64"}, "48 bins, not the 64 of --size"},
        {"unknown filter",
         {"--filter", "gauss"},
         "--filter must be ramp (or ram-lak), shepp-logan, cosine, hamming or hann, not 'gauss'"},
        {"unknown method", {"--method", "art"}, "--method must be fbp, sirt, cgls, sart, os-sart, mlem"},
        {"SART relaxation of a step of 2",
         {"--method", "sart", "--relaxation", "0.83"},
         "--relaxation must lie in"},
        {"SIRT relaxation 2", {"--method", "sirt", "--relaxation", "2"}, "--relaxation must lie in (0, 2)"},
        {"relaxation of cgls", {"--method", "cgls", "--relaxation", "1"}, "--relaxation is for sirt"},
        {"subsets of sirt", {"--method", "sirt", "--subsets", "4"}, "--subsets is for"},
        {"no subsets", {"--method", "os-sart", "--subsets", "0"}, "--subsets"},
        {"more subsets than angles", {"--method", "os-sart", "--subsets", "61"}, "the subset count must lie"},
        {"TV weight of sart", {"--method", "sart", "--tv", "1"}, "--tv is for"},
        {"negative TV weight", {"--method", "fista-tv", "--tv", "-1"}, "--tv must be 0 or more"},
        {"unknown interpolation", {"--interpolation", "cubic"}, "--interpolation must be auto, bins or half-bins"},
        {"zero iterations", {"--method", "sirt", "--iterations", "0"}, "--iterations must be from 1"},
        {"negative iterations", {"--method", "cgls", "--iterations=-5"}, "--iterations must be from 1"},
        {"NaN centre", {"--centre", "nan"}, "--center must be a finite number of bins or 'auto'"},
        {"no threads", {"--threads", "0"}, "--threads"},
        {"slices as input", {"--input-axes", "slices"}, "--input-axes slices"},
        {"text centre", {"--centre", "middle"}, "--center must be a finite number"},
        {"NaN start", {"--start", "nan"}, "--start must be a finite number"},
        {"infinite stop", {"--stop", "inf"}, "--stop must be a finite number"},
        {"NaN cut-off", {"--cutoff", "nan"}, "--cutoff must be a finite number"},
        {"cut-off above Nyquist", {"--cutoff", "1.5"}, "--cutoff must lie in (0, 1]"},
        {"centre beyond the detector",
         {"--centre", "60"},
         "--center 60 lies off the detector: 'sinogram.npy' has 48 bins, so the offset must lie within (-48, 48)"},
        {"missing input", {"--input", "none.npy"}, "cannot open 'none.npy'"},
        {"stack into PNG", {"--input", "stack.npy", "--output", "out.png"}, "a PNG holds one slice"},
        {"unknown output extension", {"--output", "out.bmp"}, "unknown extension '.bmp'"},
        {"a square-only method on a geometry",
         {"--fan", "100,50", "--method", "sart"},
         "--method sart takes the square geometry only"},
        {"a matched FBP on a geometry",
         {"--bin-width", "2", "--backprojection", "linear"},
         "square geometry only"},
        {"an arc without a fan", {"--arc"}, "--arc describes a fan beam's detector"},
        {"a volume of one size", {"--volume", "48"}, "--volume takes COLSxROWS, not '48'"},
        {"detector bins disagree", {"--detector-bins", "50"}, "--detector-bins 50: the sinograms have 48 bins"},
        {"a negative distance", {"--fan", "100,-1"}, "--fan's ODD must be a finite number above 0"},
        {"a zero pixel", {"--pixel-size", "0"}, "--pixel-size must be a finite number above 0"},
        {"a volume at the source", {"--fan", "20,10"}, "reaches the source's circle"},
        {"a fan scan too short", {"--fan", "200,100", "--scan", "short"}, "must cover 180 degrees plus the fan"},
        {"the centre found on a geometry", {"--fan", "200,100", "--center", "auto"}, "square geometry only"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ScratchFolder folder;
        // Both files are written for every case, needed or not, so that the check of the folder's
        // entries can be the same for all.
        writeImage(folder.file("sinogram.npy"), sinograms(1, false));
        writeImage(folder.file("stack.npy"), sinograms(2, true));
        std::vector<std::string> args = c.args;
        // Most cases are about another option and get the plain sinogram as input. Those that
        // bring their own --input, such as the missing file and the stack into PNG, are left as
        // they are.
        if (std::find(args.begin(), args.end(), "--input") == args.end()) {
            args.insert(args.begin(), {"--input", "sinogram.npy"});
        }
        const ToolRun run = runTool(args, folder.path());
        EXPECT_NE(run.status, 0);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_EQ(run.err.rfind("vantrics-reconstruct: error: ", 0), 0u) << run.err;
        // Most cases give no --output, so this also catches a result written under the default
        // name.
        EXPECT_EQ(folder.entries(), (std::vector<std::string>{"sinogram.npy", "stack.npy"}));
    }
    const ScratchFolder folder;
    // Without arguments there is no input to fall back on, so this run is kept out of the table,
    // whose loop would add one.
    const ToolRun none = runTool({}, folder.path());
    EXPECT_NE(none.status, 0);
    EXPECT_NE(none.err.find("--input is required"), std::string::npos) << none.err;
}

// A stack streamed from every format and layout into every format, read and written one item
// at a time (1 thread) and several at once: every slice is the library's, bit for bit; a
// stack whose file breaks half-way leaves no output and keeps what was there.
TEST(ReconstructTool, StreamsEveryFormatBitForBitAtEveryThreadCount)
{
    using vantrics::tool::Axes;
    const ScratchFolder folder;
    // 11 is a multiple of neither 3 nor 8, so with those thread counts the slices cannot be shared
    // out evenly and the last round is a partial one.
    const std::uint64_t count = 11;
    // The axis moves by 0.25 bins a slice, up to 2.5 at slice 10. No two sinograms are alike, so a
    // slice written in another's place is found.
    const ImageStack stack = sinograms(count, true, 0.25);
    writeImage(folder.file("stack.npy"), stack);
    writeImage(folder.file("stack.tif"), stack);
    // The same stack in both HDF5 layouts, under the two names the table of inputs uses below.
    for (const Axes axes : {Axes::Sinograms, Axes::Projections}) {
        const char* name = axes == Axes::Sinograms ? "stack.h5" : "scan.h5";
        vantrics::tool::AtomicFile file(folder.file(name));
        const auto writer = vantrics::tool::SliceFiles::createWriter(file, {kWidth, kAngles, count, true}, axes,
                                                                     "/exchange/data", {});
        for (std::uint64_t s = 0; s < count; ++s) {
            writer->write(s, stack.slice(s));
        }
        writer->finish();
        file.commit();
    }
    {
        // NPY in the projection layout too, so that reading across the projections is tested on a
        // format other than HDF5.
        vantrics::tool::AtomicFile file(folder.file("scan.npy"));
        const auto writer = vantrics::tool::SliceFiles::createWriter(file, {kWidth, kAngles, count, true},
                                                                     Axes::Projections, "", {});
        for (std::uint64_t s = 0; s < count; ++s) {
            writer->write(s, stack.slice(s));
        }
        writer->finish();
        file.commit();
    }
    // Default options, with no centre offset despite the shifted axes: what counts is that tool
    // and library agree, not how good the slices look.
    std::vector<Image> expected(count);
    for (std::uint64_t s = 0; s < count; ++s) {
        vantrics::FilteredBackProjection().reconstruct(sliceOf(stack, s), vantrics::test::evenAngles(kAngles),
                                                       expected[s]);
    }
    // The axes go to the tool explicitly with each file, because .npy and .h5 inputs occur here in
    // both layouts.
    const struct {
        const char* input;
        const char* axes;
    } inputs[] = {{"stack.npy", "sinograms"},
                  {"stack.tif", "sinograms"},
                  {"stack.h5", "sinograms"},
                  {"scan.h5", "projections"},
                  {"scan.npy", "projections"}};
    for (const char* threads : {"1", "3", "8"}) {
        for (const auto& in : inputs) {
            for (const char* output : {"out.npy", "out.tif", "out.h5"}) {
                SCOPED_TRACE(std::string(in.input) + " -> " + output + ", " + threads + " threads");
                // Later runs write over the outputs of earlier ones, so this also exercises
                // replacing a file that is already there.
                const ToolRun run = runTool(
                    {"--input", in.input, "--input-axes", in.axes, "--output", output, "--threads", threads},
                    folder.path());
                ASSERT_EQ(run.status, 0) << run.err;
                // The result is read through the library of file formats, one slice at a time,
                // with one call for all three outputs; the dataset name is where an HDF5 output is
                // expected to hold its slices.
                const auto reader =
                    vantrics::tool::SliceFiles::openReader(folder.file(output), Axes::Slices, "/exchange/data");
                ASSERT_EQ(reader->shape().count, count);
                Image slice({kWidth, kWidth});
                for (std::uint64_t s = 0; s < count; ++s) {
                    reader->read(s, slice.pixels());
                    EXPECT_EQ(std::memcmp(expected[s].pixels(), slice.pixels(), kWidth * kWidth * sizeof(float)),
                              0)
                        << s;
                }
            }
        }
    }

    // A chunk of item 7 that cannot be decompressed: found once slices before it are written.
    vantrics::tool::test::writeHdf5(folder.file("bad.h5"), "/exchange/data", stack, true);
    // The chunk index counts from 0 and the message from 1, so chunk 6 is reported as item 7. With
    // 3 threads, items before it can already have been reconstructed and written when the error
    // appears.
    vantrics::tool::test::corruptChunk(folder.file("bad.h5"), 6);
    for (const char* output : {"out.npy", "out.tif", "out.h5"}) {
        // Replaces the good output of the runs above with a known text, so that any write to the
        // file can be seen.
        writeBytes(folder.file(output), "what was there");
        // Taken after that text is written, so it lists the output file itself together with
        // everything the earlier runs left.
        const std::vector<std::string> before = folder.entries();
        const ToolRun run =
            runTool({"--input", "bad.h5", "--input-axes", "sinograms", "--output", output, "--threads", "3"},
                    folder.path());
        // Exactly 1, not merely non-zero: a crash would give 128 or more, and a tool that could
        // not be started 127.
        EXPECT_EQ(run.status, 1) << output;
        EXPECT_EQ(run.err.rfind(
                      "vantrics-reconstruct: error: cannot read 'bad.h5' dataset '/exchange/data' at item 7", 0),
                  0u)
            << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        // The list of names shows a leftover temporary file or a deleted output, but not an output
        // that was overwritten in place; the comparison of its contents below covers that.
        EXPECT_EQ(folder.entries(), before) << output << ": a file was left";
        EXPECT_EQ(readBytes(folder.file(output)), "what was there") << output;
    }
}

} // namespace
