#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/JSONNode.h"
#include "showcontrol/Timeline.h"

namespace Corvantis::ShowControl {

/// A timeline with an up-fade time, a down-fade time and a delay (seconds). For every parameter
/// it controls, its last keyframe holds the cue's target. When the cue starts from the state
/// showing (`setCurrentState`), each parameter holds its present value for the delay, then
/// fades to the target over the up-fade time if it has to rise and the down-fade time
/// otherwise; the retimed keyframes stay in the cue.
class Cue : public Timeline {
public:
    /// Up-fade, down-fade and delay 0, no keyframes.
    Cue();
    /// Reads "upfade", "downfade" and "delay" (0 when absent) and hands "cueData" (a timeline
    /// object of type "cue") to `loadJSON`.
    explicit Cue(const JSONNode &node);

    /// For every parameter of `state` the cue has keyframes for: moves the target to the end of
    /// the delay plus the fade, files a current-state keyframe at the end of the delay (when
    /// there is one), then supplies every current-state keyframe (see Timeline). The target
    /// always stays after every other keyframe of its parameter: a fade that rounds to 0 ms
    /// files it 1 ms after the latest of them. Parameters without keyframes are passed over.
    void setCurrentState(const ParameterState &state, std::shared_ptr<Timeline> active, std::uint64_t time) override;
    /// "upfade", "downfade", "delay", "type" and "cueData" (the timeline object); unnamed.
    JSONNode toJSON() override;
    /// "cue".
    std::string getTimelineTypeName() override;

    /// Seconds of the fade for a parameter that has to rise to the target.
    float getUpfade() const { return upfade_; }
    void setUpfade(float seconds) { upfade_ = seconds; }
    /// Seconds of the fade for every other parameter.
    float getDownfade() const { return downfade_; }
    void setDownfade(float seconds) { downfade_ = seconds; }
    /// Seconds every parameter holds its present value before fading (negative counts as 0).
    float getDelay() const { return delay_; }
    void setDelay(float seconds) { delay_ = seconds; }

private:
    float upfade_ = 0.0f;
    float downfade_ = 0.0f;
    float delay_ = 0.0f;
};

} // namespace Corvantis::ShowControl
