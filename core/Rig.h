#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "core/DeviceSet.h"
#include "core/JSONNode.h"

namespace Corvantis {

class Device;
class Patch;
class DMXPatch;

/// The root of a lighting installation: it owns every device and patch, indexes the devices by
/// id and by channel, answers selections, reads and writes rig files, and runs the update loop.
///
/// The update loop is one background thread. Each pass runs the additional functions in
/// ascending pid order, then calls `update` on every patch in ascending id order with a copy of
/// the device set; the pass is measured in whole milliseconds and the thread sleeps for the rest
/// of the loop time (1 / refresh rate), or sets the slow flag and goes straight on.
///
/// Adding or deleting devices and patches is refused while the loop runs; changing the
/// additional functions stops the loop, applies the change and starts it again. `stop`,
/// `addFunction`, `removeFunction`, `load` and destruction join the update thread and must not be
/// called from it.
class Rig {
public:
    /// Builds a patch of a registered type from its JSON object.
    typedef std::function<Patch *(JSONNode)> PatchParser;

    /// Factories for patch types other than "DMXPatch", consulted by `load`.
    static std::map<std::string, PatchParser> patchParsers;

    Rig();
    /// `load(file)`; a failed load logs a warning and leaves the rig as the load left it.
    Rig(std::string file);
    ~Rig();
    Rig(const Rig &) = delete;
    Rig &operator=(const Rig &) = delete;

    /// Initialises every patch in id order.
    void init();
    /// Starts the update thread. A rig whose loop already runs keeps it (the call is ignored).
    void run();
    /// Stops the loop and joins the update thread.
    void stop();
    /// The loop body; returns when the running flag clears (at once when it is clear).
    void update();
    /// One pass without timing.
    void updateOnce();
    bool isRunning() const { return running_.load(); }
    /// Whether the last pass took at least the loop time.
    bool isSlow() const { return slow_.load(); }
    unsigned int getRefreshRate() const { return refreshRate_.load(); }
    /// Loop passes per second; may be changed while the loop runs.
    void setRefreshRate(unsigned int rate);
    /// Seconds per pass: 1 / refresh rate in single precision.
    float getLoopTime() const { return loopTime_.load(); }

    /// Takes the device unless the loop runs or its id is present (then false, logged; the caller
    /// keeps it). The device stays filed under the channel it has now.
    bool addDevice(Device *device);
    /// Deletes the device (refused while running); patches forget it.
    void deleteDevice(std::string id);
    Device *getDevice(std::string id);
    unsigned int getNumDevices() const;
    std::set<Device *> &getDeviceRaw() { return devices_; }
    void resetDevices();
    /// For every given device (in id order), copies its parameter values into the rig's device
    /// of the same id; ids the rig lacks are logged and skipped. The given devices are not taken.
    void setAllDevices(std::map<std::string, Device *> devices);
    std::set<std::string> getAllUsedParams();
    std::set<std::string> getMetadataValues(std::string key);

    DeviceSet getAllDevices();
    DeviceSet getChannel(unsigned int channel);
    DeviceSet getChannel(unsigned int lower, unsigned int upper);
    DeviceSet getDevices(std::string key, std::string val, bool isEqual);
    /// The devices a selector text selects (see DeviceSet).
    DeviceSet select(std::string query);

    /// Takes the patch unless the loop runs or the id is used (then false; the caller keeps it).
    bool addPatch(std::string id, Patch *patch);
    /// Deletes the patch (refused while running).
    void deletePatch(std::string id);
    Patch *getPatch(std::string id);
    /// `getPatch` as a DMXPatch, without a type check.
    DMXPatch *getPatchAsDMXPatch(std::string id);
    /// The first patch (by id) of a simulation kind ("ArnoldPatch", "ArnoldAnimationPatch",
    /// "PhotoPatch", "PhotoAnimationPatch") whose type is `type`; null otherwise.
    Patch *getSimulationPatch(std::string type);
    std::map<std::string, Patch *> &getPatches() { return patches_; }

    /// Adds a function run at the start of every pass; false when the pid is taken.
    bool addFunction(int pid, std::function<void()> function);
    bool removeFunction(int pid);

    /// Replaces the rig's contents with a rig file; false when the file cannot be opened or is not
    /// a JSON document (logged). Leaves the loop stopped.
    bool load(std::string file);
    /// Writes the rig file; false when the file exists and `overwrite` is false, or when it cannot
    /// be written (logged).
    bool save(std::string file, bool overwrite = false);
    /// The rig document: "version", "refreshRate", "devices", "patches".
    JSONNode toJSON();

private:
    void clear();
    void loadDocument(const JSONNode &document);
    void loadPatches(const JSONNode &patches);
    void stopAndJoin();

    std::unique_ptr<std::thread> updateThread_;
    std::atomic<bool> running_{false};
    std::atomic<unsigned int> refreshRate_{40};
    std::atomic<float> loopTime_{0.025f};
    std::set<Device *> devices_;
    std::map<std::string, Patch *> patches_;
    std::map<std::string, Device *> devicesById_;
    std::multimap<unsigned int, Device *> devicesByChannel_;
    std::map<int, std::function<void()>> functions_;
    std::atomic<bool> slow_{false};
};

} // namespace Corvantis
