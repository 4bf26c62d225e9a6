#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/CorvantisType.h"

namespace Corvantis {

/// Which tweak setting an option by name gives: FIRST 0, CENTER 0.5, LAST 1.
enum EnumMode { FIRST = 0, CENTER = 1, LAST = 2 };

/// How `CorvantisEnum::lerp` moves between two values.
enum InterpolationMode { SNAP = 0, SMOOTH_WITHIN_OPTION = 1, SMOOTH = 2 };

/// A value that selects one of several named options, each option owning a range of a numeric
/// control scale that ends at `rangeMax` (255 by default, one DMX byte): gobo and colour wheels,
/// shutters with open, closed and strobe ranges.
///
/// Each option is a name and the start of its range; an option's range runs to the next larger
/// start minus one, or to `rangeMax` for the last option. The tweak in [0, 1] says where inside
/// the active option's range the output lies: `getRangeVal()` is start + tweak * (end - start).
///
/// When two names share a start, the start-to-name table keeps the one set last; the other stays
/// selectable by name and shares the range, but is not listed by `getVals` or "keys". Moving or
/// removing one of them leaves the range with the other.
///
/// An active name that is not an option (after `removeVal`, or on an enumeration without
/// options) is kept as it is; it reads as position 0 (`getRangeVal`, `asPercent`), index -1, and
/// smooth interpolation leaves it alone. No operation adds an option as a side effect. A NaN
/// tweak is refused with a warning, so the range value is always a number.
///
/// Every member is guarded by the object's own mutex, so the rig's update thread can read the
/// range value while a caller thread changes the option.
class CorvantisEnum : public CorvantisType {
public:
    /// No options, active and default empty, tweak 0.5.
    CorvantisEnum(EnumMode mode = CENTER, int rangeMax = 255, InterpolationMode interpMode = SMOOTH_WITHIN_OPTION);
    /// Options from `keys` (name to start); active is the option with the lowest start, the tweak
    /// comes from the mode, and the default is `def` or, when empty, the active option.
    CorvantisEnum(std::map<std::string, int> keys, EnumMode mode = CENTER, int rangeMax = 255, std::string def = "",
                  InterpolationMode interpMode = SMOOTH_WITHIN_OPTION);
    /// As above with the modes given by name ("FIRST", "CENTER", "LAST"; "SNAP",
    /// "SMOOTH_WITHIN_OPTION", "SMOOTH"). The interpolation name is converted first; an unknown
    /// name logs an error and gives CENTER or SMOOTH_WITHIN_OPTION.
    CorvantisEnum(std::map<std::string, int> keys, const std::string &mode, const std::string &interpMode,
                  int rangeMax = 255, std::string def = "");
    /// Copies every member (under `other`'s lock); the new object has its own lock.
    CorvantisEnum(const CorvantisEnum &other);
    /// A copy of `other` when its type word is "enum"; otherwise (null included) an enumeration
    /// with no options whose mode, interpolation mode, tweak and range max are the first
    /// constructor's defaults (CENTER, SMOOTH_WITHIN_OPTION, 0.5, 255).
    CorvantisEnum(const CorvantisType *other);
    ~CorvantisEnum() override = default;

    /// "enum".
    std::string getTypeName() override;
    /// `setVal(default)`: a default that is not an option logs a warning and changes nothing.
    void reset() override;
    /// Members "type", "active", "tweak", "mode", "default", "rangeMax", "interpMode" and "keys"
    /// (option name to start, in ascending start order).
    JSONNode toJSON(std::string name) override;
    /// The active option and the tweak, for example "Open (0.5)".
    std::string asString() override;
    /// Active equals default and the tweak equals the mode's tweak, exactly.
    bool isDefault() override;

    /// Adds an option, or moves an existing one to a new start. Active, default and tweak stay.
    void addVal(const std::string &name, int start);
    /// Removes an option; active and default are not touched.
    void removeVal(const std::string &name);
    /// Stores any name as the default, option or not.
    void setDefault(std::string name);

    /// Makes `name` active and sets the tweak from the mode. Logs a warning and returns false,
    /// changing nothing, when `name` is not an option.
    bool setVal(const std::string &name);
    /// As `setVal(name)`, then tweak = clamp(tweak, 0, 1).
    bool setVal(const std::string &name, float tweak);
    /// As `setVal(name, tweak)`, then stores both modes.
    bool setVal(const std::string &name, float tweak, EnumMode mode, InterpolationMode interpMode);
    /// Selects the option whose range holds `val` with the matching tweak; below the first start
    /// the first option at tweak 0, above `rangeMax` the last option at tweak 1. An option whose
    /// range holds a single value gets tweak 0. Without options, or for NaN, it logs a warning,
    /// returns false and changes nothing.
    bool setVal(float val);

    /// `setVal(float)` of lowest start + (rangeMax - lowest start) * percent; `percent` is a
    /// fraction of the scale.
    bool setValAsPercent(float percent);
    /// (getRangeVal() - lowest start) / (rangeMax - lowest start): the position on the scale as a
    /// fraction. 0 when the scale holds a single value (rangeMax equals the lowest start) or the
    /// active name is not an option.
    float asPercent();
    /// start + tweak * (end - start) of the active option; 0 when the active name is not an
    /// option. This is what the DMX output sends.
    float getRangeVal() const;

    /// Position inside the active option's range, in [0, 1].
    float getTweak() const;
    /// Stores clamp(tweak, 0, 1); NaN is refused with a warning.
    void setTweak(float tweak);
    /// The mode that fixes the tweak of `setVal(name)`.
    EnumMode getMode() const;
    /// Does not change the tweak.
    void setMode(EnumMode mode);
    /// How `lerp` moves between values.
    InterpolationMode getInterpMode() const;
    /// Stores the interpolation mode.
    void setInterpMode(InterpolationMode mode);
    /// The last value of the scale.
    int getRangeMax() const;
    /// Stores the last value of the scale; nothing else changes.
    void setRangeMax(int rangeMax);
    /// The smallest start; 0 without options.
    int getLowestStartValue() const;
    /// The largest start; -1 without options.
    int getHighestStartValue() const;
    /// The active option's start; -1 when the active name is not an option.
    int getValIndex() const;

    /// The active option's name.
    std::string getVal() const;
    /// The name `reset` selects.
    std::string getDefault() const;
    /// Option names in ascending start order.
    std::vector<std::string> getVals() const;
    /// The tables themselves, unguarded: the caller must not use them while other threads use
    /// the value, and changing them by hand can leave the two out of step.
    std::map<int, std::string> &getStartToVals();
    std::map<std::string, int> &getValsToStart();

    /// A new enumeration moving from this value toward `other` by `t`, by this value's
    /// interpolation mode: SNAP keeps this value; SMOOTH_WITHIN_OPTION blends the tweaks when both
    /// have the same active option; SMOOTH selects the blend of the two range values (only when
    /// both active names are options). A null `other` gives a copy.
    std::shared_ptr<CorvantisType> lerp(const CorvantisEnum *other, float t);

    /// Copies active, default, mode, range max and tweak (not the interpolation mode), and the
    /// option tables when they differ. Takes both locks.
    CorvantisEnum &operator=(const CorvantisEnum &other);

    /// "FIRST", "CENTER", "LAST"; another value logs an error and gives "".
    static std::string modeToString(EnumMode mode);
    /// "SNAP", "SMOOTH_WITHIN_OPTION", "SMOOTH"; another value logs an error and gives "".
    static std::string interpModeToString(InterpolationMode mode);
    /// Exact names; unknown names log an error and give CENTER.
    static EnumMode stringToMode(const std::string &name);
    /// Exact names; unknown names log an error and give SMOOTH_WITHIN_OPTION.
    static InterpolationMode stringToInterpMode(const std::string &name);

private:
    // Helpers for callers that already hold `mutex_` (it is not recursive).
    bool setValLocked(const std::string &name);
    bool setValLocked(const std::string &name, float tweak);
    bool setValFloatLocked(float val);
    float getRangeValLocked() const;
    int lowestStartLocked() const;
    void applyModeTweakLocked();
    /// Drops `name`'s claim on `start` in the start-to-name table; another option left at that
    /// start takes the range over.
    void releaseStartLocked(const std::string &name, int start);
    /// Active, default, mode, range max and tweak: what assignment copies besides the tables.
    void copyFromLocked(const CorvantisEnum &other);
    /// Every member of `other` but its lock, taken under that lock (construction only).
    void copyEverything(const CorvantisEnum &other);
    void buildOptions(std::map<std::string, int> keys, std::string def);

    std::string active_;
    std::string default_;
    std::map<std::string, int> valsToStart_;
    std::map<int, std::string> startToVals_;
    // The modes are kept as plain integers: the managed boundary can pass any 32-bit value, and
    // values outside the enumerations must be reported, not loaded as enumerators.
    int mode_;
    int interpMode_;
    float tweak_;
    int rangeMax_;
    mutable std::mutex mutex_;
};

} // namespace Corvantis
