#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "core/DeviceSet.h"
#include "core/IdIndex.h"
#include "core/JSONNode.h"

namespace Corvantis {

class Device;
class Patch;
class DMXPatch;
namespace selector {
struct RigAccess;
}

/// The root of a lighting installation: it owns every device and patch, indexes the devices by
/// id and by channel, answers selections, reads and writes rig files, and runs the update loop.
///
/// The update loop is one background thread. Each pass runs the additional functions in
/// ascending pid order, then calls `update` on every patch in ascending id order with a copy of
/// the device set (a DMXPatch whose `update` is its own gets the set without a copy, through
/// `DMXPatch::updateRig`, with the same result); the pass is measured in whole milliseconds and the thread sleeps for
/// the rest of the loop time (1 / refresh rate), or sets the slow flag and goes straight on.
///
/// Adding or deleting devices and patches is refused while the loop runs; changing the
/// additional functions stops the loop, applies the change and starts it again. `stop`,
/// `addFunction`, `removeFunction`, `load` and destruction join the update thread. Called from
/// the update thread itself (from an additional function or a patch), `stop` only ends the loop
/// after the current pass, `run` keeps it going (unless another thread is stopping the loop
/// meanwhile: that stop wins), and structural changes, `addFunction`, `removeFunction` and
/// `load` are refused (logged).
///
/// Threads: `run`, `stop`, `addFunction`, `removeFunction` and the structural changes may be
/// called from several caller threads at once; each waits for the others, so the loop is never
/// seen half started or half stopped and a structural change never meets a running loop. Reading
/// the rig's tables (`getDevice`, `select`, ...) while another thread changes them structurally
/// is not safe; parameter values may be set from any thread (see Device).
///
/// Destruction from inside a pass (from an additional function, a patch, or a device's change
/// callback that code of the pass triggered, as a managed `Dispose` there does) is deferred, not
/// refused: the rig logs a warning, the loop stops, the pass ends as soon as the call that
/// destroyed the rig returns (no later function or patch of that pass runs), and the rig's
/// devices, patches and functions are deleted when that call has returned, on the same thread.
/// The update thread then ends on its own. Objects that keep a pointer to the rig (a playback,
/// a playback engine attached to it) must not use it afterwards.
///
/// An error thrown by an additional function or a patch update is logged and the pass goes on
/// with the next one, so a failing function or patch never ends the update thread.
class Rig {
public:
    /// Builds a patch of a registered type from its JSON object.
    typedef std::function<Patch *(JSONNode)> PatchParser;

    /// Factories for patch types other than "DMXPatch", consulted by `load`.
    static std::map<std::string, PatchParser> patchParsers;

    /// An empty rig: no devices or patches, 40 passes per second, stopped.
    Rig();
    /// `load(file)`; a failed load logs a warning and leaves the rig as the load left it.
    Rig(const std::string &file);
    /// Stops the loop, then deletes every device and patch (deferred when called from inside a
    /// pass, see above).
    ~Rig();
    Rig(const Rig &) = delete;
    Rig &operator=(const Rig &) = delete;

    /// Initialises every patch in id order.
    void init();
    /// Starts the update thread. A rig whose loop already runs keeps it (the call is ignored).
    void run();
    /// Stops the loop and joins the update thread; a loop sleeping between passes wakes at once.
    void stop();
    /// The loop body; returns when the running flag clears (at once when it is clear, or when
    /// another thread already runs the loop).
    void update();
    /// One pass without timing: the additional functions by ascending pid, then every patch's
    /// `update` by ascending id, each with a copy of the device set taken just before its call (or
    /// `DMXPatch::updateRig`, see above).
    void updateOnce();
    /// Whether the loop runs.
    bool isRunning() const { return running_.load(); }
    /// Whether the last pass took at least the loop time.
    bool isSlow() const { return slow_.load(); }
    /// Passes the loop has completed since the rig was made, and how many of them took at least
    /// the loop time. Any thread may read them (status displays derive the pass rate from them).
    std::uint64_t passCount() const { return passes_.load(std::memory_order_relaxed); }
    std::uint64_t slowPassCount() const { return slowPasses_.load(std::memory_order_relaxed); }
    /// Loop passes per second.
    unsigned int getRefreshRate() const { return refreshRate_.load(); }
    /// Loop passes per second; may be changed while the loop runs. A rate of 0 is refused (an
    /// error is logged and the rate stays).
    void setRefreshRate(unsigned int rate);
    /// Seconds per pass: 1 / refresh rate in single precision.
    float getLoopTime() const { return loopTime_.load(); }

    /// Takes the device unless the loop runs or its id is present (then false, logged; the caller
    /// keeps it). The device stays filed under the channel it has now.
    bool addDevice(Device *device);
    /// Deletes the device (refused while running); patches forget it.
    void deleteDevice(std::string id);
    /// The device with this id (still owned by the rig), or null.
    Device *getDevice(const std::string &id) const;
    unsigned int getNumDevices() const;
    /// The rig's own device set. Devices join and leave it through `addDevice`, `deleteDevice` and
    /// `load` only (the rig's indexes and its DMX patches' caches follow those).
    std::set<Device *> &getDeviceRaw() { return devices_; }
    /// Changes whenever a device joins or leaves the rig; unique in the process (no two rigs, and
    /// no two states of one rig's membership, share a value). While it stands still, `getDevice`
    /// finds the same devices (a DMX patch's pass relies on it, see DMXPatch::updateRig).
    std::uint64_t membershipRevision() const { return membership_; }
    /// Resets every parameter of every device.
    void resetDevices();
    /// For every given device (in id order), copies its parameter values into the rig's device
    /// of the same id; ids the rig lacks are logged and skipped. The given devices are not taken.
    void setAllDevices(std::map<std::string, Device *> devices);
    /// Every parameter name of every device.
    std::set<std::string> getAllUsedParams() const;
    /// The values of metadata `key` over the devices that have it.
    std::set<std::string> getMetadataValues(const std::string &key);

    /// Every device of the rig.
    DeviceSet getAllDevices();
    /// The devices filed under `channel` (the channel they had when they were added).
    DeviceSet getChannel(unsigned int channel);
    /// The devices filed under `lower` to `upper` inclusive.
    DeviceSet getChannel(unsigned int lower, unsigned int upper);
    /// The devices whose metadata `key` matches (or, with `isEqual` false, does not match) the
    /// regular expression text `val` as a whole; devices without the key are never included.
    DeviceSet getDevices(const std::string &key, const std::string &val, bool isEqual);
    /// The devices a selector text selects (see DeviceSet).
    DeviceSet select(const std::string &query);

    /// Takes the patch unless the loop runs or the id is used (then false; the caller keeps it).
    bool addPatch(std::string id, Patch *patch);
    /// Deletes the patch (refused while running).
    void deletePatch(const std::string &id);
    /// The patch with this id (still owned by the rig), or null.
    Patch *getPatch(const std::string &id) const;
    /// `getPatch` as a DMXPatch, without a type check.
    DMXPatch *getPatchAsDMXPatch(const std::string &id) const;
    /// The first patch (by id) of a simulation kind ("ArnoldPatch", "ArnoldAnimationPatch",
    /// "PhotoPatch", "PhotoAnimationPatch") whose type is `type`; null otherwise.
    Patch *getSimulationPatch(const std::string &type) const;
    /// The rig's own patch map.
    std::map<std::string, Patch *> &getPatches() { return patches_; }

    /// Adds a function run at the start of every pass; false when the pid is taken or the
    /// function is empty (logged). A running loop is stopped for the change and started again.
    bool addFunction(int pid, std::function<void()> function);
    /// Removes the function of `pid`; false when there is none (logged). A running loop is
    /// stopped for the change and started again.
    bool removeFunction(int pid);

    /// Replaces the rig's contents with a rig file; false when the file cannot be read (logged:
    /// "Error opening <file>", then the reason), is not a JSON document (logged), or does not fit
    /// in memory. Files are read as `readWholeFile` (core/FileIO.h) reads them: a file larger than
    /// 256 MiB, or a device, is refused. Leaves the loop stopped. The heap that the file's text
    /// and parsed document took is handed back to the system afterwards (glibc's `malloc_trim`),
    /// so that it does not stay resident beside the rig.
    bool load(const std::string &file);
    /// Replaces the rig's contents with a rig document already read and parsed, as `load` does
    /// after reading its file (for callers that read the file themselves, such as the tool).
    /// False (logged) from the update loop itself, or when the document does not fit in memory.
    bool loadJSON(const JSONNode &document);
    /// Writes the rig file as `writeWholeFile` (core/FileIO.h) does: the file holds its old or its
    /// new contents whatever happens, keeps its mode, and a symbolic link is written through.
    /// False when the path exists (as a file of any permissions or a link) and `overwrite` is
    /// false (no message), or when it cannot be written (logged, the old file unchanged).
    bool save(const std::string &file, bool overwrite = false);
    /// The rig document: "version", "refreshRate", "devices", "patches".
    JSONNode toJSON();

private:
    friend struct selector::RigAccess; // selections read the channel index

    // What a pass shares with the rig, so that it can tell that the rig was destroyed inside it
    // (and keep what the rig owned until then) without touching the rig (see Rig.cpp).
    struct PassState;

    void clear();
    // Gives `membership_` a new value of the process-wide sequence.
    void membershipChanged();
    bool loadParsed(const JSONNode &document, const std::string &source);
    void loadDocument(const JSONNode &document);
    void loadDevices(const JSONNode &devices);
    void loadPatches(const JSONNode &patches);
    /// `stop` from a caller thread (takes the control lock; only ends the loop on the loop thread).
    void stopAndJoin();
    // With the control lock held: clears the running flag, wakes the loop and joins its thread.
    void stopLocked();
    // Lets a loop just started begin its first pass (see startLocked).
    typedef std::shared_ptr<std::promise<void>> StartSignal;
    // With the control lock held: starts the update thread unless the loop runs. The thread
    // waits for the signal returned, which the caller gives with `letLoopStart` once it has
    // released the control lock and touches the rig no more.
    StartSignal startLocked();
    static void letLoopStart(const StartSignal &started);
    // With the control lock held: joins a loop that was stopped from inside its own pass and may
    // still be finishing it (a `run` from that pass then leaves it stopped); false, joining
    // nothing, when the loop runs.
    bool joinStoppedLoop();
    // Joins the update thread (if any) while `stopping_` is set, then clears it.
    void joinWhileStopping();
    bool onLoopThread() const;
    /// Refuses (with `message` at ERROR) while the loop runs or when called from the loop.
    bool refuseWhileRunning(const char *message) const;
    // The control lock for a structural change; not held (and `message` logged at ERROR) while
    // the loop runs, on the loop thread, or while the rig is destroyed.
    std::unique_lock<std::recursive_mutex> lockForChange(const char *message);
    // One pass (see updateOnce); false when the rig was destroyed inside it, and then nothing of
    // the rig may be touched any more.
    bool pass();
    bool passSteps(PassState &state);
    void sleepFor(unsigned int milliseconds);

    // Serialises run, stop, the changes of the additional functions, the structural changes and
    // destruction. Never taken on the loop thread (a caller stopping the loop holds it while it
    // joins); recursive, as code those operations call (a patch's deleteDevice, a destructor)
    // may call back into the rig.
    std::recursive_mutex controlLock_;
    // Set by the destructor (under the control lock): the loop is not started again.
    bool destroying_ = false;
    std::shared_ptr<PassState> passState_;
    std::unique_ptr<std::thread> updateThread_;
    std::atomic<bool> running_{false};
    std::atomic<unsigned int> refreshRate_{40};
    std::atomic<float> loopTime_{0.025f};
    std::set<Device *> devices_;
    std::uint64_t membership_ = 0;
    std::map<std::string, Patch *> patches_;
    struct DeviceId {
        const std::string &operator()(const Device &device) const;
    };
    IdIndex<Device, DeviceId> devicesById_;
    std::multimap<unsigned int, Device *> devicesByChannel_;
    std::map<int, std::function<void()>> functions_;
    std::atomic<bool> slow_{false};
    std::atomic<std::uint64_t> passes_{0};
    std::atomic<std::uint64_t> slowPasses_{0};

    // The thread inside `update` (none when no loop runs); guards against a second loop.
    std::atomic<std::thread::id> loopThread_{};
    std::atomic<bool> looping_{false};
    // Wakes a loop sleeping between passes when `stop` clears the running flag; also guards the
    // running flag's changes against a `run` from inside the loop.
    std::mutex sleepMutex_;
    std::condition_variable sleepWake_;
    // A caller thread is stopping the loop (guarded by sleepMutex_): `run` from inside the loop
    // leaves the running flag clear.
    bool stopping_ = false;
};

} // namespace Corvantis
