#ifndef VANTRICS_TESTS_TOOL_TOOLPROCESS_H
#define VANTRICS_TESTS_TOOL_TOOLPROCESS_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace vantrics::tool::test {

// The tool run in its own process, in a given folder, for the streaming tests.
struct ToolResult {
    int status = -1; // the exit status, or 128 + the signal that ended it
    std::string out;
    std::string err;
    long peakKilobytes = 0; // the peak resident size of the tool's process
};

// The programs under test: vantrics-project and vantrics-reconstruct of this build, or those
// VANTRICS_PROJECT_EXE and VANTRICS_RECONSTRUCT_EXE in the environment name.
const std::string& projectProgram();
const std::string& reconstructProgram();

// Runs `program` to its end (killed after `seconds`); a `fileSizeLimit` above 0 is set as
// its RLIMIT_FSIZE, in bytes.
ToolResult runProgram(const std::string& program, const std::vector<std::string>& args, const std::string& folder,
                      int seconds = 120, long fileSizeLimit = 0);
// The same for vantrics-project.
ToolResult runTool(const std::vector<std::string>& args, const std::string& folder, int seconds = 120,
                   long fileSizeLimit = 0);

// Starts the program with its output and error thrown away; waitTool() reaps it.
pid_t startProgram(const std::string& program, const std::vector<std::string>& args, const std::string& folder);
pid_t startTool(const std::vector<std::string>& args, const std::string& folder);
int waitTool(pid_t pid, int seconds);

// Starts the program with its standard output and error on the descriptors `out` and `err`.
pid_t startProgramOn(const std::string& program, const std::vector<std::string>& args, const std::string& folder,
                     int out, int err);

// What a pseudo-terminal shows until every program on its other side has closed it, read
// from its `terminal` side, which is then closed.
std::string readTerminal(int terminal);

} // namespace vantrics::tool::test

#endif
