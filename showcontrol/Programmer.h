#pragma once

#include <map>
#include <string>

#include "core/DeviceSet.h"
#include "core/JSONNode.h"

namespace Corvantis {
class Device;
class Rig;
} // namespace Corvantis

namespace Corvantis::ShowControl {

/// Device objects of the programmer's own, with their parameter values, and a captured set (a
/// selection of the rig's devices). Saved and restored as the "programmer" member of the
/// playback document.
class Programmer {
public:
    /// No devices; an empty captured set on `rig` (which may be null).
    explicit Programmer(Rig *rig);
    /// Deletes the programmer's devices.
    ~Programmer();
    Programmer(const Programmer &) = delete;
    Programmer &operator=(const Programmer &) = delete;

    /// Reads "devices" (each replaces, and deletes, a held device of its id; other held devices
    /// stay) and "captured" (replaces the captured set; an empty set, with a warning, when
    /// absent). Without "devices": an error, false, nothing changed.
    bool loadJSON(const JSONNode &node);
    /// An object named "programmer" with "devices" (in ascending id order) and "captured".
    JSONNode toJSON() const;

    /// The programmer's devices by id (owned by the programmer).
    const std::map<std::string, Device *> &getDevices() const { return devices_; }
    /// The held device of that id, or null.
    Device *getDevice(const std::string &id) const;
    /// Takes `device` and files it under its id, deleting a device it replaces. Null is refused.
    bool addDevice(Device *device);
    /// Deletes the held device of that id, if any.
    void deleteDevice(const std::string &id);
    /// Deletes every held device.
    void clearDevices();

    /// The captured devices (of the rig).
    DeviceSet &getCaptured() { return captured_; }
    const DeviceSet &getCaptured() const { return captured_; }
    void setCaptured(const DeviceSet &captured) { captured_ = captured; }
    /// The rig the captured set is built on (not owned).
    Rig *getRig() const { return rig_; }

private:
    std::map<std::string, Device *> devices_;
    DeviceSet captured_;
    Rig *rig_;
};

} // namespace Corvantis::ShowControl
