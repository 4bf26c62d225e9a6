#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/Logger.h"

namespace Corvantis::Testing {

/// While alive, log lines are kept in memory instead of going to standard error.
class LogCapture {
public:
    struct Line {
        LogLevel level;
        std::string message;
        std::string text; ///< the whole line as the logger formatted it
    };

    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    std::vector<Line> lines() const;
    /// The message parts only, in order.
    std::vector<std::string> messages() const;
    /// How many lines have exactly this level and message.
    std::size_t count(LogLevel level, const std::string &message) const;
    bool contains(LogLevel level, const std::string &message) const { return count(level, message) > 0; }
    bool empty() const { return lines().empty(); }
    void clear();

private:
    class Sink;
    std::shared_ptr<Sink> sink_;
};

} // namespace Corvantis::Testing
