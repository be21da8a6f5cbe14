#ifndef VANTRICS_TOOLS_COMMANDLINE_H
#define VANTRICS_TOOLS_COMMANDLINE_H

#include <CLI/CLI.hpp>

#include <functional>

namespace vantrics::tool {

// How both tools end. Parses the command line, lets `parsed` read what was given, then runs
// `work` with the temporaries of every output removed on the ending signals. A refused command
// line, or a work that throws, prints one line "<program>: error: <message>" on standard error
// and gives a non-zero status (CLI11's own for the command line, 1 for the work); --help prints
// the help and gives 0. Otherwise the result is what `work` returns.
int runCommandLine(const char* program, CLI::App& app, int argc, char** argv, const std::function<void()>& parsed,
                   const std::function<int()>& work);

} // namespace vantrics::tool

#endif
