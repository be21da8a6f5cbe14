/*
 * Runs the command-line tools as child processes and collects what they leave behind. Every start
 * goes through spawn, which forks, redirects both output streams and executes the program inside
 * the given folder. runProgram waits and returns status, output and peak memory together, while
 * the start functions return a pid at once and leave the waiting to the caller. reap does the
 * waiting under a time limit, for runProgram and waitTool alike.
 */
#include "toolprocess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "testfiles.h"

namespace vantrics::tool::test {

namespace {

// The environment variable, when set, takes precedence over the path built in at compile time.
std::string programOf(const char* variable, const char* built)
{
    return std::getenv(variable) != nullptr ? std::getenv(variable) : built;
}

// The strings are taken by value because execv wants writable char pointers; argv points into
// these copies, which the child inherits through fork.
pid_t spawn(std::string program, std::vector<std::string> args, const std::string& folder, int out, int err,
            long fileSizeLimit = 0)
{
    std::vector<char*> argv{program.data()};
    for (std::string& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // No core file, which a crash could otherwise drop into the folder under test.
        struct rlimit none {
            0, 0
        };
        ::setrlimit(RLIMIT_CORE, &none);
        // Zero means no limit. The limit holds for each file the child writes, its redirected
        // output included.
        if (fileSizeLimit > 0) {
            struct rlimit size {
                static_cast<rlim_t>(fileSizeLimit), static_cast<rlim_t>(fileSizeLimit)
            };
            ::setrlimit(RLIMIT_FSIZE, &size);
        }
        ::dup2(out, STDOUT_FILENO);
        ::dup2(err, STDERR_FILENO);
        // From here relative names in the arguments resolve in the test's folder. Status 127 means
        // that the folder or the program could not be used.
        if (::chdir(folder.c_str()) != 0) {
            ::_exit(127);
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}

// Returns the exit status, or 128 plus the signal number: a child killed at the deadline gives 128
// + 9 = 137.
int reap(pid_t pid, int seconds, struct rusage* usage)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int wait = 0;
    while (::wait4(pid, &wait, WNOHANG, usage) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::wait4(pid, &wait, 0, usage);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return WIFEXITED(wait) ? WEXITSTATUS(wait) : 128 + WTERMSIG(wait);
}

} // namespace

const std::string& projectProgram()
{
    // Looked up once, at the first call; later changes to the environment have no effect.
    static const std::string program = programOf("VANTRICS_PROJECT_EXE", VANTRICS_PROJECT_EXE);
    return program;
}

const std::string& reconstructProgram()
{
    static const std::string program = programOf("VANTRICS_RECONSTRUCT_EXE", VANTRICS_RECONSTRUCT_EXE);
    return program;
}

ToolResult runTool(const std::vector<std::string>& args, const std::string& folder, int seconds,
                   long fileSizeLimit)
{
    return runProgram(projectProgram(), args, folder, seconds, fileSizeLimit);
}

ToolResult runProgram(const std::string& program, const std::vector<std::string>& args, const std::string& folder,
                      int seconds, long fileSizeLimit)
{
    // Output goes to files, so a talkative child cannot block on a full pipe while reap is
    // polling. They lie in a folder of their own and do not show up in listings of the tested one.
    const ScratchFolder logs;
    const int out = ::open(logs.file("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int err = ::open(logs.file("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const pid_t pid = spawn(program, args, folder, out, err, fileSizeLimit);
    ::close(out);
    ::close(err);
    struct rusage usage {};
    ToolResult result;
    result.status = reap(pid, seconds, &usage);
    result.out = readBytes(logs.file("out"));
    result.err = readBytes(logs.file("err"));
    result.peakKilobytes = usage.ru_maxrss;
    return result;
}

// Discards both streams. The caller should pass the pid to waitTool, or the ended child stays
// unreaped.
pid_t startProgram(const std::string& program, const std::vector<std::string>& args, const std::string& folder)
{
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    const pid_t pid = spawn(program, args, folder, null, null);
    ::close(null);
    return pid;
}

pid_t startTool(const std::vector<std::string>& args, const std::string& folder)
{
    return startProgram(projectProgram(), args, folder);
}

int waitTool(pid_t pid, int seconds)
{
    return reap(pid, seconds, nullptr);
}

pid_t startProgramOn(const std::string& program, const std::vector<std::string>& args, const std::string& folder,
                     int out, int err)
{
    return spawn(program, args, folder, out, err);
}

// Takes over the descriptor and closes it. The caller must first close its own copy of the other
// side, or the read would go on waiting after the program has ended.
std::string readTerminal(int terminal)
{
    std::string screen;
    char buffer[4096];
    ssize_t got = 0;
    while ((got = ::read(terminal, buffer, sizeof buffer)) > 0) { // ends with EIO once the program exits
        screen.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(terminal);
    return screen;
}

} // namespace vantrics::tool::test
