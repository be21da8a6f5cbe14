// vantrics-project run as a user runs it, in a folder of its own: the default run, stacks
// in parallel against slice by slice, and every kind of bad input, which must end with
// one line on standard error, a non-zero status and no file left behind.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "imagefiles.h"
#include "pngfile.h"
#include "shepplogan.h"
#include "stackprojector.h"
#include "testfiles.h"
#include "toolprocess.h"

namespace vantrics::tool::test {
namespace {

// What one finished run left behind. `run` fills it only after the tool has ended, so `out` and
// `err` hold the complete streams.
struct ToolRun {
    int status = -1; // the exit status, or 128 + the signal that ended the tool
    std::string out;
    std::string err;
};

// Builds the argument array for execv. The entries point into `args` and are not copies, so `args`
// must outlive the array and stay unchanged until the exec. The program path is static: the
// environment is read on the first call only, and the pointer stays valid after this function
// returns.
std::vector<char*> argvOf(std::vector<std::string>& args)
{
    std::vector<char*> argv;
    // VANTRICS_PROJECT_EXE in the environment runs these tests against another build.
    static std::string program = std::getenv("VANTRICS_PROJECT_EXE") != nullptr
                                     ? std::getenv("VANTRICS_PROJECT_EXE")
                                     : VANTRICS_PROJECT_EXE;
    argv.push_back(program.data());
    for (std::string& arg : args) {
        argv.push_back(arg.data());
    }
    // execv takes no count; it finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    return argv;
}

// Folds both ways a process can end into one number, as a shell does: exit(1) gives 1, an end by
// SIGKILL (9) gives 137. Tests that ask for a status below 128 rely on this to tell a refusal from
// a crash.
int statusOf(int wait)
{
    return WIFEXITED(wait) ? WEXITSTATUS(wait) : 128 + WTERMSIG(wait);
}

// A limit set on the tool's process, e.g. {RLIMIT_FSIZE, 1024}.
struct Limit {
    int resource;
    rlim_t value;
};

// Starts the tool in `folder` with standard output and error going to the given
// descriptors and the given limits; no shell is involved. No core file is written.
pid_t start(std::vector<std::string> args, const std::string& folder, int out, int err,
            const std::vector<Limit>& limits = {})
{
    // Built before the fork, so that the child has nothing to allocate between fork and exec.
    std::vector<char*> argv = argvOf(args);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // SIGXCPU, one of the signals tested below, dumps core by default, and a core file could
        // land in the very folder the test expects to find empty.
        struct rlimit none {
            0, 0
        };
        ::setrlimit(RLIMIT_CORE, &none);
        for (const Limit& limit : limits) {
            // Soft and hard limit get the same value, so an unprivileged tool cannot raise its own
            // limit again.
            struct rlimit value {
                limit.value, limit.value
            };
            ::setrlimit(limit.resource, &value);
        }
        ::dup2(out, STDOUT_FILENO);
        ::dup2(err, STDERR_FILENO);
        // A failure up to the exec shows in the parent as status 127. It has to be _exit: a plain
        // exit would run the exit handlers and flush the stream buffers that the child copied from
        // the test process.
        if (::chdir(folder.c_str()) != 0) {
            ::_exit(127);
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}

// Waits for the tool, killing it when it has not ended within `seconds`: a run that
// blocks fails its test instead of hanging the suite.
int waitFor(pid_t pid, int seconds)
{
    // The steady clock keeps the time limit right when the system's wall clock is set during a
    // run.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int wait = 0;
    // With WNOHANG, waitpid returns 0 as long as the tool runs, and its pid once it has ended,
    // with `wait` filled in.
    while (::waitpid(pid, &wait, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &wait, 0);
            // The blocking waitpid after the kill reaps the process and fills `wait`, so a run
            // that timed out normally comes back as 128 + 9 = 137, which none of the tests
            // accepts.
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return statusOf(wait);
}

// Runs the tool to its end and collects both streams. They go to files and not pipes, since a full
// pipe would block the tool while nobody reads it. A file-size limit in `limits` holds for these
// logs too, so under {RLIMIT_FSIZE, 1024} a message has to fit in 1024 bytes.
ToolRun run(std::vector<std::string> args, const std::string& folder, const std::vector<Limit>& limits = {})
{
    // A folder apart from the tool's own, so that the logs never appear among the files a test
    // counts.
    const ScratchFolder logs;
    const std::string outPath = logs.file("out");
    const std::string errPath = logs.file("err");
    // O_CLOEXEC closes this descriptor in the tool at exec. The copies that dup2 makes as standard
    // output and error do not carry the flag and stay open.
    const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const pid_t pid = start(std::move(args), folder, out, err, limits);
    ::close(out);
    ::close(err);
    const int status = waitFor(pid, 60);
    return ToolRun{status, readBytes(outPath), readBytes(errPath)};
}

// Splits at newlines without giving an empty last line: "a\n" is one line, "a\n\nb" is three, and
// an empty text is none. A last line without its newline still counts, so a test that needs the
// newline must check for it separately.
std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t begin = 0;
    while (begin < text.size()) {
        const std::size_t end = text.find('\n', begin);
        // Without a further newline `end` is npos, and `end - begin` is then a huge count that
        // substr cuts to what is left of the text.
        lines.push_back(text.substr(begin, end - begin));
        begin = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

void writeNpy(const std::string& path, const ImageStack& image)
{
    writeImage(path, image);
}

// What a folder holds, entry by entry: the bytes of a file, the target of a link, or a
// mark for anything else, so that a comparison sees a replaced file as well as a new one.
std::map<std::string, std::string> snapshot(const ScratchFolder& folder)
{
    // A map is ordered by name, so two snapshots compare equal whatever order the folder was
    // listed in.
    std::map<std::string, std::string> state;
    for (const std::string& name : folder.entries()) {
        const std::filesystem::path path = folder.file(name);
        // Links have to be tested first: is_regular_file follows them, so a link to a file would
        // be recorded as the file itself, and a link replaced by a copy of its target would go
        // unnoticed.
        if (std::filesystem::is_symlink(path)) {
            state[name] = "link to " + std::filesystem::read_symlink(path).string();
        } else if (std::filesystem::is_regular_file(path)) {
            state[name] = "file " + readBytes(path.string());
        } else {
            // Folders and FIFOs end up here. A FIFO must not be read, as opening it would wait for
            // a writer; what lies inside a folder is not compared.
            state[name] = "other";
        }
    }
    return state;
}

// `length` counts the extension: 256 with ".npy" gives 252 letters and the 4 bytes of the
// extension. It must not be less than the extension's size, because the unsigned subtraction would
// wrap around.
std::string nameOfLength(std::size_t length, const std::string& extension)
{
    return std::string(length - extension.size(), 'n') + extension;
}

// One refused command. `name` becomes part of the test's name, so it must be unique and made of
// letters, digits or underscores. `message` needs to be only a part of the error line.
struct BadInputCase {
    const char* name;
    std::vector<std::string> args;
    // Prepares the folder before the snapshot is taken, so what it creates counts as the state to
    // be preserved.
    std::function<void(const ScratchFolder&)> setup;
    const char* message;
};

const auto noFiles = [](const ScratchFolder&) {};
const auto squareStack = [](const ScratchFolder& f) { writeNpy(f.file("stack.npy"), patternStack(8, 3, true)); };

// The numeric cases sit just past a type's range. 9223372036854775808 is 2^63, one more than a
// signed 64-bit integer holds. 1e39 is a fine double but exceeds the largest float, about 3.4e38.
// From -1.7e308 to 1.7e308 the span is 3.4e308, which overflows a double although both ends are
// finite. The cut PNG is built with an explicit length because its zero bytes would otherwise end
// the string.
std::vector<BadInputCase> badInputs()
{
    return {
        {"MissingFile", {"--input", "missing.npy"}, noFiles, "cannot open 'missing.npy': No such file"},
        {"FolderAsInput",
         {"--input", "slices"},
         [](const ScratchFolder& f) { std::filesystem::create_directory(f.file("slices")); },
         "is not a regular file"},
        {"UnreadableFile",
         {"--input", "cut.png"},
         [](const ScratchFolder& f) { writeBytes(f.file("cut.png"), std::string("\x89PNG\r\n\x1a\n\0\0", 10)); },
         "not a readable PNG file"},
        {"UnknownFormat",
         {"--input", "notes.png"},
         [](const ScratchFolder& f) { writeBytes(f.file("notes.png"), "a picture, honestly\n"); },
         "'notes.png' is of unknown format"},
        {"UnknownOutputExtension", {"--output", "sinogram.bmp"}, noFiles, "unknown extension '.bmp'"},
        {"NoOutputExtension", {"--output", "sinogram"}, noFiles, "has no extension"},
        {"UnknownPhantomExtension", {"--phantom-output", "phantom.gif"}, noFiles, "unknown extension '.gif'"},
        {"NonSquareSlice",
         {"--input", "wide.npy"},
         [](const ScratchFolder& f) { writeNpy(f.file("wide.npy"), ImageStack(4, 3, 1, false)); },
         "4 x 3 pixels (columns x rows); the projectors need a square slice"},
        {"NonSquareStack",
         {"--input", "wide.tif", "--output", "out.tif"},
         [](const ScratchFolder& f) { writeImage(f.file("wide.tif"), ImageStack(5, 6, 2, true)); },
         "'wide.tif' holds 2 slices of 5 x 6 pixels (columns x rows); the projectors need square slices"},
        {"ZeroAngles", {"--angles", "0"}, noFiles, "--angles must be from 1"},
        {"NegativeAngles", {"--angles=-4"}, noFiles, "--angles must be from 1"},
        {"NaNAngleCount", {"--angles", "nan"}, noFiles, "--angles"},
        {"NaNStart", {"--start", "nan"}, noFiles, "--start must be a finite number"},
        {"NaNStop", {"--stop=NaN"}, noFiles, "--stop must be a finite number"},
        {"InfiniteStop", {"--stop", "inf"}, noFiles, "--stop must be a finite number"},
        {"NaNPhantomSize", {"--phantom", "nan"}, noFiles, "--phantom"},
        {"ZeroPhantomSize", {"--phantom", "0"}, noFiles, "--phantom must be from 1"},
        {"ZeroThreads", {"--input", "stack.npy", "--threads", "0"}, squareStack, "--threads must be from 1"},
        {"StackIntoPng",
         {"--input", "stack.npy", "--output", "sinogram.png"},
         squareStack,
         "a PNG holds one slice, not a stack of 3"},
        {"UnknownProjector", {"--projector", "cubic"}, noFiles, "cubic"},
        {"InputAndPhantom", {"--input", "stack.npy", "--phantom", "8"}, squareStack, "excludes"},
        {"MissingOutputFolder",
         {"--phantom", "8", "--output", "no/such/sinogram.npy"},
         noFiles,
         "cannot create a file in 'no/such'"},
        {"UnknownOption", {"--slices", "3"}, noFiles, "--slices"},
        {"TooManyThreads",
         {"--input", "stack.npy", "--threads", "1025"},
         squareStack,
         "--threads must be from 1 to 1024, not 1025"},
        // Integers are decimal, and a refused one is quoted as typed.
        {"HexadecimalAngles",
         {"--angles", "0x10"},
         noFiles,
         "--angles must be a whole number in decimal digits, not '0x10'"},
        {"BinaryThreads",
         {"--input", "stack.npy", "--threads", "0b11"},
         squareStack,
         "--threads must be a whole number in decimal digits, not '0b11'"},
        {"ExponentPhantomSize",
         {"--phantom", "1e2"},
         noFiles,
         "--phantom must be a whole number in decimal digits, not '1e2'"},
        {"HugeAngles",
         {"--angles", "99999999999999999999"},
         noFiles,
         "--angles must be from 1 to 1048576, not 99999999999999999999"},
        {"AnglesBeyondInt64",
         {"--angles", "9223372036854775808"},
         noFiles,
         "--angles must be from 1 to 1048576, not 9223372036854775808"},
        {"HugePhantom",
         {"--phantom=-99999999999999999999"},
         noFiles,
         "--phantom must be from 1 to 16384, not -99999999999999999999"},
        // Finite, but not as single-precision angles.
        {"StartBeyondFloat",
         {"--start", "1e39"},
         noFiles,
         "--start 1e+39 is beyond the range of a single-precision angle"},
        {"StopBeyondFloat", {"--stop=-4e38"}, noFiles, "--stop -4e+38 is beyond the range"},
        {"SpanBeyondDouble",
         {"--start", "-1.7e308", "--stop", "1.7e308"},
         noFiles,
         "--start -1.7e+308 is beyond the range"},
        // A FIFO would block open() until a writer comes.
        {"FifoAsInput",
         {"--input", "pipe.npy", "--output", "s.npy"},
         [](const ScratchFolder& f) { ASSERT_EQ(::mkfifo(f.file("pipe.npy").c_str(), 0600), 0); },
         "'pipe.npy' is not a regular file"},
        // Targets are checked before the work; an existing phantom stays as it was.
        {"OutputIsAFolder",
         {"--phantom", "8", "--output", "out.npy"},
         [](const ScratchFolder& f) {
             // phantom.png is where the phantom goes by default. Only --output is at fault here,
             // so the snapshot shows whether the phantom was written before that was noticed.
             writeBytes(f.file("phantom.png"), "the phantom of an earlier run");
             std::filesystem::create_directory(f.file("out.npy"));
             writeBytes(f.file("out.npy/inside"), "keeps the folder from being replaced by rename");
         },
         "output 'out.npy' is a folder"},
        {"OutputIsAFifo",
         {"--phantom", "8", "--output", "pipe.npy"},
         [](const ScratchFolder& f) { ASSERT_EQ(::mkfifo(f.file("pipe.npy").c_str(), 0600), 0); },
         "output 'pipe.npy' is not a regular file"},
        {"SameTargets",
         {"--phantom", "8", "--phantom-output", "x.npy", "--output", "x.npy"},
         noFiles,
         "--phantom-output 'x.npy' and --output 'x.npy' name the same file"},
        {"SameTargetsSpeltTwoWays",
         {"--phantom", "8", "--phantom-output", "./sub/../x.npy", "--output", "x.npy"},
         [](const ScratchFolder& f) { std::filesystem::create_directory(f.file("sub")); },
         "name the same file"},
        {"SameTargetsThroughALink",
         {"--phantom", "8", "--phantom-output", "link.npy", "--output", "x.npy"},
         [](const ScratchFolder& f) {
             writeBytes(f.file("x.npy"), "old");
             // A relative link target is resolved from the folder that holds the link, so this
             // points at the x.npy beside it.
             std::filesystem::create_symlink("x.npy", f.file("link.npy"));
         },
         "name the same file"},
        {"SameTargetsThroughADanglingLink",
         {"--phantom", "8", "--phantom-output", "link.npy", "--output", "x.npy"},
         [](const ScratchFolder& f) { std::filesystem::create_symlink("x.npy", f.file("link.npy")); },
         "name the same file"},
        {"SameTargetsThroughAHardLink",
         {"--phantom", "8", "--phantom-output", "hard.npy", "--output", "x.npy"},
         [](const ScratchFolder& f) {
             writeBytes(f.file("x.npy"), "old");
             // Neither name is a link that could be followed, so resolving the paths leaves them
             // different. Only the identity of the file on disk shows that they are one.
             std::filesystem::create_hard_link(f.file("x.npy"), f.file("hard.npy"));
         },
         "name the same file"},
        // What a format cannot hold is refused before the work.
        {"PngTallerThanItsFormat",
         {"--phantom", "8", "--angles", "1000001"},
         noFiles,
         "output 'sinogram.png': a PNG of 8 x 1000001 pixels (columns x rows) is larger than the 1000000"},
        {"SinogramTooLarge",
         {"--phantom", "257", "--angles", "1048576", "--output", "s.npy"},
         noFiles,
         "a sinogram of 257 bins x 1048576 angles is larger than the tool handles"},
        {"NameTooLong",
         {"--phantom", "8", "--output", nameOfLength(256, ".npy")},
         noFiles,
         "a file name of 256 bytes is longer than the 255 its folder allows"},
    };
}

class BadInput : public ::testing::TestWithParam<BadInputCase> {};

// Takes the folder's state after the setup, runs the tool, and demands both a well-formed refusal
// and an unchanged folder. A run that hangs is killed by `waitFor` and fails the check for a
// status below 128.
TEST_P(BadInput, FailsWithOneLineAndLeavesNoFile)
{
    const BadInputCase& c = GetParam();
    ScratchFolder folder;
    c.setup(folder);
    const std::map<std::string, std::string> before = snapshot(folder);
    const ToolRun result = run(c.args, folder.path());
    EXPECT_NE(result.status, 0);
    EXPECT_LT(result.status, 128) << "ended by a signal";
    const std::vector<std::string> lines = linesOf(result.err);
    // This must be an ASSERT: the checks below use `lines[0]` and `result.err.back()`, which need
    // a non-empty text.
    ASSERT_EQ(lines.size(), 1u) << result.err;
    EXPECT_EQ(result.err.back(), '\n');
    // rfind with position 0 tries a match at the start only, so a result of 0 means that the line
    // begins with this prefix.
    EXPECT_EQ(lines[0].rfind("vantrics-project: error: ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(c.message), std::string::npos) << lines[0];
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(snapshot(folder), before) << "the run left a file behind or changed one";
}

INSTANTIATE_TEST_SUITE_P(Cli, BadInput, ::testing::ValuesIn(badInputs()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Cli, DefaultRunWritesThePhantomAndItsLinearSinogram)
{
    ScratchFolder folder;
    const ToolRun result = run({}, folder.path());
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(folder.entries(), (std::vector<std::string>{"phantom.png", "sinogram.png"}));
    const std::vector<std::string> lines = linesOf(result.out);
    ASSERT_EQ(lines.size(), 2u) << result.out;
    EXPECT_EQ(lines[0].rfind("wrote phantom.png", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1].rfind("wrote sinogram.png", 0), 0u) << lines[1];

    // The pictures are those of the documented defaults: a 512 x 512 phantom, 360 angles
    // over [0, 180), the linear projector, each windowed from its minimum to its maximum.
    const ImageStack phantom = SheppLoganPhantom::render(512);
    // The reference comes from the library in this process: 360 angles over 180 degrees are steps
    // of half a degree.
    const ImageStack sinogram =
        StackProjector(ProjectorKind::Linear, StackProjector::evenAngles(360, 0.0, 180.0), 1).project(phantom);
    const auto window = [](const ImageStack& image) {
        // Starting from the first pixel and not from 0 keeps the minimum right for an image whose
        // values are all positive. The image must have at least one pixel.
        float low = image.pixels()[0];
        float high = low;
        for (const float v : image.pixels()) {
            low = std::min(low, v);
            high = std::max(high, v);
        }
        ImageStack picture(image.columns(), image.rows(), 1, false);
        for (std::size_t i = 0; i < image.pixels().size(); ++i) {
            picture.slice(0)[i] = PngFile::windowed(image.pixels()[i], low, high);
        }
        return picture;
    };
    EXPECT_TRUE(sameBits(ImageFiles::read(folder.file("phantom.png")), window(phantom)));
    const ImageStack written = ImageFiles::read(folder.file("sinogram.png"));
    EXPECT_EQ(written.columns(), 512u);
    EXPECT_EQ(written.rows(), 360u);
    EXPECT_TRUE(sameBits(written, window(sinogram)));
}

class StackRun : public ::testing::TestWithParam<const char*> {};

// Projects the same slices as a stack from two formats and then one at a time on a single thread,
// and wants equal bits throughout. A result that depended on the thread count, on the format or on
// neighbouring slices would fail.
TEST_P(StackRun, ParallelStackEqualsSliceBySliceInEveryFormat)
{
    const std::string projector = GetParam();
    ScratchFolder folder;
    const ImageStack slices = patternStack(24, 5, true);
    writeImage(folder.file("stack.npy"), slices);
    writeImage(folder.file("stack.tif"), slices);
    // Values unlike the defaults, so an option that was ignored would show in the result. The 30
    // angles over 180 degrees are 6 degrees apart.
    const std::vector<std::string> common = {"--projector", projector, "--angles", "30",
                                             "--start",     "-15",     "--stop",   "165"};
    const auto with = [&](std::vector<std::string> extra) {
        std::vector<std::string> args = common;
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    };

    // Five slices do not divide evenly among 4 threads, nor among the 3 of the TIFF run.
    const ToolRun npyRun =
        run(with({"--input", "stack.npy", "--threads", "4", "--output", "out.npy"}), folder.path());
    ASSERT_EQ(npyRun.status, 0) << npyRun.err;
    EXPECT_EQ(npyRun.err, "") << "no progress bar when standard error is not a terminal";
    const ToolRun tiffRun = run(with({"--input", "stack.tif", "--threads", "3"}), folder.path());
    ASSERT_EQ(tiffRun.status, 0) << tiffRun.err;

    const ImageStack fromNpy = ImageFiles::read(folder.file("out.npy"));
    const ImageStack fromTiff = ImageFiles::read(folder.file("sinogram.tif")); // named after the input's format
    // The count has to be certain before the loop below reads slice `s` of this stack.
    ASSERT_EQ(fromNpy.count(), 5u);
    ASSERT_TRUE(fromNpy.stacked());
    EXPECT_EQ(fromNpy.columns(), 24u);
    EXPECT_EQ(fromNpy.rows(), 30u);
    EXPECT_TRUE(sameBits(fromNpy, fromTiff));

    for (std::uint64_t s = 0; s < slices.count(); ++s) {
        ImageStack one(24, 24, 1, false);
        std::memcpy(one.slice(0), slices.slice(s), slices.slicePixels() * sizeof(float));
        const std::string name = "slice" + std::to_string(s);
        writeImage(folder.file(name + ".npy"), one);
        const ToolRun single =
            run(with({"--input", name + ".npy", "--threads", "1", "--output", name + ".sino.npy"}), folder.path());
        ASSERT_EQ(single.status, 0) << single.err;
        const ImageStack alone = ImageFiles::read(folder.file(name + ".sino.npy"));
        ASSERT_FALSE(alone.stacked());
        // Guards the memcmp that follows, which reads 24 x 30 = 720 floats from both images.
        ASSERT_EQ(alone.slicePixels(), fromNpy.slicePixels());
        EXPECT_EQ(std::memcmp(alone.slice(0), fromNpy.slice(s), alone.slicePixels() * sizeof(float)), 0)
            << "slice " << s;
    }
}

INSTANTIATE_TEST_SUITE_P(Cli, StackRun, ::testing::Values("nn", "linear"),
                         [](const auto& info) { return std::string(info.param); });

// Gives the tool a pseudo-terminal as standard error, since the bar is drawn only there; standard
// output still goes to a file.
TEST(Cli, ProgressBarOnATerminal)
{
    ScratchFolder folder;
    writeImage(folder.file("stack.npy"), patternStack(16, 4, true));
    int terminal = -1;
    int side = -1;
    ASSERT_EQ(::openpty(&terminal, &side, nullptr, nullptr, nullptr), 0);
    const ScratchFolder logs;
    const int out = ::open(logs.file("out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    const pid_t pid = start({"--input", "stack.npy", "--threads", "2"}, folder.path(), out, side);
    ::close(out);
    ::close(side);
    // The screen is read before the wait, as a tool that filled the terminal's buffer would block
    // and never end. The parent has closed its own `side` by now; held open, it would keep the
    // terminal from reporting its end when the tool exits.
    const std::string screen = readTerminal(terminal);
    int wait = 0;
    ::waitpid(pid, &wait, 0);
    ASSERT_EQ(statusOf(wait), 0) << screen;
    // The carriage return takes the cursor back to the start of the line, so each drawing of the
    // bar covers the one before.
    EXPECT_NE(screen.find("\rprojecting ["), std::string::npos) << screen;
    EXPECT_NE(screen.find("] 4/4 slices"), std::string::npos) << screen;
}

class EndingSignal : public ::testing::TestWithParam<int> {};

// Stops a long run in the middle of its work and checks that it cleans up and still reports the
// signal: SIGTERM (15) must give 143.
TEST_P(EndingSignal, AnInterruptedRunLeavesNoFile)
{
    const int signalNumber = GetParam();
    ScratchFolder folder;
    const ScratchFolder logs;
    const int out = ::open(logs.file("out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    // Long enough to be stopped while it projects, with both temporaries made.
    const pid_t pid = start({"--phantom", "2048", "--angles", "20000"}, folder.path(), out, out);
    ::close(out);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Polls for the two temporaries, one per output, instead of sleeping for a fixed time, so the
    // signal comes neither before they exist nor much later than needed.
    while (folder.entries().size() < 2 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(folder.entries().size(), 2u) << "the temporaries did not appear";
    for (const std::string& name : folder.entries()) {
        // The final names, phantom.png and sinogram.png, have no leading dot, so this also shows
        // that neither output was finished before the signal.
        EXPECT_EQ(name[0], '.') << name;
    }
    ::kill(pid, signalNumber);
    EXPECT_EQ(waitFor(pid, 60), 128 + signalNumber) << "the run must end by the signal it got";
    // The text after `<<` is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(folder.entries().empty()) << "left " << folder.entries().front();
}

// SIGXCPU is what a CPU-time limit (ulimit -t) sends.
INSTANTIATE_TEST_SUITE_P(Cli, EndingSignal, ::testing::Values(SIGTERM, SIGINT, SIGHUP, SIGXCPU),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

class FileSizeLimit : public ::testing::TestWithParam<const char*> {};

// A write beyond the file-size limit (ulimit -f) fails and is reported; it does not kill
// the run with its temporaries left.
TEST_P(FileSizeLimit, AWriteBeyondItFailsWithAMessageAndLeavesNoFile)
{
    const std::string extension = GetParam();
    ScratchFolder folder;
    // The limit of 1024 bytes is far below what the phantom needs: as plain floats, 256 x 256
    // pixels take 262144 bytes.
    const ToolRun result = run(
        {"--phantom", "256", "--angles", "64", "--phantom-output", "p" + extension, "--output", "s" + extension},
        folder.path(), {{RLIMIT_FSIZE, 1024}});
    // SIGXFSZ, which the system sends for such a write, kills a process by default and would give
    // a status above 128. A status of 1 shows that the write returned an error and the tool ended
    // by itself.
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_EQ(result.err.rfind("vantrics-project: error: cannot write 'p" + extension + "'", 0), 0u) << result.err;
    EXPECT_NE(result.err.find(std::strerror(EFBIG)), std::string::npos) << result.err;
    EXPECT_TRUE(folder.entries().empty()) << "left " << folder.entries().front();
}

// The name generator skips the dot of the extension, which a test name may not contain.
INSTANTIATE_TEST_SUITE_P(Cli, FileSizeLimit, ::testing::Values(".npy", ".tif", ".png"),
                         [](const auto& info) { return std::string(info.param + 1); });

TEST(Cli, IntegersAreReadAsDecimalWhateverTheirLeadingZeros)
{
    // Read as octal, "0360" would be 240 and "010" would be 8, while the "08" given to --phantom
    // would not be a number at all. The last entry has more digits than any 64-bit integer, yet
    // its value is only 12.
    const struct {
        const char* typed;
        std::uint64_t angles;
    } cases[] = {{"0360", 360}, {"010", 10}, {"+7", 7}, {"0000000000000000000000000000012", 12}};
    for (const auto& c : cases) {
        ScratchFolder folder;
        const ToolRun result = run({"--phantom", "08", "--angles", c.typed, "--output", "s.npy"}, folder.path());
        ASSERT_EQ(result.status, 0) << c.typed << ": " << result.err;
        const ImageStack sinogram = ImageFiles::read(folder.file("s.npy"));
        EXPECT_EQ(sinogram.rows(), c.angles) << c.typed;
        EXPECT_EQ(sinogram.columns(), 8u) << c.typed;
    }
}

// The counterpart of the NameTooLong case, one byte shorter. The tool writes to temporaries first,
// and one named by adding to the output's name would pass the limit of 255 although the output
// itself fits.
TEST(Cli, AnOutputNameAsLongAsTheFolderAllowsIsWritten)
{
    ScratchFolder folder;
    const std::string name = nameOfLength(255, ".npy");
    const ToolRun result =
        run({"--phantom", "8", "--angles", "4", "--phantom-output", name, "--output", "s.npy"}, folder.path());
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(folder.entries(), (std::vector<std::string>{name, "s.npy"}));
    EXPECT_EQ(ImageFiles::read(folder.file(name)).columns(), 8u);
}

} // namespace
} // namespace vantrics::tool::test
