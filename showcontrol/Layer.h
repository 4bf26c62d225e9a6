#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "core/CorvantisType.h"
#include "core/JSONNode.h"
#include "showcontrol/Timeline.h"

namespace Corvantis::ShowControl {

class CueList;
class Playback;

/// How a layer's state is combined with the layers below it.
enum BlendMode : std::int32_t { ALPHA = 0, OVERWRITE = 1, MAX = 2, MIN = 3 };

/// The name of every blend mode ("ALPHA", "OVERWRITE", "MAX", "MIN").
inline const std::map<BlendMode, std::string> BlendModeToString = {
    {ALPHA, "ALPHA"}, {OVERWRITE, "OVERWRITE"}, {MAX, "MAX"}, {MIN, "MIN"}};
/// The blend mode of every name (names are matched exactly).
inline const std::map<std::string, BlendMode> StringToBlendMode = {
    {"ALPHA", ALPHA}, {"OVERWRITE", OVERWRITE}, {"MAX", MAX}, {"MIN", MIN}};

/// One channel of a show's playback: the values it shows for every device parameter it
/// controls (its state), the cue list it plays and its position in it, the timeline it played
/// last, and the priority, blend mode and opacity with which its state is combined with the
/// other layers.
///
/// The layer owns the value objects of its state. Its members are not locked by the layer's own
/// operations: whoever plays the layer while others may touch it holds `getLock()` around each
/// use (the playback's loading and saving run while nothing plays).
class Layer {
public:
    /// An empty, active layer named `name`: priority 0, ALPHA, opacity 1, no cue list, current
    /// cue -1.
    Layer(Playback *playback, std::string name);
    /// Builds the layer from its JSON object. Absent members keep the defaults above; an absent
    /// "name" takes the node's name. "cueList" is attached by the playback.
    Layer(Playback *playback, const JSONNode &node);
    /// Deletes the state's value objects.
    ~Layer();
    Layer(const Layer &) = delete;
    Layer &operator=(const Layer &) = delete;

    /// Plays `list` from now on; with `resetCurrentCue` the current cue becomes -1.
    void setCueList(std::shared_ptr<CueList> list, bool resetCurrentCue);
    /// An object named by the layer's name: "name", "priority", "active", "mode", "opacity",
    /// "lastPlayedTimeline", "currentCue", "cueList" (its name, or the string "null") and
    /// "state" (device id, then parameter name, then the value's JSON; null for an entry
    /// without a value).
    JSONNode toJSON() const;

    // ---- state ----

    /// The state by device id and parameter name (values owned by the layer). Suitable as the
    /// state argument of `Timeline::setCurrentState`.
    const ParameterState &getState() const { return state_; }
    /// The value shown for the parameter, or null.
    CorvantisType *getStateValue(const std::string &deviceId, const std::string &param) const;
    /// Stores `value` (taken over; may be null) for the parameter, deleting the value it replaces.
    void setStateValue(const std::string &deviceId, const std::string &param, CorvantisType *value);
    /// Removes the parameter's entry, deleting its value.
    void removeStateValue(const std::string &deviceId, const std::string &param);
    /// Deletes every value of the state.
    void clearState();
    /// Changes whenever an entry is added to or removed from the state (not when an entry's value
    /// is replaced); no two layers ever have the same number.
    std::uint64_t stateLayout() const { return stateLayout_; }
    /// Changes whenever the state layout changes and whenever an entry's value object is
    /// replaced by another (not when a value object changes its value); no two layers ever have
    /// the same number.
    std::uint64_t stateRevision() const { return stateRevision_; }

    // ---- settings and position ----

    /// The owning playback (not owned; may be null).
    Playback *getPlayback() const { return playback_; }
    /// The layer's name, under which the playback files it when the document is loaded.
    std::string getName() const { return name_; }
    void setName(std::string name) { name_ = std::move(name); }
    /// The layer's priority among the playback's layers.
    int getPriority() const { return priority_; }
    void setPriority(int priority) { priority_ = priority; }
    /// Whether the layer takes part in the output.
    bool isActive() const { return active_; }
    void setActive(bool active) { active_ = active; }
    /// How the state is combined with the layers below.
    BlendMode getMode() const { return mode_; }
    void setMode(BlendMode mode) { mode_ = mode; }
    /// The weight of the layer's state in the combination.
    float getOpacity() const { return opacity_; }
    void setOpacity(float opacity) { opacity_ = opacity; }
    /// Registry id of the timeline the layer played last ("" for none).
    std::string getLastPlayedTimeline() const { return lastPlayedTimeline_; }
    void setLastPlayedTimeline(std::string id) { lastPlayedTimeline_ = std::move(id); }
    /// The cue list the layer plays, or null.
    std::shared_ptr<CueList> getCueList() const { return cueList_; }
    /// Number of the current cue of the cue list; -1 for none.
    float getCurrentCue() const { return currentCue_; }
    void setCurrentCue(float number) { currentCue_ = number; }

    /// Where the layer stands in the timeline it plays; kept by the playback engine (which keeps
    /// what it caches for its passes, such as the series it evaluates and the start values, in
    /// its own tables).
    struct Playhead {
        /// The timeline `lastPlayedTimeline` names is playing (a stopped or freshly loaded layer
        /// shows its state as it is).
        bool playing = false;
        /// Engine time (ms) at which the timeline started.
        std::uint64_t start = 0;
        /// Timeline time (ms) reached by the last pass; events after it fire next.
        std::uint64_t previous = 0;
        /// No pass has played the timeline since it started (events at its start are still due).
        bool fresh = true;
        /// The timeline has reported its end and its end events have fired.
        bool ended = false;
    };
    Playhead &getPlayhead() { return playhead_; }
    const Playhead &getPlayhead() const { return playhead_; }

    /// Guards the layer's members against concurrent use (non-recursive).
    std::mutex &getLock() const { return lock_; }

private:
    /// Marks a change of the state's entries (see stateLayout).
    void stateChanged();

    ParameterState state_;
    std::uint64_t stateLayout_;
    std::uint64_t stateRevision_;
    Playback *playback_;
    std::string name_;
    int priority_ = 0;
    bool active_ = true;
    BlendMode mode_ = ALPHA;
    float opacity_ = 1.0f;
    std::string lastPlayedTimeline_;
    std::shared_ptr<CueList> cueList_;
    float currentCue_ = -1.0f;
    Playhead playhead_;
    mutable std::mutex lock_;
};

} // namespace Corvantis::ShowControl
