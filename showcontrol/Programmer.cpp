/*
 * Keeps heap-allocated devices in a map by id, beside a captured set built on a rig that is only
 * pointed to. Loading turns each JSON entry into a new device and hands it to the same add step
 * that outside callers use, so ownership passes to the map there. Saving walks the map and then
 * appends the captured set, giving the two members that loading looks for.
 */
#include "showcontrol/Programmer.h"

#include "core/Device.h"
#include "core/Logger.h"

namespace Corvantis::ShowControl {

// The captured set is declared before `rig_` and so is built first; it takes the parameter because
// the member is not yet set.
Programmer::Programmer(Rig *rig) : captured_(rig), rig_(rig) {}

Programmer::~Programmer() { clearDevices(); }

bool Programmer::loadJSON(const JSONNode &node) {
    const JSONNode *devices = node.find("devices");
    if (!devices) {
        Logger::log(LogLevel::ERROR, "No devices found in Programmer");
        return false;
    }
    // Entries are merged into the held devices; if two share an id, the later one replaces and
    // frees the earlier.
    for (const JSONNode &entry : *devices)
        addDevice(new Device(entry.name(), entry));

    if (const JSONNode *captured = node.find("captured")) {
        captured_ = DeviceSet(rig_, *captured);
    } else {
        Logger::log(LogLevel::WARN, "No captured set found in Programmer");
        captured_ = DeviceSet(rig_);
    }
    return true;
}

JSONNode Programmer::toJSON() const {
    JSONNode node = JSONNode::object("programmer");
    JSONNode devices = JSONNode::object("devices");
    for (const auto &entry : devices_)
        devices.push_back(entry.second->toJSON());
    node.push_back(std::move(devices));
    node.push_back(captured_.toJSON("captured"));
    return node;
}

Device *Programmer::getDevice(const std::string &id) const {
    auto it = devices_.find(id);
    return it == devices_.end() ? nullptr : it->second;
}

bool Programmer::addDevice(Device *device) {
    if (!device)
        return false;
    // A new id creates a null slot, which is harmless to delete. The comparison keeps a device
    // that is added twice from being freed while the map still points to it.
    Device *&slot = devices_[device->getId()];
    if (slot != device)
        delete slot;
    slot = device;
    return true;
}

void Programmer::deleteDevice(const std::string &id) {
    auto it = devices_.find(id);
    if (it == devices_.end())
        return;
    // Erasing by iterator means `id` is not read after the delete, so it may refer to a string
    // inside the device.
    delete it->second;
    devices_.erase(it);
}

void Programmer::clearDevices() {
    for (auto &entry : devices_)
        delete entry.second;
    devices_.clear();
}

} // namespace Corvantis::ShowControl
