/*
 * Copies a rig's devices into a map by id and later hands that map back to a rig to restore them.
 * The copies belong to the snapshot, which frees them when it is saved again or destroyed. The
 * playback variant adds a JSON document taken from a playback, and can restore it together with
 * the devices or alone. Only the restore of the document alone stops and restarts a running
 * playback.
 */
#include "showcontrol/Snapshot.h"

#include <chrono>
#include <thread>

#include "core/Device.h"
#include "core/Logger.h"
#include "core/Rig.h"
#include "showcontrol/Playback.h"

namespace Corvantis::ShowControl {

// ---- Snapshot ----

Snapshot::Snapshot() = default;

Snapshot::Snapshot(Rig *rig) {
    if (rig)
        saveSnapshot(rig);
}

Snapshot::Snapshot(const Snapshot &other) {
    // Each snapshot deletes its own devices, so sharing the pointers would free them twice; every
    // device is cloned instead.
    for (const auto &entry : other.rigData_)
        rigData_[entry.first] = new Device(*entry.second);
}

Snapshot::~Snapshot() { clearDevices(); }

void Snapshot::clearDevices() {
    for (auto &entry : rigData_)
        delete entry.second;
    rigData_.clear();
}

void Snapshot::saveSnapshot(Rig *rig) {
    if (!rig) {
        Logger::log(LogLevel::ERROR, "Can't save a snapshot without a rig.");
        return;
    }
    // Comes after the null check, so a refused save keeps the earlier copies. Clearing first also
    // drops ids that the rig no longer has.
    clearDevices();
    const DeviceSet devices = rig->getAllDevices();
    for (Device *device : devices.getDevices()) {
        Device *&slot = rigData_[device->getId()];
        delete slot; // a rig holds one device per id; this only guards against a second
        slot = new Device(*device);
    }
}

void Snapshot::loadSnapshot(Rig *rig) {
    if (!rig) {
        Logger::log(LogLevel::ERROR, "Can't load a snapshot without a rig.");
        return;
    }
    rig->setAllDevices(rigData_);
}

void Snapshot::loadRig(Rig *rig) { loadSnapshot(rig); }

std::set<Device *> Snapshot::getDevices() const {
    std::set<Device *> devices;
    // The set holds the snapshot's own pointers, which dangle after the next save or once the
    // snapshot is destroyed.
    for (const auto &entry : rigData_)
        devices.insert(entry.second);
    return devices;
}

// ---- PlaybackSnapshot ----

PlaybackSnapshot::PlaybackSnapshot(Rig *rig, Playback *playback) : Snapshot(rig) {
    if (playback)
        playbackData_ = playback->toJSON();
}

PlaybackSnapshot::PlaybackSnapshot(const PlaybackSnapshot &other)
    : Snapshot(other), playbackData_(other.playbackData_) {}

void PlaybackSnapshot::saveSnapshot(Rig *rig, Playback *playback) {
    Snapshot::saveSnapshot(rig);
    // Saving without a playback overwrites the earlier document, so it cannot be loaded later
    // beside newer devices.
    playbackData_ = playback ? playback->toJSON() : JSONNode::object();
}

void PlaybackSnapshot::loadSnapshot(Rig *rig, Playback *playback) {
    // Devices are written before the document is loaded, and the running state of the playback is
    // left alone here.
    Snapshot::loadSnapshot(rig);
    if (playback)
        playback->loadJSON(playbackData_);
}

void PlaybackSnapshot::loadPlayback(Playback *playback) {
    if (!playback)
        return;
    // Read before the stop, because the restart at the end depends on the state at entry. A
    // playback that was not running is loaded without the wait and stays stopped.
    const bool wasRunning = playback->isRunning();
    if (wasRunning) {
        playback->stop();
        // Gives an update loop following the running flag time to leave its pass.
        std::this_thread::sleep_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(40));
    }
    playback->loadJSON(playbackData_);
    if (wasRunning)
        playback->start();
}

} // namespace Corvantis::ShowControl
