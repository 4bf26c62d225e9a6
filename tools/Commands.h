#pragma once

// The sub-commands that live in files of their own, and what the tool's main hands them.

#include <atomic>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/Logger.h"

namespace Corvantis {
class Device;
class JSONNode;
class Rig;
} // namespace Corvantis

namespace Corvantis::Tool {

/// The tool's log destination: whole lines to standard error, or appended to the file that
/// CORVANTIS_LOG_FILE names (as for every program that links the library); counts the lines at
/// ERROR and above.
class ToolLog : public LogDestination {
public:
    ToolLog();
    void write(const std::string &line) override;
    std::atomic<int> errors{0};

private:
    std::mutex mutex_;
    std::ofstream file_;
};

/// The tool's minimum log level: everything with --verbose, else the level CORVANTIS_LOG_LEVEL
/// names, else warnings and worse.
LogLevel toolLogLevel(bool verbose);

/// What `main` has set up for a command.
struct CommandContext {
    /// The tool's log destination (standard error), already installed.
    std::shared_ptr<LogDestination> log;
    /// Reads and loads a rig file as every command does; false after a one-line error.
    std::function<bool(const std::string &path, Rig &rig)> loadRig;
};

/// The devices by channel, then id (the order every listing of the tool uses).
std::vector<Device *> devicesByChannel(const std::set<Device *> &devices);

/// Prints "corvantis: error: MESSAGE" on standard error.
void printError(const std::string &message);

/// Reads a show file once (core/FileIO: within the size limit) and parses it; false after a
/// one-line error that says why ("cannot open show file PATH: it does not exist", "... is a rig
/// file, not a show file", ...).
bool readShowFile(const std::string &path, JSONNode &document);

/// `corvantis serve RIG [--show SHOW] [--bind ADDR] [--port N]` (tools/console/ServeCommand.cpp);
/// `args` are the arguments after the command word.
int serveCommand(const std::vector<std::string> &args, const CommandContext &context);
extern const char *const serveUsage;

/// `corvantis monitor RIG [--universe U]` (tools/Monitor.cpp).
int monitorCommand(const std::vector<std::string> &args, const CommandContext &context);
extern const char *const monitorUsage;

} // namespace Corvantis::Tool
