#pragma once

// Looking through captured log lines by the start of their message, for messages that end in
// text of another library (a regular-expression error, a parse position).

#include <string>

#include "support/LogCapture.h"

namespace Corvantis::Testing {

/// Whether some captured line has this level and a message starting with `prefix`.
inline bool loggedWithPrefix(const LogCapture &log, LogLevel level, const std::string &prefix) {
    for (const auto &line : log.lines())
        if (line.level == level && line.message.rfind(prefix, 0) == 0)
            return true;
    return false;
}

/// Every captured message (cut to 200 characters) on its own indented line, for failure output.
inline std::string capturedMessages(const LogCapture &log) {
    std::string text;
    for (const std::string &message : log.messages())
        text += "\n  " + message.substr(0, 200);
    return text;
}

} // namespace Corvantis::Testing
