/*
 * Shared ground for the tool's sub-commands: where log lines go and from which level on, the order
 * of device listings, the form of error messages and the reading of show files. Failures are
 * reported here on standard error and passed on as false, so a caller only has to turn them into
 * an exit status.
 */
#include "tools/Commands.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <iostream>

#include "core/Device.h"
#include "core/FileIO.h"
#include "core/JSONNode.h"

namespace Corvantis::Tool {

namespace {

const char *environment(const char *name) {
    // A variable that is set but empty counts as unset.
    const char *value = std::getenv(name);
    return value && *value ? value : nullptr;
}

} // namespace

ToolLog::ToolLog() {
    // The logger has already reported a file it cannot open; the lines then go to standard error.
    if (const char *path = environment("CORVANTIS_LOG_FILE"))
        file_.open(path, std::ios::app);
}

void ToolLog::write(const std::string &line) {
    // The level is recognised by the line's prefix, so the count depends on the logger's format.
    // The counter is atomic and needs no lock; the lock below keeps lines of several threads
    // whole.
    if (line.rfind("[ERROR]", 0) == 0 || line.rfind("[CRITICAL]", 0) == 0 || line.rfind("[FATAL]", 0) == 0)
        errors.fetch_add(1);
    std::lock_guard<std::mutex> lock(mutex_);
    std::ostream &out = file_.is_open() ? static_cast<std::ostream &>(file_) : std::cerr;
    out << line << std::flush;
}

LogLevel toolLogLevel(bool verbose) {
    if (verbose)
        return LogLevel::DEBUG;
    if (const char *wanted = environment("CORVANTIS_LOG_LEVEL")) {
        // A level the logger took from the environment; it has warned about any other text.
        std::string name(wanted);
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::toupper(c); });
        // Tested apart, because the loop below only covers the levels from 0 to FATAL.
        if (name == "OFF")
            return Logger::OFF;
        for (std::uint32_t level = 0; level <= static_cast<std::uint32_t>(LogLevel::FATAL); ++level)
            if (name == Logger::levelName(static_cast<LogLevel>(level)))
                return static_cast<LogLevel>(level);
    }
    return LogLevel::WARN;
}

std::vector<Device *> devicesByChannel(const std::set<Device *> &devices) {
    std::vector<Device *> sorted(devices.begin(), devices.end());
    std::sort(sorted.begin(), sorted.end(), [](Device *a, Device *b) {
        if (a->getChannel() != b->getChannel())
            return a->getChannel() < b->getChannel();
        // Breaks ties by id; otherwise devices on one channel would follow the set's pointer
        // order, which can change from run to run.
        return a->getId() < b->getId();
    });
    return sorted;
}

void printError(const std::string &message) { std::cerr << "corvantis: error: " << message << "\n"; }

bool readShowFile(const std::string &path, JSONNode &document) {
    std::string text;
    if (FileStatus read = readWholeFile(path, text); !read) {
        printError("cannot open show file " + path + ": " + read.reason);
        return false;
    }
    try {
        document = JSONNode::parse(text);
    } catch (const std::exception &e) {
        printError(path + " is not a valid show file: " + e.what());
        return false;
    }
    if (document.find("playback"))
        return true;
    // Recognises the likely mix-up of the two file kinds, to give a more useful message.
    if (document.find("devices") || document.find("patches"))
        printError(path + " is a rig file, not a show file: give it as the rig, and the show after --show");
    else
        printError(path + " is not a show file: it has no \"playback\" member");
    return false;
}

} // namespace Corvantis::Tool
