#include "logging/logger.h"

#include <cstdio>
#include <utility>

namespace vesk::logging {

namespace {

Logger::Sink& currentSink()
{
    static Logger::Sink sink;
    return sink;
}

void writeToStandardError(const std::string& loggerName, Logger::LogLevel level,
                          const std::string& message, const std::string& detail)
{
    const std::string line = Logger::formatLine(loggerName, level, message, detail) + '\n';
    // One write per line, so lines from different threads do not interleave mid-line.
    std::fwrite(line.data(), 1, line.size(), stderr);
}

} // namespace

Logger::Logger(std::string name) : name_(std::move(name)) {}

void Logger::operator()(LogLevel level, const std::string& message, const std::string& detail)
{
    const Sink& sink = currentSink();
    if (sink) {
        sink(name_, level, message, detail);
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
    return std::exchange(currentSink(), std::move(sink));
}

std::string Logger::formatLine(const std::string& loggerName, LogLevel level,
                               const std::string& message, const std::string& detail)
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
    case Trace: return "TRACE";
    case Debug: return "DEBUG";
    case Info: return "INFO";
    case Warning: return "WARNING";
    case Error: return "ERROR";
    }
    return "LEVEL";
}

} // namespace vesk::logging
