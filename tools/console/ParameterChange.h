#pragma once

// A change of one parameter on a set of devices, as the console's HTTP API takes it: read from a
// request, checked against every device it would touch, then applied. A change that fails its
// check touches nothing.

#include <string>
#include <vector>

#include "core/JSONNode.h"

namespace Corvantis {
class Device;
} // namespace Corvantis

namespace Corvantis::Console {

/// One parameter change. The request object holds "parameter" and one value form:
///   "value": number   a float (within its min and max) or an orientation (degrees, within its
///                     range)
///   "value": string   an enumeration option ("tweak" in [0, 1] may follow)
///   "rgb": [r, g, b]  a colour, each in [0, 1] (colours with emitters match its chromaticity)
///   "hsv": [h, s, v]  a colour, h in [0, 360], s and v in [0, 1]
///   "xy": [x, y]      a colour with emitters, by CIE 1931 chromaticity inside the emitters'
///                     gamut (`setxy`)
///   "channel": name, "value": number   one channel of a colour, in [0, 1]
class ParameterChange {
public:
    /// Reads the change; false with `error` set when the request is malformed.
    bool read(const JSONNode &request, std::string &error);

    /// Checks the change against the devices (the ones that lack the parameter are left out):
    /// false with `error` set when no device has it, when one holds it with another type, or when
    /// the value is out of the device's range. Fills `targets` with the devices to change.
    bool check(const std::vector<Device *> &devices, std::vector<Device *> &targets, std::string &error) const;

    /// Applies the change to one device checked before (through the Device operations, so its
    /// parameter callbacks are notified).
    void apply(Device &device) const;

    const std::string &parameter() const { return parameter_; }

private:
    enum class Form { Number, Option, Rgb, Hsv, Xy, Channel };
    bool checkOne(Device &device, std::string &error) const;

    std::string parameter_;
    Form form_ = Form::Number;
    double number_ = 0;
    std::string text_;
    double tweak_ = -1;
    double a_ = 0, b_ = 0, c_ = 0;
};

} // namespace Corvantis::Console
