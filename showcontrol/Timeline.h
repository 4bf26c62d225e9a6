#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/CorvantisType.h"
#include "core/JSONNode.h"
#include "showcontrol/Event.h"

namespace Corvantis::ShowControl {

class Timeline;

/// Every timeline of a show by id. Keyframes refer to other timelines by their id here, and the
/// registry is handed to every evaluation.
typedef std::map<std::string, std::shared_ptr<Timeline>> TimelineRegistry;

/// Values showing on stage: device id, then parameter name, then the value (not owned).
typedef std::map<std::string, std::map<std::string, CorvantisType *>> ParameterState;

/// One point of a parameter's series: a value at a time, or a reference to another timeline of
/// the registry from which the value is taken with a time offset.
struct Keyframe {
    /// Time in ms from the timeline's start; always the time the keyframe is filed under.
    std::uint64_t t = 0;
    /// The value at `t` (may be empty). Shared with evaluation results, never changed.
    std::shared_ptr<CorvantisType> val;
    /// The value is supplied from the state showing when the timeline starts.
    bool useCurrentState = false;
    /// When not empty, the value comes from the registry's timeline with this id.
    std::string timelineID;
    /// With `timelineID`: the referenced timeline's own time when this keyframe is reached.
    std::uint64_t timelineOffset = 0;

    /// Reads "t" (logged and 0 when absent), "val", "useCurrentState", "timelineID" and
    /// "timelineOffset"; the node's name is not read.
    static Keyframe fromJSON(const JSONNode &node);
    /// An object named by the time in decimal holding "t", "val" (when there is a value),
    /// "useCurrentState" and, with a reference, "timelineID" and "timelineOffset".
    JSONNode toJSON() const;
};

/// A parameter's value as evaluation finds it, before the final interpolation: the value itself
/// (possibly empty), or the two values it lies between and the fraction of the way from the
/// first to the second. `from` and `to` may point at keyframe values without owning them: use
/// them before the timeline changes.
struct Evaluation {
    std::shared_ptr<CorvantisType> value;
    std::shared_ptr<CorvantisType> from;
    std::shared_ptr<CorvantisType> to;
    float fraction = 0.0f;

    /// Whether the value is the interpolation of `from` and `to`.
    bool interpolates() const { return from && to; }
    /// The value: `value`, or `lerp(from, to, fraction)` (a new object; empty when the two cannot
    /// be interpolated). What the interpolation throws passes on to the caller.
    std::shared_ptr<CorvantisType> finish() const;
};

/// A parameter's keyframes by time.
typedef std::map<std::uint64_t, Keyframe> KeyframeSeries;
/// Every series of a timeline by parameter key ("deviceId:parameter").
typedef std::map<std::string, KeyframeSeries> KeyframeTable;

/// How device parameters change over time: a series of keyframes per parameter, interpolated
/// to give the value at any moment, a number of passes (-1 for forever), events fired at
/// moments of a pass, and end events fired together by `executeEndEvents`.
///
/// Time is an unsigned count of milliseconds from the timeline's start. Keyframes may refer to
/// other timelines, so timelines nest; the nesting followed by one evaluation is bounded
/// (`maxNestingDepth` levels, `maxNestedEvaluations` nested calls), so a timeline that refers
/// to itself, directly or through others, evaluates to an empty result instead of exhausting
/// the stack.
///
/// Failures. An exception that ends the evaluation of a parameter (thrown by a nested timeline of
/// another class, by a value's interpolation or by a lookup) gives that evaluation no value, as a
/// parameter without keyframes has none, and is logged at ERROR once per parameter key for the
/// timeline's life ("Evaluating <key> failed: <what>. The timeline gives no value for it."; a
/// nested timeline of this class logs its own failures and gives the outer one no value).
/// `std::bad_alloc` is the exception: it passes on to the caller (the playback engine lets it end
/// the pass), since running out of memory is no property of the show and must not read as one.
///
/// Not thread-safe, not even for reading: evaluation fills the loop-time and length caches, so
/// every use of one timeline must be serialised by its owner (the layer playing it).
class Timeline {
public:
    /// Nesting levels one evaluation or end test follows before it gives up.
    static constexpr int maxNestingDepth = 64;
    /// Nested evaluations one top-level call may make before it gives up.
    static constexpr int maxNestedEvaluations = 4096;

    /// Loops 1, no keyframes, no events.
    Timeline();
    /// Loops 1, then `loadJSON(node)`.
    explicit Timeline(const JSONNode &node);
    virtual ~Timeline();
    Timeline(const Timeline &) = delete;
    Timeline &operator=(const Timeline &) = delete;

    /// The key under which a device's parameter is filed: id, ":" and parameter name.
    static std::string parameterKey(const std::string &identifier, const std::string &param);

    /// Adds keyframes, events and end events from a timeline object and sets the loop count. A
    /// node without "type", or of another type word than `getTimelineTypeName()`, is refused
    /// (logged) and loads nothing.
    void loadJSON(const JSONNode &node);

    // ---- keyframe editing ----

    /// Files a keyframe with a copy of `value` (none when null) under the key and time,
    /// replacing one already there.
    void setKeyframe(const std::string &key, std::uint64_t time, CorvantisType *value, bool useCurrentState);
    /// Files `keyframe` as it is under the key and its `t` (for references to other timelines).
    void setKeyframe(const std::string &key, const Keyframe &keyframe);
    /// Removes the keyframe at the key and time, if any; a series left empty is removed.
    void deleteKeyframe(const std::string &key, std::uint64_t time);
    /// A copy of the keyframe at the key and time; a default keyframe (t 0, no value, no
    /// reference) when there is none.
    Keyframe getKeyframe(const std::string &key, std::uint64_t time) const;
    /// Whether a keyframe is filed under the key and time.
    bool hasKeyframe(const std::string &key, std::uint64_t time) const;
    /// Refiles the keyframe at `time` under `newTime`, replacing one already there; nothing when
    /// there is no keyframe at `time`.
    void moveKeyframe(const std::string &key, std::uint64_t time, std::uint64_t newTime);
    /// A copy of the key's last keyframe at or before the pass time of `time`; a default
    /// keyframe when the key has none there. Creates nothing.
    Keyframe getPrevKeyframe(const std::string &key, std::uint64_t time);
    /// Every series by parameter key.
    const KeyframeTable &getKeyframes() const { return keyframes_; }

    // ---- events ----

    /// Adds an event at `time`; events sharing a time fire in the order they were added.
    void addEvent(std::uint64_t time, std::shared_ptr<Event> event);
    /// Stores an end event under `name`, replacing one of that name.
    void setEndEvent(const std::string &name, std::shared_ptr<Event> event);
    /// The events by time.
    const std::multimap<std::uint64_t, std::shared_ptr<Event>> &getEvents() const { return events_; }
    /// The end events by name.
    const std::map<std::string, std::shared_ptr<Event>> &getEndEvents() const { return endEvents_; }

    // ---- evaluation ----

    /// The value of the device's parameter at `time`: the series' last value at or after its
    /// last keyframe, its first value before its first keyframe, otherwise the interpolation
    /// (`lerp`) of the keyframes around the pass time; referencing keyframes take their value
    /// from the referenced timeline. Empty when the parameter has no keyframes, a referenced
    /// timeline is missing, the ends cannot be interpolated, the nesting bound is reached, or the
    /// evaluation failed (see Failures above). `current` (the present value, not changed) is
    /// handed to nested evaluations.
    virtual std::shared_ptr<CorvantisType> getValue(const std::string &identifier, const std::string &param,
                                                    CorvantisType *current, std::uint64_t time,
                                                    TimelineRegistry &timelines);
    /// This class's own evaluation without its final interpolation, for a caller that
    /// interpolates into a value of its own (`lerpInto`) instead of having a new one made: this
    /// class's `getValue(...)` is `evaluate(...).finish()`. It does not consult a subclass that
    /// replaces `getValue`, so callers use it only where `getValue` is known not to be replaced.
    /// Failures are handled as `getValue` handles them.
    Evaluation evaluate(const std::string &identifier, const std::string &param, CorvantisType *current,
                        std::uint64_t time, TimelineRegistry &timelines);
    /// `evaluate` with the parameter's series found beforehand (`findSeries`; null for none), for
    /// a caller that evaluates the same parameters pass after pass.
    Evaluation evaluate(const KeyframeSeries *series, const std::string &identifier, const std::string &param,
                        CorvantisType *current, std::uint64_t time, TimelineRegistry &timelines);
    /// The series filed under the device's parameter, or null. It stays valid, and stays the
    /// parameter's series, while `seriesLayout()` is unchanged.
    const KeyframeSeries *findSeries(const std::string &identifier, const std::string &param);
    /// Changes whenever a series is added to or removed from the keyframe table; no two timelines
    /// ever have the same number.
    std::uint64_t seriesLayout() const { return seriesLayout_; }
    /// Changes whenever a keyframe is filed, replaced, moved or removed, or takes a value or
    /// reference from `setCurrentState` (and with `seriesLayout`); no two timelines ever have the
    /// same number. While it stands, the keyframes of every series, and the value objects they
    /// hold, stay as they are.
    std::uint64_t keyframeRevision() const { return keyframeRevision_; }
    /// Fires every event whose time lies after the pass time of `previousTime` and at or before
    /// that of `currentTime`. When a pass boundary lies between the two (the first pass time is
    /// the larger), fires the events after the previous pass time to the end of the pass, then
    /// those from the start of the pass up to the current pass time. Exceptions of the callbacks
    /// propagate.
    virtual void executeEvents(std::uint64_t previousTime, std::uint64_t currentTime);
    /// The events `executeEvents(previousTime, currentTime)` fires, in firing order, without
    /// firing them (so a caller can fire each on its own and survive one that fails). With
    /// `includeStart`, events at exactly the pass time of `previousTime` are included too (for
    /// the first pass after a start, when nothing has fired yet).
    std::vector<std::shared_ptr<Event>> eventsBetween(std::uint64_t previousTime, std::uint64_t currentTime,
                                                      bool includeStart = false);
    /// Fires every end event in ascending name order.
    virtual void executeEndEvents();
    /// Number of passes; -1 means forever.
    virtual int getLoops();
    /// Sets the number of passes (-1 for forever).
    virtual void setLoops(int loops);
    /// Loop time times loops (saturated); the largest count for -1. Cached.
    virtual std::uint64_t getLength();
    /// Time of the latest keyframe or event. Cached until a keyframe changes.
    virtual std::uint64_t getLoopTime();
    /// The timeline object ("type", "loops", "keyframes", "events", "endEvents"), unnamed.
    virtual JSONNode toJSON();
    /// Whether the timeline, and every timeline its last keyframes still play, has ended.
    virtual bool isDone(std::uint64_t time, TimelineRegistry &timelines);
    /// Supplies the values of `useCurrentState` keyframes from `state` when the timeline starts.
    /// When `active` (the timeline that played before) referred to a timeline at `time`, the
    /// keyframe takes that reference with an offset that continues it without a jump; otherwise
    /// it takes a copy of the state's value and drops any earlier reference.
    virtual void setCurrentState(const ParameterState &state, std::shared_ptr<Timeline> active, std::uint64_t time);
    /// `time` within its pass; past the last pass `time` itself; 0 for a timeline of length 0.
    virtual std::uint64_t getTimelineTime(std::uint64_t time);
    /// "timeline".
    virtual std::string getTimelineTypeName();

protected:
    /// The current-state step for one parameter series (see `setCurrentState`).
    void applyCurrentState(const std::string &key, CorvantisType *value, const std::shared_ptr<Timeline> &active,
                           std::uint64_t time);
    /// Drops the cached loop time and length (after a change they depend on).
    void invalidateCaches() {
        lengthValid_ = false;
        loopTimeValid_ = false;
    }

private:
    /// The value at keyframe `k` for pass time `t`: its own value (shared, or only pointed at
    /// when `borrow`), or what the timeline it refers to gives.
    std::shared_ptr<CorvantisType> endValue(const Keyframe &k, const std::string &identifier, const std::string &param,
                                            CorvantisType *current, std::uint64_t t, TimelineRegistry &timelines,
                                            bool borrow);
    /// A series was added or removed: the index and the layout number are out of date.
    void seriesChanged();
    /// A keyframe changed: the revision number is out of date.
    void keyframesChanged();
    /// `evaluate` without the failure handling of Failures (above).
    Evaluation evaluateSeries(const KeyframeSeries *series, const std::string &identifier, const std::string &param,
                              CorvantisType *current, std::uint64_t time, TimelineRegistry &timelines);
    /// Logs the failed evaluation of the parameter, the first time it fails (`message` as the
    /// guard hands it over: null for an exception without text).
    void evaluationFailed(const std::string &identifier, const std::string &param, const char *message);

    std::uint64_t length_ = 0;
    std::uint64_t loopTime_ = 0;
    int loops_ = 1;
    bool lengthValid_ = false;
    bool loopTimeValid_ = false;
    KeyframeTable keyframes_;
    // Evaluation looks series up by hash rather than down the ordered table (a show pass looks up
    // every parameter of every playing timeline): by a hash of the key computed from the device
    // id and the parameter name without joining them. Rebuilt on first use after a series was
    // added or removed.
    std::unordered_multimap<std::uint64_t, const KeyframeTable::value_type *> seriesIndex_;
    bool seriesIndexValid_ = false;
    std::uint64_t seriesLayout_;
    std::uint64_t keyframeRevision_;
    std::multimap<std::uint64_t, std::shared_ptr<Event>> events_;
    std::map<std::string, std::shared_ptr<Event>> endEvents_;
    // Parameter keys whose failed evaluation has been logged.
    std::set<std::string> failedKeys_;
};

} // namespace Corvantis::ShowControl
