/*
 * Keeps a cue's fade and delay times and, when the cue starts, retimes its keyframes to fade from
 * the present values. The constructor and toJSON share one layout, with the timeline's own data
 * nested under "cueData". setCurrentState changes the stored series, so it must give sound results
 * when run again on a series it has already retimed.
 */
#include "showcontrol/Cue.h"

#include <iterator>

#include "core/TypeUtils.h"
#include "showcontrol/TimeCodec.h"

namespace Corvantis::ShowControl {

Cue::Cue() = default;

Cue::Cue(const JSONNode &node) {
    // Members may come in any order; one that is absent leaves its field's default, and unknown
    // names, "type" among them, are ignored.
    for (const JSONNode &member : node) {
        const std::string &name = member.name();
        if (name == "upfade")
            upfade_ = member.asFloat();
        else if (name == "downfade")
            downfade_ = member.asFloat();
        else if (name == "delay")
            delay_ = member.asFloat();
        else if (name == "cueData")
            loadJSON(member);
    }
}

void Cue::setCurrentState(const ParameterState &state, std::shared_ptr<Timeline> active, std::uint64_t time) {
    for (const auto &device : state) {
        for (const auto &parameter : device.second) {
            const std::string key = parameterKey(device.first, parameter.first);
            CorvantisType *value = parameter.second;
            auto entry = getKeyframes().find(key);
            if (entry == getKeyframes().end() || entry->second.empty())
                continue;
            const KeyframeSeries &series = entry->second;
            const Keyframe &target = series.rbegin()->second;
            const std::uint64_t targetTime = target.t;

            // Only a cmp result of -1 takes the upfade; every other result takes the downfade.
            const float fade = cmp(value, target.val.get()) == -1 ? upfade_ : downfade_;
            const std::uint64_t fadeMs = secondsToMs(fade);
            std::uint64_t end = truncateMs(static_cast<float>(fadeMs) + delay_ * 1000.0f);

            // The target must stay the series' last keyframe, after the delay keyframe and
            // every other one, or a later start would take another keyframe for it.
            const bool hasDelay = delay_ > 0.0f;
            const std::uint64_t delayMs = hasDelay ? secondsToMs(delay_) : 0;
            // Kept apart from floor because 0 is a real floor: an earlier keyframe at time 0 must
            // still push an end of 0 to 1.
            bool hasFloor = hasDelay;
            std::uint64_t floor = delayMs;
            if (series.size() > 1) {
                const std::uint64_t before = std::prev(series.end(), 2)->first;
                if (!hasFloor || before > floor)
                    floor = before;
                hasFloor = true;
            }
            // With a 2 s delay and no fade, end and floor are both 2000, so the target goes to
            // 2001. The UINT64_MAX test keeps floor + 1 from wrapping to 0.
            if (hasFloor && end <= floor && floor != UINT64_MAX)
                end = floor + 1;

            // The target moves first, so that one already sitting at delayMs is out of the way
            // before the present value is set there.
            moveKeyframe(key, targetTime, end);
            if (hasDelay)
                setKeyframe(key, delayMs, value, true);
            applyCurrentState(key, value, active, time);
        }
    }
}

std::string Cue::getTimelineTypeName() { return "cue"; }

JSONNode Cue::toJSON() {
    JSONNode node = JSONNode::object();
    node.push_back(JSONNode::number("upfade", upfade_));
    node.push_back(JSONNode::number("downfade", downfade_));
    node.push_back(JSONNode::number("delay", delay_));
    node.push_back(JSONNode::string("type", getTimelineTypeName()));
    JSONNode cueData = Timeline::toJSON();
    // The constructor finds the nested data by this name.
    cueData.setName("cueData");
    node.push_back(std::move(cueData));
    return node;
}

} // namespace Corvantis::ShowControl
