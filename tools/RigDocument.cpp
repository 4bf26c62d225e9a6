/*
 * Loads a rig file into a JSON tree and stops at the first problem, printing one error line that
 * names the file.
 */
#include "tools/RigDocument.h"

#include <algorithm>
#include <exception>
#include <iostream>

#include "core/FileIO.h"

namespace Corvantis::Tool {

bool readRigDocument(const std::string &path, JSONNode &document) {
    auto error = [](const std::string &message) { std::cerr << "corvantis: error: " << message << "\n"; };
    std::string text;
    if (FileStatus read = readWholeFile(path, text); !read) {
        error("cannot open rig file " + path + ": " + read.reason);
        return false;
    }
    // Without a NUL, find returns npos and the minimum keeps the full length.
    text.resize(std::min(text.size(), text.find('\0')));
    try {
        document = JSONNode::parse(text);
    } catch (const std::exception &e) {
        error(path + " is not a valid rig file: " + e.what());
        return false;
    }
    // Tested before the version member, so a show file gets this hint instead of the general
    // message.
    if (document.find("playback")) {
        error(path +
              " is a show file (a playback document), not a rig file: play it on a rig with "
              "`corvantis run RIG --show " +
              path + "`");
        return false;
    }
    if (!document.find("version")) {
        error(path + " is not a rig file: it has no \"version\" member");
        return false;
    }
    return true;
}

} // namespace Corvantis::Tool
