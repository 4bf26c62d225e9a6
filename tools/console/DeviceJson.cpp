/*
 * Turns devices and their parameter values into JSON nodes for the console. deviceJson gathers a
 * device's metadata, its places in the patch and its parameters, and passes each parameter to
 * parameterJson, which chooses the members by the value's type name. Colours go on to colorJson,
 * which adds display and chromaticity data to the node already begun. Parameter numbers pass
 * through one rounding step, so equal values give equal text. No state is kept between calls.
 */
#include "tools/console/DeviceJson.h"

#include <algorithm>
#include <cmath>

#include "color/ColorTypes.h"
#include "core/CorvantisColor.h"
#include "core/CorvantisEnum.h"
#include "core/CorvantisFloat.h"
#include "core/CorvantisOrientation.h"
#include "core/Device.h"
#include "tools/console/Chromaticity.h"

namespace Corvantis::Console {

namespace {

// Numbers are written with four decimals at most: enough for every display, and stable text
// for the live updates' comparisons.
double rounded(double value) {
    // JSON has no notation for NaN or infinity, so such values are written as 0.
    if (!std::isfinite(value))
        return 0.0;
    // For example 0.123456 becomes 1234.56, rounds to 1235 and is written as 0.1235.
    return std::round(value * 10000.0) / 10000.0;
}

JSONNode numberArray(const std::string &name, std::initializer_list<double> values) {
    JSONNode array = JSONNode::array(name);
    for (double value : values)
        array.push_back(JSONNode::number("", rounded(value)));
    return array;
}

JSONNode pointArray(const std::string &name, const Point &point) {
    return numberArray(name, {point.first, point.second});
}

// The hue, saturation and value of an RGB triple in [0, 1].
Eigen::Vector3d hsvOfRgb(const Eigen::Vector3d &rgb) {
    const double max = rgb.maxCoeff(), min = rgb.minCoeff(), delta = max - min;
    double hue = 0.0;
    if (delta > 0) {
        // Comparing doubles for equality works here because max is a copy of one of the three
        // components. On a tie the earlier branch wins. For (1, 0.5, 0) the red branch gives 60 *
        // 0.5 = 30 degrees.
        if (max == rgb.x())
            hue = 60.0 * std::fmod((rgb.y() - rgb.z()) / delta, 6.0);
        else if (max == rgb.y())
            hue = 60.0 * ((rgb.z() - rgb.x()) / delta + 2.0);
        else
            hue = 60.0 * ((rgb.x() - rgb.y()) / delta + 4.0);
    }
    // fmod keeps the sign of its first argument, so reds that lean towards blue come out negative:
    // (1, 0, 0.5) gives -30, which becomes 330.
    if (hue < 0)
        hue += 360.0;
    // Black has no largest component to divide by, so its saturation is set to 0; greys have delta
    // 0 and keep hue 0.
    return {hue, max > 0 ? delta / max : 0.0, max};
}

// Takes over the node that parameterJson began, with its name and "type" already set, and returns
// it with the colour members added.
JSONNode colorJson(CorvantisColor &color, JSONNode node, Detail detail) {
    const ColorMode mode = color.getMode();
    // A mode that is not in the table is written as an empty string, so the member is present
    // either way.
    auto modeName = ColorModeToString.find(mode);
    node.push_back(JSONNode::string("mode", modeName == ColorModeToString.end() ? "" : modeName->second));
    node.push_back(JSONNode::number("weight", rounded(color.getWeight())));
    // The colour's own JSON form supplies both the channels here and the basis vectors used
    // further down, so it is built once.
    const JSONNode document = color.toJSON("color");
    if (const JSONNode *channels = document.find("channels")) {
        JSONNode copy = JSONNode::object("channels");
        for (const JSONNode &channel : *channels)
            copy.push_back(JSONNode::number(channel.name(), rounded(channel.asDouble())));
        node.push_back(std::move(copy));
    }
    // Only a colour outside the two basic modes that has basis vectors gets "xy" and, with Full,
    // "emitters" and "gamut".
    const bool physical = mode != BASIC_RGB && mode != BASIC_CMY && color.numBasisVectors() > 0;
    Eigen::Vector3d rgb = Eigen::Vector3d::Zero();
    if (mode == BASIC_RGB) {
        rgb = color.getRGB().cwiseMax(0.0).cwiseMin(1.0);
    } else if (physical) {
        // The display colour of the chromaticity at full brightness.
        Eigen::Vector3d linear = color.getRGB().cwiseMax(0.0);
        // Dividing by the largest component keeps the ratios and brings the brightest to 1: (0.2,
        // 0.1, 0) becomes (1, 0.5, 0). When no component is positive the colour stays black, which
        // also avoids dividing by zero.
        if (linear.maxCoeff() > 0)
            rgb = linear / linear.maxCoeff();
    }
    const Eigen::Vector3d hsv = hsvOfRgb(rgb);
    node.push_back(numberArray("rgb", {rgb.x(), rgb.y(), rgb.z()}));
    node.push_back(numberArray("hsv", {hsv.x(), hsv.y(), hsv.z()}));
    if (physical) {
        Point xy;
        // When no chromaticity can be given, an explicit null keeps "xy" present for each colour
        // with emitters.
        if (chromaticityOf(color.getXYZ(), xy))
            node.push_back(pointArray("xy", xy));
        else
            node.push_back(JSONNode::null("xy"));
        if (detail == Detail::Full) {
            std::map<std::string, Eigen::Vector3d> basis;
            if (const JSONNode *vectors = document.find("basis")) {
                for (const JSONNode &vector : *vectors) {
                    const JSONNode *x = vector.find("X"), *y = vector.find("Y"), *z = vector.find("Z");
                    // A basis vector that lacks one of its three coordinates is left out, and so
                    // plays no part in the emitters or the gamut.
                    if (x && y && z)
                        basis[vector.name()] = Eigen::Vector3d(x->asDouble(), y->asDouble(), z->asDouble());
                }
            }
            const auto emitters = emitterChromaticities(basis);
            JSONNode emitterNode = JSONNode::object("emitters");
            std::vector<Point> points;
            for (const auto &emitter : emitters) {
                emitterNode.push_back(pointArray(emitter.first, emitter.second));
                points.push_back(emitter.second);
            }
            node.push_back(std::move(emitterNode));
            JSONNode gamut = JSONNode::array("gamut");
            // The hull is taken over the same points that were listed as emitters, so emitters
            // inside it appear in "emitters" but add no corner here.
            for (const Point &corner : convexHull(points))
                gamut.push_back(pointArray("", corner));
            node.push_back(std::move(gamut));
        }
    }
    return node;
}

} // namespace

// Any unit other than RADIAN counts as degrees and is left unscaled; one radian gives about
// 57.2958.
double degreesPerUnit(int unit) { return unit == RADIAN ? 180.0 / 3.14159265358979323846 : 1.0; }

// The type name selects the branch and the dynamic_cast confirms it. If the cast fails, control
// leaves the branch and reaches the text form at the end, so a mismatch still yields a usable
// node.
JSONNode parameterJson(CorvantisType &value, const std::string &name, Detail detail) {
    JSONNode node = JSONNode::object(name);
    const std::string type = value.getTypeName();
    node.push_back(JSONNode::string("type", type));
    if (type == "float") {
        if (auto *f = dynamic_cast<CorvantisFloat *>(&value)) {
            node.push_back(JSONNode::number("value", rounded(f->getVal())));
            if (detail == Detail::Full) {
                node.push_back(JSONNode::number("min", rounded(f->getMin())));
                node.push_back(JSONNode::number("max", rounded(f->getMax())));
                node.push_back(JSONNode::number("default", rounded(f->getDefault())));
            }
            return node;
        }
    } else if (type == "orientation") {
        if (auto *o = dynamic_cast<CorvantisOrientation *>(&value)) {
            // The same factor applies to the value, range and default, so they stay comparable:
            // half pi stored in radians is written as 90. "unit" names the stored unit, not the
            // unit of the numbers written.
            const double scale = degreesPerUnit(o->getUnit());
            node.push_back(JSONNode::number("value", rounded(o->getVal() * scale)));
            if (detail == Detail::Full) {
                node.push_back(JSONNode::number("min", rounded(o->getMin() * scale)));
                node.push_back(JSONNode::number("max", rounded(o->getMax() * scale)));
                node.push_back(JSONNode::number("default", rounded(o->getDefault() * scale)));
                node.push_back(JSONNode::string("unit", o->getUnit() == RADIAN ? "radian" : "degree"));
            }
            return node;
        }
    } else if (type == "enum") {
        if (auto *e = dynamic_cast<CorvantisEnum *>(&value)) {
            node.push_back(JSONNode::string("value", e->getVal()));
            node.push_back(JSONNode::number("tweak", rounded(e->getTweak())));
            if (detail == Detail::Full) {
                JSONNode options = JSONNode::array("options");
                for (const std::string &option : e->getVals())
                    options.push_back(JSONNode::string("", option));
                node.push_back(std::move(options));
            }
            return node;
        }
    } else if (type == "color") {
        if (auto *c = dynamic_cast<CorvantisColor *>(&value))
            return colorJson(*c, std::move(node), detail);
    }
    // Reached by types without a branch above and by values whose cast failed.
    node.push_back(JSONNode::string("text", value.asString()));
    return node;
}

JSONNode deviceJson(Device &device, const std::vector<Tool::UniverseLayout> &layouts, Detail detail) {
    JSONNode node = JSONNode::object();
    node.push_back(JSONNode::string("id", device.getId()));
    node.push_back(JSONNode::string("type", device.getType()));
    node.push_back(JSONNode::number("channel", device.getChannel()));
    JSONNode metadata = JSONNode::object("metadata");
    for (const std::string &key : device.getMetadataKeyNames())
        metadata.push_back(JSONNode::string(key, device.getMetadata(key)));
    node.push_back(std::move(metadata));
    JSONNode patch = JSONNode::array("patch");
    for (const Tool::UniverseLayout &layout : layouts) {
        // Each matching range adds an entry, so a device placed several times is listed several
        // times and an unpatched one gets an empty array.
        for (const Tool::PatchedDevice &placed : layout.devices) {
            if (placed.id != device.getId())
                continue;
            // The layout counts slots from 0 and includes the last one: first 9 and last 12 give
            // address 10 and 4 slots.
            JSONNode where = JSONNode::object();
            where.push_back(JSONNode::string("patch", layout.patchId));
            where.push_back(JSONNode::number("universe", layout.universe));
            where.push_back(JSONNode::number("address", placed.first + 1));
            where.push_back(JSONNode::number("slots", placed.last - placed.first + 1));
            patch.push_back(std::move(where));
        }
    }
    node.push_back(std::move(patch));
    JSONNode parameters = JSONNode::object("parameters");
    for (const std::string &name : device.getParamNames()) {
        // A name for which the device returns no parameter is skipped rather than written as null.
        if (CorvantisType *value = device.getParam(name))
            parameters.push_back(parameterJson(*value, name, detail));
    }
    node.push_back(std::move(parameters));
    return node;
}

} // namespace Corvantis::Console
