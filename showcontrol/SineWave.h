#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/JSONNode.h"
#include "showcontrol/Timeline.h"

namespace Corvantis::ShowControl {

/// A timeline without keyframes that drives every parameter it is asked about along a sine
/// curve, as a fraction of the parameter's range: offset + magnitude × sin(2π (s + phase) /
/// period) at s seconds. The curve stops at the end of the timeline (one period times the loop
/// count) instead of wrapping.
///
/// Modes: 0 sets the parameter's position in its range to the curve; 1 adds the curve to the
/// parameter's present position; any other mode returns the present value unchanged. Floats,
/// orientations and enumerations are supported.
class SineWave : public Timeline {
public:
    /// Period 1 s, magnitude 0.5, phase 0, offset 0.5, mode 0, loops 1.
    SineWave();
    /// The defaults, then "period", "magnitude", "phase", "offset" and "mode" where present.
    /// Nothing else of `node` is read.
    explicit SineWave(const JSONNode &node);

    /// The curve applied to a copy of `current` (see the class). Empty, with a warning, for a
    /// value of another type; empty without a present value. `identifier`, `param` and
    /// `timelines` are not used.
    std::shared_ptr<CorvantisType> getValue(const std::string &identifier, const std::string &param,
                                            CorvantisType *current, std::uint64_t time,
                                            TimelineRegistry &timelines) override;
    /// One period in whole milliseconds (0 for a period that is not positive).
    std::uint64_t getLoopTime() override;
    /// "type", "period", "magnitude", "phase", "offset", "mode"; unnamed.
    JSONNode toJSON() override;
    /// "sinewave".
    std::string getTimelineTypeName() override;

    /// Seconds per cycle. A period that is not positive gives a flat curve at the offset.
    float getPeriod() const { return period_; }
    void setPeriod(float period);
    /// Amplitude, as a fraction of the range.
    float getMagnitude() const { return magnitude_; }
    void setMagnitude(float magnitude) { magnitude_ = magnitude; }
    /// Shift of the curve in seconds (added to the time).
    float getPhase() const { return phase_; }
    void setPhase(float phase) { phase_ = phase; }
    /// Centre of the curve, as a fraction of the range.
    float getOffset() const { return offset_; }
    void setOffset(float offset) { offset_ = offset; }
    /// 0: position in the range; 1: added to the present position; other: present value.
    int getMode() const { return mode_; }
    void setMode(int mode) { mode_ = mode; }

private:
    float period_ = 1.0f;
    float magnitude_ = 0.5f;
    float phase_ = 0.0f;
    float offset_ = 0.5f;
    int mode_ = 0;
};

} // namespace Corvantis::ShowControl
