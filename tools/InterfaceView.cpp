/*
 * Gathers a rig's DMX interfaces, renders them as text tables and judges from send counters
 * whether packets leave. rigInterfaces builds the sorted list that interfaceListing turns into
 * rows; formatTable lays those rows out and leaves the last column to wrapText. SendWatch works
 * apart from the tables: it keeps state between samples, so one instance has to follow one
 * interface, and its text and problem flag describe the latest sample.
 */
#include "tools/InterfaceView.h"

#include <algorithm>
#include <locale>
#include <sstream>

#include "core/JSONNode.h"
#include "dmx/DMXInterface.h"
#include "dmx/DMXPatch.h"
#include "tools/UniverseView.h"

namespace Corvantis::Tool {

namespace {

// Columns that the wrapped last column always keeps.
constexpr std::size_t narrowestLastColumn = 24;

std::string pad(const std::string &text, std::size_t width, bool right) {
    // A text that already fills the column is returned whole, never cut. Widths count bytes, not
    // displayed characters.
    if (text.size() >= width)
        return text;
    const std::string fill(width - text.size(), ' ');
    return right ? fill + text : text + fill;
}

// "ip 127.0.0.1, unicast [10.0.0.7, 10.0.0.8], sync 0": an interface's rig-file members but "type".
std::string interfaceSettings(const JSONNode &node) {
    std::string settings;
    for (const JSONNode &member : node) {
        if (member.name() == "type")
            continue;
        std::string value;
        if (member.kind() == JSONNode::Kind::Array) {
            for (const JSONNode &item : member)
                value += (value.empty() ? "" : ", ") + item.asString();
            value = "[" + value + "]";
        } else {
            value = member.asString();
        }
        settings += (settings.empty() ? "" : ", ") + member.name() + " " + value;
    }
    return settings;
}

// 1234567 -> "1,234,567"
std::string grouped(std::uint64_t value) {
    std::string digits = std::to_string(value);
    // Works from the right, so an insertion never shifts the positions still to come: 1234567 gets
    // a comma at 4, then at 1. Stopping at 3 keeps "123" free of a leading comma.
    for (std::size_t at = digits.size(); at > 3; at -= 3)
        digits.insert(at - 3, ",");
    return digits;
}

std::string perSecond(double rate) {
    std::ostringstream text;
    // The classic locale keeps the decimal point a "." whatever the global locale is.
    text.imbue(std::locale::classic());
    text.setf(std::ios::fixed);
    // Slow rates keep one decimal so that they don't round to zero: 0.4 stays "0.4", while 80
    // prints as "80".
    text.precision(rate < 10 ? 1 : 0);
    text << rate << " per second";
    return text.str();
}

} // namespace

std::vector<RigInterface> rigInterfaces(Rig &rig) {
    std::vector<RigInterface> result;
    for (auto &entry : dmxPatches(rig)) {
        const auto assignments = entry.second->getInterfaceInfo();
        std::vector<std::string> ids = entry.second->getInterfaceIDs();
        std::sort(ids.begin(), ids.end());
        for (const std::string &id : ids) {
            RigInterface item{entry.first + "/" + id, entry.second->getInterface(id), {}};
            // Skipping null here lets interfaceListing dereference the pointer unchecked.
            if (!item.interface)
                continue;
            auto range = assignments.equal_range(id);
            for (auto it = range.first; it != range.second; ++it)
                item.universes.push_back(it->second);
            std::sort(item.universes.begin(), item.universes.end());
            // std::unique drops only adjacent duplicates, so the sort has to come first.
            item.universes.erase(std::unique(item.universes.begin(), item.universes.end()), item.universes.end());
            result.push_back(std::move(item));
        }
    }
    return result;
}

std::vector<std::string> wrapText(const std::string &text, std::size_t width) {
    std::vector<std::string> lines;
    std::string line;
    std::istringstream words(text);
    for (std::string word; words >> word;) {
        // The 1 is the joining space: at width 10, "abcd" and "efghi" make exactly 10 and share a
        // line. An overlong word is never split.
        if (!line.empty() && line.size() + 1 + word.size() > width) {
            lines.push_back(line);
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
    }
    // Empty text still gives one empty line, which formatTable needs to print a row whose last
    // cell is empty.
    if (!line.empty() || lines.empty())
        lines.push_back(line);
    return lines;
}

std::string formatTable(const std::vector<std::vector<std::string>> &rows, std::size_t width, std::size_t indent,
                        const std::vector<std::size_t> &rightAligned) {
    std::size_t columns = 0;
    for (const auto &row : rows)
        columns = std::max(columns, row.size());
    if (columns == 0)
        return {};
    std::vector<std::size_t> widths(columns, 0);
    for (const auto &row : rows)
        for (std::size_t c = 0; c + 1 < row.size(); ++c)
            widths[c] = std::max(widths[c], row[c].size());
    std::size_t lastStart = indent;
    for (std::size_t c = 0; c + 1 < columns; ++c)
        lastStart += widths[c] + 2;
    // Comparing before subtracting keeps the unsigned difference from wrapping around. With
    // lastStart 30, a width of 80 leaves 50, but a width of 50 falls back to 24 and lines may run
    // past the width.
    const std::size_t lastWidth = width > lastStart + narrowestLastColumn ? width - lastStart : narrowestLastColumn;

    std::string text;
    for (const auto &row : rows) {
        std::string line(indent, ' ');
        for (std::size_t c = 0; c + 1 < columns; ++c) {
            const bool right = std::find(rightAligned.begin(), rightAligned.end(), c) != rightAligned.end();
            line += pad(c < row.size() ? row[c] : std::string(), widths[c], right) + "  ";
        }
        // Only a full-length row has a cell for the wrapped column; a shorter row gets blanks
        // there.
        const std::string last = row.size() == columns ? row.back() : std::string();
        const std::vector<std::string> wrapped = wrapText(last, lastWidth);
        for (std::size_t i = 0; i < wrapped.size(); ++i) {
            std::string out = (i == 0 ? line : std::string(lastStart, ' ')) + wrapped[i];
            // On an all-blank line the search returns npos, and adding 1 wraps to 0, so the whole
            // line is erased.
            out.erase(out.find_last_not_of(' ') + 1);
            text += out + "\n";
        }
    }
    return text;
}

std::string interfaceListing(const std::vector<RigInterface> &interfaces, std::size_t width) {
    std::vector<std::vector<std::string>> kinds{{"interface", "type", "destination"}};
    std::vector<std::vector<std::string>> routes{{"interface", "universe", "sent as", "to"}};
    std::vector<std::vector<std::string>> settings{{"interface", "settings"}};
    for (const RigInterface &item : interfaces) {
        const DMXInterface::Description description = item.interface->describe(item.universes);
        kinds.push_back({item.name, item.interface->getInterfaceType(), description.destination});
        for (const DMXInterface::UniverseRoute &route : description.universes)
            routes.push_back({item.name, std::to_string(route.universe), route.sentAs, route.to});
        // An interface without universes still gets a row, so it doesn't vanish from the routes
        // table.
        if (description.universes.empty())
            routes.push_back({item.name, "-", "no universe assigned", ""});
        settings.push_back({item.name, interfaceSettings(item.interface->toJSON())});
    }
    std::string text = "interfaces: " + std::to_string(interfaces.size()) + "\n";
    if (interfaces.empty())
        return text;
    return text + formatTable(kinds, width, 2) + "\n" + formatTable(routes, width, 2, {1}) + "\n" +
           formatTable(settings, width, 2);
}

void SendWatch::sample(const DMXInterface &interface, PassRate::Clock::time_point now, std::uint64_t passes) {
    const DMXInterface::SendStatus status = interface.sendStatus();
    // Both rates are sampled before any branch, so neither counter misses a sample whichever state
    // is chosen.
    const double sentRate = sent_.sample(now, status.sent);
    const double failedRate = failed_.sample(now, status.failed);
    ++samples_;
    const std::string counts = " (" + grouped(status.sent) + " sent, " + grouped(status.failed) + " failed)";
    // Starts from a problem; only the starting and sending branches clear it. The order of the
    // tests sets the priority: a current error outranks a failure rate, which outranks successful
    // sends.
    problem_ = true;
    reason_.clear();
    if (!status.reported) {
        problem_ = passes >= 2;
        state_ = problem_ ? "NOTHING SENT: the interface is not open (see the log) or does not report its sends"
                          : "starting";
    } else if (!status.lastError.empty()) {
        reason_ = status.lastError;
        state_ = "SEND ERROR: " + status.lastError + counts;
    } else if (failedRate > 0) {
        reason_ = status.lastFailure;
        state_ = "SOME SENDS FAIL, " + perSecond(failedRate) + ": " + status.lastFailure + counts;
    } else if (sentRate > 0 || samples_ < 2) {
        // The first sample has no earlier one to compare with, so a zero rate then counts as
        // sending, without a figure.
        state_ = "sending" + (sentRate > 0 ? " " + perSecond(sentRate) : std::string()) + counts;
        problem_ = false;
    } else {
        state_ = "NOTHING SENT in the last 2 seconds" + counts;
    }
    // Covers the branches that set no reason, and a failure reported without text.
    if (problem_ && reason_.empty())
        reason_ = "nothing sent";
}

} // namespace Corvantis::Tool
