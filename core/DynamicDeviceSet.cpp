/*
 * Turns a stored query and a rig pointer into group operations on devices. Reads and setters alike
 * go through `getDeviceSet()`, which builds a temporary `DeviceSet`, and then forward to its
 * method of the same name. Only the query and the pointer last between calls, so two calls in a
 * row may act on different devices.
 */
#include "core/DynamicDeviceSet.h"

#include <utility>

#include "core/Device.h"
#include "core/Rig.h"

namespace Corvantis {

DynamicDeviceSet::DynamicDeviceSet() = default;

// The rig pointer is kept but not owned: the rig must outlive this object and its copies.
DynamicDeviceSet::DynamicDeviceSet(Rig *rig, std::string query) : query_(std::move(query)), rig_(rig) {}

// Reads back what `toJSON` writes; the rig is not part of the node and has to be supplied again.
DynamicDeviceSet::DynamicDeviceSet(Rig *rig, const JSONNode &node) : query_(node.asString()), rig_(rig) {}

// The one place that checks for a null rig, so the forwarding methods need no check of their own.
DeviceSet DynamicDeviceSet::getDeviceSet() const { return rig_ ? rig_->select(query_) : DeviceSet(); }

std::set<Device *> DynamicDeviceSet::getDevices() const { return getDeviceSet().getDevices(); }

unsigned int DynamicDeviceSet::size() const { return getDeviceSet().size(); }

bool DynamicDeviceSet::contains(Device *device) const { return getDeviceSet().contains(device); }

bool DynamicDeviceSet::contains(const std::string &id) const { return getDeviceSet().contains(id); }

std::vector<std::string> DynamicDeviceSet::getIds() const { return getDeviceSet().getIds(); }

std::set<std::string> DynamicDeviceSet::getAllParams() const { return getDeviceSet().getAllParams(); }

std::set<std::string> DynamicDeviceSet::getAllMetadata() const { return getDeviceSet().getAllMetadata(); }

std::set<std::string> DynamicDeviceSet::getAllMetadataForKey(const std::string &key) const {
    return getDeviceSet().getAllMetadataForKey(key);
}

// Runs two selections, each query against its own set's rig.
bool DynamicDeviceSet::hasSameDevices(DynamicDeviceSet &other) const {
    return getDeviceSet().hasSameDevices(other.getDeviceSet());
}

bool DynamicDeviceSet::hasSameIds(DynamicDeviceSet &other) const {
    return getDeviceSet().hasSameIds(other.getDeviceSet());
}

std::string DynamicDeviceSet::info() const {
    // Selected once, so that the count and the IDs describe the same selection.
    DeviceSet current = getDeviceSet();
    std::string text = "Device set contains " + std::to_string(current.size()) + " devices.\n" +
                       "Query string: " + query_ + "\n" + "IDs: ";
    // Puts the separator before every ID but the first: "a" and "b" give "a, b", and an empty
    // selection leaves nothing after "IDs: ".
    bool first = true;
    for (const std::string &id : current.getIds()) {
        if (!first)
            text += ", ";
        text += id;
        first = false;
    }
    return text;
}

JSONNode DynamicDeviceSet::toJSON(const std::string &name) const { return JSONNode::string(name, query_); }

void DynamicDeviceSet::reset() { getDeviceSet().reset(); }

// Applied once to the devices matching now; the value isn't stored here, so a device that matches
// later does not receive it.
void DynamicDeviceSet::setParam(const std::string &param, float val) { getDeviceSet().setParam(param, val); }

void DynamicDeviceSet::setParam(const std::string &param, const std::string &val, float tweak) {
    getDeviceSet().setParam(param, val, tweak);
}

void DynamicDeviceSet::setParam(const std::string &param, const std::string &val, float tweak, EnumMode mode,
                                InterpolationMode interpMode) {
    getDeviceSet().setParam(param, val, tweak, mode, interpMode);
}

// The type of the third argument picks the overload: with two strings, `0.5` lands here as a
// channel value, while `0.5f` is taken as a tweak.
void DynamicDeviceSet::setParam(const std::string &param, const std::string &channel, double val) {
    getDeviceSet().setParam(param, channel, val);
}

void DynamicDeviceSet::setParam(const std::string &param, double x, double y, double weight) {
    getDeviceSet().setParam(param, x, y, weight);
}

void DynamicDeviceSet::setColorRGB(const std::string &param, double r, double g, double b, double weight,
                                   RGBColorSpace cs) {
    getDeviceSet().setColorRGB(param, r, g, b, weight, cs);
}

void DynamicDeviceSet::setColorRGBRaw(const std::string &param, double r, double g, double b, double weight) {
    getDeviceSet().setColorRGBRaw(param, r, g, b, weight);
}

} // namespace Corvantis
