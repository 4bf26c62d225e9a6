/*
 * Computes a parameter value from a sine curve and the elapsed time, without keyframes. A request
 * clamps the time to the timeline's length, evaluates the curve as a fraction of the range, and
 * writes the result into a copy of the present value. The period feeds both the curve and the loop
 * time, so changing it also drops the cached length. The JSON form carries the five curve settings
 * and a type name.
 */
#include "showcontrol/SineWave.h"

#include <cmath>

#include "core/Logger.h"
#include "core/TypeUtils.h"
#include "showcontrol/TimeCodec.h"

namespace Corvantis::ShowControl {

SineWave::SineWave() = default;

SineWave::SineWave(const JSONNode &node) {
    // A missing member leaves the in-class default in place, so a partial node still gives a
    // usable curve.
    if (const JSONNode *v = node.find("period"))
        period_ = v->asFloat();
    if (const JSONNode *v = node.find("magnitude"))
        magnitude_ = v->asFloat();
    if (const JSONNode *v = node.find("phase"))
        phase_ = v->asFloat();
    if (const JSONNode *v = node.find("offset"))
        offset_ = v->asFloat();
    if (const JSONNode *v = node.find("mode"))
        mode_ = v->asInt32();
}

void SineWave::setPeriod(float period) {
    period_ = period;
    invalidateCaches(); // the length follows the period
}

// A period of 1.5 s gives 1500; the fraction of a millisecond is cut off, not rounded.
std::uint64_t SineWave::getLoopTime() { return secondsToMs(period_); }

std::shared_ptr<CorvantisType> SineWave::getValue(const std::string &, const std::string &, CorvantisType *current,
                                                  std::uint64_t time, TimelineRegistry &) {
    if (!current)
        return nullptr;
    const std::uint64_t length = getLength();
    // The clamp is done on whole milliseconds before converting to seconds. With a length of 1000,
    // a time of 1500 gives s = 1.0, so the curve holds its end value.
    const float s = static_cast<float>(time > length ? length : time) / 1000.0f;

    // A period that is not positive (or not a number) would make the curve NaN: keep it flat.
    double y = 0.0;
    if (period_ > 0.0f) {
        const float k = 1.0f / period_;
        const float u = s + phase_;
        // With period 2, phase 0 and s = 0.5, k × u is 0.25, a quarter cycle, so y is 1. Magnitude
        // 0.5 and offset 0.5 then give f = 1.0, the top of the range.
        y = std::sin(static_cast<double>(k) * 6.283185307179586 * static_cast<double>(u));
    }
    const float f = static_cast<float>(y * magnitude_ + offset_);

    const std::string typeName = current->getTypeName();
    if (typeName == "float" || typeName == "orientation" || typeName == "enum") {
        // Work is done on a copy, so `current` keeps its value and the caller shares ownership of
        // the result. An unknown mode returns that copy as it is.
        std::shared_ptr<CorvantisType> v(copy(current));
        if (!v || (mode_ != 0 && mode_ != 1))
            return v;
        if (CorvantisFloat *value = typeToFloatRef(v.get())) {
            // In mode 1 the offset is added along with the wave: a position of 0.2 with y = 0 and
            // offset 0.5 is set to 0.7.
            value->setValAsPercent(mode_ == 0 ? f : value->asPercent() + f);
        } else if (CorvantisOrientation *value = typeToOrientationRef(v.get())) {
            value->setValAsPercent(mode_ == 0 ? f : value->asPercent() + f);
        } else if (auto *value = dynamic_cast<CorvantisEnum *>(v.get())) {
            value->setValAsPercent(mode_ == 0 ? f : value->asPercent() + f);
        }
        return v;
    }
    Logger::log(LogLevel::WARN, "Unsupported type for SineWave Timeline: " + typeName);
    return nullptr;
}

std::string SineWave::getTimelineTypeName() { return "sinewave"; }

JSONNode SineWave::toJSON() {
    JSONNode node = JSONNode::object();
    node.push_back(JSONNode::string("type", getTimelineTypeName()));
    node.push_back(JSONNode::number("period", period_));
    node.push_back(JSONNode::number("magnitude", magnitude_));
    node.push_back(JSONNode::number("phase", phase_));
    node.push_back(JSONNode::number("offset", offset_));
    node.push_back(JSONNode::number("mode", mode_));
    return node;
}

} // namespace Corvantis::ShowControl
