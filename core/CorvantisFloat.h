#pragma once

#include <atomic>
#include <string>

#include "core/CorvantisType.h"

namespace Corvantis {

/// A single-precision value with a default and a closed range: intensity and every other scalar.
///
/// Clamping (where an operation says so): a value below min becomes min, otherwise a value above
/// max becomes max. Ordered comparisons are used, so NaN passes through and, when min > max, the
/// value ends at min. Writing the default, max or min alone never re-clamps, and nothing checks
/// that min <= max or that the default lies in the range.
///
/// The four numbers are atomics: the rig's update thread may read a value while a caller thread
/// writes it, and neither sees a torn number.
class CorvantisFloat : public CorvantisType {
public:
    /// Stores the four numbers as given, without clamping. Note the order: max before min.
    CorvantisFloat(float val = 0, float def = 0, float max = 1, float min = 0);
    CorvantisFloat(const CorvantisFloat &other);
    /// A copy of `other` when it is a float; otherwise (including null) 0, default 0, range [0, 1].
    CorvantisFloat(const CorvantisType *other);
    ~CorvantisFloat() override = default;

    std::string getTypeName() override;
    /// value = default, then clamps.
    void reset() override;
    /// Members "type", "val", "default", "max", "min".
    JSONNode toJSON(std::string name) override;
    /// "%.2f" of the value, at most 31 characters.
    std::string asString() override;
    /// Exact comparison of value and default (NaN is never default).
    bool isDefault() override;

    float getVal() const { return value_.load(std::memory_order_relaxed); }
    float getDefault() const { return default_.load(std::memory_order_relaxed); }
    float getMax() const { return max_.load(std::memory_order_relaxed); }
    float getMin() const { return min_.load(std::memory_order_relaxed); }

    /// Stores the value, then clamps.
    void setVal(float val);
    void setDefault(float val);
    void setMax(float val);
    void setMin(float val);
    /// Stores all four (note: min before max here), then clamps the value.
    void setVals(float val, float def, float min, float max);

    /// (value - min) / (max - min); 0 when the range is empty.
    float asPercent() const {
        const float min = getMin();
        const float range = getMax() - min;
        return range == 0 ? 0.0f : (getVal() - min) / range;
    }
    /// value = (max - min) * percent + min, then clamps; `percent` is a fraction (0.5 = middle).
    void setValAsPercent(float percent);

    /// Copies all four numbers.
    CorvantisFloat &operator=(const CorvantisFloat &other);
    /// value *= factor, then clamps.
    CorvantisFloat &operator*=(float factor);
    /// value += other's value, not clamped.
    CorvantisFloat &operator+=(const CorvantisFloat &other);
    /// A copy whose value is multiplied and clamped.
    CorvantisFloat operator*(float factor) const;
    /// A copy of this value with the other's value added, not clamped.
    CorvantisFloat operator+(const CorvantisFloat &other) const;

private:
    std::atomic<float> value_;
    std::atomic<float> default_;
    std::atomic<float> max_;
    std::atomic<float> min_;
};

} // namespace Corvantis
