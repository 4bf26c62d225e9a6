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
/// selectable by name but owns no range.
///
/// Every member is guarded by the object's own mutex, so the rig's update thread can read the
/// range value while a caller thread changes the option.
class CorvantisEnum : public CorvantisType {
public:
    /// No options, active and default empty, tweak 0.5.
    CorvantisEnum(EnumMode mode = CENTER, int rangeMax = 255,
                  InterpolationMode interpMode = SMOOTH_WITHIN_OPTION);
    /// Options from `keys` (name to start); active is the option with the lowest start, the tweak
    /// comes from the mode, and the default is `def` or, when empty, the active option.
    CorvantisEnum(std::map<std::string, int> keys, EnumMode mode = CENTER, int rangeMax = 255,
                  std::string def = "", InterpolationMode interpMode = SMOOTH_WITHIN_OPTION);
    /// As above with the modes given by name ("FIRST", "CENTER", "LAST"; "SNAP",
    /// "SMOOTH_WITHIN_OPTION", "SMOOTH"). The interpolation name is converted first.
    CorvantisEnum(std::map<std::string, int> keys, std::string mode, std::string interpMode,
                  int rangeMax = 255, std::string def = "");
    CorvantisEnum(const CorvantisEnum &other);
    /// A copy of `other` when its type word is "enum"; otherwise an enumeration with no options
    /// whose mode, interpolation mode, tweak and range max are the first constructor's defaults.
    /// `other` must not be null.
    CorvantisEnum(const CorvantisType *other);
    ~CorvantisEnum() override = default;

    std::string getTypeName() override;
    /// `setVal(default)`.
    void reset() override;
    /// Members "type", "active", "tweak", "mode", "default", "rangeMax", "interpMode" and "keys"
    /// (option name to start, in ascending start order).
    JSONNode toJSON(std::string name) override;
    /// The active option and the tweak, for example "Open (0.5)".
    std::string asString() override;
    /// Active equals default and the tweak equals the mode's tweak, exactly.
    bool isDefault() override;

    /// Adds an option, or moves an existing one to a new start.
    void addVal(std::string name, int start);
    /// Removes an option; active and default are not touched.
    void removeVal(std::string name);
    /// Stores any name as the default, option or not.
    void setDefault(std::string name);

    /// Makes `name` active and sets the tweak from the mode. Logs a warning and returns false,
    /// changing nothing, when `name` is not an option.
    bool setVal(std::string name);
    /// As `setVal(name)`, then tweak = clamp(tweak, 0, 1).
    bool setVal(std::string name, float tweak);
    /// As `setVal(name, tweak)`, then stores both modes.
    bool setVal(std::string name, float tweak, EnumMode mode, InterpolationMode interpMode);
    /// Selects the option whose range holds `val` with the matching tweak; below the first start
    /// the first option at tweak 0, above `rangeMax` the last option at tweak 1. Without options
    /// it returns false and changes nothing.
    bool setVal(float val);

    /// `setVal(float)` of lowest start + (rangeMax - lowest start) * percent.
    bool setValAsPercent(float percent);
    /// (getRangeVal() - lowest start) / (rangeMax - lowest start).
    float asPercent();
    /// start + tweak * (end - start) of the active option. An active name that owns no range
    /// gives 0.
    float getRangeVal();

    float getTweak();
    /// Stores clamp(tweak, 0, 1).
    void setTweak(float tweak);
    EnumMode getMode();
    /// Does not change the tweak.
    void setMode(EnumMode mode);
    InterpolationMode getInterpMode();
    void setInterpMode(InterpolationMode mode);
    int getRangeMax();
    void setRangeMax(int rangeMax);
    /// The smallest start; 0 without options.
    int getLowestStartValue();
    /// The largest start; -1 without options.
    int getHighestStartValue();
    /// The active option's start; -1 when the active name owns no range.
    int getValIndex();

    std::string getVal();
    std::string getDefault();
    /// Option names in ascending start order.
    std::vector<std::string> getVals();
    /// The tables themselves (the caller must not change them while other threads use the value).
    std::map<int, std::string> &getStartToVals();
    std::map<std::string, int> &getValsToStart();

    /// A new enumeration moving from this value toward `other` by `t`, by this value's
    /// interpolation mode: SNAP keeps this value; SMOOTH_WITHIN_OPTION blends the tweaks when both
    /// have the same active option; SMOOTH blends the range values. A null `other` gives a copy.
    std::shared_ptr<CorvantisType> lerp(const CorvantisEnum *other, float t);

    /// Copies active, default, mode, range max and tweak (not the interpolation mode), and the
    /// option tables when they differ.
    CorvantisEnum &operator=(const CorvantisEnum &other);

    static std::string modeToString(EnumMode mode);
    static std::string interpModeToString(InterpolationMode mode);
    /// Unknown names log an error and give CENTER.
    static EnumMode stringToMode(const std::string &name);
    /// Unknown names log an error and give SMOOTH_WITHIN_OPTION.
    static InterpolationMode stringToInterpMode(const std::string &name);

private:
    bool setValLocked(const std::string &name);
    bool setValLocked(const std::string &name, float tweak);
    bool setValFloatLocked(float val);
    float getRangeValLocked() const;
    void buildOptions(std::map<std::string, int> keys);

    std::string active_;
    std::string default_;
    std::map<std::string, int> valsToStart_;
    std::map<int, std::string> startToVals_;
    EnumMode mode_;
    InterpolationMode interpMode_;
    float tweak_;
    int rangeMax_;
    mutable std::mutex mutex_;
};

} // namespace Corvantis
