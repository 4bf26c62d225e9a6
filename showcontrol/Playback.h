#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "core/DeviceSet.h"
#include "core/DynamicDeviceSet.h"
#include "core/JSONNode.h"
#include "showcontrol/CueList.h"
#include "showcontrol/Layer.h"
#include "showcontrol/Programmer.h"
#include "showcontrol/Timeline.h"

namespace Corvantis {
class Rig;
} // namespace Corvantis

namespace Corvantis::ShowControl {

/// The root of a show: the timeline registry (timelines, sine waves and cues by id), cue lists,
/// layers, named device groups (static and query-based), a grandmaster level and a programmer,
/// all saved to and restored from one playback document.
///
/// Ownership: a playback is built on a rig it does not own (the rig must outlive it; a null rig
/// gives groups and a captured set without devices). It owns its programmer, created with it and
/// living as long as it does, and holds its layers, timelines and cue lists through shared
/// pointers. A playback is neither copyable nor movable: layers and cue lists point back to it.
///
/// Loading replaces the layers and timelines wholesale, and saving reads every timeline and
/// layer; both hold the show lock (`getShowLock`), which the playback engine also holds for each
/// pass and each cue command, so a load or save may run while the show plays. Other changes of
/// the show's tables while it plays must hold the show lock too. `start`/`stop` only keep the
/// running flag (atomic) that the engine follows.
class Playback {
public:
    /// An empty show on `rig`: grandmaster 1, not running, an empty programmer.
    explicit Playback(Rig *rig);
    ~Playback();
    Playback(const Playback &) = delete;
    Playback &operator=(const Playback &) = delete;

    /// Fills the playback from a playback document (the root object holding "playback").
    /// Layers and timelines are replaced; cue lists, groups and dynamic groups are replaced
    /// entry by entry, keeping those the document does not name. False (logged) when the
    /// document has no "playback" member or is of a version older than 2.1; layers and
    /// timelines are removed in both cases.
    bool loadJSON(const JSONNode &data);
    /// The playback document: an unnamed root object holding "playback" with "version" ("2.3"),
    /// "grandmaster", "cueLists", "timelines", "layers", "groups", "dynamic_groups" and
    /// "programmer".
    JSONNode toJSON();

    /// Reads the playback document from a file in the JSON text form and loads it. False
    /// (logged, nothing changed) when the file cannot be read (as `readWholeFile` of
    /// core/FileIO.h reads: larger than 256 MiB or a device is refused; "Error opening <path>"
    /// or "Error reading <path>", then the reason) or is not a JSON document; otherwise the
    /// result of `loadJSON`.
    bool loadFile(const std::string &path);
    /// Writes `toJSON()` in the formatted text form, as `writeWholeFile` of core/FileIO.h does:
    /// the file holds its old or its whole new contents whatever happens, keeps its mode, and a
    /// symbolic link is written through (the link stays). False (logged) when the path exists and
    /// `overwrite` is false, or when it cannot be written; an existing file is then left as it
    /// was.
    bool saveFile(const std::string &path, bool overwrite = false);

    /// Sets the running flag and logs "Started playback update loop" (every time).
    void start();
    /// Clears a set running flag and logs "Stopped playback update loop"; nothing otherwise.
    void stop();
    /// The running flag (an update loop runs while it is set).
    bool isRunning() const { return running_.load(); }

    /// Gives the layer `layerName` the cue list `cueListName` (see Layer::setCueList); false,
    /// changing nothing, when either is missing.
    bool addCueListToLayer(const std::string &cueListName, const std::string &layerName, bool resetCurrentCue);

    // ---- the show's tables ----

    /// The layers by name.
    std::map<std::string, std::shared_ptr<Layer>> &getLayers() { return layers_; }
    /// The layer of that name, or null.
    std::shared_ptr<Layer> getLayer(const std::string &name) const;
    /// The static device groups by name.
    std::map<std::string, DeviceSet> &getGroups() { return groups_; }
    /// The query-based device groups by name.
    std::map<std::string, DynamicDeviceSet> &getDynamicGroups() { return dynamicGroups_; }
    /// The timeline registry handed to every evaluation.
    TimelineRegistry &getTimelines() { return timelines_; }
    /// The timeline of that id, or null.
    std::shared_ptr<Timeline> getTimeline(const std::string &id) const;
    /// The cue lists by name.
    std::map<std::string, std::shared_ptr<CueList>> &getCueLists() { return cueLists_; }
    /// The cue list of that name, or null.
    std::shared_ptr<CueList> getCueList(const std::string &name) const;

    /// The show's master level (1 when the document has none).
    float getGrandmaster() const { return grandmaster_.load(); }
    void setGrandmaster(float level) { grandmaster_.store(level); }
    /// The playback's own programmer.
    Programmer &getProgrammer() { return *programmer_; }
    /// The rig the groups select from (not owned).
    Rig *getRig() const { return rig_; }

    /// Held by `loadJSON`, `toJSON` and the playback engine's passes and cue commands: whoever
    /// else changes the show's tables, timelines or programmer while it plays holds it too.
    /// Not recursive: none of the operations above may be called while holding it.
    std::mutex &getShowLock() const { return showLock_; }

private:
    std::map<std::string, std::shared_ptr<Layer>> layers_;
    std::map<std::string, DeviceSet> groups_;
    std::map<std::string, DynamicDeviceSet> dynamicGroups_;
    TimelineRegistry timelines_;
    std::map<std::string, std::shared_ptr<CueList>> cueLists_;
    std::atomic<bool> running_{false};
    std::atomic<float> grandmaster_{1.0f};
    Rig *rig_;
    std::unique_ptr<Programmer> programmer_;
    mutable std::mutex showLock_;
};

} // namespace Corvantis::ShowControl
