#pragma once

#include <functional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "color/ColorEnums.h"
#include "core/CorvantisEnum.h"
#include "core/JSONNode.h"

namespace Corvantis {

class CorvantisType;
class Device;
class Rig;

/// A selection of devices of one rig, used to address groups of fixtures at once.
///
/// Building operations (`add`, `remove`) return a new set and leave this one unchanged; `select`
/// and `clear` change it. The devices belong to the rig; the order inside a set carries no
/// meaning. Operations that consult the rig select nothing on a set made without one.
///
/// The selector language of `select` (see Rig::select): a selector is split into groups: the
/// text before the first "[" and the text of each "[...]". The first group adds to the set, every
/// later group filters it. A group is a list of tokens separated by "," (union) or "|" (pending
/// alternatives, united with the next token ended by ","). Tokens:
///   #n, #a-b          channel n, channels a to b (in either order)
///   !#n, !#a-b        every channel but n, or but a to b
///   $key=value        metadata equals; also ~= (equals), *= (contains), ^= (starts with),
///                     $= (ends with), != (does not equal); the value is an ECMAScript regex
///   @param<0.5f       float parameter comparison; also >, <=, >=, !=, =
///   !token            negated metadata or parameter form
///   *                 every device of the rig (in a filter: nothing)
///   anything else     a device id
/// In a filter, channel and id tokens remove their devices, metadata tokens keep only the
/// devices that have the key and match, parameter tokens remove the devices that lack the
/// parameter or satisfy the comparison. Spaces before a token are skipped; spaces after it
/// belong to it. A malformed token (or an invalid regular expression) is logged at ERROR and
/// changes nothing; a selection logs each distinct message once.
///
/// Metadata patterns keep the meaning std::regex gives them (ECMAScript grammar, whole value)
/// but are matched by an automaton of the library's own (see selector::PatternAutomaton): a value
/// is read once, one step per byte, whatever the pattern, so values of any length and nested
/// repetitions such as "(a*)*" are safe. Back-references ("\1"), lookahead assertions ("(?=",
/// "(?!") and repetition counts or back-reference numbers of more than nine digits are refused
/// as invalid, and so is a pattern (a value with regular-expression characters) of more than 128
/// characters and classes once counted repetitions are written out ("a{3}" counts 3), 1,024
/// elements or 64 nested groups, or whose automaton needs more than 256 states.
///
/// Limits. A selector beyond these is refused as a whole, with one ERROR line "Selector parse
/// error: selector refused (<the limit>): <its first 64 characters>...", and the set stays as it
/// was: 65,536 characters, 4,096 tokens, 4 groups, 8 alternatives ("|") in its filter groups
/// together, 8 different metadata and parameter tokens (a repeated token counts once), and for its
/// metadata patterns together 128 characters and classes, 256 automaton states and 4,096
/// transitions. Channel, metadata and parameter tokens longer than 1,024 characters are refused
/// like malformed ones.
///
/// Cost. A selection is compiled before it touches a device: repeated tokens count once, channel
/// ranges are merged into disjoint intervals (the channel index is walked once per interval),
/// and the patterns of each metadata key are compiled into one automaton. Every device is then
/// tested at most once per metadata key (one pass over its value for all the key's patterns) and
/// once per parameter, and the filter groups decide each device in one walk over the set. Within
/// the limits a selection costs at most about ten times selecting "*" on a rig of thousands of
/// devices with short values (bench/selection.cpp), plus about a nanosecond per byte of the
/// values it tests, plus compiling its patterns (a fraction of a millisecond).
class DeviceSet {
public:
    /// Compares a device's parameter (first) with a reference value (second).
    typedef std::function<bool(CorvantisType *, CorvantisType *)> ParamCompare;

    /// An empty set without a rig.
    DeviceSet();
    /// An empty set of `rig`.
    DeviceSet(Rig *rig);
    /// A set of `rig` holding `devices`.
    DeviceSet(Rig *rig, std::set<Device *> devices);
    /// The devices whose ids are the string values of the members of `node` (unknown ids skipped).
    DeviceSet(Rig *rig, const JSONNode &node);
    DeviceSet(const DeviceSet &) = default;
    DeviceSet &operator=(const DeviceSet &) = default;

    /// Plus the device (a null device adds nothing).
    DeviceSet add(Device *device) const;
    /// Every rig device filed under `channel` in the rig's channel index.
    DeviceSet add(unsigned int channel) const;
    /// Every rig device filed under channels `lower` to `upper` inclusive.
    DeviceSet add(unsigned int lower, unsigned int upper) const;
    /// Rig devices whose metadata `key` matches "^value$" (value is regex text) as `isEqual` says.
    DeviceSet add(const std::string &key, const std::string &val, bool isEqual) const;
    /// Rig devices having `key` whose value, matched as a whole against `pattern`, gives `isEqual`.
    /// The caller's compiled pattern is matched by the standard library: a value longer than 256
    /// bytes only when the pattern was compiled with libstdc++'s non-backtracking flag
    /// (std::regex_constants::__polynomial); otherwise its device counts as lacking the key
    /// (warned), as a backtracking match could exhaust the stack.
    DeviceSet add(const std::string &key, const std::regex &pattern, bool isEqual) const;
    /// Rig devices having `param` for which `compare(parameter, val)` equals `isEqual`.
    DeviceSet add(const std::string &param, CorvantisType *val, ParamCompare compare, bool isEqual) const;
    /// United with `Rig::select(selector)`.
    DeviceSet add(const std::string &selector) const;
    /// The union.
    DeviceSet add(DeviceSet other) const;

    /// Without the device.
    DeviceSet remove(Device *device) const;
    /// Without the rig devices filed under `channel`.
    DeviceSet remove(unsigned int channel) const;
    /// Without the rig devices filed under channels `lower` to `upper` inclusive.
    DeviceSet remove(unsigned int lower, unsigned int upper) const;
    /// Without the set's devices that lack `key` and those whose match result equals `isEqual`.
    DeviceSet remove(const std::string &key, const std::string &val, bool isEqual) const;
    /// As the text form, with a compiled pattern; a value too long to match (see `add`) counts
    /// as lacking the key.
    DeviceSet remove(const std::string &key, const std::regex &pattern, bool isEqual) const;
    /// Without the set's devices that lack `param` and those for which the comparison equals
    /// `isEqual`.
    DeviceSet remove(const std::string &param, CorvantisType *val, ParamCompare compare, bool isEqual) const;
    /// Without the devices of `Rig::select(selector)`.
    DeviceSet remove(const std::string &selector) const;
    /// The difference.
    DeviceSet remove(DeviceSet other) const;

    /// Applies the selector text to this set and returns a copy of the result.
    DeviceSet select(const std::string &selector);
    /// Empties the set.
    void clear();

    unsigned int size() const;
    /// The set's own devices.
    std::set<Device *> &getDevices() { return devices_; }
    const std::set<Device *> &getDevices() const { return devices_; }
    Rig *getRig() const { return rig_; }
    bool contains(Device *device) const;
    /// Whether a device of the set has this id.
    bool contains(const std::string &id) const;
    /// The devices' ids, in set order.
    std::vector<std::string> getIds() const;
    /// Every parameter name of the devices.
    std::set<std::string> getAllParams() const;
    /// Every metadata key of the devices.
    std::set<std::string> getAllMetadata() const;
    /// The values of metadata `key` over the devices that have it.
    std::set<std::string> getAllMetadataForKey(const std::string &key) const;
    /// Same size, and every device of this set is in the other.
    bool hasSameDevices(const DeviceSet &other) const;
    /// Same size, and every id of this set is an id of the other.
    bool hasSameIds(const DeviceSet &other) const;
    /// "Device set contains N devices.\nIDs: a, b".
    std::string info() const;
    /// An object named `name` with one string member per device: id as name and as value.
    JSONNode toJSON(const std::string &name) const;

    // Group setters: each calls the Device operation of the same name on every device. The
    // `setParam` forms, `setIntensity`, `setColorRGB` and `setColorRGBRaw` reach only the devices
    // that have the parameter; `setRGBRaw` sets the parameter "color".
    void setParam(const std::string &param, float val);
    void setParam(const std::string &param, const std::string &val, float tweak = -1);
    void setParam(const std::string &param, const std::string &val, float tweak, EnumMode mode,
                  InterpolationMode interpMode);
    void setParam(const std::string &param, const std::string &channel, double val);
    void setParam(const std::string &param, double x, double y, double weight = 1.0);
    void setIntensity(float val);
    void setColorRGB(const std::string &param, double r, double g, double b, double weight = 1.0,
                     RGBColorSpace cs = sRGB);
    void setColorRGBRaw(const std::string &param, double r, double g, double b, double weight = 1.0);
    void setColorHSV(const std::string &param, double h, double s, double v, double weight = 1.0);
    void setColorWeight(const std::string &param, double weight);
    void setRGBRaw(double r, double g, double b, double weight = 1.0);
    void setMetadata(const std::string &key, const std::string &val);
    void reset();

private:
    std::set<Device *> devices_;
    Rig *rig_ = nullptr;
};

} // namespace Corvantis
