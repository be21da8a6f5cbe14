#include "logging/logger.h"

#include <cstdio>
#include <memory>
#include <utility>

namespace vesk::logging {

namespace {

// The sink is held by a shared pointer, and every call takes its own reference for as long
// as the sink runs: a sink that installs another one (a one-shot sink restoring the
// default, say) is then destroyed once it returns, not under itself.
std::shared_ptr<Logger::Sink>& currentSink()
{
    static std::shared_ptr<Logger::Sink> sink;
    return sink;
}

void writeToStandardError(const std::string& loggerName, Logger::LogLevel level, const std::string& message,
                          const std::string& detail)
{
    const std::string line = Logger::formatLine(loggerName, level, message, detail) + '\n';
    // One write per line, so lines from different threads do not interleave mid-line.
    std::fwrite(line.data(), 1, line.size(), stderr);
}

} // namespace

Logger::Logger(std::string name) : name_(std::move(name)) {}

void Logger::operator()(LogLevel level, const std::string& message, const std::string& detail)
{
    const std::shared_ptr<Sink> sink = currentSink();
    if (sink && *sink) {
        (*sink)(name_, level, message, detail);
    } else {
        writeToStandardError(name_, level, message, detail);
    }
}

const std::string& Logger::name() const noexcept
{
    return name_;
}

Logger::Sink Logger::setSink(Sink sink)
{
    std::shared_ptr<Sink> previous =
        std::exchange(currentSink(), sink ? std::make_shared<Sink>(std::move(sink)) : nullptr);
    if (!previous) {
        return Sink();
    }
    // A sink still running (this is called from it) keeps its own object; the caller gets
    // a copy. Otherwise nobody else holds it and it is handed over.
    if (previous.use_count() == 1) {
        return std::move(*previous);
    }
    return *previous;
}

std::string Logger::formatLine(const std::string& loggerName, LogLevel level, const std::string& message,
                               const std::string& detail)
{
    std::string line = "[" + loggerName + "] " + levelName(level) + ": " + message;
    if (!detail.empty()) {
        line += " (" + detail + ")";
    }
    return line;
}

const char* Logger::levelName(LogLevel level) noexcept
{
    switch (level) {
    case Trace:
        return "TRACE";
    case Debug:
        return "DEBUG";
    case Info:
        return "INFO";
    case Warning:
        return "WARNING";
    case Error:
        return "ERROR";
    }
    return "LEVEL";
}

} // namespace vesk::logging
