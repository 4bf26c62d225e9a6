#include "core/Rig.h"

#include <chrono>
#include <exception>
#include <utility>

#include "core/Device.h"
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
template <typename What, typename Body>
void guarded(What &&what, Body &&body) {
    try {
        body();
    } catch (const std::exception &e) {
        Logger::log(LogLevel::ERROR, "Error in " + what() + ": " + e.what());
    } catch (...) {
        Logger::log(LogLevel::ERROR, "Error in " + what() + ": unknown exception");
    }
}

} // namespace

Rig::Rig() = default;

Rig::~Rig() {
    stopAndJoin();
    if (updateThread_ && updateThread_->joinable())
        updateThread_->detach();  // only when destroyed from its own loop, which must not happen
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

void Rig::init() {
    for (auto &entry : patches_)
        guarded([&] { return "init of patch " + entry.first; }, [&] { entry.second->init(); });
}

void Rig::run() {
    if (onLoopThread()) {
        running_.store(true);  // called from the loop: it simply goes on
        return;
    }
    if (running_.load())
        return;
    // A loop stopped from inside its own pass may still be finishing it.
    if (updateThread_ && updateThread_->joinable())
        updateThread_->join();
    running_.store(true);
    updateThread_ = std::make_unique<std::thread>([this] { update(); });
}

void Rig::stop() { stopAndJoin(); }

void Rig::stopAndJoin() {
    {
        std::lock_guard<std::mutex> lock(sleepMutex_);
        running_.store(false);
    }
    sleepWake_.notify_all();
    if (onLoopThread())
        return;  // a thread cannot join itself; the loop ends after this pass
    if (updateThread_ && updateThread_->joinable())
        updateThread_->join();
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
        updateOnce();
        auto end = std::chrono::steady_clock::now();
        // Measured in whole milliseconds, compared in single precision.
        long long nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count();
        float elapsed = static_cast<float>(nanoseconds / 1000000) / 1000.0f;
        float loopTime = loopTime_.load();
        if (loopTime > elapsed) {
            slow_.store(false);
            auto sleep = static_cast<unsigned int>((loopTime - elapsed) * 1000.0f);
            if (sleep != 0)
                sleepFor(sleep);
        } else {
            slow_.store(true);
        }
    } while (running_.load());
    loopThread_.store(std::thread::id());
    looping_.store(false);
}

void Rig::updateOnce() {
    for (auto &entry : functions_)
        guarded([&] { return "additional function with pid " + std::to_string(entry.first); }, entry.second);
    for (auto &entry : patches_)
        guarded([&] { return "update of patch " + entry.first; }, [&] { entry.second->update(devices_); });
}

void Rig::setRefreshRate(unsigned int rate) {
    if (rate == 0) {
        Logger::log(LogLevel::ERROR, "Refresh rate 0 refused; the rig keeps its rate of " +
                                         std::to_string(refreshRate_.load()));
        return;
    }
    refreshRate_.store(rate);
    loopTime_.store(1.0f / static_cast<float>(rate));
}

// ---- devices -----------------------------------------------------------------------------------

bool Rig::addDevice(Device *device) {
    if (refuseWhileRunning("Can't add Devices to the Rig while the Rig is running."))
        return false;
    if (!device) {
        Logger::log(LogLevel::ERROR, "Can't add a null device to the rig");
        return false;
    }
    std::string id = device->getId();
    if (devicesById_.count(id) > 0) {
        Logger::log(LogLevel::ERROR, "Failed to add device with ID " + id + " to rig because ID already exists");
        return false;
    }
    devices_.insert(device);
    devicesById_.emplace(std::move(id), device);
    channelEntries_.emplace(device, devicesByChannel_.emplace(device->getChannel(), device));
    return true;
}

void Rig::deleteDevice(std::string id) {
    if (refuseWhileRunning("Can't delete devices while Rig is running."))
        return;
    auto found = devicesById_.find(id);
    if (found == devicesById_.end())
        return;
    Device *device = found->second;
    auto entry = channelEntries_.find(device);
    if (entry != channelEntries_.end()) {
        devicesByChannel_.erase(entry->second);
        channelEntries_.erase(entry);
    }
    devices_.erase(device);
    for (auto &patch : patches_)
        guarded([&] { return "deleteDevice of patch " + patch.first; }, [&] { patch.second->deleteDevice(id); });
    delete device;
    devicesById_.erase(found);
}

Device *Rig::getDevice(std::string id) {
    auto found = devicesById_.find(id);
    return found == devicesById_.end() ? nullptr : found->second;
}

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

std::set<std::string> Rig::getAllUsedParams() {
    std::set<std::string> names;
    for (Device *device : devices_) {
        for (std::string &name : device->getParamNames())
            names.insert(std::move(name));
    }
    return names;
}

std::set<std::string> Rig::getMetadataValues(std::string key) { return getAllDevices().getAllMetadataForKey(key); }

// ---- selections --------------------------------------------------------------------------------

DeviceSet Rig::getAllDevices() { return DeviceSet(this, devices_); }

DeviceSet Rig::getChannel(unsigned int channel) { return DeviceSet(this).add(channel); }

DeviceSet Rig::getChannel(unsigned int lower, unsigned int upper) { return DeviceSet(this).add(lower, upper); }

DeviceSet Rig::getDevices(std::string key, std::string val, bool isEqual) {
    return DeviceSet(this).add(key, val, isEqual);
}

DeviceSet Rig::select(std::string query) {
    DeviceSet selection(this);
    selector::apply(selection, query);
    return selection;
}

// ---- patches -----------------------------------------------------------------------------------

bool Rig::addPatch(std::string id, Patch *patch) {
    if (refuseWhileRunning("Can't add patches while Rig is running."))
        return false;
    if (!patch || patches_.count(id) > 0)
        return false;
    patches_.emplace(std::move(id), patch);
    return true;
}

void Rig::deletePatch(std::string id) {
    if (refuseWhileRunning("Can't remove patches while Rig is running."))
        return;
    auto found = patches_.find(id);
    if (found == patches_.end())
        return;
    delete found->second;
    patches_.erase(found);
}

Patch *Rig::getPatch(std::string id) {
    auto found = patches_.find(id);
    return found == patches_.end() ? nullptr : found->second;
}

DMXPatch *Rig::getPatchAsDMXPatch(std::string id) { return static_cast<DMXPatch *>(getPatch(id)); }

Patch *Rig::getSimulationPatch(std::string type) {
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
                                     "Cannot add function with pid " + std::to_string(pid));
        return false;
    }
    if (!function) {
        Logger::log(LogLevel::ERROR, "Function with pid " + std::to_string(pid) +
                                         " is empty. Cannot add new function");
        return false;
    }
    bool wasRunning = running_.load();
    stopAndJoin();
    bool added = false;
    if (functions_.count(pid) > 0) {
        Logger::log(LogLevel::ERROR, "Function with pid " + std::to_string(pid) +
                                         " already exists in update loop. Cannot add new function");
    } else {
        functions_.emplace(pid, std::move(function));
        Logger::log(LogLevel::INFO, "Adding additional function to update loop with pid " + std::to_string(pid));
        added = true;
    }
    if (wasRunning)
        run();
    return added;
}

bool Rig::removeFunction(int pid) {
    if (onLoopThread()) {
        Logger::log(LogLevel::ERROR, "Can't change the update loop's functions from inside the loop. "
                                     "Cannot remove function with pid " + std::to_string(pid));
        return false;
    }
    bool wasRunning = running_.load();
    stopAndJoin();
    bool removed = functions_.erase(pid) > 0;
    if (removed)
        Logger::log(LogLevel::INFO, "Removed additional function from update loop with pid " + std::to_string(pid));
    else
        Logger::log(LogLevel::WARN, "Failed to remove additional function from update loop with pid " +
                                        std::to_string(pid) + " (function does not exist)");
    if (wasRunning)
        run();
    return removed;
}

} // namespace Corvantis
