#pragma once

// The console's log destination: every line goes on to the next destination (the tool's own,
// standard error), the last lines at WARN and above are kept for the status panel, and lines a
// request causes on its own thread can be collected for the request's answer.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/Logger.h"

namespace Corvantis::Console {

/// One log line taken apart.
struct LogLine {
    LogLevel level = LogLevel::DEBUG;
    /// The message alone (no level, time or newline).
    std::string message;
    /// The whole line as the logger wrote it, without the newline.
    std::string text;
    /// Counts every line kept since the tail was made, so a reader can ask for what is new.
    std::uint64_t number = 0;
};

/// Reads "[LEVEL]\tYYYY-MM-DD HH:MM:SS message\n"; a line of another form is kept whole as the
/// message at level DEBUG.
LogLine parseLogLine(const std::string &line);

/// A LogDestination (install it with Logger::setDestination) that forwards every line to `next`
/// and keeps the last `capacity` lines at WARN and above.
///
/// A `Collect` object made on a thread takes the lines logged on that thread while it lives:
/// they are still forwarded, but not kept in the tail (a mistyped selector in one browser is
/// that browser's answer, not a line for every operator's status panel). The logger calls
/// destinations on the logging thread, which is what makes the attribution exact.
class LogTail : public LogDestination {
public:
    explicit LogTail(std::shared_ptr<LogDestination> next, std::size_t capacity = 50);

    void write(const std::string &line) override;

    /// The kept lines, oldest first.
    std::vector<LogLine> lines() const;
    /// The kept lines numbered above `after`, oldest first.
    std::vector<LogLine> linesAfter(std::uint64_t after) const;

    /// Collects the lines logged on the calling thread while it lives (nests: the innermost
    /// collects).
    class Collect {
    public:
        Collect();
        ~Collect();
        Collect(const Collect &) = delete;
        Collect &operator=(const Collect &) = delete;
        const std::vector<LogLine> &lines() const { return lines_; }
        /// The messages at ERROR and above, joined by "; " (empty when there were none).
        std::string errors() const;
        /// The messages at WARN and above, joined by "; ".
        std::string warnings() const;

    private:
        friend class LogTail;
        std::vector<LogLine> lines_;
        Collect *outer_;
    };

private:
    std::shared_ptr<LogDestination> next_;
    std::size_t capacity_;
    mutable std::mutex mutex_;
    std::deque<LogLine> kept_;
    std::uint64_t count_ = 0;
};

} // namespace Corvantis::Console
