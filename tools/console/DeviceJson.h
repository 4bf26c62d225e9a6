#pragma once

// Devices and their parameter values as the console's HTTP API writes them.

#include <string>
#include <vector>

#include "core/JSONNode.h"
#include "tools/UniverseView.h"

namespace Corvantis {
class CorvantisType;
class Device;
} // namespace Corvantis

namespace Corvantis::Console {

/// How much of a parameter to write.
enum class Detail {
    Values, ///< the current value only (live updates)
    Full    ///< also ranges, defaults, options, emitters and gamut (the device panel)
};

/// One parameter: "type" and, by type,
///   float:       "value", and with Full "min", "max", "default"
///   orientation: "value" in degrees, and with Full "min", "max", "default" (degrees), "unit"
///   enum:        "value" (the active option), "tweak", and with Full "options" (by start)
///   color:       "mode", "weight", "channels" (name to value, channel order), "rgb" and "hsv"
///                (a display colour: sRGB in [0, 1], brightest for colours with emitters), "xy"
///                (CIE 1931 chromaticity; colours with emitters only), and with Full
///                "emitters" (name to [x, y]) and "gamut" (the emitters' hull, [[x, y], ...]).
/// A value of a type the console does not know has "type" and "text" (asString).
JSONNode parameterJson(CorvantisType &value, const std::string &name, Detail detail);

/// One device: "id", "type", "channel", "metadata" (key to value), "patch" (one entry per
/// universe slot range: "patch", "universe", "address" (1-based), "slots") and "parameters"
/// (name to parameterJson).
JSONNode deviceJson(Device &device, const std::vector<Tool::UniverseLayout> &layouts, Detail detail);

/// Degrees per unit of an orientation's stored unit (1 for degrees).
double degreesPerUnit(int unit);

} // namespace Corvantis::Console
