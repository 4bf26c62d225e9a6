#pragma once

#include <functional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "color/ColorTypes.h"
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
class DeviceSet {
public:
    /// Compares a device's parameter (first) with a reference value (second).
    typedef std::function<bool(CorvantisType *, CorvantisType *)> ParamCompare;

    DeviceSet();
    DeviceSet(Rig *rig);
    DeviceSet(Rig *rig, std::set<Device *> devices);
    /// The devices whose ids are the string values of the members of `node` (unknown ids skipped).
    DeviceSet(Rig *rig, const JSONNode &node);
    DeviceSet(const DeviceSet &) = default;
    DeviceSet &operator=(const DeviceSet &) = default;

    DeviceSet add(Device *device) const;
    /// Every rig device filed under `channel` in the rig's channel index.
    DeviceSet add(unsigned int channel) const;
    /// Every rig device filed under channels `lower` to `upper` inclusive.
    DeviceSet add(unsigned int lower, unsigned int upper) const;
    /// Rig devices whose metadata `key` matches "^value$" (value is regex text) as `isEqual` says.
    DeviceSet add(const std::string &key, const std::string &val, bool isEqual) const;
    DeviceSet add(const std::string &key, const std::regex &pattern, bool isEqual) const;
    /// Rig devices having `param` for which `compare(parameter, val)` equals `isEqual`.
    DeviceSet add(const std::string &param, CorvantisType *val, ParamCompare compare, bool isEqual) const;
    /// United with `Rig::select(selector)`.
    DeviceSet add(const std::string &selector) const;
    DeviceSet add(DeviceSet other) const;

    DeviceSet remove(Device *device) const;
    DeviceSet remove(unsigned int channel) const;
    DeviceSet remove(unsigned int lower, unsigned int upper) const;
    /// Without the set's devices that lack `key` and those whose match result equals `isEqual`.
    DeviceSet remove(const std::string &key, const std::string &val, bool isEqual) const;
    DeviceSet remove(const std::string &key, const std::regex &pattern, bool isEqual) const;
    /// Without the set's devices that lack `param` and those for which the comparison equals
    /// `isEqual`.
    DeviceSet remove(const std::string &param, CorvantisType *val, ParamCompare compare, bool isEqual) const;
    DeviceSet remove(const std::string &selector) const;
    DeviceSet remove(DeviceSet other) const;

    /// Applies the selector text to this set and returns a copy of the result.
    DeviceSet select(const std::string &selector);
    void clear();

    unsigned int size() const;
    std::set<Device *> &getDevices() { return devices_; }
    const std::set<Device *> &getDevices() const { return devices_; }
    Rig *getRig() const { return rig_; }
    bool contains(Device *device) const;
    bool contains(const std::string &id) const;
    std::vector<std::string> getIds() const;
    std::set<std::string> getAllParams() const;
    std::set<std::string> getAllMetadata() const;
    std::set<std::string> getAllMetadataForKey(const std::string &key) const;
    bool hasSameDevices(const DeviceSet &other) const;
    bool hasSameIds(const DeviceSet &other) const;
    /// "Device set contains N devices.\nIDs: a, b".
    std::string info() const;
    /// An object named `name` with one string member per device: id as name and as value.
    JSONNode toJSON(const std::string &name) const;

    // Group setters: each calls the Device operation of the same name on every device (the
    // parameter forms only where the device has the parameter).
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
