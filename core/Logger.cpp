#include "core/Logger.h"

#include <atomic>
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

struct LoggerState {
    std::mutex lock;
    std::atomic<std::uint32_t> minimumLevel{0};
    std::shared_ptr<LogDestination> destination = std::make_shared<DebugOutputDestination>();
};

// Constructed on first use and never destroyed, so logging from static destructors stays safe.
LoggerState &state() {
    static LoggerState *instance = new LoggerState;
    return *instance;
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

std::string Logger::formatLine(LogLevel level, const std::string &message, std::int64_t unixSeconds) {
    std::time_t seconds = static_cast<std::time_t>(unixSeconds);
    std::tm local{};
    localtime_r(&seconds, &local);
    char timestamp[32];
    std::size_t length = std::strftime(timestamp, sizeof timestamp, "%Y-%m-%d %H:%M:%S", &local);

    std::string line;
    line.reserve(message.size() + 40);
    line += '[';
    line += levelName(level);
    line += "]\t";
    line.append(timestamp, length);
    line += ' ';
    line += message;
    line += '\n';
    return line;
}

void Logger::log(LogLevel level, std::string message) {
    LoggerState &s = state();
    if (static_cast<std::uint32_t>(level) < s.minimumLevel.load(std::memory_order_relaxed))
        return;
    std::lock_guard<std::mutex> guard(s.lock);
    // The time is taken under the lock, so consecutive lines never go back in time.
    std::string line = formatLine(level, message, static_cast<std::int64_t>(std::time(nullptr)));
    s.destination->write(line);
}

void Logger::setMinimumLevel(LogLevel level) {
    state().minimumLevel.store(static_cast<std::uint32_t>(level), std::memory_order_relaxed);
}

LogLevel Logger::minimumLevel() {
    return static_cast<LogLevel>(state().minimumLevel.load(std::memory_order_relaxed));
}

bool Logger::logToFile(const std::string &path) {
    std::ofstream stream(path, std::ios::out | std::ios::app | std::ios::binary);
    if (!stream)
        return false;
    setDestination(std::make_shared<FileDestination>(std::move(stream)));
    return true;
}

void Logger::setDestination(std::shared_ptr<LogDestination> destination) {
    LoggerState &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.destination = destination ? std::move(destination) : std::make_shared<DebugOutputDestination>();
}

} // namespace Corvantis
