#include "core/Logger.h"

#include <atomic>
#include <cctype>
#include <climits>
#include <cstdint>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <mutex>

#include "core/DebugOutput.h"

namespace Corvantis {

namespace {

class DebugOutputDestination : public LogDestination {
public:
    void write(const std::string &line) override { Platform::debugOutput(line.c_str()); }
};

class FileDestination : public LogDestination {
public:
    explicit FileDestination(std::ofstream stream) : stream_(std::move(stream)) {}
    void write(const std::string &line) override { stream_ << line << std::flush; }

private:
    std::ofstream stream_;
};

std::shared_ptr<LogDestination> openFile(const std::string &path) {
    std::ofstream stream(path, std::ios::out | std::ios::app | std::ios::binary);
    if (!stream)
        return nullptr;
    return std::make_shared<FileDestination>(std::move(stream));
}

std::int64_t now() { return static_cast<std::int64_t>(std::time(nullptr)); }

// The destination's state. Exactly one of `destination` and `callback` is used: the callback
// when it is set.
struct LoggerState {
    LoggerState();

    std::mutex lock;
    std::atomic<std::uint32_t> minimumLevel{0};
    std::shared_ptr<LogDestination> destination = std::make_shared<DebugOutputDestination>();
    std::shared_ptr<const Logger::Callback> callback;
    // The timestamp text of the second of the last line, and the line buffer. Converting the
    // time to local time and text costs more than the rest of a line, and lines come in bursts
    // within one second.
    std::int64_t stampSecond = INT64_MIN;
    char stamp[32] = {};
    std::size_t stampLength = 0;
    std::string line;
};

// Set while this thread writes a line under the lock (destinations that log or change the
// destination must not wait for it).
thread_local bool writing = false;

// CORVANTIS_LOG_LEVEL: a level name in any case, or OFF. Unset or empty: nothing to do.
void levelFromEnvironment(LoggerState &s, std::string &warnings) {
    const char *value = std::getenv("CORVANTIS_LOG_LEVEL");
    if (!value || !*value)
        return;
    std::string name;
    for (const char *c = value; *c; ++c)
        name += static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
    for (std::uint32_t level = 0; level <= static_cast<std::uint32_t>(Logger::OFF); ++level) {
        const LogLevel candidate = static_cast<LogLevel>(level);
        if (name == (candidate == Logger::OFF ? "OFF" : Logger::levelName(candidate))) {
            s.minimumLevel.store(level);
            return;
        }
    }
    warnings += Logger::formatLine(LogLevel::WARN,
                                   std::string("CORVANTIS_LOG_LEVEL=\"") + value +
                                       "\" is not a log level (DEBUG, INFO, WARN, ERROR, CRITICAL, FATAL or "
                                       "OFF); logging from DEBUG",
                                   now());
}

// CORVANTIS_LOG_FILE: a file to append to. Unset or empty: nothing to do.
void fileFromEnvironment(LoggerState &s, std::string &warnings) {
    const char *path = std::getenv("CORVANTIS_LOG_FILE");
    if (!path || !*path)
        return;
    if (std::shared_ptr<LogDestination> file = openFile(path)) {
        s.destination = std::move(file);
        return;
    }
    const int error = errno;
    warnings += Logger::formatLine(LogLevel::WARN,
                                   std::string("CORVANTIS_LOG_FILE=\"") + path + "\" cannot be opened for appending (" +
                                       std::strerror(error) + "); logging to standard error",
                                   now());
}

LoggerState::LoggerState() {
    std::string warnings;
    fileFromEnvironment(*this, warnings);
    levelFromEnvironment(*this, warnings);
    // A setting that cannot be used is reported whatever the minimum level.
    if (!warnings.empty())
        destination->write(warnings);
}

// Constructed on first use and never destroyed, so logging from static destructors stays safe.
LoggerState &state() {
    static LoggerState *instance = new LoggerState;
    return *instance;
}

// Runs `change` under the lock, or directly when this thread holds it already (a destination
// changing the destination from inside its write).
template <typename Change> void changeDestination(Change change) {
    LoggerState &s = state();
    if (writing) {
        change(s);
        return;
    }
    std::lock_guard<std::mutex> guard(s.lock);
    change(s);
}

} // namespace

const char *Logger::levelName(LogLevel level) {
    switch (level) {
    case LogLevel::DEBUG: return "DEBUG";
    case LogLevel::INFO: return "INFO";
    case LogLevel::WARN: return "WARN";
    case LogLevel::ERROR: return "ERROR";
    case LogLevel::CRITICAL: return "CRITICAL";
    case LogLevel::FATAL: return "FATAL";
    }
    return "";
}

namespace {

// "YYYY-MM-DD HH:MM:SS" in local time; returns its length.
std::size_t formatTimestamp(std::int64_t unixSeconds, char (&text)[32]) {
    std::time_t seconds = static_cast<std::time_t>(unixSeconds);
    std::tm local{};
    localtime_r(&seconds, &local);
    return std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
}

void appendLine(std::string &line, LogLevel level, const char *timestamp, std::size_t length,
                const std::string &message) {
    line.reserve(line.size() + message.size() + 40);
    line += '[';
    line += Logger::levelName(level);
    line += "]\t";
    line.append(timestamp, length);
    line += ' ';
    line += message;
    line += '\n';
}

} // namespace

std::string Logger::formatLine(LogLevel level, const std::string &message, std::int64_t unixSeconds) {
    char timestamp[32];
    std::size_t length = formatTimestamp(unixSeconds, timestamp);
    std::string line;
    appendLine(line, level, timestamp, length, message);
    return line;
}

void Logger::log(LogLevel level, const std::string &message) {
    LoggerState &s = state();
    if (static_cast<std::uint32_t>(level) < s.minimumLevel.load(std::memory_order_relaxed))
        return;
    if (writing) {
        // Logged by a destination or callback while it writes: the lock is this thread's.
        Platform::debugOutput(formatLine(level, message, now()).c_str());
        return;
    }
    std::lock_guard<std::mutex> guard(s.lock);
    writing = true;
    struct Done {
        ~Done() { writing = false; }
    } done;
    // Local references keep the destination alive should it replace itself while it writes.
    if (std::shared_ptr<const Callback> callback = s.callback) {
        (*callback)(level, message);
        return;
    }
    std::shared_ptr<LogDestination> destination = s.destination;
    // The time is taken under the lock, so consecutive lines never go back in time.
    const std::int64_t second = now();
    if (second != s.stampSecond) {
        s.stampLength = formatTimestamp(second, s.stamp);
        s.stampSecond = second;
    }
    s.line.clear();
    appendLine(s.line, level, s.stamp, s.stampLength, message);
    destination->write(s.line);
}

void Logger::setMinimumLevel(LogLevel level) {
    state().minimumLevel.store(static_cast<std::uint32_t>(level), std::memory_order_relaxed);
}

LogLevel Logger::minimumLevel() { return static_cast<LogLevel>(state().minimumLevel.load(std::memory_order_relaxed)); }

bool Logger::logToFile(const std::string &path) {
    std::shared_ptr<LogDestination> file = openFile(path);
    if (!file)
        return false;
    setDestination(std::move(file));
    return true;
}

void Logger::logToCallback(Callback callback) {
    if (!callback) {
        setDestination(nullptr);
        return;
    }
    auto kept = std::make_shared<const Callback>(std::move(callback));
    changeDestination([&](LoggerState &s) { s.callback = std::move(kept); });
}

void Logger::setDestination(std::shared_ptr<LogDestination> destination) {
    changeDestination([&](LoggerState &s) {
        s.callback.reset();
        s.destination = destination ? std::move(destination) : std::make_shared<DebugOutputDestination>();
    });
}

} // namespace Corvantis
