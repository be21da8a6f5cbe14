// What both tools share as conventions: --version and --help, the spellings they accept
// for one thing (--center and --centre, nn and nearest, ramp and ram-lak, -i and --input),
// exit status 0 for success, 1 for a failure and 2 for a command line they refuse; an
// output that is the input however it is spelt; the progress of iterative methods.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "hdf5fixtures.h"
#include "imagefiles.h"
#include "testfiles.h"
#include "toolprocess.h"

namespace vantrics::tool::test {
namespace {

constexpr std::uint64_t kSide = 16;

// slices.npy: two 16 x 16 slices for vantrics-project; sinograms.npy: two sinograms of
// 16 bins and 16 angles for vantrics-reconstruct.
void writeInputs(const ScratchFolder& folder)
{
    writeImage(folder.file("slices.npy"), patternStack(kSide, 2, true));
    writeImage(folder.file("sinograms.npy"), patternStack(kSide, 2, true));
}

// Every entry of the folder with its bytes, to see that nothing was added or changed.
std::map<std::string, std::string> snapshot(const ScratchFolder& folder)
{
    std::map<std::string, std::string> state;
    for (const std::string& name : folder.entries()) {
        state[name] = std::filesystem::is_regular_file(folder.file(name)) ? readBytes(folder.file(name)) : "";
    }
    return state;
}

TEST(ToolConventions, VersionHelpAndExitStatusOfBothTools)
{
    struct Case {
        const char* name;
        bool reconstruct;
        std::vector<std::string> args;
        int status;
        const char* out; // contained in standard output ("" for none expected)
        const char* err; // contained in standard error ("" for an empty one)
    };
    const Case cases[] = {
        {"project --version", false, {"--version"}, 0, "vantrics-project 0.", ""},
        {"reconstruct --version", true, {"--version"}, 0, "vantrics-reconstruct 0.", ""},
        {"project --help names HDF5", false, {"--help"}, 0, "HDF5", ""},
        {"project --help lists the projectors", false, {"--help"}, 0, "linear|nn|nearest", ""},
        {"project --help has -i", false, {"--help"}, 0, "-i,--input", ""},
        {"reconstruct --help names HDF5", true, {"--help"}, 0, "HDF5", ""},
        {"reconstruct --help lists the filters", true, {"--help"}, 0, "ramp|ram-lak|shepp-logan", ""},
        {"reconstruct --help spells center", true, {"--help"}, 0, "--center,--centre", ""},
        {"reconstruct --help has -o", true, {"--help"}, 0, "-o,--output", ""},
        {"reconstruct --help lists the methods", true, {"--help"}, 0, "fbp|sirt|cgls|sart|os-sart|mlem", ""},
        {"reconstruct --help lists the stripe filters", true, {"--help"}, 0, "none|sorting|large-stripes", ""},
        {"reconstruct --help lists the phase filters", true, {"--help"}, 0, "none|paganin", ""},
        {"project, an unknown option", false, {"--slices", "3"}, 2, "", "--slices"},
        {"reconstruct, an unknown option", true, {"--slices", "3"}, 2, "", "--slices"},
        {"project, an option without its value", false, {"--angles"}, 2, "", "--angles"},
        {"project, hexadecimal",
         false,
         {"--angles", "0x10"},
         2,
         "",
         "--angles must be a whole number in decimal digits, not '0x10'"},
        {"reconstruct, hexadecimal",
         true,
         {"-i", "sinograms.npy", "--method", "sirt", "--iterations", "0x10"},
         2,
         "",
         "--iterations must be a whole number in decimal digits, not '0x10'"},
        {"reconstruct, a hexadecimal stripe size",
         true,
         {"-i", "sinograms.npy", "--stripe-size", "0x10"},
         2,
         "",
         "--stripe-size must be a whole number in decimal digits, not '0x10'"},
        {"reconstruct, an iteration count beyond 64 bits, quoted as typed",
         true,
         {"-i", "sinograms.npy", "--method", "sirt", "--iterations", "99999999999999999999"},
         2,
         "",
         "--iterations must be from 1 to 1000000, not 99999999999999999999"},
        {"reconstruct, a centre off the detector",
         true,
         {"-i", "sinograms.npy", "-o", "out.npy", "--center", "200"},
         2,
         "",
         "--center 200 lies off the detector: 'sinograms.npy' has 16 bins, so the offset must lie within (-16, "
         "16)"},
        {"reconstruct, an unknown projector",
         true,
         {"-i", "sinograms.npy", "--projector", "cubic"},
         2,
         "",
         "--projector must be linear or nn (or nearest), not 'cubic'"},
        {"project, an unknown projector",
         false,
         {"--projector", "cubic"},
         2,
         "",
         "--projector must be linear or nn (or nearest), not 'cubic'"},
        {"project, a missing input", false, {"-i", "none.npy"}, 1, "", "cannot open 'none.npy'"},
        {"reconstruct, a missing input", true, {"-i", "none.npy"}, 1, "", "cannot open 'none.npy'"},
        {"project, success",
         false,
         {"-i", "slices.npy", "--angles", "8", "-o", "sinograms8.npy"},
         0,
         "wrote sinograms8.npy",
         ""},
        {"reconstruct, success", true, {"-i", "sinograms.npy", "-o", "out.npy"}, 0, "wrote out.npy", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder folder;
        writeInputs(folder);
        const std::map<std::string, std::string> before = snapshot(folder);
        const ToolResult result =
            runProgram(c.reconstruct ? reconstructProgram() : projectProgram(), c.args, folder.path(), 60);
        EXPECT_EQ(result.status, c.status) << result.err;
        EXPECT_NE(result.out.find(c.out), std::string::npos) << result.out;
        if (c.err[0] == '\0') {
            EXPECT_EQ(result.err, "");
        } else {
            const std::string prefix =
                std::string(c.reconstruct ? "vantrics-reconstruct" : "vantrics-project") + ": error: ";
            EXPECT_EQ(result.err.rfind(prefix, 0), 0u) << result.err;
            EXPECT_NE(result.err.find(c.err), std::string::npos) << result.err;
            EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << "one line: " << result.err;
            EXPECT_EQ(snapshot(folder), before) << "a failed run left or changed a file";
        }
    }
}

// Every option's help says what it takes (its choices, FILE, INT, ...), never CLI11's bare TEXT.
TEST(ToolConventions, TheHelpNamesWhatEveryOptionTakes)
{
    for (const bool reconstruct : {false, true}) {
        SCOPED_TRACE(reconstruct ? "vantrics-reconstruct" : "vantrics-project");
        ScratchFolder folder;
        const ToolResult result =
            runProgram(reconstruct ? reconstructProgram() : projectProgram(), {"--help"}, folder.path(), 60);
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out.find(" TEXT"), std::string::npos) << result.out;
    }
}

// Each spelling gives the same file, bit for bit, as the one it stands for, and that file
// differs from what another choice gives (so an alias that was ignored would be seen).
TEST(ToolConventions, EverySpellingGivesTheSameResult)
{
    struct Case {
        const char* name;
        bool reconstruct;
        std::vector<std::string> spelling;
        std::vector<std::string> same;
        std::vector<std::string> other; // a different choice: a different result
    };
    const std::vector<std::string> sirt{"--method", "sirt", "--iterations", "2"};
    const auto with = [](std::vector<std::string> a, const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const Case cases[] = {
        {"--center and --centre", true, {"--center", "1.5"}, {"--centre", "1.5"}, {"--centre", "-1.5"}},
        {"ramp and ram-lak", true, {"--filter", "ramp"}, {"--filter", "ram-lak"}, {"--filter", "hann"}},
        {"ramp is the default", true, {}, {"--filter", "ramp"}, {"--filter", "cosine"}},
        {"nearest and nn, iterative", true, with(sirt, {"--projector", "nearest"}),
         with(sirt, {"--projector", "nn"}), with(sirt, {"--projector", "linear"})},
        {"nearest and nn, fbp",
         true,
         {"--backprojection", "nearest"},
         {"--backprojection", "nn"},
         {"--backprojection", "linear"}},
        {"nearest and nn, project",
         false,
         {"--projector", "nearest"},
         {"--projector", "nn"},
         {"--projector", "linear"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder folder;
        writeInputs(folder);
        const std::string& program = c.reconstruct ? reconstructProgram() : projectProgram();
        const std::string input = c.reconstruct ? "sinograms.npy" : "slices.npy";
        std::vector<std::string> results;
        int run = 0;
        for (const auto* args : {&c.spelling, &c.same, &c.other}) {
            const std::string output = "out" + std::to_string(run++) + ".npy";
            // The short options in one run, the long ones in the others.
            std::vector<std::string> all = run == 1
                                               ? std::vector<std::string>{"-i", input, "-o", output}
                                               : std::vector<std::string>{"--input", input, "--output", output};
            all.insert(all.end(), args->begin(), args->end());
            all.insert(all.end(), {"--threads", "2"});
            const ToolResult result = runProgram(program, all, folder.path(), 60);
            ASSERT_EQ(result.status, 0) << result.err;
            EXPECT_EQ(result.err, "");
            results.push_back(readBytes(folder.file(output)));
        }
        EXPECT_EQ(results[0], results[1]);
        EXPECT_NE(results[0], results[2]);
    }
}

// The input named as the output, however it is spelt, is refused before anything is
// written: a new file would replace it whole. An HDF5 scan keeps every dataset it holds,
// whatever --output-dataset the slices were to go to.
TEST(ToolConventions, AnOutputThatIsTheInputIsRefusedByBothTools)
{
    struct Case {
        const char* name;
        bool reconstruct;
        const char* input;
        std::vector<std::string> args;
        std::function<void(const ScratchFolder&)> setup;
    };
    const auto none = [](const ScratchFolder&) {};
    const auto scan = [](const ScratchFolder& f) {
        Hdf5Fixture file(f.file("scan.h5"));
        file.stack("/exchange/data", patternStack(kSide, 2, true), true);
        file.array("/exchange/data_white", {1, 2, kSide}, std::vector<double>(2 * kSide, 1.0));
        file.array("/exchange/notes", {3}, {1.0, 2.0, 3.0});
    };
    const Case cases[] = {
        {"same name", true, "sinograms.npy", {"-o", "sinograms.npy"}, none},
        {"spelt with ./", true, "sinograms.npy", {"-o", "./sinograms.npy"}, none},
        {"spelt through a folder",
         true,
         "sinograms.npy",
         {"-o", "sub/../sinograms.npy"},
         [](const ScratchFolder& f) { std::filesystem::create_directory(f.file("sub")); }},
        {"through a symbolic link",
         true,
         "sinograms.npy",
         {"-o", "link.npy"},
         [](const ScratchFolder& f) { std::filesystem::create_symlink("sinograms.npy", f.file("link.npy")); }},
        {"through a hard link",
         true,
         "sinograms.npy",
         {"-o", "hard.npy"},
         [](const ScratchFolder& f) {
             std::filesystem::create_hard_link(f.file("sinograms.npy"), f.file("hard.npy"));
         }},
        {"the scan with another dataset",
         true,
         "scan.h5",
         {"-o", "scan.h5", "--output-dataset", "/exchange/slices", "--line-integrals"},
         scan},
        {"project, same name", false, "slices.npy", {"-o", "slices.npy"}, none},
        {"project, through a hard link",
         false,
         "slices.npy",
         {"-o", "hard.npy"},
         [](const ScratchFolder& f) {
             std::filesystem::create_hard_link(f.file("slices.npy"), f.file("hard.npy"));
         }},
        {"project, back-projecting the scan into itself",
         false,
         "scan.h5",
         {"--input-axes", "projections", "-o", "scan.h5", "--output-dataset", "/exchange/slices"},
         scan},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder folder;
        writeInputs(folder);
        c.setup(folder);
        const std::map<std::string, std::string> before = snapshot(folder);
        std::vector<std::string> args{"-i", c.input};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ToolResult result =
            runProgram(c.reconstruct ? reconstructProgram() : projectProgram(), args, folder.path(), 60);
        EXPECT_EQ(result.status, 2) << result.err;
        EXPECT_NE(result.err.find("' is the input file; write"), std::string::npos) << result.err;
        EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << "one line: " << result.err;
        EXPECT_EQ(snapshot(folder), before);
    }
}

// The angles of a projection go to 'theta' beside the data: a dataset of that name would
// take their place.
TEST(ToolConventions, AnOutputDatasetNamedThetaClashesWithTheAngles)
{
    for (const char* dataset : {"theta", "/exchange/theta"}) {
        SCOPED_TRACE(dataset);
        ScratchFolder folder;
        writeInputs(folder);
        const std::map<std::string, std::string> before = snapshot(folder);
        const ToolResult result = runTool(
            {"-i", "slices.npy", "--angles", "4", "-o", "out.h5", "--output-dataset", dataset}, folder.path());
        EXPECT_EQ(result.status, 2) << result.err;
        EXPECT_EQ(result.err, std::string("vantrics-project: error: output 'out.h5': --output-dataset '") +
                                  dataset +
                                  "' clashes with the angles, which go to 'theta' beside the data; name another "
                                  "dataset\n");
        EXPECT_EQ(snapshot(folder), before);
    }
}

// The bar of an iterative method counts iterations, and its line is closed before the
// summary line is printed (both on one terminal, as a user sees them).
TEST(ToolConventions, TheProgressOfAnIterativeMethodCountsIterations)
{
    ScratchFolder folder;
    writeInputs(folder);
    int terminal = -1;
    int side = -1;
    ASSERT_EQ(::openpty(&terminal, &side, nullptr, nullptr, nullptr), 0);
    const pid_t pid = startProgramOn(
        reconstructProgram(),
        {"-i", "sinograms.npy", "-o", "out.npy", "--method", "sirt", "--iterations", "3", "--threads", "1"},
        folder.path(), side, side);
    ::close(side);
    const std::string screen = readTerminal(terminal);
    int wait = 0;
    ::waitpid(pid, &wait, 0);
    ASSERT_TRUE(WIFEXITED(wait) && WEXITSTATUS(wait) == 0) << screen;
    // 2 slices of 3 iterations; the terminal turns each newline into "\r\n".
    EXPECT_NE(screen.find("] 6/6 iterations\r\nwrote out.npy"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("slices\r\n"), std::string::npos) << screen;
}

} // namespace
} // namespace vantrics::tool::test
