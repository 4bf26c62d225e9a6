#include "core/TypeUtils.h"

#include <algorithm>
#include <cmath>
#include <typeinfo>

#include <Eigen/Geometry>

#include "color/ColorConversions.h"
#include "core/Logger.h"
#include "core/RangeClamp.h"
#include "core/TypeUtilsInPlace.h"

namespace Corvantis {

namespace {

constexpr float kPi = 3.14159265358979f;

enum class Kind { Float, Enum, Color, Orientation, Unknown };

// The kind a value's type word names. The word alone decides; a value whose class does not
// implement the type its word claims (a managed subclass of the base, say) counts as unknown
// rather than being read as something it is not.
Kind kindOf(CorvantisType *p, const std::string &word) {
    if (word == "float")
        return dynamic_cast<CorvantisFloat *>(p) ? Kind::Float : Kind::Unknown;
    if (word == "enum")
        return dynamic_cast<CorvantisEnum *>(p) ? Kind::Enum : Kind::Unknown;
    if (word == "color")
        return dynamic_cast<CorvantisColor *>(p) ? Kind::Color : Kind::Unknown;
    if (word == "orientation")
        return dynamic_cast<CorvantisOrientation *>(p) ? Kind::Orientation : Kind::Unknown;
    return Kind::Unknown;
}

// The kind of a value of exactly one of the four classes, found without asking for its type word
// (these functions run for every parameter of every show pass): their words are fixed. Unknown
// for null and for every other class, subclasses included, whose word must be asked. The type
// records are compared by address, which is cheap; should a class have two records (one per
// shared library), the word is simply asked.
Kind exactKind(CorvantisType *p) {
    if (p == nullptr)
        return Kind::Unknown;
    const std::type_info *type = &typeid(*p);
    if (type == &typeid(CorvantisFloat))
        return Kind::Float;
    if (type == &typeid(CorvantisColor))
        return Kind::Color;
    if (type == &typeid(CorvantisEnum))
        return Kind::Enum;
    if (type == &typeid(CorvantisOrientation))
        return Kind::Orientation;
    return Kind::Unknown;
}

Kind kindOf(CorvantisType *p) {
    if (p == nullptr)
        return Kind::Unknown;
    Kind kind = exactKind(p);
    return kind != Kind::Unknown ? kind : kindOf(p, p->getTypeName());
}

// The common kind of two values of the same type word; Unknown when they differ, either is
// null, or the type is unknown.
Kind commonKind(CorvantisType *a, CorvantisType *b) {
    if (a == nullptr || b == nullptr)
        return Kind::Unknown;
    Kind kindA = exactKind(a), kindB = exactKind(b);
    if (kindA != Kind::Unknown && kindB != Kind::Unknown)
        return kindA == kindB ? kindA : Kind::Unknown;
    std::string word = a->getTypeName();
    if (word != b->getTypeName())
        return Kind::Unknown;
    Kind kind = kindOf(a, word);
    return kind == kindOf(b, word) ? kind : Kind::Unknown;
}

template <class T> T &as(CorvantisType *p) { return *static_cast<T *>(p); }

// `target` takes `source`'s value by the assignment of `kind`, the kind of both.
void assignAs(Kind kind, CorvantisType *source, CorvantisType *target) {
    switch (kind) {
    case Kind::Float: as<CorvantisFloat>(target) = as<CorvantisFloat>(source); break;
    case Kind::Enum: as<CorvantisEnum>(target) = as<CorvantisEnum>(source); break;
    case Kind::Color: as<CorvantisColor>(target) = as<CorvantisColor>(source); break;
    case Kind::Orientation: as<CorvantisOrientation>(target) = as<CorvantisOrientation>(source); break;
    case Kind::Unknown: break;
    }
}

// A rotation by `angle` radians about `axis`; the identity when the axis has no direction.
Eigen::Quaternionf rotationAbout(const Eigen::Vector3f &axis, float angle) {
    float norm = axis.norm();
    if (!(norm > 0.0f) || !std::isfinite(norm))
        return Eigen::Quaternionf::Identity();
    return Eigen::Quaternionf(Eigen::AngleAxisf(angle, axis / norm));
}

// The rotation that turns unit vector `from` onto unit vector `to`. Parallel vectors give the
// identity; opposite ones a half turn about `perpendicular` (a unit vector at right angles to
// `from`).
Eigen::Quaternionf turnOnto(const Eigen::Vector3f &from, const Eigen::Vector3f &to,
                            const Eigen::Vector3f &perpendicular) {
    Eigen::Vector3f axis = from.cross(to);
    if (!axis.allFinite())
        return Eigen::Quaternionf::Identity();
    float dot = to.dot(from);
    float sine = axis.norm();
    if (sine == 0.0f) {
        if (dot < 0.0f)
            return Eigen::Quaternionf(Eigen::AngleAxisf(kPi, perpendicular));
        return Eigen::Quaternionf::Identity();
    }
    // The angle whose cosine is the dot product, taken with the sine as well: acos alone loses
    // most of its precision near 0 and pi, and fails outright when rounding leaves |dot| > 1.
    return Eigen::Quaternionf(Eigen::AngleAxisf(std::atan2(sine, dot), axis / sine));
}

// A unit vector at right angles to `v` (any, when `v` is zero).
Eigen::Vector3f perpendicularTo(const Eigen::Vector3f &v) {
    if (v.isZero(0.0f))
        return Eigen::Vector3f::UnitX();
    return v.unitOrthogonal();
}

bool readVector(const JSONNode &node, Eigen::Vector3d &vector) {
    // Components by position; the member names are not consulted.
    if (node.size() < 3)
        return false;
    vector = Eigen::Vector3d(node.at(0).asDouble(), node.at(1).asDouble(), node.at(2).asDouble());
    return true;
}

CorvantisType *loadFloat(const JSONNode &node) {
    const JSONNode *val = node.find("val");
    const JSONNode *def = node.find("default");
    if (val == nullptr || def == nullptr)
        return nullptr;
    const JSONNode *max = node.find("max");
    const JSONNode *min = node.find("min");
    if (max != nullptr && min != nullptr)
        return new CorvantisFloat(val->asFloat(), def->asFloat(), max->asFloat(), min->asFloat());
    return new CorvantisFloat(val->asFloat(), def->asFloat(), 1.0f, 0.0f);
}

CorvantisType *loadEnum(const JSONNode &node) {
    const JSONNode *mode = node.find("mode");
    const JSONNode *def = node.find("default");
    const JSONNode *rangeMax = node.find("rangeMax");
    const JSONNode *keys = node.find("keys");
    const JSONNode *interpMode = node.find("interpMode");
    if (mode == nullptr || def == nullptr || rangeMax == nullptr || keys == nullptr || interpMode == nullptr)
        return nullptr;
    std::map<std::string, int> options;
    for (const JSONNode &key : *keys)
        options[key.name()] = key.asInt32();
    auto *value = new CorvantisEnum(std::move(options), mode->asString(), interpMode->asString(), rangeMax->asInt32(),
                                    def->asString());
    if (const JSONNode *active = node.find("active"))
        value->setVal(active->asString());
    if (const JSONNode *tweak = node.find("tweak"))
        value->setTweak(tweak->asFloat());
    return value;
}

CorvantisType *loadColor(const JSONNode &node) {
    const JSONNode *channels = node.find("channels");
    const JSONNode *basis = node.find("basis");
    const JSONNode *weight = node.find("weight");
    const JSONNode *mode = node.find("mode");
    if (channels == nullptr || basis == nullptr || weight == nullptr || mode == nullptr)
        return nullptr;
    // Channels in document order; a repeated name keeps its first place and its last value.
    std::vector<std::pair<std::string, double>> channelValues;
    for (const JSONNode &channel : *channels) {
        auto same = std::find_if(channelValues.begin(), channelValues.end(),
                                 [&](const auto &entry) { return entry.first == channel.name(); });
        if (same != channelValues.end())
            same->second = channel.asDouble();
        else
            channelValues.emplace_back(channel.name(), channel.asDouble());
    }
    std::map<std::string, Eigen::Vector3d> vectors;
    for (const JSONNode &vector : *basis) {
        Eigen::Vector3d xyz;
        if (readVector(vector, xyz))
            vectors[vector.name()] = xyz;
        else
            Logger::log(LogLevel::WARN, "Basis vector " + vector.name() + " needs three components. Ignoring...");
    }
    auto found = StringToColorMode.find(mode->asString());
    ColorMode colorMode = found == StringToColorMode.end() ? ADDITIVE : found->second;
    auto *color = new CorvantisColor(std::unordered_map<std::string, double>(), std::move(vectors), colorMode,
                                     weight->asDouble());
    color->restoreChannels(channelValues);
    return color;
}

CorvantisType *loadOrientation(const JSONNode &node) {
    const JSONNode *val = node.find("val");
    const JSONNode *unit = node.find("unit");
    const JSONNode *def = node.find("default");
    if (val == nullptr || unit == nullptr || def == nullptr)
        return nullptr;
    std::string unitName = unit->asString();
    auto found = stringToOri.find(unitName);
    OrientationUnit orientationUnit = DEGREE;
    if (found != stringToOri.end())
        orientationUnit = static_cast<OrientationUnit>(found->second);
    else
        Logger::log(LogLevel::WARN, "Unknown orientation unit " + unitName + " found. Using degree.");
    const JSONNode *max = node.find("max");
    const JSONNode *min = node.find("min");
    if (max != nullptr && min != nullptr)
        return new CorvantisOrientation(val->asFloat(), orientationUnit, def->asFloat(), max->asFloat(),
                                        min->asFloat());
    return new CorvantisOrientation(val->asFloat(), orientationUnit, def->asFloat(), 360.0f, 0.0f);
}

} // namespace

bool areSameType(CorvantisType *a, CorvantisType *b) {
    if (a == nullptr || b == nullptr)
        return false;
    Kind kindA = exactKind(a), kindB = exactKind(b);
    if (kindA != Kind::Unknown && kindB != Kind::Unknown)
        return kindA == kindB;
    return a->getTypeName() == b->getTypeName();
}

CorvantisType *copy(CorvantisType *p) {
    switch (kindOf(p)) {
    case Kind::Float: return new CorvantisFloat(as<CorvantisFloat>(p));
    case Kind::Enum: return new CorvantisEnum(as<CorvantisEnum>(p));
    case Kind::Color: return new CorvantisColor(static_cast<const CorvantisType *>(p));
    case Kind::Orientation: return new CorvantisOrientation(as<CorvantisOrientation>(p));
    case Kind::Unknown: break;
    }
    return nullptr;
}

void copyByVal(CorvantisType *source, CorvantisType *target) {
    if (source == target)
        return; // a value already holds itself
    assignAs(commonKind(source, target), source, target);
}

bool copyIfSameType(CorvantisType *source, CorvantisType *target) {
    if (source == nullptr || target == nullptr)
        return false;
    const Kind kind = exactKind(source);
    if (kind == Kind::Unknown || exactKind(target) != kind) {
        if (!areSameType(source, target))
            return false;
        copyByVal(source, target);
        return true;
    }
    if (source != target)
        assignAs(kind, source, target);
    return true;
}

bool equals(CorvantisType *a, CorvantisType *b) {
    switch (commonKind(a, b)) {
    case Kind::Float: return as<CorvantisFloat>(a).getVal() == as<CorvantisFloat>(b).getVal();
    case Kind::Enum: {
        CorvantisEnum &ea = as<CorvantisEnum>(a);
        CorvantisEnum &eb = as<CorvantisEnum>(b);
        return ea.getVal() == eb.getVal() && ea.getTweak() == eb.getTweak();
    }
    case Kind::Color: return as<CorvantisColor>(a).isEqual(as<CorvantisColor>(b));
    case Kind::Orientation: {
        CorvantisOrientation &oa = as<CorvantisOrientation>(a);
        return oa.getVal() == as<CorvantisOrientation>(b).valAsUnit(oa.getUnit());
    }
    case Kind::Unknown: break;
    }
    return false;
}

int cmp(CorvantisType *a, CorvantisType *b) {
    Kind kind = commonKind(a, b);
    bool less = false;
    switch (kind) {
    case Kind::Float: less = as<CorvantisFloat>(a).getVal() < as<CorvantisFloat>(b).getVal(); break;
    case Kind::Enum: less = as<CorvantisEnum>(a).getRangeVal() < as<CorvantisEnum>(b).getRangeVal(); break;
    case Kind::Orientation: {
        CorvantisOrientation &oa = as<CorvantisOrientation>(a);
        less = oa.getVal() < as<CorvantisOrientation>(b).valAsUnit(oa.getUnit());
        break;
    }
    case Kind::Color: return as<CorvantisColor>(a).cmpHue(as<CorvantisColor>(b), D65);
    case Kind::Unknown: return -2;
    }
    if (equals(a, b))
        return 0;
    return less ? -1 : 1;
}

bool lessThan(CorvantisType *a, CorvantisType *b) {
    if (a == nullptr)
        return b != nullptr;
    return cmp(a, b) == -1;
}

std::shared_ptr<CorvantisType> lerp(CorvantisType *a, CorvantisType *b, float t) {
    float u = 1.0f - t;
    switch (commonKind(a, b)) {
    case Kind::Float:
        // Each end scaled and clamped into its own range, the sum not clamped again.
        return std::make_shared<CorvantisFloat>(as<CorvantisFloat>(a) * u + as<CorvantisFloat>(b) * t);
    case Kind::Orientation:
        // The sum converts b's part into a's unit and clamps into a's range.
        return std::make_shared<CorvantisOrientation>(as<CorvantisOrientation>(a) * u +
                                                      as<CorvantisOrientation>(b) * t);
    case Kind::Enum: return as<CorvantisEnum>(a).lerp(&as<CorvantisEnum>(b), t);
    case Kind::Color: return as<CorvantisColor>(a).lerp(as<CorvantisColor>(b), t);
    case Kind::Unknown: break;
    }
    return nullptr;
}

bool canLerp(CorvantisType *a, CorvantisType *b) { return commonKind(a, b) != Kind::Unknown; }

bool lerpInto(CorvantisType *a, CorvantisType *b, float t, CorvantisType *target) {
    const Kind kind = commonKind(a, b);
    if (kind == Kind::Unknown || commonKind(a, target) != kind)
        return false;
    const float u = 1.0f - t;
    switch (kind) {
    case Kind::Float: {
        // lerp's `a * u + b * t` without its three temporaries: each end scaled and clamped into
        // its own range, the sum not clamped again, a's default and range.
        const CorvantisFloat &from = as<CorvantisFloat>(a);
        const CorvantisFloat &to = as<CorvantisFloat>(b);
        const float min = from.getMin(), max = from.getMax();
        const float sum =
            clampToRange(from.getVal() * u, min, max) + clampToRange(to.getVal() * t, to.getMin(), to.getMax());
        as<CorvantisFloat>(target) = CorvantisFloat(sum, from.getDefault(), max, min);
        return true;
    }
    case Kind::Orientation:
        as<CorvantisOrientation>(target) = as<CorvantisOrientation>(a) * u + as<CorvantisOrientation>(b) * t;
        return true;
    case Kind::Color: as<CorvantisColor>(a).lerpInto(as<CorvantisColor>(b), t, as<CorvantisColor>(target)); return true;
    case Kind::Enum: {
        // Enumerations interpolate into a new value of their own making.
        std::shared_ptr<CorvantisType> value = as<CorvantisEnum>(a).lerp(&as<CorvantisEnum>(b), t);
        if (commonKind(value.get(), target) != Kind::Enum)
            return false;
        copyByVal(value.get(), target);
        return true;
    }
    case Kind::Unknown: break;
    }
    return false;
}

namespace {

const std::string redName = "Red", greenName = "Green", blueName = "Blue";

// Whether the colour holds the three RGB channels.
bool holdsRGB(const CorvantisColor &colour) {
    return colour.channelSlot(redName) && colour.channelSlot(greenName) && colour.channelSlot(blueName);
}

} // namespace

bool readRGBEnds(CorvantisType *from, CorvantisType *to, RGBEnds &ends) {
    if (exactKind(from) != Kind::Color || exactKind(to) != Kind::Color)
        return false;
    CorvantisColor &start = as<CorvantisColor>(from);
    CorvantisColor &end = as<CorvantisColor>(to);
    // Exactly three channels, and those three: lerpInto would write every channel of `from`.
    if (start.getColorParams().size() != 3 || !holdsRGB(start) || !holdsRGB(end))
        return false;
    const std::string *names[3] = {&redName, &greenName, &blueName};
    ends.fromWeight = start.getWeight();
    ends.toWeight = end.getWeight();
    for (int c = 0; c < 3; ++c) {
        ends.from[c] = start.readChannel(*names[c]);
        ends.toward[c] = end.readChannel(*names[c]) * ends.toWeight;
    }
    ends.mode = start.getMode();
    return true;
}

bool fitsRGBEnds(CorvantisType *target) {
    return exactKind(target) == Kind::Color && holdsRGB(as<CorvantisColor>(target));
}

bool lerpRGBInto(const RGBEnds &ends, float t, CorvantisColor &target) {
    if (target.getMode() != ends.mode)
        return false;
    // CorvantisColor::lerpInto's arithmetic, channel by channel, and its weight.
    const double keep = static_cast<double>(1.0f - t);
    const double take = static_cast<double>(t);
    double mixed[3];
    for (int c = 0; c < 3; ++c)
        mixed[c] = clamp(keep * ends.from[c] + take * ends.toward[c], 0.0, 1.0);
    return target.setRGBRaw(mixed[0], mixed[1], mixed[2],
                            clamp(keep * ends.fromWeight + take * ends.toWeight, 0.0, 1.0));
}

void scaleParam(CorvantisType *p, float factor) {
    if (p == nullptr)
        return;
    std::string word = p->getTypeName();
    switch (kindOf(p, word)) {
    case Kind::Float: as<CorvantisFloat>(p) *= factor; break;
    case Kind::Orientation: as<CorvantisOrientation>(p) *= factor; break;
    case Kind::Color: as<CorvantisColor>(p) *= static_cast<double>(factor); break;
    case Kind::Enum: {
        // The position on the scale is scaled, as a float's value is scaled within its range.
        // An active name that is no option has no position and is left alone.
        CorvantisEnum &value = as<CorvantisEnum>(p);
        if (value.getValIndex() != -1)
            value.setValAsPercent(value.asPercent() * factor);
        break;
    }
    case Kind::Unknown: Logger::log(LogLevel::ERROR, "Invalid Corvantis type " + word + " found."); break;
    }
}

CorvantisType *loadFromJSON(const JSONNode &node) {
    const JSONNode *type = node.find("type");
    if (type == nullptr)
        return nullptr;
    std::string word = type->asString();
    if (word == "float")
        return loadFloat(node);
    if (word == "enum")
        return loadEnum(node);
    if (word == "color")
        return loadColor(node);
    if (word == "orientation")
        return loadOrientation(node);
    Logger::log(LogLevel::WARN, "Unsupported type " + word + " found when trying to load data.");
    return nullptr;
}

Eigen::Matrix3f getRotationMatrix(const Eigen::Vector3f &direction, const Eigen::Vector3f &up, CorvantisOrientation pan,
                                  CorvantisOrientation tilt) {
    const Eigen::Vector3f down(0.0f, -1.0f, 0.0f);
    Eigen::Vector3f dir = direction.normalized();
    Eigen::Vector3f upward = up.normalized();
    Eigen::Vector3f tiltAxis = upward.cross(dir);
    // An up vector along the direction leaves the tilt axis undefined: any axis at right angles
    // to the direction serves.
    tiltAxis = tiltAxis.isZero(0.0f) ? perpendicularTo(dir) : tiltAxis.normalized();

    // Pointing straight up, the light is turned over its tilt axis.
    Eigen::Quaternionf base = turnOnto(dir, down, tiltAxis);
    Eigen::Quaternionf panRotation = rotationAbout(base * upward, pan.valAsUnit(RADIAN));
    Eigen::Quaternionf tiltRotation = rotationAbout(base * tiltAxis, tilt.valAsUnit(RADIAN));
    return (tiltRotation * panRotation * base).toRotationMatrix();
}

Eigen::Matrix3f getRotationMatrix(const Eigen::Vector3f &from, const Eigen::Vector3f &to) {
    Eigen::Vector3f a = from.normalized();
    Eigen::Vector3f b = to.normalized();
    return turnOnto(a, b, perpendicularTo(a)).toRotationMatrix();
}

CorvantisFloat *typeToFloatRef(CorvantisType *p) { return dynamic_cast<CorvantisFloat *>(p); }

CorvantisColor *typeToColorRef(CorvantisType *p) { return dynamic_cast<CorvantisColor *>(p); }

CorvantisOrientation *typeToOrientationRef(CorvantisType *p) { return dynamic_cast<CorvantisOrientation *>(p); }

} // namespace Corvantis
