/*
 * Passes log lines on to the next destination and keeps the recent ones of level WARN and above,
 * numbered, for readers to fetch. While a Collect exists on a thread, that thread's lines of every
 * level go to it instead of the kept ones, so its owner can ask for the errors or warnings of its
 * own work.
 */
#include "tools/console/LogTail.h"

namespace Corvantis::Console {

namespace {

// The innermost Collect of this thread; being per thread, it needs no lock.
thread_local LogTail::Collect *collecting = nullptr;

std::string joined(const std::vector<LogLine> &lines, LogLevel minimum) {
    std::string text;
    for (const LogLine &line : lines) {
        if (static_cast<std::uint32_t>(line.level) < static_cast<std::uint32_t>(minimum))
            continue;
        text += (text.empty() ? "" : "; ") + line.message;
    }
    return text;
}

} // namespace

LogLine parseLogLine(const std::string &line) {
    LogLine parsed;
    parsed.text = line;
    if (!parsed.text.empty() && parsed.text.back() == '\n')
        parsed.text.pop_back();
    parsed.message = parsed.text;
    // "[LEVEL]\t" then 19 characters of date and time and a space.
    const std::size_t close = parsed.text.find("]\t");
    // A line without the expected head keeps its whole text as the message and its default level.
    if (parsed.text.empty() || parsed.text[0] != '[' || close == std::string::npos)
        return parsed;
    const std::string name = parsed.text.substr(1, close - 1);
    for (std::uint32_t value = 0; value <= static_cast<std::uint32_t>(LogLevel::FATAL); ++value) {
        if (name == Logger::levelName(static_cast<LogLevel>(value))) {
            parsed.level = static_cast<LogLevel>(value);
            // For "[WARN]\t" the bracket is at 5, so the message starts at 5 + 2 + 20 = 27. A line
            // that ends sooner gets an empty message.
            const std::size_t start = close + 2 + 20;
            parsed.message = start <= parsed.text.size() ? parsed.text.substr(start) : std::string();
            break;
        }
    }
    return parsed;
}

LogTail::LogTail(std::shared_ptr<LogDestination> next, std::size_t capacity)
    : next_(std::move(next)), capacity_(capacity) {}

void LogTail::write(const std::string &line) {
    if (next_)
        next_->write(line);
    LogLine parsed = parseLogLine(line);
    if (collecting) {
        collecting->lines_.push_back(std::move(parsed));
        return;
    }
    if (static_cast<std::uint32_t>(parsed.level) < static_cast<std::uint32_t>(LogLevel::WARN))
        return;
    std::lock_guard<std::mutex> lock(mutex_);
    // Numbers go on rising as old lines are dropped, so a reader's last number stays valid.
    parsed.number = ++count_;
    kept_.push_back(std::move(parsed));
    while (kept_.size() > capacity_)
        kept_.pop_front();
}

std::vector<LogLine> LogTail::lines() const { return linesAfter(0); }

std::vector<LogLine> LogTail::linesAfter(std::uint64_t after) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<LogLine> result;
    for (const LogLine &line : kept_)
        if (line.number > after)
            result.push_back(line);
    return result;
}

// Collects nest: the inner one takes the lines until its destructor restores the outer, so they
// must end in reverse order on the thread that made them.
LogTail::Collect::Collect() : outer_(collecting) { collecting = this; }

LogTail::Collect::~Collect() { collecting = outer_; }

std::string LogTail::Collect::errors() const { return joined(lines_, LogLevel::ERROR); }

std::string LogTail::Collect::warnings() const { return joined(lines_, LogLevel::WARN); }

} // namespace Corvantis::Console
