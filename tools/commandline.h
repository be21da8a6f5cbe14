#ifndef VANTRICS_TOOLS_COMMANDLINE_H
#define VANTRICS_TOOLS_COMMANDLINE_H

#include <CLI/CLI.hpp>

#include <functional>
#include <string>

namespace vantrics::tool {

// How both tools end. Parses the command line, lets `parsed` read what was given, then runs
// `work` with the temporaries of every output removed on the ending signals. A refused command
// line, or a work that throws, prints one line "<program>: error: <message>" on standard error
// and gives a non-zero status: 2 for a command line that cannot be parsed and for a
// UsageError, 1 for every other failure; --help and --version print their text and give 0.
// Otherwise the result is what `work` returns.
int runCommandLine(const char* program, CLI::App& app, int argc, char** argv, const std::function<void()>& parsed,
                   const std::function<int()>& work);

// Prints "<program>: warning: <message>" as one line on standard error.
void warn(const char* program, const std::string& message);

} // namespace vantrics::tool

#endif
