/*
 * Swaps the logger's destination for an in-memory sink, and splits the stored lines back into
 * level, message and raw text when a test asks. Each query parses a fresh copy of the lines, taken
 * under the sink's mutex, so other threads may log meanwhile. The destructor sets a null
 * destination, not the one that was there before, so captures must not be nested.
 */
#include "support/LogCapture.h"

#include <mutex>

namespace Corvantis::Testing {

class LogCapture::Sink : public LogDestination {
public:
    void write(const std::string &line) override {
        std::lock_guard<std::mutex> guard(mutex);
        lines.push_back(line);
    }
    std::mutex mutex;
    std::vector<std::string> lines;
};

namespace {

LogLevel levelOf(const std::string &name) {
    for (std::uint32_t v = 0; v <= 5; ++v)
        if (name == Logger::levelName(static_cast<LogLevel>(v)))
            return static_cast<LogLevel>(v);
    // Outside the 0 to 5 searched above, so a line with an unknown level name is kept but counts
    // towards none of those levels.
    return static_cast<LogLevel>(99);
}

} // namespace

LogCapture::LogCapture() : sink_(std::make_shared<Sink>()) { Logger::setDestination(sink_); }

LogCapture::~LogCapture() { Logger::setDestination(nullptr); }

std::vector<LogCapture::Line> LogCapture::lines() const {
    std::vector<std::string> raw;
    {
        std::lock_guard<std::mutex> guard(sink_->mutex);
        raw = sink_->lines;
    }
    std::vector<Line> result;
    for (const std::string &text : raw) {
        // "[LEVEL]\tYYYY-MM-DD HH:MM:SS message\n"
        std::size_t close = text.find(']');
        std::string level = text.substr(1, close - 1);
        // With a four-letter level, close is 5 and the message starts at 5 + 2 + 19 + 1 = 27,
        // after the bracket and tab, the timestamp and a space.
        std::size_t messageStart = close + 2 + 19 + 1;
        std::string message = text.size() > messageStart ? text.substr(messageStart) : std::string();
        if (!message.empty() && message.back() == '\n')
            message.pop_back();
        result.push_back({levelOf(level), message, text});
    }
    return result;
}

std::vector<std::string> LogCapture::messages() const {
    std::vector<std::string> result;
    for (const Line &line : lines())
        result.push_back(line.message);
    return result;
}

std::size_t LogCapture::count(LogLevel level, const std::string &message) const {
    std::size_t n = 0;
    for (const Line &line : lines())
        if (line.level == level && line.message == message)
            ++n;
    return n;
}

void LogCapture::clear() {
    std::lock_guard<std::mutex> guard(sink_->mutex);
    sink_->lines.clear();
}

} // namespace Corvantis::Testing
