#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace Corvantis {

/// Severity of a log line. Values outside the table are written with an empty name.
enum class LogLevel : std::uint32_t { DEBUG = 0, INFO = 1, WARN = 2, ERROR = 3, CRITICAL = 4, FATAL = 5 };

/// Where finished log lines go. Each call receives one whole line, newline included.
class LogDestination {
public:
    virtual ~LogDestination() = default;
    virtual void write(const std::string &line) = 0;
};

/// The process-wide log channel. Every message of the library goes through `log`.
///
/// A line reads "[LEVEL]\tYYYY-MM-DD HH:MM:SS message\n" with the local wall-clock time in whole
/// seconds. Lines are formatted and written under one process-wide lock, so lines from different
/// threads never interleave and appear in lock order. By default lines go to the platform's
/// debugger-output channel (standard error on Linux); `logToFile` sends them to a file instead.
class Logger {
public:
    static void log(LogLevel level, std::string message);

    /// The name written between the brackets ("" for values outside the table).
    static const char *levelName(LogLevel level);

    /// Formats one line exactly as `log` writes it, with the given time (seconds since 1970).
    static std::string formatLine(LogLevel level, const std::string &message, std::int64_t unixSeconds);

    /// Messages below this level are dropped. The library itself never changes it (DEBUG).
    static void setMinimumLevel(LogLevel level);
    static LogLevel minimumLevel();

    /// Writes the following lines to `path` (appended) instead of the debugger-output channel.
    /// Returns false, and keeps the current destination, when the file cannot be opened.
    static bool logToFile(const std::string &path);

    /// Replaces the destination (tests, tools); a null destination restores the default channel.
    static void setDestination(std::shared_ptr<LogDestination> destination);
};

} // namespace Corvantis
