// Both tools interrupted as users interrupt them: two signals in quick succession (a double
// Ctrl-C, or a timeout that is itself interrupted) must still leave no temporary behind, on
// whichever thread the second one lands.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "npyfile.h"
#include "testfiles.h"
#include "toolprocess.h"

namespace vantrics::tool::test {
namespace {

// Waits until a temporary (a name starting with '.') is in the folder.
bool temporaryAppears(const ScratchFolder& folder)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        for (const std::string& name : folder.entries()) {
            if (name[0] == '.') {
                return true;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

TEST(Signals, TwoInQuickSuccessionLeaveNoTemporaryInEitherTool)
{
    struct Case {
        const char* name;
        const std::string& program;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"vantrics-project", projectProgram(), {"--phantom", "1024", "--angles", "20000", "--threads", "4"}},
        {"vantrics-reconstruct", reconstructProgram(), {"-i", "zeros.npy", "-o", "slices.npy", "--threads", "4"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The second signal finds the first one's clean-up at a different point each time.
        for (int run = 0; run < 8; ++run) {
            ScratchFolder folder;
            // Sinograms of zeros, sparse: 2000 of 256 bins x 180 angles, seconds of work.
            const std::string header = NpyFile::header(std::vector<std::uint64_t>{2000, 180, 256});
            writeBytes(folder.file("zeros.npy"), header);
            ASSERT_EQ(::truncate(folder.file("zeros.npy").c_str(),
                                 static_cast<off_t>(header.size() + 2000 * 180 * 256 * sizeof(float))),
                      0);
            const pid_t pid = startProgram(c.program, c.args, folder.path());
            ASSERT_TRUE(temporaryAppears(folder)) << "no temporary appeared";
            ::kill(pid, SIGINT);
            ::kill(pid, SIGINT);
            EXPECT_EQ(waitTool(pid, 60), 128 + SIGINT) << "run " << run;
            EXPECT_EQ(folder.entries(), std::vector<std::string>{"zeros.npy"}) << "run " << run;
        }
    }
}

} // namespace
} // namespace vantrics::tool::test
