/*
 * Keeps a group of device pointers together with the rig they are looked up in, and turns lookups
 * by channel, metadata, parameter or selector text into new groups. The building methods copy the
 * current set, change the copy and return it, so calls can be chained without touching the
 * original. Adding by a criterion searches the rig's devices, while removing by metadata or
 * parameter walks only the copy's own members. The setters then pass one value on to the member
 * devices. Devices are held as plain pointers and are not deleted here, so they must outlive the
 * sets that refer to them.
 */
#include "core/DeviceSet.h"

#include <optional>
#include <utility>

#include "core/Device.h"
#include "core/Logger.h"
#include "core/Rig.h"
#include "core/Selector.h"

namespace Corvantis {

namespace {

// Builds the whole-value pattern "^" + value + "$"; logs and gives nothing for invalid text.
std::optional<selector::MetadataPattern> equalsPattern(const std::string &val) {
    // Compiling the value can throw. The empty result that follows makes the text forms of add and
    // remove return an unchanged copy.
    try {
        return selector::MetadataPattern(selector::MetadataOperator::Equals, val);
    } catch (const std::regex_error &e) {
        Logger::log(LogLevel::ERROR, "Invalid regular expression in metadata value " + val + " (" + e.what() + ")");
    }
    return std::nullopt;
}

// A caller's compiled pattern matched against a metadata value as a whole; nothing when the value
// is longer than a backtracking match can take safely (see selector::maxBacktrackLength), unless
// the pattern was compiled for the library's non-backtracking mode.
std::optional<bool> matchCompiled(const std::string &value, const std::regex &pattern) {
    // The flag exists only in libstdc++. With another standard library this stays false, so the
    // length limit applies to every pattern.
    bool polynomial = false;
#if defined(__GLIBCXX__)
    polynomial = (pattern.flags() & std::regex_constants::__polynomial) != 0;
#endif
    // A value exactly as long as the limit is still matched; only a longer one gives nothing. With
    // a limit of 256, 256 bytes are matched and 257 are not.
    if (!polynomial && value.size() > selector::maxBacktrackLength)
        return std::nullopt;
    return std::regex_match(value, pattern);
}

// Called once after a loop with the total, so a large rig yields one warning per operation instead
// of one per device. A count of zero logs nothing.
void reportTooLong(std::size_t count, const std::string &key) {
    if (count > 0)
        Logger::log(LogLevel::WARN, std::to_string(count) + " metadata values of " + key +
                                        " too long to match against a compiled pattern; those devices are skipped");
}

} // namespace

DeviceSet::DeviceSet() = default;

DeviceSet::DeviceSet(Rig *rig) : rig_(rig) {}

// The given pointers are taken over unchecked. None may be null, because the reading and setting
// methods dereference every member.
DeviceSet::DeviceSet(Rig *rig, std::set<Device *> devices) : devices_(std::move(devices)), rig_(rig) {}

DeviceSet::DeviceSet(Rig *rig, const JSONNode &node) : rig_(rig) {
    if (!rig_)
        return;
    for (const JSONNode &member : node) {
        // An id the rig does not know gives a null pointer and is skipped; an id listed twice ends
        // up in the set once.
        if (Device *device = rig_->getDevice(member.asString()))
            devices_.insert(device);
    }
}

// ---- building ----------------------------------------------------------------------------------

DeviceSet DeviceSet::add(Device *device) const {
    // The copy carries the rig pointer along, so further rig lookups work on the result.
    DeviceSet result(*this);
    if (device)
        result.devices_.insert(device);
    return result;
}

DeviceSet DeviceSet::add(unsigned int channel) const { return add(channel, channel); }

DeviceSet DeviceSet::add(unsigned int lower, unsigned int upper) const {
    DeviceSet result(*this);
    // Walks the channel index, so the largest channel number ends the range like any other.
    selector::addChannels(result.devices_, rig_, lower, upper);
    return result;
}

DeviceSet DeviceSet::add(const std::string &key, const std::string &val, bool isEqual) const {
    DeviceSet result(*this);
    if (std::optional<selector::MetadataPattern> pattern = equalsPattern(val))
        selector::addMatching(result.devices_, rig_, key, *pattern, isEqual);
    return result;
}

DeviceSet DeviceSet::add(const std::string &key, const std::regex &pattern, bool isEqual) const {
    DeviceSet result(*this);
    if (!rig_)
        return result;
    std::size_t tooLong = 0;
    for (Device *device : rig_->getDeviceRaw()) {
        const auto &metadata = device->getAllMetadata();
        auto entry = metadata.find(key);
        // A device without the key is passed over even when isEqual is false: "does not match"
        // selects only devices that have the key with another value.
        if (entry == metadata.end())
            continue;
        // There are three outcomes. For the pattern "sp.*" and isEqual true, "spot" is added,
        // "wash" is not, and an overlong value is only counted for the warning.
        std::optional<bool> matched = matchCompiled(entry->second, pattern);
        if (!matched)
            ++tooLong;
        else if (*matched == isEqual)
            result.devices_.insert(device);
    }
    reportTooLong(tooLong, key);
    return result;
}

DeviceSet DeviceSet::add(const std::string &param, CorvantisType *val, ParamCompare compare, bool isEqual) const {
    DeviceSet result(*this);
    // Calling an empty std::function would throw, so a missing comparison leaves the copy as it
    // is.
    if (!rig_ || !compare)
        return result;
    for (Device *device : rig_->getDeviceRaw()) {
        CorvantisType *value = device->getParam(param);
        // The null test comes first, so compare gets a null first argument for no device. The
        // reference val is passed on unchecked, so compare must accept whatever the caller
        // supplies.
        if (value && compare(value, val) == isEqual)
            result.devices_.insert(device);
    }
    return result;
}

DeviceSet DeviceSet::add(const std::string &selector) const {
    if (!rig_)
        return *this;
    return add(rig_->select(selector));
}

DeviceSet DeviceSet::add(DeviceSet other) const {
    DeviceSet result(*this);
    // Only the devices are merged. The result keeps this set's rig, and the rig of the other set
    // is not consulted.
    result.devices_.insert(other.devices_.begin(), other.devices_.end());
    return result;
}

DeviceSet DeviceSet::remove(Device *device) const {
    DeviceSet result(*this);
    // Erasing a device that is not a member, or a null pointer, changes nothing.
    result.devices_.erase(device);
    return result;
}

DeviceSet DeviceSet::remove(unsigned int channel) const { return remove(channel, channel); }

DeviceSet DeviceSet::remove(unsigned int lower, unsigned int upper) const {
    DeviceSet result(*this);
    selector::removeChannels(result.devices_, rig_, lower, upper);
    return result;
}

DeviceSet DeviceSet::remove(const std::string &key, const std::string &val, bool isEqual) const {
    DeviceSet result(*this);
    // No rig is passed here, since the test runs over the devices already in the copy.
    if (std::optional<selector::MetadataPattern> pattern = equalsPattern(val))
        selector::removeMatching(result.devices_, key, *pattern, isEqual);
    return result;
}

DeviceSet DeviceSet::remove(const std::string &key, const std::regex &pattern, bool isEqual) const {
    DeviceSet result(*this);
    std::size_t tooLong = 0;
    // The loop header has no increment because the body picks the next iterator: erase invalidates
    // the current one and returns its successor.
    for (auto it = result.devices_.begin(); it != result.devices_.end();) {
        const auto &metadata = (*it)->getAllMetadata();
        auto entry = metadata.find(key);
        bool drop = entry == metadata.end();
        if (!drop) {
            std::optional<bool> matched = matchCompiled(entry->second, pattern);
            tooLong += !matched;
            // The empty case must be tested before the dereference. With isEqual true and the
            // pattern "sp.*", "spot" is dropped and "wash" stays; with isEqual false it is the
            // other way round. An overlong value is dropped either way.
            drop = !matched || *matched == isEqual;
        }
        it = drop ? result.devices_.erase(it) : std::next(it);
    }
    reportTooLong(tooLong, key);
    return result;
}

DeviceSet DeviceSet::remove(const std::string &param, CorvantisType *val, ParamCompare compare, bool isEqual) const {
    DeviceSet result(*this);
    // Unlike the adding form, this needs no rig, as it looks only at the copy's members.
    if (!compare)
        return result;
    for (auto it = result.devices_.begin(); it != result.devices_.end();) {
        CorvantisType *value = (*it)->getParam(param);
        // A device lacking the parameter is dropped before compare could be handed a null value.
        bool drop = !value || compare(value, val) == isEqual;
        it = drop ? result.devices_.erase(it) : std::next(it);
    }
    return result;
}

DeviceSet DeviceSet::remove(const std::string &selector) const {
    if (!rig_)
        return *this;
    return remove(rig_->select(selector));
}

DeviceSet DeviceSet::remove(DeviceSet other) const {
    DeviceSet result(*this);
    for (Device *device : other.devices_)
        result.devices_.erase(device);
    return result;
}

// ---- changing ----------------------------------------------------------------------------------

DeviceSet DeviceSet::select(const std::string &selector) {
    // This changes the set itself. The returned object is a separate copy, so later changes to one
    // do not show in the other.
    selector::apply(*this, selector);
    return *this;
}

// The rig pointer is kept, so the emptied set can still be used for rig lookups.
void DeviceSet::clear() { devices_.clear(); }

// ---- reading -----------------------------------------------------------------------------------

unsigned int DeviceSet::size() const { return static_cast<unsigned int>(devices_.size()); }

bool DeviceSet::contains(Device *device) const { return devices_.count(device) > 0; }

bool DeviceSet::contains(const std::string &id) const {
    // The set is ordered by pointer, not by id, so finding an id takes a walk over the members.
    for (Device *device : devices_) {
        if (device->getId() == id)
            return true;
    }
    return false;
}

// Set order is the order of the device addresses, so the sequence can differ from one run to the
// next. Sort the result where a stable order matters.
std::vector<std::string> DeviceSet::getIds() const {
    std::vector<std::string> ids;
    ids.reserve(devices_.size());
    for (Device *device : devices_)
        ids.push_back(device->getId());
    return ids;
}

std::set<std::string> DeviceSet::getAllParams() const {
    std::set<std::string> names;
    for (Device *device : devices_) {
        // The names are moved out of the container that getParamNames returns, which relies on
        // that being a copy and not the device's own list.
        for (std::string &name : device->getParamNames())
            names.insert(std::move(name));
    }
    return names;
}

std::set<std::string> DeviceSet::getAllMetadata() const {
    std::set<std::string> keys;
    for (Device *device : devices_) {
        for (const auto &entry : device->getAllMetadata())
            keys.insert(entry.first);
    }
    return keys;
}

std::set<std::string> DeviceSet::getAllMetadataForKey(const std::string &key) const {
    std::set<std::string> values;
    for (Device *device : devices_) {
        const auto &metadata = device->getAllMetadata();
        auto entry = metadata.find(key);
        if (entry != metadata.end())
            values.insert(entry->second);
    }
    return values;
}

bool DeviceSet::hasSameDevices(const DeviceSet &other) const {
    // Devices are compared by address. Two different devices with equal ids differ here but count
    // as the same in hasSameIds.
    return devices_.size() == other.devices_.size() && devices_ == other.devices_;
}

bool DeviceSet::hasSameIds(const DeviceSet &other) const {
    if (devices_.size() != other.devices_.size())
        return false;
    // With equal sizes, checking one direction is enough as long as the ids within each set are
    // distinct. For {1, 2} against {1, 3}, the id 2 is not found and the answer is false.
    std::vector<std::string> otherIds = other.getIds();
    std::set<std::string> known(otherIds.begin(), otherIds.end());
    for (Device *device : devices_) {
        if (known.count(device->getId()) == 0)
            return false;
    }
    return true;
}

std::string DeviceSet::info() const {
    std::string text = "Device set contains " + std::to_string(devices_.size()) + " devices.\nIDs: ";
    bool first = true;
    for (Device *device : devices_) {
        // The separator goes before every id but the first, so none trails; for an empty set the
        // text ends right after "IDs: ".
        if (!first)
            text += ", ";
        text += device->getId();
        first = false;
    }
    return text;
}

JSONNode DeviceSet::toJSON(const std::string &name) const {
    JSONNode node = JSONNode::object(name);
    node.reserve(devices_.size());
    for (Device *device : devices_) {
        std::string id = device->getId();
        // The id is stored as the value too, because the constructor taking a JSONNode reads
        // member values; it can therefore rebuild the set from this object.
        node.push_back(JSONNode::string(id, id));
    }
    return node;
}

// ---- group setters -----------------------------------------------------------------------------

namespace {

// Calls `apply` on every device of `devices` that has the parameter `param`.
template <typename Apply>
void forDevicesWith(const std::set<Device *> &devices, const std::string &param, Apply apply) {
    for (Device *device : devices) {
        if (device->paramExists(param))
            apply(device);
    }
}

} // namespace

void DeviceSet::setParam(const std::string &param, float val) {
    // Capturing by reference is fine because the lambda runs only during this call and is not
    // stored.
    forDevicesWith(devices_, param, [&](Device *d) { d->setParam(param, val); });
}

void DeviceSet::setParam(const std::string &param, const std::string &val, float tweak) {
    forDevicesWith(devices_, param, [&](Device *d) { d->setParam(param, val, tweak); });
}

void DeviceSet::setParam(const std::string &param, const std::string &val, float tweak, EnumMode mode,
                         InterpolationMode interpMode) {
    forDevicesWith(devices_, param, [&](Device *d) { d->setParam(param, val, tweak, mode, interpMode); });
}

void DeviceSet::setParam(const std::string &param, const std::string &channel, double val) {
    forDevicesWith(devices_, param, [&](Device *d) { d->setParam(param, channel, val); });
}

void DeviceSet::setParam(const std::string &param, double x, double y, double weight) {
    forDevicesWith(devices_, param, [&](Device *d) { d->setParam(param, x, y, weight); });
}

// The float argument selects the two-argument float form of setParam, so devices without
// "intensity" are skipped.
void DeviceSet::setIntensity(float val) { setParam("intensity", val); }

void DeviceSet::setColorRGB(const std::string &param, double r, double g, double b, double weight, RGBColorSpace cs) {
    forDevicesWith(devices_, param, [&](Device *d) { d->setColorRGB(param, r, g, b, weight, cs); });
}

void DeviceSet::setColorRGBRaw(const std::string &param, double r, double g, double b, double weight) {
    forDevicesWith(devices_, param, [&](Device *d) { d->setColorRGBRaw(param, r, g, b, weight); });
}

// There is no paramExists filter here, so the call reaches every member and each device decides
// what to do about a parameter it lacks.
void DeviceSet::setColorHSV(const std::string &param, double h, double s, double v, double weight) {
    for (Device *device : devices_)
        device->setColorHSV(param, h, s, v, weight);
}

void DeviceSet::setColorWeight(const std::string &param, double weight) {
    for (Device *device : devices_)
        device->setColorWeight(param, weight);
}

// Differs from setColorRGBRaw("color", ...) in that devices are not first checked for the
// parameter.
void DeviceSet::setRGBRaw(double r, double g, double b, double weight) {
    for (Device *device : devices_)
        device->setColorRGBRaw("color", r, g, b, weight);
}

// The change is made on the shared devices, so other sets holding them see it too. Membership of
// sets built earlier from this key is not re-evaluated.
void DeviceSet::setMetadata(const std::string &key, const std::string &val) {
    for (Device *device : devices_)
        device->setMetadata(key, val);
}

// Resets the devices and leaves the membership alone; clear does the opposite.
void DeviceSet::reset() {
    for (Device *device : devices_)
        device->reset();
}

} // namespace Corvantis
