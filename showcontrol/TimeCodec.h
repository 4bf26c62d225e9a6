#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <utility>

#include "core/JSONNode.h"

namespace Corvantis::ShowControl {

// Conversions of show-control times shared by the timeline classes.

/// A time member: the count read as a signed 64-bit integer, so that an offset written as a
/// negative number (an unsigned difference that wrapped around) reads back as the same count.
inline std::uint64_t timeFromJSON(const JSONNode &node) { return static_cast<std::uint64_t>(node.asInt()); }

/// Writes a time so that `timeFromJSON` reads back the same count.
inline JSONNode timeToJSON(const std::string &name, std::uint64_t time) {
    return JSONNode::number(name, static_cast<double>(static_cast<std::int64_t>(time)));
}

/// A millisecond amount in single precision truncated toward zero to a whole count; negative
/// and NaN amounts give 0, overlarge ones the largest count.
inline std::uint64_t truncateMs(float ms) {
    if (!(ms > 0.0f))
        return 0;
    if (ms >= 18446744073709551616.0f)
        return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(ms);
}

/// `seconds` × 1000 in single precision, truncated as `truncateMs` does.
inline std::uint64_t secondsToMs(float seconds) { return truncateMs(seconds * 1000.0f); }

} // namespace Corvantis::ShowControl
