/*
 * Runs a tool from start to exit status. `app` parses the arguments, `parsed` reads them, and
 * `work` starts only when both have succeeded, so a refused command line does nothing but print
 * its one line through `fail`. Exceptions stop here and become a message and a status.
 */
#include "commandline.h"

#include <cstdio>
#include <exception>
#include <new>
#include <string>

#include "atomicfile.h"
#include "usageerror.h"

namespace vantrics::tool {

namespace {

// The status of a command line that is refused, as command-line programs give it.
constexpr int kUsageStatus = 2;

void fail(const char* program, const std::string& message)
{
    std::fprintf(stderr, "%s: error: %s\n", program, message.c_str());
}

} // namespace

void warn(const char* program, const std::string& message)
{
    std::fprintf(stderr, "%s: warning: %s\n", program, message.c_str());
}

int runCommandLine(const char* program, CLI::App& app, int argc, char** argv, const std::function<void()>& parsed,
                   const std::function<int()>& work)
{
    app.set_version_flag("--version", std::string(program) + " " + VANTRICS_VERSION, "Print the version and exit");
    try {
        app.parse(argc, argv);
        // Inside the same try as the parse, so a UsageError thrown while the options are read ends
        // like a parse error, with status 2.
        parsed();
    } catch (const CLI::CallForHelp& e) {
        // CLI11 derives its help and version exceptions from ParseError, so these handlers must
        // stay ahead of that one.
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        fail(program, e.what());
        return kUsageStatus;
    } catch (const UsageError& e) {
        fail(program, e.what());
        return kUsageStatus;
    }

    AtomicFile::removeTemporariesOnSignal();
    try {
        return work();
    } catch (const UsageError& e) {
        fail(program, e.what());
        return kUsageStatus;
    } catch (const std::bad_alloc&) {
        fail(program, "out of memory");
    } catch (const std::exception& e) {
        // ToolError, VeskException and the rest alike: their message is the line.
        fail(program, e.what());
    }
    return 1;
}

} // namespace vantrics::tool
