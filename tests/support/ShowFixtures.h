#pragma once

// Helpers for the show-control tests: float values, keyframes and documents.

#include <cstdint>
#include <limits>
#include <utility>
#include <vector>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "core/CorvantisFloat.h"
#include "core/JSONNode.h"
#include "core/TypeUtils.h"
#include "showcontrol/Timeline.h"

namespace Corvantis::Testing {

/// A float value in [0, 1] (or the given range).
inline std::shared_ptr<CorvantisType> floatValue(float v, float max = 1, float min = 0) {
    return std::make_shared<CorvantisFloat>(v, 0, max, min);
}

/// The float held by `value`, or NaN when it is null or of another type (so comparisons fail).
inline float floatOf(CorvantisType *value) {
    CorvantisFloat *f = value ? typeToFloatRef(value) : nullptr;
    return f ? f->getVal() : std::numeric_limits<float>::quiet_NaN();
}
inline float floatOf(const std::shared_ptr<CorvantisType> &value) { return floatOf(value.get()); }

/// A keyframe that takes its value from another timeline of the registry.
inline ShowControl::Keyframe reference(std::uint64_t t, std::string id, std::uint64_t offset) {
    ShowControl::Keyframe k;
    k.t = t;
    k.timelineID = std::move(id);
    k.timelineOffset = offset;
    return k;
}

/// A timeline of one parameter (key "d:p") with float keyframes at the given times and values.
inline std::shared_ptr<ShowControl::Timeline> ramp(std::initializer_list<std::pair<std::uint64_t, float>> points,
                                                   int loops = 1) {
    auto timeline = std::make_shared<ShowControl::Timeline>();
    for (const auto &point : points) {
        CorvantisFloat value(point.second, 0, 1, 0);
        timeline->setKeyframe("d:p", point.first, &value, false);
    }
    timeline->setLoops(loops);
    return timeline;
}

inline JSONNode parseJSON(const std::string &text) { return JSONNode::parse(text); }

/// The names of a node's children, in order.
inline std::vector<std::string> memberNames(const JSONNode &node) {
    std::vector<std::string> names;
    for (const JSONNode &child : node)
        names.push_back(child.name());
    return names;
}

} // namespace Corvantis::Testing
