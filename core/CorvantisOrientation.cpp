/*
 * Keeps an angle with its default, bounds and unit, where the four numbers are expressed in the
 * stored unit. Setters that take a unit convert their argument to the stored one through
 * convertUnits before storing it, and the AsUnit getters convert the other way. Operations that
 * compute a new value store it first and then call clampValue, which limits it to the current
 * bounds; angles are limited, not wrapped around. Copy construction and reset skip that clamp.
 */
#include "core/CorvantisOrientation.h"

#include <charconv>

#include "core/Logger.h"
#include "core/RangeClamp.h"
#include "core/TableName.h"

namespace Corvantis {

// Keyed by int because the stored unit is handled as a plain integer. A new unit needs an entry in
// both tables, a branch in convertUnits and a case in asString.
std::unordered_map<int, std::string> oriToString = {{DEGREE, "degree"}, {RADIAN, "radian"}};
std::unordered_map<std::string, int> stringToOri = {{"degree", DEGREE}, {"radian", RADIAN}};

namespace {

constexpr float kPi = 3.1415927f;
constexpr std::memory_order kRelaxed = std::memory_order_relaxed;

// The value with two decimals and `suffix`, cut to 31 characters like a 32-byte C buffer;
// independent of the process locale.
std::string formatFixed2(float value, const char *suffix) {
    char buffer[128];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 2);
    // The suffix goes on before the cut, so a number of up to 27 characters keeps a whole " deg"
    // or " rad", while a longer one loses part or all of it. 90 gives "90.00 deg".
    std::string text = error == std::errc() ? std::string(buffer, end) : std::string();
    text += suffix;
    if (text.size() > 31)
        text.resize(31);
    return text;
}

} // namespace

CorvantisOrientation::CorvantisOrientation(float val, OrientationUnit unit, float def, float max, float min)
    : value_(val), default_(def), max_(max), min_(min), unit_(unit) {}

// The atomics cannot be copied themselves, so each is loaded and its number starts a new one. The
// value is taken unclamped: 400 in the range 0 to 360 stays 400.
CorvantisOrientation::CorvantisOrientation(const CorvantisOrientation &other)
    : CorvantisType(), value_(other.getVal()), default_(other.getDefault()), max_(other.getMax()), min_(other.getMin()),
      unit_(other.storedUnit()) {}

CorvantisOrientation::CorvantisOrientation(const CorvantisType *other)
    : value_(0.0f), default_(0.0f), max_(360.0f), min_(0.0f), unit_(DEGREE) {
    // The type word decides; the checked cast keeps an object that merely claims "orientation"
    // from being read as one. Null gives the defaults.
    if (other == nullptr || const_cast<CorvantisType *>(other)->getTypeName() != "orientation")
        return;
    if (const auto *source = dynamic_cast<const CorvantisOrientation *>(other))
        storeAll(*source);
}

// The unit travels with the numbers, since they mean nothing without it. No clamping happens here;
// callers that want it call clampValue afterwards.
void CorvantisOrientation::storeAll(const CorvantisOrientation &other) {
    value_.store(other.getVal(), kRelaxed);
    default_.store(other.getDefault(), kRelaxed);
    max_.store(other.getMax(), kRelaxed);
    min_.store(other.getMin(), kRelaxed);
    unit_.store(other.storedUnit(), kRelaxed);
}

float CorvantisOrientation::convert(float value, OrientationUnit from, OrientationUnit to) {
    return convertUnits(value, from, to);
}

// Equal units return first, so the value comes back without rounding. Otherwise 180 degrees become
// 3.1415927 radians, and 1.5707964 radians become about 90 degrees. Any other pair of units logs
// an error and returns the value unconverted.
float CorvantisOrientation::convertUnits(float value, int from, int to) {
    if (from == to)
        return value;
    if (from == DEGREE && to == RADIAN)
        return value * kPi / 180.0f;
    if (from == RADIAN && to == DEGREE)
        return value * 180.0f / kPi;
    Logger::log(LogLevel::ERROR, "Unknown orientation unit specified: " + std::to_string(to));
    return value;
}

void CorvantisOrientation::clampValue() { value_.store(clampToRange(getVal(), getMin(), getMax()), kRelaxed); }

std::string CorvantisOrientation::getTypeName() { return "orientation"; }

// Stores the default as it is, even outside the bounds, so isDefault holds afterwards unless the
// default is NaN.
void CorvantisOrientation::reset() { value_.store(getDefault(), kRelaxed); }

// The numbers are written in the stored unit without conversion, so a reader needs "unit" to
// interpret them.
JSONNode CorvantisOrientation::toJSON(std::string name) {
    JSONNode node = JSONNode::object(name);
    node.push_back(JSONNode::string("type", getTypeName()));
    node.push_back(JSONNode::string("unit", nameIn(oriToString, storedUnit())));
    node.push_back(JSONNode::number("val", getVal()));
    node.push_back(JSONNode::number("default", getDefault()));
    node.push_back(JSONNode::number("max", getMax()));
    node.push_back(JSONNode::number("min", getMin()));
    return node;
}

std::string CorvantisOrientation::asString() {
    switch (storedUnit()) {
    case DEGREE: return formatFixed2(getVal(), " deg");
    case RADIAN: return formatFixed2(getVal(), " rad");
    // A unit code outside the two known ones gives empty text, without the number.
    default: return "";
    }
}

bool CorvantisOrientation::isDefault() { return getVal() == getDefault(); }

// The arguments must already be in the stored unit, as nothing is converted. The clamp comes last
// because clampValue reads the bounds back from the members.
void CorvantisOrientation::setVals(float val, float def, float min, float max) {
    value_.store(val, kRelaxed);
    default_.store(def, kRelaxed);
    min_.store(min, kRelaxed);
    max_.store(max, kRelaxed);
    clampValue();
}

float CorvantisOrientation::asPercent() const {
    float span = getMax() - getMin();
    // Equal bounds would otherwise divide by zero. In the range 0 to 360, a value of 90 gives
    // 0.25.
    if (span == 0.0f)
        return 0.0f;
    return (getVal() - getMin()) / span;
}

void CorvantisOrientation::setValAsPercent(float percent) {
    value_.store((getMax() - getMin()) * percent + getMin(), kRelaxed);
    clampValue();
}

// Conversion has to precede the clamp because the bounds are in the stored unit: 3.1415927 radians
// given to an object in degrees is stored as about 180.
void CorvantisOrientation::setVal(float val, OrientationUnit unit) {
    value_.store(convertUnits(val, unit, storedUnit()), kRelaxed);
    clampValue();
}

void CorvantisOrientation::setDefault(float def, OrientationUnit unit) {
    default_.store(convertUnits(def, unit, storedUnit()), kRelaxed);
}

// The current value is left alone: lowering the maximum from 360 to 90 keeps a value of 180 until
// an operation that clamps.
void CorvantisOrientation::setMax(float max, OrientationUnit unit) {
    max_.store(convertUnits(max, unit, storedUnit()), kRelaxed);
}

void CorvantisOrientation::setMin(float min, OrientationUnit unit) {
    min_.store(convertUnits(min, unit, storedUnit()), kRelaxed);
}

float CorvantisOrientation::valAsUnit(OrientationUnit unit) const { return convertUnits(getVal(), storedUnit(), unit); }

float CorvantisOrientation::defaultAsUnit(OrientationUnit unit) const {
    return convertUnits(getDefault(), storedUnit(), unit);
}

float CorvantisOrientation::maxAsUnit(OrientationUnit unit) const { return convertUnits(getMax(), storedUnit(), unit); }

float CorvantisOrientation::minAsUnit(OrientationUnit unit) const { return convertUnits(getMin(), storedUnit(), unit); }

// Re-expresses the same angle and range in another unit. Value and bounds are scaled by the same
// factor, so no clamp is needed: 90 in 0 to 360 degrees becomes about 1.57 in 0 to 6.28 radians.
void CorvantisOrientation::setUnit(OrientationUnit unit) {
    int current = storedUnit();
    if (unit == current)
        return;
    value_.store(convertUnits(getVal(), current, unit), kRelaxed);
    max_.store(convertUnits(getMax(), current, unit), kRelaxed);
    min_.store(convertUnits(getMin(), current, unit), kRelaxed);
    default_.store(convertUnits(getDefault(), current, unit), kRelaxed);
    unit_.store(unit, kRelaxed);
}

// Takes over the other object's unit and bounds too, then clamps, so a source holding 400 in the
// range 0 to 360 arrives as 360.
CorvantisOrientation &CorvantisOrientation::operator=(const CorvantisOrientation &other) {
    storeAll(other);
    clampValue();
    return *this;
}

// The number is taken in the stored unit. With a maximum of 360, 350 plus 20 ends at 360, not at
// 10.
CorvantisOrientation &CorvantisOrientation::operator+=(float number) {
    value_.store(getVal() + number, kRelaxed);
    clampValue();
    return *this;
}

CorvantisOrientation &CorvantisOrientation::operator*=(float number) {
    value_.store(getVal() * number, kRelaxed);
    clampValue();
    return *this;
}

CorvantisOrientation CorvantisOrientation::operator*(float number) const {
    CorvantisOrientation result(*this);
    result *= number;
    return result;
}

// The result keeps the left operand's unit, default and bounds, so operand order matters. The
// other value is converted first: 90 degrees plus 1.5707964 radians gives about 180 degrees, and
// `+=` then clamps the sum.
CorvantisOrientation CorvantisOrientation::operator+(const CorvantisOrientation &other) const {
    CorvantisOrientation result(*this);
    result += convertUnits(other.getVal(), other.storedUnit(), storedUnit());
    return result;
}

} // namespace Corvantis
