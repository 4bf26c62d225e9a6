/*
 * Keeps cue numbers as the float keys of an ordered map, so output is ascending and stepping
 * through cues is a tree search. In JSON the numbers become member names, so formatCueNumber and
 * parseCueNumber must stay inverse for a list to reload unchanged. Loading and setCue admit finite
 * numbers only, as a NaN key would break the map's ordering.
 */
#include "showcontrol/CueList.h"

#include <cmath>
#include <iterator>
#include <locale>
#include <sstream>

#include "core/Logger.h"

namespace Corvantis::ShowControl {

CueList::CueList(std::string name, Playback *playback) : name_(std::move(name)), playback_(playback) {}

CueList::CueList(const JSONNode &node, Playback *playback) : playback_(playback) {
    if (const JSONNode *cues = node.find("cues")) {
        for (const JSONNode &entry : *cues) {
            std::optional<float> number = parseCueNumber(entry.name());
            if (!number) {
                Logger::log(LogLevel::WARN, "Cue number " + entry.name() + " is not a number. Cue not loaded.");
                continue;
            }
            cues_.insert_or_assign(*number, entry.asString());
        }
    } else {
        Logger::log(LogLevel::WARN, "No cues found in cue list.");
    }
    name_ = node.name();
}

JSONNode CueList::toJSON() const {
    JSONNode node = JSONNode::object(name_);
    JSONNode cues = JSONNode::object("cues");
    for (const auto &entry : cues_)
        cues.push_back(JSONNode::string(formatCueNumber(entry.first), entry.second));
    node.push_back(std::move(cues));
    return node;
}

bool CueList::setCue(float number, std::string timelineId) {
    if (!std::isfinite(number))
        return false;
    cues_.insert_or_assign(number, std::move(timelineId));
    return true;
}

std::optional<std::string> CueList::getCue(float number) const {
    auto it = cues_.find(number);
    if (it == cues_.end())
        return std::nullopt;
    return it->second;
}

std::optional<float> CueList::nextCue(float number) const {
    // With cues 1, 1.5 and 2, both 1 and 1.2 lead to 1.5: the position need not be an existing
    // cue.
    auto it = cues_.upper_bound(number);
    if (it == cues_.end())
        return std::nullopt;
    return it->first;
}

std::optional<float> CueList::previousCue(float number) const {
    // This is the first cue not below `number`, so its predecessor is strictly smaller; at begin()
    // there is none to step back to.
    auto it = cues_.lower_bound(number);
    if (it == cues_.begin())
        return std::nullopt;
    return std::prev(it)->first;
}

std::string CueList::formatCueNumber(float number) {
    // 2.5 survives six digits, but 1234.567 would shorten to 1234.57, another float, so it is
    // written with nine, enough to identify any 32-bit float.
    for (int precision : {6, 9}) {
        std::ostringstream out;
        out.imbue(std::locale::classic());
        out.precision(precision);
        out << number;
        std::string text = out.str();
        if (precision == 9 || parseCueNumber(text) == number)
            return text;
    }
    return {};
}

std::optional<float> CueList::parseCueNumber(const std::string &text) {
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    float number = 0;
    // Trailing text is ignored: "2.5 intro" reads as 2.5.
    if (!(in >> number) || !std::isfinite(number))
        return std::nullopt;
    return number;
}

} // namespace Corvantis::ShowControl
