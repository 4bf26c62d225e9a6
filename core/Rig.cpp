#include "core/Rig.h"

#include <chrono>
#include <exception>
#include <future>
#include <utility>

#include "core/Device.h"
#include "core/ExceptionGuard.h"
#include "core/Logger.h"
#include "core/Selector.h"
#include "dmx/DMXPatch.h"
#include "dmx/Patch.h"

namespace Corvantis {

std::map<std::string, Rig::PatchParser> Rig::patchParsers;

namespace {

// Runs `body`; an error it throws is logged with `what` and goes no further, so that one failing
// function or patch cannot end the update thread or escape to a managed caller.
// `what` names the call in the message; it is built only when something went wrong, so a pass
// allocates nothing for it.
template <typename What, typename Body> void guarded(What &&what, Body &&body) {
    callGuarded(body, [&what](const char *message) {
        Logger::log(LogLevel::ERROR, "Error in " + what() + ": " + (message ? message : "unknown exception"));
    });
}

} // namespace

// Shared by the rig and its passes. A pass takes its own reference, so that when a call it makes
// destroys the rig, the pass still finds out (and ends) without touching the rig.
struct Rig::PassState {
    // The thread inside the outermost pass (none between passes).
    std::atomic<std::thread::id> thread{};
    // Set by the destructor called inside a pass; read by that pass (the same thread).
    bool destroyed = false;
    // What the rig owned when it was destroyed inside a pass: the code that destroyed it may
    // still be running in one of them, so they are deleted when the pass ends.
    std::set<Device *> devices;
    std::map<std::string, Patch *> patches;
    std::map<int, std::function<void()>> functions;

    void deleteRemains() {
        for (Device *device : devices)
            delete device;
        devices.clear();
        for (auto &entry : patches)
            delete entry.second;
        patches.clear();
        functions.clear();
    }
};

Rig::Rig() : passState_(std::make_shared<PassState>()) { membershipChanged(); }

void Rig::membershipChanged() {
    static std::atomic<std::uint64_t> revisions{0};
    membership_ = revisions.fetch_add(1, std::memory_order_relaxed) + 1;
}

Rig::~Rig() {
    PassState &state = *passState_;
    if (state.thread.load() == std::this_thread::get_id() || onLoopThread()) {
        // Destroyed by code of the pass under way: the loop ends, and what the rig owns stays until
        // that code has returned (the pass deletes it then).
        Logger::log(LogLevel::WARN, "Rig destroyed from inside its own update pass: the pass ends there, and the "
                                    "rig's devices and patches are deleted once the call that destroyed it returns");
        {
            std::lock_guard<std::mutex> lock(sleepMutex_);
            stopping_ = true;
            running_.store(false);
        }
        if (updateThread_ && updateThread_->joinable()) {
            if (updateThread_->get_id() == std::this_thread::get_id())
                updateThread_->detach(); // this very thread: it ends once the pass has returned
            else
                updateThread_->join();
        }
        state.devices = std::move(devices_);
        state.patches = std::move(patches_);
        state.functions = std::move(functions_); // map nodes move along: the running function stays put
        state.destroyed = true;
        return;
    }
    std::lock_guard<std::recursive_mutex> control(controlLock_);
    destroying_ = true;
    stopLocked();
    updateThread_.reset();
    for (Device *device : devices_)
        delete device;
    for (auto &entry : patches_)
        delete entry.second;
}

// ---- loop --------------------------------------------------------------------------------------

bool Rig::onLoopThread() const { return loopThread_.load() == std::this_thread::get_id(); }

bool Rig::refuseWhileRunning(const char *message) const {
    if (!running_.load() && !onLoopThread())
        return false;
    Logger::log(LogLevel::ERROR, message);
    return true;
}

std::unique_lock<std::recursive_mutex> Rig::lockForChange(const char *message) {
    // Checked before the lock: a caller stopping the loop holds it while it waits for this thread.
    if (refuseWhileRunning(message))
        return {};
    std::unique_lock<std::recursive_mutex> lock(controlLock_);
    if (destroying_)
        return {};
    // A loop that stopped itself may still be finishing its pass over the tables.
    if (!joinStoppedLoop()) {
        Logger::log(LogLevel::ERROR, message);
        return {};
    }
    return lock;
}

void Rig::init() {
    for (auto &entry : patches_)
        guarded([&] { return "init of patch " + entry.first; }, [&] { entry.second->init(); });
}

void Rig::run() {
    if (onLoopThread()) {
        // Called from the loop: it simply goes on, unless a caller thread is stopping it.
        std::lock_guard<std::mutex> lock(sleepMutex_);
        if (!stopping_)
            running_.store(true);
        return;
    }
    StartSignal started;
    {
        std::lock_guard<std::recursive_mutex> control(controlLock_);
        if (!destroying_)
            started = startLocked();
    }
    letLoopStart(started);
}

Rig::StartSignal Rig::startLocked() {
    // A loop stopped from inside its own pass may still be finishing it.
    if (!joinStoppedLoop())
        return nullptr; // it runs
    // The loop's first pass waits until the starting call has let go of the rig: code of that
    // pass may destroy it.
    auto started = std::make_shared<std::promise<void>>();
    std::shared_future<void> letGo = started->get_future().share();
    running_.store(true);
    updateThread_ = std::make_unique<std::thread>([this, letGo] {
        letGo.wait();
        update();
    });
    return started;
}

void Rig::letLoopStart(const StartSignal &started) {
    if (started)
        started->set_value();
}

bool Rig::joinStoppedLoop() {
    {
        std::lock_guard<std::mutex> lock(sleepMutex_);
        if (running_.load())
            return false;
        stopping_ = true; // a `run` from the finishing pass now leaves the loop stopped
    }
    joinWhileStopping();
    return true;
}

void Rig::joinWhileStopping() {
    if (updateThread_ && updateThread_->joinable())
        updateThread_->join();
    std::lock_guard<std::mutex> lock(sleepMutex_);
    stopping_ = false;
}

void Rig::stop() { stopAndJoin(); }

void Rig::stopAndJoin() {
    if (onLoopThread()) {
        // A thread cannot join itself; the loop ends after this pass.
        {
            std::lock_guard<std::mutex> lock(sleepMutex_);
            running_.store(false);
        }
        sleepWake_.notify_all();
        return;
    }
    std::lock_guard<std::recursive_mutex> control(controlLock_);
    stopLocked();
}

void Rig::stopLocked() {
    {
        std::lock_guard<std::mutex> lock(sleepMutex_);
        stopping_ = true;
        running_.store(false);
    }
    sleepWake_.notify_all();
    joinWhileStopping();
}

void Rig::sleepFor(unsigned int milliseconds) {
    std::unique_lock<std::mutex> lock(sleepMutex_);
    sleepWake_.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return !running_.load(); });
}

void Rig::update() {
    if (!running_.load())
        return;
    if (looping_.exchange(true)) {
        Logger::log(LogLevel::WARN, "The update loop already runs on another thread");
        return;
    }
    loopThread_.store(std::this_thread::get_id());
    do {
        auto start = std::chrono::steady_clock::now();
        if (!pass())
            return; // the rig was destroyed inside the pass: nothing of it is left to touch
        auto end = std::chrono::steady_clock::now();
        // Measured in whole milliseconds, compared in single precision.
        long long nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count();
        const long long milliseconds = nanoseconds / 1000000;
        float elapsed = static_cast<float>(milliseconds) / 1000.0f;
        float loopTime = loopTime_.load();
        if (loopTime > elapsed) {
            slow_.store(false);
            auto sleep = static_cast<unsigned int>((loopTime - elapsed) * 1000.0f);
            if (sleep != 0)
                sleepFor(sleep);
        } else {
            slow_.store(true);
            slowPasses_.fetch_add(1, std::memory_order_relaxed);
        }
        passes_.fetch_add(1, std::memory_order_relaxed);
    } while (running_.load());
    loopThread_.store(std::thread::id());
    looping_.store(false);
}

void Rig::updateOnce() { pass(); }

bool Rig::pass() {
    const std::shared_ptr<PassState> state = passState_; // outlives the rig if the pass destroys it
    const std::thread::id self = std::this_thread::get_id();
    const bool outermost = state->thread.load() != self; // a function may run a pass of its own
    if (outermost)
        state->thread.store(self);
    if (!passSteps(*state)) {
        if (outermost)
            state->deleteRemains();
        return false;
    }
    if (outermost)
        state->thread.store(std::thread::id());
    return true;
}

bool Rig::passSteps(PassState &state) {
    // After each call: if it destroyed the rig, its maps must not be touched again (not even to
    // step to the next entry; the entries themselves now belong to `state`).
    for (auto &entry : functions_) {
        guarded([&] { return "additional function with pid " + std::to_string(entry.first); }, entry.second);
        if (state.destroyed)
            return false;
    }
    for (auto &entry : patches_) {
        guarded([&] { return "update of patch " + entry.first; },
                [&] {
                    // A DMXPatch whose update is its own reads the devices it patches from the rig; any
                    // other patch gets its copy of the set, as the boundary defines.
                    auto *dmx = dynamic_cast<DMXPatch *>(entry.second);
                    if (dmx && dmx->updateIsOwn())
                        dmx->updateRig(*this);
                    else
                        entry.second->update(devices_);
                });
        if (state.destroyed)
            return false;
    }
    return true;
}

void Rig::setRefreshRate(unsigned int rate) {
    if (rate == 0) {
        Logger::log(LogLevel::ERROR,
                    "Refresh rate 0 refused; the rig keeps its rate of " + std::to_string(refreshRate_.load()));
        return;
    }
    refreshRate_.store(rate);
    loopTime_.store(1.0f / static_cast<float>(rate));
}

// ---- devices -----------------------------------------------------------------------------------

bool Rig::addDevice(Device *device) {
    std::unique_lock<std::recursive_mutex> change =
        lockForChange("Can't add Devices to the Rig while the Rig is running.");
    if (!change)
        return false;
    if (!device) {
        Logger::log(LogLevel::ERROR, "Can't add a null device to the rig");
        return false;
    }
    if (devicesById_.find(device->id_)) {
        Logger::log(LogLevel::ERROR,
                    "Failed to add device with ID " + device->id_ + " to rig because ID already exists");
        return false;
    }
    devices_.insert(device);
    devicesById_.insert(device);
    device->filedChannel_ = device->getChannel();
    devicesByChannel_.emplace(device->filedChannel_, device);
    membershipChanged();
    return true;
}

void Rig::deleteDevice(std::string id) {
    std::unique_lock<std::recursive_mutex> change = lockForChange("Can't delete devices while Rig is running.");
    if (!change)
        return;
    Device *device = devicesById_.erase(id);
    if (!device)
        return;
    // The rig forgets the device before the patches hear of it: their code may call back into
    // the rig (even start the loop), which must not find the device any more.
    auto filed = devicesByChannel_.equal_range(device->filedChannel_);
    for (auto it = filed.first; it != filed.second; ++it) {
        if (it->second == device) {
            devicesByChannel_.erase(it);
            break;
        }
    }
    devices_.erase(device);
    membershipChanged();
    for (auto &patch : patches_)
        guarded([&] { return "deleteDevice of patch " + patch.first; }, [&] { patch.second->deleteDevice(id); });
    delete device;
}

Device *Rig::getDevice(const std::string &id) const { return devicesById_.find(id); }

const std::string &Rig::DeviceId::operator()(const Device &device) const { return device.id_; }

unsigned int Rig::getNumDevices() const { return static_cast<unsigned int>(devices_.size()); }

void Rig::resetDevices() {
    for (Device *device : devices_)
        device->reset();
}

void Rig::setAllDevices(std::map<std::string, Device *> devices) {
    for (auto &entry : devices) {
        Device *target = getDevice(entry.first);
        bool applied = false;
        if (target && entry.second) {
            try {
                for (auto &param : entry.second->getRawParameters())
                    target->copyParamByValue(param.first, param.second.get());
                applied = true;
            } catch (...) {
                // reported below like a missing device
            }
        }
        if (!applied)
            Logger::log(LogLevel::WARN, "Rig does not contain a device with id: " + entry.first);
    }
}

std::set<std::string> Rig::getAllUsedParams() const {
    std::set<std::string> names;
    for (Device *device : devices_) {
        for (std::string &name : device->getParamNames())
            names.insert(std::move(name));
    }
    return names;
}

std::set<std::string> Rig::getMetadataValues(const std::string &key) {
    return getAllDevices().getAllMetadataForKey(key);
}

// ---- selections --------------------------------------------------------------------------------

DeviceSet Rig::getAllDevices() { return DeviceSet(this, devices_); }

DeviceSet Rig::getChannel(unsigned int channel) { return DeviceSet(this).add(channel); }

DeviceSet Rig::getChannel(unsigned int lower, unsigned int upper) { return DeviceSet(this).add(lower, upper); }

DeviceSet Rig::getDevices(const std::string &key, const std::string &val, bool isEqual) {
    return DeviceSet(this).add(key, val, isEqual);
}

DeviceSet Rig::select(const std::string &query) {
    DeviceSet selection(this);
    selector::apply(selection, query);
    return selection;
}

// ---- patches -----------------------------------------------------------------------------------

bool Rig::addPatch(std::string id, Patch *patch) {
    std::unique_lock<std::recursive_mutex> change = lockForChange("Can't add patches while Rig is running.");
    if (!change)
        return false;
    if (!patch || patches_.count(id) > 0)
        return false;
    patches_.emplace(std::move(id), patch);
    return true;
}

void Rig::deletePatch(const std::string &id) {
    std::unique_lock<std::recursive_mutex> change = lockForChange("Can't remove patches while Rig is running.");
    if (!change)
        return;
    auto found = patches_.find(id);
    if (found == patches_.end())
        return;
    Patch *patch = found->second;
    patches_.erase(found); // before its destructor runs code that may call back into the rig
    delete patch;
}

Patch *Rig::getPatch(const std::string &id) const {
    auto found = patches_.find(id);
    return found == patches_.end() ? nullptr : found->second;
}

DMXPatch *Rig::getPatchAsDMXPatch(const std::string &id) const { return static_cast<DMXPatch *>(getPatch(id)); }

Patch *Rig::getSimulationPatch(const std::string &type) const {
    if (type != "ArnoldPatch" && type != "ArnoldAnimationPatch" && type != "PhotoPatch" &&
        type != "PhotoAnimationPatch")
        return nullptr;
    for (auto &entry : patches_) {
        std::string patchType;
        guarded([&] { return "getType of patch " + entry.first; }, [&] { patchType = entry.second->getType(); });
        if (patchType == type)
            return entry.second;
    }
    return nullptr;
}

// ---- additional functions ----------------------------------------------------------------------

bool Rig::addFunction(int pid, std::function<void()> function) {
    if (onLoopThread()) {
        Logger::log(LogLevel::ERROR, "Can't change the update loop's functions from inside the loop. "
                                     "Cannot add function with pid " +
                                         std::to_string(pid));
        return false;
    }
    if (!function) {
        Logger::log(LogLevel::ERROR, "Function with pid " + std::to_string(pid) + " is empty. Cannot add new function");
        return false;
    }
    bool added = false;
    StartSignal started;
    {
        std::lock_guard<std::recursive_mutex> control(controlLock_);
        bool wasRunning = running_.load();
        stopLocked();
        if (functions_.count(pid) > 0) {
            Logger::log(LogLevel::ERROR, "Function with pid " + std::to_string(pid) +
                                             " already exists in update loop. Cannot add new function");
        } else {
            functions_.emplace(pid, std::move(function));
            Logger::log(LogLevel::INFO, "Adding additional function to update loop with pid " + std::to_string(pid));
            added = true;
        }
        if (wasRunning && !destroying_)
            started = startLocked();
    }
    letLoopStart(started);
    return added;
}

bool Rig::removeFunction(int pid) {
    if (onLoopThread()) {
        Logger::log(LogLevel::ERROR, "Can't change the update loop's functions from inside the loop. "
                                     "Cannot remove function with pid " +
                                         std::to_string(pid));
        return false;
    }
    bool removed = false;
    StartSignal started;
    {
        std::lock_guard<std::recursive_mutex> control(controlLock_);
        bool wasRunning = running_.load();
        stopLocked();
        removed = functions_.erase(pid) > 0;
        if (removed)
            Logger::log(LogLevel::INFO, "Removed additional function from update loop with pid " + std::to_string(pid));
        else
            Logger::log(LogLevel::WARN, "Failed to remove additional function from update loop with pid " +
                                            std::to_string(pid) + " (function does not exist)");
        if (wasRunning && !destroying_)
            started = startLocked();
    }
    letLoopStart(started);
    return removed;
}

} // namespace Corvantis
