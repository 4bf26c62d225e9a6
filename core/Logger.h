#pragma once

#include <cstdint>
#include <functional>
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
/// debugger-output channel (standard error on Linux); `logToFile` sends them to a file instead,
/// `logToCallback` hands each line's level and message to a function.
///
/// The environment sets the starting point, read once at the logger's first use (the first
/// line logged, or the first call that reads or changes the level or the destination), for every
/// program that links the library, without a line of code:
/// - `CORVANTIS_LOG_LEVEL`: the minimum level, one of DEBUG, INFO, WARN, ERROR, CRITICAL, FATAL
///   or OFF (nothing is written), in any case.
/// - `CORVANTIS_LOG_FILE`: a file the lines are appended to instead of standard error.
/// An empty variable counts as unset. A value that cannot be used (an unknown level, a file that
/// cannot be opened for appending) gets one warning line, written whatever the minimum level,
/// and that setting keeps its default (DEBUG; standard error). Calls of the functions below
/// made by the program afterwards replace what the environment chose.
///
/// A destination or callback runs under the logger's lock. A line it logs itself (on the same
/// thread) goes straight to standard error instead of waiting for the lock it holds, and a
/// change of the destination it makes takes effect with the next line.
class Logger {
public:
    /// Receives the level and the message of one line (without level name, time or newline).
    typedef std::function<void(LogLevel level, const std::string &message)> Callback;

    /// A minimum level above every severity: nothing is written.
    static constexpr LogLevel OFF = static_cast<LogLevel>(6);

    static void log(LogLevel level, const std::string &message);

    /// The name written between the brackets ("" for values outside the table).
    static const char *levelName(LogLevel level);

    /// Formats one line exactly as `log` writes it, with the given time (seconds since 1970).
    static std::string formatLine(LogLevel level, const std::string &message, std::int64_t unixSeconds);

    /// Messages below this level are dropped (DEBUG unless CORVANTIS_LOG_LEVEL says otherwise;
    /// `OFF` drops everything). The library itself never changes it.
    static void setMinimumLevel(LogLevel level);
    static LogLevel minimumLevel();

    /// Writes the following lines to `path` (appended) instead of the current destination.
    /// Returns false, and keeps the current destination, when the file cannot be opened.
    static bool logToFile(const std::string &path);

    /// Hands the level and message of every following line to `callback` instead of writing a
    /// line; an empty callback restores the default channel. The callback is called on the
    /// thread that logs (the rig's update thread, say), one line at a time, and should return
    /// quickly: every other thread's logging waits for it.
    static void logToCallback(Callback callback);

    /// Replaces the destination (tests, tools); a null destination restores the default channel.
    static void setDestination(std::shared_ptr<LogDestination> destination);
};

} // namespace Corvantis
