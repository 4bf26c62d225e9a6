#pragma once

#include <atomic>
#include <string>
#include <unordered_map>

#include "core/CorvantisType.h"

namespace Corvantis {

/// The unit an orientation's numbers are stored in.
enum OrientationUnit { DEGREE = 0, RADIAN = 1 };

/// Unit names: 0 "degree", 1 "radian".
extern std::unordered_map<int, std::string> oriToString;
/// Unit values by name: "degree" 0, "radian" 1.
extern std::unordered_map<std::string, int> stringToOri;

/// An angle such as a moving light's pan or tilt: value, default, max and min like
/// `CorvantisFloat`, all four stored in the object's own unit (degrees or radians).
///
/// Operations that take or give a unit convert at the boundary, in single precision with pi as
/// 3.1415927 (multiplication first). Unlike the float type, `reset` does not clamp and
/// assignment does. The numbers and the unit are atomics (see `CorvantisFloat`).
class CorvantisOrientation : public CorvantisType {
public:
    /// Stores the numbers as given, in the given unit, without conversion or clamping.
    CorvantisOrientation(float val = 0, OrientationUnit unit = DEGREE, float def = 0, float max = 360, float min = 0);
    /// Copies the five members.
    CorvantisOrientation(const CorvantisOrientation &other);
    /// A copy of `other` when its type word is "orientation"; otherwise (null included) 0 degrees
    /// with default 0 in [0, 360].
    CorvantisOrientation(const CorvantisType *other);
    ~CorvantisOrientation() override = default;

    /// "orientation".
    std::string getTypeName() override;
    /// value = default, not clamped.
    void reset() override;
    /// Members "type", "unit", "val", "default", "max", "min" (numbers in the object's unit; a
    /// unit outside `oriToString` is written as "").
    JSONNode toJSON(std::string name) override;
    /// "%.2f deg" or "%.2f rad" (locale-independent), at most 31 characters; "" for a unit
    /// outside the enumeration.
    std::string asString() override;
    /// value == default, exactly, in the stored unit.
    bool isDefault() override;

    /// The stored value, in the object's unit.
    float getVal() const { return value_.load(std::memory_order_relaxed); }
    /// The stored default, in the object's unit.
    float getDefault() const { return default_.load(std::memory_order_relaxed); }
    /// The stored upper bound, in the object's unit.
    float getMax() const { return max_.load(std::memory_order_relaxed); }
    /// The stored lower bound, in the object's unit.
    float getMin() const { return min_.load(std::memory_order_relaxed); }
    /// Stores the four numbers as given (no conversion; min before max), then clamps the value.
    void setVals(float val, float def, float min, float max);
    /// (value - min) / (max - min); 0 when the range is empty.
    float asPercent() const;
    /// value = (max - min) * percent + min, then clamps; `percent` is a fraction.
    void setValAsPercent(float percent);

    /// value = `val` converted from `unit`, then clamped.
    void setVal(float val, OrientationUnit unit = DEGREE);
    /// default = `def` converted from `unit`; nothing is clamped.
    void setDefault(float def, OrientationUnit unit = DEGREE);
    /// max = `max` converted from `unit`; the value is not re-clamped.
    void setMax(float max, OrientationUnit unit = DEGREE);
    /// min = `min` converted from `unit`; the value is not re-clamped.
    void setMin(float min, OrientationUnit unit = DEGREE);

    /// The value converted into `unit`.
    float valAsUnit(OrientationUnit unit) const;
    /// The default converted into `unit`.
    float defaultAsUnit(OrientationUnit unit) const;
    /// The upper bound converted into `unit`.
    float maxAsUnit(OrientationUnit unit) const;
    /// The lower bound converted into `unit`.
    float minAsUnit(OrientationUnit unit) const;

    /// The unit the numbers are stored in.
    OrientationUnit getUnit() const { return static_cast<OrientationUnit>(unit_.load(std::memory_order_relaxed)); }
    /// Converts value, max, min and default (in that order) into `unit`, then stores it; nothing
    /// when `unit` is the current unit. An unknown unit logs once per number and is stored.
    void setUnit(OrientationUnit unit);

    /// `value` converted from unit `from` to unit `to`; any pair other than equal units,
    /// degree to radian or radian to degree logs an error naming `to` and gives `value`.
    static float convert(float value, OrientationUnit from, OrientationUnit to);

    /// Copies all five members, then clamps the value.
    CorvantisOrientation &operator=(const CorvantisOrientation &other);
    /// value += number (in the object's unit), then clamps.
    CorvantisOrientation &operator+=(float number);
    /// value *= number, then clamps.
    CorvantisOrientation &operator*=(float number);
    /// A copy whose value is multiplied and clamped.
    CorvantisOrientation operator*(float number) const;
    /// A copy of this value with the other's value, converted into this unit, added and clamped.
    CorvantisOrientation operator+(const CorvantisOrientation &other) const;

private:
    void clampValue();
    /// Copies the five members of `other`, without clamping.
    void storeAll(const CorvantisOrientation &other);
    int storedUnit() const { return unit_.load(std::memory_order_relaxed); }
    static float convertUnits(float value, int from, int to);

    std::atomic<float> value_;
    std::atomic<float> default_;
    std::atomic<float> max_;
    std::atomic<float> min_;
    // A plain integer: the managed boundary can pass any 32-bit unit, and one outside the
    // enumeration must be reported, not loaded as an enumerator.
    std::atomic<int> unit_;
};

} // namespace Corvantis
