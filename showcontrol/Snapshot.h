#pragma once

#include <map>
#include <set>
#include <string>

#include "core/JSONNode.h"

namespace Corvantis {
class Device;
class Rig;
} // namespace Corvantis

namespace Corvantis::ShowControl {

class Playback;

/// The state of every device of a rig at one moment, kept as private copies of the devices, to
/// be written back into a rig later (any number of times).
class Snapshot {
public:
    Snapshot();
    /// `saveSnapshot(rig)`; a null rig gives an empty snapshot.
    Snapshot(Rig *rig);
    /// A deep copy.
    Snapshot(const Snapshot &other);
    Snapshot &operator=(const Snapshot &) = delete;
    ~Snapshot();

    /// Replaces the held copies with copies of every device of `rig`. A null rig is refused
    /// (logged) and the held copies stay.
    void saveSnapshot(Rig *rig);
    /// Every rig device whose id the snapshot holds takes the copy's parameter values; ids the
    /// rig lacks are reported by the rig. The snapshot is not changed. A null rig is logged.
    void loadSnapshot(Rig *rig);
    /// The same as `loadSnapshot`.
    void loadRig(Rig *rig);
    /// The held copies (the snapshot keeps ownership).
    std::set<Device *> getDevices() const;
    /// The held copies by device id: the snapshot's own map, not a copy.
    std::map<std::string, Device *> &getRigData() { return rigData_; }

private:
    void clearDevices();

    std::map<std::string, Device *> rigData_;
};

/// A snapshot that also keeps a playback document and can load it back into a playback,
/// stopping and restarting a running one around the load.
class PlaybackSnapshot : public Snapshot {
public:
    /// The devices of `rig` and, when `playback` is given, its document (otherwise an empty
    /// object).
    PlaybackSnapshot(Rig *rig, Playback *playback);
    PlaybackSnapshot(const PlaybackSnapshot &other);

    /// Saves the devices of `rig` (as `Snapshot::saveSnapshot`) and the document of `playback`
    /// (an empty object without one).
    void saveSnapshot(Rig *rig, Playback *playback);
    /// Writes the devices back into `rig`, then loads the document into `playback` (when given).
    void loadSnapshot(Rig *rig, Playback *playback);
    /// Loads the document into `playback`: a running playback is stopped, given 40 ms to leave
    /// its pass, loaded and started again. Nothing happens without a playback.
    void loadPlayback(Playback *playback);

    /// The kept playback document (an empty object when none was saved).
    const JSONNode &getPlaybackData() const { return playbackData_; }

private:
    JSONNode playbackData_;
};

} // namespace Corvantis::ShowControl
