/*
 * Turns one JSON request into a parameter change and carries it out in three steps that share the
 * object's fields. read picks the value form and stores its numbers or text, check tries the
 * change on the devices that have the parameter and gathers the targets, and apply makes the
 * Device call that fits the form. apply repeats none of the checks, so it must follow a successful
 * check of the same device. Checking alters no device, so a caller that waits for its answer can
 * refuse a change before anything is touched.
 */
#include "tools/console/ParameterChange.h"

#include <cmath>

#include "core/CorvantisColor.h"
#include "core/CorvantisEnum.h"
#include "core/CorvantisFloat.h"
#include "core/CorvantisOrientation.h"
#include "core/Device.h"
#include "core/JSONNode.h"
#include "tools/console/Chromaticity.h"
#include "tools/console/DeviceJson.h"

namespace Corvantis::Console {

namespace {

// A little slack for values a display rounded (four decimals) before sending them back.
constexpr double slack = 1e-4;

// Null simply fails, so callers can pass the result of find directly. The value is written before
// the finiteness test, so it may hold an infinity or NaN after a false return.
bool finiteNumber(const JSONNode *node, double &value) {
    if (!node || node->kind() != JSONNode::Kind::Number)
        return false;
    value = node->asDouble();
    return std::isfinite(value);
}

// Reads two numbers for xy and three for rgb and hsv, so the caller's array needs at least count
// places. The length must match exactly, and a failure part-way leaves the earlier places filled.
bool numberTriple(const JSONNode *node, std::size_t count, double *values) {
    if (!node || node->kind() != JSONNode::Kind::Array || node->size() != count)
        return false;
    for (std::size_t i = 0; i < count; ++i)
        if (!finiteNumber(&node->at(i), values[i]))
            return false;
    return true;
}

std::string number(double value) { return JSONNode::formatNumber(value); }

// Widens both ends by slack: for [0, 1], 1.00005 passes and 1.001 does not. A value that passes
// can thus lie just outside the range, which is why apply clamps rgb afterwards.
bool within(double value, double low, double high) { return value >= low - slack && value <= high + slack; }

// Reads the emitters' X, Y and Z back from the colour's JSON form, leaving out a vector that lacks
// one of the three. The hull of their chromaticities is what checkOne tests an xy point against.
std::vector<Point> gamutOf(CorvantisColor &color) {
    std::map<std::string, Eigen::Vector3d> basis;
    const JSONNode document = color.toJSON("color");
    if (const JSONNode *vectors = document.find("basis")) {
        for (const JSONNode &vector : *vectors) {
            const JSONNode *x = vector.find("X"), *y = vector.find("Y"), *z = vector.find("Z");
            if (x && y && z)
                basis[vector.name()] = Eigen::Vector3d(x->asDouble(), y->asDouble(), z->asDouble());
        }
    }
    std::vector<Point> points;
    for (const auto &emitter : emitterChromaticities(basis))
        points.push_back(emitter.second);
    return convexHull(points);
}

// h in degrees, s and v in [0, 1].
Eigen::Vector3d rgbOfHsv(double h, double s, double v) {
    // A hue of 360 wraps to 0, so both ends of the range give red. Hue 210 with s 0.5 and v 0.8
    // becomes 3.5 here: c is 0.4, x is 0.4 * (1 - |1.5 - 1|) = 0.2 and m is 0.4, so the result is
    // (0.4, 0.6, 0.8).
    h = std::fmod(h, 360.0) / 60.0;
    const double c = v * s, x = c * (1 - std::fabs(std::fmod(h, 2.0) - 1)), m = v - c;
    Eigen::Vector3d rgb;
    if (h < 1)
        rgb = {c, x, 0};
    else if (h < 2)
        rgb = {x, c, 0};
    else if (h < 3)
        rgb = {0, c, x};
    else if (h < 4)
        rgb = {0, x, c};
    else if (h < 5)
        rgb = {x, 0, c};
    else
        rgb = {c, 0, x};
    return rgb + Eigen::Vector3d::Constant(m);
}

} // namespace

// The first key present decides the form, in the order channel, rgb, hsv, xy, then a plain value,
// so a request with both rgb and xy is read as rgb. A false return can leave parameter_ or number_
// already changed.
bool ParameterChange::read(const JSONNode &request, std::string &error) {
    const JSONNode *parameter = request.find("parameter");
    if (!parameter || parameter->kind() != JSONNode::Kind::String || parameter->asString().empty()) {
        error = "the request needs \"parameter\", a parameter name";
        return false;
    }
    parameter_ = parameter->asString();
    const JSONNode *value = request.find("value");
    // Stays zero for a channel, option or number, so those forms set a_, b_ and c_ to 0. The xy
    // form fills the first two places.
    double values[3] = {0, 0, 0};
    if (const JSONNode *channel = request.find("channel")) {
        // A channel request carries its number under the same "value" key as a plain number, so it
        // has to be recognised first or it would be read as a number for the whole parameter.
        if (channel->kind() != JSONNode::Kind::String || channel->asString().empty() || !finiteNumber(value, number_)) {
            error = "a colour channel change needs \"channel\" (a name) and \"value\" (a number)";
            return false;
        }
        if (!within(number_, 0, 1)) {
            error = "colour channel value " + number(number_) + " is outside [0, 1]";
            return false;
        }
        form_ = Form::Channel;
        text_ = channel->asString();
    } else if (const JSONNode *rgb = request.find("rgb")) {
        if (!numberTriple(rgb, 3, values)) {
            error = "\"rgb\" must be an array of three numbers";
            return false;
        }
        for (double component : values)
            if (!within(component, 0, 1)) {
                error = "rgb component " + number(component) + " is outside [0, 1]";
                return false;
            }
        form_ = Form::Rgb;
    } else if (const JSONNode *hsv = request.find("hsv")) {
        if (!numberTriple(hsv, 3, values)) {
            error = "\"hsv\" must be an array of three numbers";
            return false;
        }
        if (!within(values[0], 0, 360) || !within(values[1], 0, 1) || !within(values[2], 0, 1)) {
            error = "hsv needs a hue in [0, 360] and saturation and value in [0, 1]";
            return false;
        }
        form_ = Form::Hsv;
    } else if (const JSONNode *xy = request.find("xy")) {
        if (!numberTriple(xy, 2, values)) {
            error = "\"xy\" must be an array of two numbers";
            return false;
        }
        // There is no slack here. y must be above zero because going from chromaticity to XYZ
        // divides by it, and x + y may not pass 1 because z = 1 - x - y would turn negative: (0.3,
        // 0.8) sums to 1.1 and is refused.
        if (values[0] < 0 || values[1] <= 0 || values[0] + values[1] > 1) {
            error = "(" + number(values[0]) + ", " + number(values[1]) + ") is not a chromaticity";
            return false;
        }
        form_ = Form::Xy;
    } else if (value && value->kind() == JSONNode::Kind::String) {
        form_ = Form::Option;
        text_ = value->asString();
        // Without a tweak the field is left alone, which on a fresh object means -1, a value
        // outside the range a request may give.
        if (const JSONNode *tweak = request.find("tweak")) {
            if (!finiteNumber(tweak, tweak_) || tweak_ < 0 || tweak_ > 1) {
                error = "\"tweak\" must be a number in [0, 1]";
                return false;
            }
        }
    } else if (finiteNumber(value, number_)) {
        form_ = Form::Number;
    } else {
        error = "the request needs a value: \"value\" (a number or an option), \"rgb\", \"hsv\", \"xy\" or "
                "\"channel\" with \"value\"";
        return false;
    }
    a_ = values[0];
    b_ = values[1];
    c_ = values[2];
    return true;
}

// The device must have the parameter, since the result of getParam is used without a null test;
// check sees to that. A break means the type does not suit the form and leads to the shared
// message at the end.
bool ParameterChange::checkOne(Device &device, std::string &error) const {
    CorvantisType *value = device.getParam(parameter_);
    const std::string type = value->getTypeName();
    const std::string where = "parameter " + parameter_ + " of " + device.getId();
    switch (form_) {
    case Form::Number:
        if (type == "float") {
            auto *f = dynamic_cast<CorvantisFloat *>(value);
            if (!f)
                break;
            if (!within(number_, f->getMin(), f->getMax())) {
                error = "value " + number(number_) + " is outside the range [" + number(f->getMin()) + ", " +
                        number(f->getMax()) + "] of " + where;
                return false;
            }
            return true;
        }
        if (type == "orientation") {
            auto *o = dynamic_cast<CorvantisOrientation *>(value);
            if (!o)
                break;
            // The request is in degrees and the stored range in the parameter's own unit, so the
            // limits are converted. With a factor of 57.3, a range of -1.5 to 1.5 is checked and
            // reported as about -86 to 86 degrees.
            const double scale = degreesPerUnit(o->getUnit());
            if (!within(number_, o->getMin() * scale, o->getMax() * scale)) {
                error = "value " + number(number_) + " degrees is outside the range [" + number(o->getMin() * scale) +
                        ", " + number(o->getMax() * scale) + "] of " + where;
                return false;
            }
            return true;
        }
        break;
    case Form::Option:
        if (type == "enum") {
            auto *e = dynamic_cast<CorvantisEnum *>(value);
            if (!e)
                break;
            // The text must equal an option exactly, including case.
            for (const std::string &option : e->getVals())
                if (option == text_)
                    return true;
            error = "\"" + text_ + "\" is not an option of " + where;
            return false;
        }
        break;
    case Form::Rgb:
    case Form::Hsv:
    case Form::Xy:
    case Form::Channel:
        if (type == "color") {
            auto *c = dynamic_cast<CorvantisColor *>(value);
            if (!c)
                break;
            const ColorMode mode = c->getMode();
            // A colour counts as physical when it has emitter vectors and is in neither basic
            // mode. The xy form needs such a colour, while rgb and hsv also accept BASIC_RGB;
            // BASIC_CMY is left to the channel form.
            const bool physical = mode != BASIC_RGB && mode != BASIC_CMY && c->numBasisVectors() > 0;
            if (form_ == Form::Channel) {
                const auto channels = c->getColorParams();
                if (channels.find(text_) == channels.end()) {
                    error = "the colour " + where + " has no channel " + text_;
                    return false;
                }
                return true;
            }
            if (form_ == Form::Xy && !physical) {
                error = "the colour " + where + " has no emitters, so it has no gamut to set a chromaticity in";
                return false;
            }
            // The test above comes first so that a hull is built just for a colour that has
            // emitters.
            if (form_ == Form::Xy && !hullContains(gamutOf(*c), {a_, b_}, 1e-6)) {
                error = "(" + number(a_) + ", " + number(b_) + ") lies outside the gamut of the colour " + where;
                return false;
            }
            if (form_ != Form::Xy && !physical && mode != BASIC_RGB) {
                error = "the colour " + where + " can be set by channel only";
                return false;
            }
            return true;
        }
        break;
    }
    error = where + " is of type " + type + ", which this value does not fit";
    return false;
}

// Stops at the first device that refuses. targets may then hold devices accepted before it, so it
// is meaningful just after a true return.
bool ParameterChange::check(const std::vector<Device *> &devices, std::vector<Device *> &targets,
                            std::string &error) const {
    targets.clear();
    for (Device *device : devices) {
        if (!device->getParam(parameter_))
            continue;
        if (!checkOne(*device, error))
            return false;
        targets.push_back(device);
    }
    if (targets.empty()) {
        error = "no selected device has a parameter " + parameter_;
        return false;
    }
    return true;
}

void ParameterChange::apply(Device &device) const {
    CorvantisType *value = device.getParam(parameter_);
    switch (form_) {
    case Form::Number:
        // Reverses the scaling in checkOne: with a factor of 57.3, 90 degrees is stored as about
        // 1.57.
        if (auto *o = dynamic_cast<CorvantisOrientation *>(value))
            device.setParam(parameter_, static_cast<float>(number_ / degreesPerUnit(o->getUnit())));
        else
            device.setParam(parameter_, static_cast<float>(number_));
        break;
    case Form::Option: device.setParam(parameter_, text_, static_cast<float>(tweak_)); break;
    case Form::Channel: device.setColorChannel(parameter_, text_, number_); break;
    case Form::Rgb:
    case Form::Hsv:
    case Form::Xy: {
        auto *c = dynamic_cast<CorvantisColor *>(value);
        // The colour's present weight is handed back with the new value, so that setting a colour
        // does not reset it.
        const double weight = c ? c->getWeight() : 1.0;
        if (form_ == Form::Xy) {
            device.setParam(parameter_, a_, b_, weight);
            break;
        }
        Eigen::Vector3d rgb = form_ == Form::Rgb ? Eigen::Vector3d(a_, b_, c_) : rgbOfHsv(a_, b_, c_);
        // Brings back into range what slack let through, such as 1.00005 or -0.00005.
        rgb = rgb.cwiseMax(0.0).cwiseMin(1.0);
        // Colours in other modes that reach the second call have emitters, because checkOne
        // refused the rest for rgb and hsv.
        if (c && c->getMode() == BASIC_RGB)
            device.setColorRGBRaw(parameter_, rgb.x(), rgb.y(), rgb.z(), weight);
        else
            device.setColorRGB(parameter_, rgb.x(), rgb.y(), rgb.z(), weight);
        break;
    }
    }
}

} // namespace Corvantis::Console
