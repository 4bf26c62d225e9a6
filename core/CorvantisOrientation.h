#pragma once

#include <atomic>
#include <string>
#include <unordered_map>

#include "core/CorvantisType.h"

namespace Corvantis {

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
    CorvantisOrientation(float val = 0, OrientationUnit unit = DEGREE, float def = 0, float max = 360,
                         float min = 0);
    CorvantisOrientation(const CorvantisOrientation &other);
    /// A copy of `other` when its type word is "orientation"; otherwise 0 degrees in [0, 360].
    /// `other` must not be null.
    CorvantisOrientation(const CorvantisType *other);
    ~CorvantisOrientation() override = default;

    std::string getTypeName() override;
    /// value = default, not clamped.
    void reset() override;
    /// Members "type", "unit", "val", "default", "max", "min" (numbers in the object's unit).
    JSONNode toJSON(std::string name) override;
    /// "%.2f deg" or "%.2f rad", at most 31 characters.
    std::string asString() override;
    bool isDefault() override;

    float getVal() const { return value_.load(std::memory_order_relaxed); }
    float getDefault() const { return default_.load(std::memory_order_relaxed); }
    float getMax() const { return max_.load(std::memory_order_relaxed); }
    float getMin() const { return min_.load(std::memory_order_relaxed); }
    /// Stores the four numbers as given (no conversion; min before max), then clamps the value.
    void setVals(float val, float def, float min, float max);
    float asPercent() const;
    void setValAsPercent(float percent);

    /// value = `val` converted from `unit`, then clamped.
    void setVal(float val, OrientationUnit unit = DEGREE);
    void setDefault(float def, OrientationUnit unit = DEGREE);
    void setMax(float max, OrientationUnit unit = DEGREE);
    void setMin(float min, OrientationUnit unit = DEGREE);

    float valAsUnit(OrientationUnit unit) const;
    float defaultAsUnit(OrientationUnit unit) const;
    float maxAsUnit(OrientationUnit unit) const;
    float minAsUnit(OrientationUnit unit) const;

    OrientationUnit getUnit() const { return unit_.load(std::memory_order_relaxed); }
    /// Converts value, max, min and default (in that order) into `unit`, then stores it.
    void setUnit(OrientationUnit unit);

    /// `value` converted from unit `from` to unit `to`; an unknown target unit logs an error and
    /// gives `value` unchanged.
    static float convert(float value, OrientationUnit from, OrientationUnit to);

    /// Copies all five members, then clamps the value.
    CorvantisOrientation &operator=(const CorvantisOrientation &other);
    /// value += number (in the object's unit), then clamps.
    CorvantisOrientation &operator+=(float number);
    /// value *= number, then clamps.
    CorvantisOrientation &operator*=(float number);
    CorvantisOrientation operator*(float number) const;
    /// A copy of this value with the other's value, converted into this unit, added and clamped.
    CorvantisOrientation operator+(const CorvantisOrientation &other) const;

private:
    void clampValue();

    std::atomic<float> value_;
    std::atomic<float> default_;
    std::atomic<float> max_;
    std::atomic<float> min_;
    std::atomic<OrientationUnit> unit_;
};

} // namespace Corvantis
