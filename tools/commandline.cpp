/*
 * Maps each way a tool can end to an exit status, in two stages: exceptions from parsing keep
 * CLI11's codes, those from the work become 1.
 */
#include "commandline.h"

#include <cstdio>
#include <exception>
#include <new>
#include <string>

#include "atomicfile.h"

namespace vantrics::tool {

namespace {

void fail(const char* program, const std::string& message)
{
    std::fprintf(stderr, "%s: error: %s\n", program, message.c_str());
}

} // namespace

int runCommandLine(const char* program, CLI::App& app, int argc, char** argv, const std::function<void()>& parsed,
                   const std::function<int()>& work)
{
    try {
        app.parse(argc, argv);
        parsed();
    } catch (const CLI::CallForHelp& e) {
        // Help requests derive from ParseError, so they are caught before it; otherwise they would
        // print as errors.
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        fail(program, e.what());
        return e.get_exit_code() != 0 ? e.get_exit_code() : 2;
    }

    // Installed before work() runs, so outputs it creates are already covered.
    AtomicFile::removeTemporariesOnSignal();
    try {
        return work();
    } catch (const std::bad_alloc&) {
        fail(program, "out of memory");
    } catch (const std::exception& e) {
        // ToolError, VeskException and the rest alike: their message is the line.
        fail(program, e.what());
    }
    return 1;
}

} // namespace vantrics::tool
