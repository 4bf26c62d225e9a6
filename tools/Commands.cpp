#include "tools/Commands.h"

#include <algorithm>
#include <iostream>

#include "core/Device.h"
#include "core/FileIO.h"
#include "core/JSONNode.h"

namespace Corvantis::Tool {

std::vector<Device *> devicesByChannel(const std::set<Device *> &devices) {
    std::vector<Device *> sorted(devices.begin(), devices.end());
    std::sort(sorted.begin(), sorted.end(), [](Device *a, Device *b) {
        if (a->getChannel() != b->getChannel())
            return a->getChannel() < b->getChannel();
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
    if (document.find("devices") || document.find("patches"))
        printError(path + " is a rig file, not a show file: give it as the rig, and the show after --show");
    else
        printError(path + " is not a show file: it has no \"playback\" member");
    return false;
}

} // namespace Corvantis::Tool
