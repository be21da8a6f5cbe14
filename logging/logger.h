#ifndef VESK_LOGGING_LOGGER_H
#define VESK_LOGGING_LOGGER_H

#include <functional>
#include <string>

#include "base/veskexport.h"

namespace vesk::logging {

/// A named logger. It holds only its name; messages go to one process-wide sink that the
/// application may replace (by default one line per message on standard error).
class VESK_EXPORT Logger {
public:
    enum LogLevel : int {
        Trace = 0,
        Debug = 1,
        Info = 2,
        Warning = 3,
        Error = 4,
    };

    /// Receives the logger's name, the level, the message and the second text of the call.
    using Sink = std::function<void(const std::string& loggerName, LogLevel level, const std::string& message,
                                    const std::string& detail)>;

    explicit Logger(std::string name);

    void operator()(LogLevel level, const std::string& message, const std::string& detail);

    const std::string& name() const noexcept;

    /// Installs a sink and returns the one it replaces. An empty sink restores the default.
    /// A sink may call it while it runs (a one-shot sink restoring the previous one, say):
    /// the running sink lives on until it returns. Set it before loggers are used from
    /// several threads: the sink itself is not guarded.
    static Sink setSink(Sink sink);

    /// The default line: "[name] LEVEL: message", with " (detail)" when detail is not empty.
    static std::string formatLine(const std::string& loggerName, LogLevel level, const std::string& message,
                                  const std::string& detail);

    static const char* levelName(LogLevel level) noexcept;

private:
    std::string name_;
};

} // namespace vesk::logging

#endif
