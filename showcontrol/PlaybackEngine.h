#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/CorvantisType.h"
#include "core/TypeUtilsInPlace.h"
#include "showcontrol/Layer.h"

namespace Corvantis {
class Device;
class Rig;
} // namespace Corvantis

namespace Corvantis::ShowControl {

class Playback;
class Timeline;

/// Plays a `Playback` on its rig: advances the timeline each layer plays, combines the layers,
/// applies the grandmaster and the programmer, and writes the result into the rig's devices.
///
/// Driving. The engine runs as an additional function of the rig's update loop (`attach`), so
/// each rig pass first computes the show and then lets the patches send it: the output of one
/// pass is always one whole engine result, at the rig's refresh rate. `pass()` runs one pass
/// directly (tests, tools). A pass does nothing while the playback's running flag is clear
/// (`Playback::start`/`stop` drive the loop); the pass also checks the flag between layers and
/// every few hundred parameters, and abandons its work once it has cleared (a pass stopped while
/// evaluating writes nothing into the rig; one stopped while writing leaves the rest of that
/// frame and the programmer's values unwritten), so within a fraction of a pass after `stop` no
/// pass is working and none starts. Time comes from
/// the injected clock (milliseconds, never decreasing).
///
/// One pass, under the playback's show lock:
/// 1. Every active layer whose playhead plays a timeline (its `lastPlayedTimeline`), in the
///    order of step 3 and under the layer's lock: the timeline time is the clock time since the
///    cue started; every parameter of the layer's state is evaluated (`getValue` with the present
///    value, which is the state value as it was when the timeline started, and the timeline
///    registry) and a result of the state value's type is copied
///    into it (an entry without a value takes a copy of the result; a timeline or cue that is
///    fading interpolates straight into the state value, with the same result); the events due
///    since the last pass fire (on the first pass after a start, those at the start time too)
///    (each on its own: one that throws, such as
///    an event without callback, is logged at ERROR and the others still fire); when `isDone`
///    first reports the end, the end events fire once and the layer keeps showing the final
///    values without evaluating again.
/// 2. Cue commands issued by event callbacks during step 1 run now (see below).
/// 3. Combination of the active layers that are not released, lowest priority first; equal
///    priorities in ascending name order (the playback's own order), so the order is stable from
///    pass to pass. For each parameter a layer holds, with "below" the result of the layers
///    before it:
///    - OVERWRITE: the layer's value replaces below.
///    - ALPHA: lerp(below, layer, opacity), opacity clamped into [0, 1] (0 leaves below as it
///      is, 1 replaces it). Where no layer below holds the parameter, below is the parameter's
///      home value (the rig parameter's default).
///    - MAX / MIN: the larger / smaller of below and the layer's value (`cmp`; colours compare
///      their hues). Opacity is not used. Over nothing, the layer's value.
///    A value that cannot be combined with below (another type) replaces it. Parameters no layer
///    holds are not written at all, so values set on the rig by other code stay.
/// 4. Every "intensity" of the result is scaled by the grandmaster (clamped into [0, 1]).
/// 5. Every captured device of the programmer that the programmer holds a device object for
///    takes the programmer's parameter values (unscaled), overriding the show.
/// 6. The result is copied into the rig's device parameters by value (`copyByVal`), so the
///    patches send it on their next update. A device id the rig lacks, a parameter the device
///    lacks, or a value of another type than the device's parameter is skipped, with one warning
///    per cause for the engine's life. Then parameters that a layer released since the last such
///    step held, and that no layer holds now, take their home value (see `release`).
///
/// Cue commands (`go`, `back`, `goTo`, `stop`, `release`) act on a layer by name and take the show
/// lock and the layer's lock, so they wait for a running pass. Starting a cue: every parameter its
/// keyframes name ("device:parameter") that the layer's state lacks joins the state with a copy
/// of the rig's value showing now; then the cue's `setCurrentState` runs with
/// the layer's state, the timeline the layer was playing (none after `stop` or a load) and that
/// timeline's elapsed time, so fades start from what is showing; the layer's
/// `lastPlayedTimeline` and `currentCue` follow. `go` after the last cue stays on it (logged,
/// false); a cue number the cue list lacks is an error and changes nothing. A command called from
/// an event callback (on the pass's own thread) is queued, runs in step 2 of the same pass and
/// returns true; its failures are logged then. Event callbacks run inside the pass, holding the
/// show lock: they must not load or save the playback nor read `status`.
///
/// Releasing a layer (`release`) takes it out of the show until a cue starts on it again: its
/// timeline stops, its state is emptied and its current cue becomes -1 (so `go` starts the cue
/// list from its first cue, fading from what is showing then). From the next pass on, the layer
/// takes no part in the combination, so its parameters show what the layers below give them;
/// those no other layer holds return once to their home value (the rig parameter's default,
/// scaled by the grandmaster like any intensity) and are then left alone like any parameter no
/// layer holds. The return is a snap, not a fade. A layer filed later under the same name (by a
/// load) is a new layer and not released.
///
/// Cue listeners (`addCueListener`) hear of every cue that starts on a layer, whether by `go`,
/// `back`, `goTo` or a command an event callback queued: they are called after the engine has
/// released the show lock and the layer's lock, on the thread that issued the command (the pass's
/// thread for a queued one), in ascending id order, so a listener may read `status` or issue cue
/// commands. A listener that throws is logged at ERROR; the others are still called.
///
/// Caller threads may set, replace and delete the rig's device parameters while the engine plays:
/// the engine shares ownership of every rig value it writes into or copies (it holds no lock while
/// it does, so code of a managed value class run by the write may change the device's table). A
/// value replaced during a pass receives that pass's write and is let go by the next pass, which
/// finds the new one by the device's parameter version.
///
/// Between passes the engine keeps, per layer, a plan of its state (the entries in state order,
/// each with the keyframes around its time in the playing timeline and the start value it is
/// given), a table of the combined result with the rig parameter each entry is written into, and
/// the rig's device objects it found. All of it follows the show by numbers that change with what
/// it depends on (a layer's state layout and revision, a timeline's series layout and keyframe
/// revision, a device's parameter version) and by checking each pass that the rig still holds
/// each device object, so the show, its timelines and the rig may be changed between passes as
/// ever (keyframe values, which are never changed in place, excepted).
///
/// Failures. A parameter whose timeline fails to evaluate it gets no value that pass (the layer
/// keeps showing what it showed): the timeline classes of this library log that themselves (see
/// Timeline), and for a timeline of another class the engine warns once per timeline and
/// parameter ("Timeline <id> failed to give a value for <key>: <what>. Skipped."). Events and
/// cue listeners fail on their own (above). Only `std::bad_alloc` from an evaluation ends the
/// pass: it passes on to the caller of `pass` (the rig's loop logs it and runs the next pass).
///
/// A freshly loaded playback plays nothing: its layers show their stored state until a cue
/// command starts a cue. The engine must be detached (or destroyed) before its playback or rig
/// is destroyed, and one playback is played by one engine.
class PlaybackEngine {
public:
    /// Milliseconds of a monotonic clock.
    typedef std::function<std::uint64_t()> Clock;
    /// Pid under which `attach` registers the engine with the rig by default.
    static constexpr int defaultFunctionPid = 1000;
    /// Parameters evaluated or written between two checks of the running flag.
    static constexpr unsigned checkInterval = 256;

    /// The steady clock of the standard library, in milliseconds.
    static Clock steadyClock();

    /// An engine for `playback`, writing into `playback.getRig()` (nothing is written without
    /// one), timed by `clock`.
    explicit PlaybackEngine(Playback &playback, Clock clock = steadyClock());
    /// Detaches from the rig's loop.
    ~PlaybackEngine();
    PlaybackEngine(const PlaybackEngine &) = delete;
    PlaybackEngine &operator=(const PlaybackEngine &) = delete;

    // ---- driving ----

    /// Registers `pass()` as the rig's additional function `pid` (the rig's loop restarts if it
    /// runs). False (logged) without a rig, when already attached, or when the pid is taken.
    bool attach(int pid = defaultFunctionPid);
    /// Removes the engine's function from the rig's loop; false when not attached.
    bool detach();
    /// Whether the engine is registered with the rig's loop.
    bool isAttached() const { return attachedPid_.has_value(); }
    /// One pass at the clock's time (nothing while the playback is not running).
    void pass();

    // ---- cue commands ----

    /// Starts the cue after the layer's current cue (the first when it has none). On the last
    /// cue: stays there, logs, false.
    bool go(const std::string &layer);
    /// Starts the cue before the layer's current cue. On the first cue, or with none: logs,
    /// false.
    bool back(const std::string &layer);
    /// Starts cue `number` of the layer's cue list. An unknown number: ERROR, nothing changes.
    bool goTo(const std::string &layer, float number);
    /// Stops the layer's timeline where it is: the layer keeps showing its state (it still takes
    /// part in the combination) and keeps its current cue, so `go` continues with the next cue.
    /// False (logged) for an unknown layer; true otherwise, whether or not it was playing.
    bool stop(const std::string &layer);
    /// Releases the layer (see above): its timeline stops, its state is emptied, its current cue
    /// becomes -1 and it leaves the combination until a cue command starts a cue on it. False
    /// (logged) for an unknown layer; true otherwise, also for a layer already released.
    bool release(const std::string &layer);

    // ---- cue listeners ----

    /// Called with the layer's name (the one the cue commands take) and the number of the cue that
    /// started on it.
    typedef std::function<void(const std::string &layer, float cue)> CueListener;
    /// Registers `listener` (from any thread, also from a listener); returns its id (ids are never
    /// reused). An empty listener is refused: -1, logged.
    int addCueListener(CueListener listener);
    /// Removes the listener; false when there is none of that id. A notification already under way
    /// on another thread may still call it once.
    bool removeCueListener(int id);

    // ---- read-outs ----

    /// What a layer is doing, for displays.
    struct LayerStatus {
        /// The name the playback files the layer under (the one the cue commands take).
        std::string name;
        int priority = 0;
        bool active = false;
        BlendMode mode = ALPHA;
        float opacity = 1.0f;
        /// Current cue number; -1 for none.
        float currentCue = -1.0f;
        /// The cue `go` would start; -1 for none (no cue list, an empty one, or on its last cue).
        float nextCue = -1.0f;
        /// The layer is released (see `release`) and no cue has started on it since.
        bool released = false;
        /// Registry id of the timeline played last.
        std::string timeline;
        /// A timeline is playing (not stopped, not yet ended).
        bool playing = false;
        /// The playing timeline has reached its end.
        bool ended = false;
        /// Milliseconds since the cue started (0 when nothing plays).
        std::uint64_t elapsed = 0;
        /// Length of the timeline in ms; 0 when it has none or loops forever.
        std::uint64_t length = 0;
        /// elapsed / length in [0, 1]; -1 when the length is unknown or infinite.
        float progress = -1.0f;
    };
    /// Every layer of the playback in combination order (waits for a running pass). Not from
    /// an event callback (logged, empty).
    std::vector<LayerStatus> status();

private:
    // ---- the combined result, kept from pass to pass ----

    // One parameter of the combined result, for as long as some layer's plan holds it. What the
    // combination touches comes first, in one cache line.
    struct alignas(64) Output {
        std::uint64_t stamp = 0;        // pass that last combined a value into it
        CorvantisType *value = nullptr; // the value of this pass (valid during the pass)
        // An ALPHA mixture not made yet: lerp(mixFrom, mixTo, mixFraction). The top layer's is
        // interpolated straight into the rig's parameter when it is written; any other is made
        // (into `owned`) as soon as the next layer meets it.
        CorvantisType *mixFrom = nullptr;
        CorvantisType *mixTo = nullptr;
        std::shared_ptr<CorvantisType> owned; // a mixed value made this pass
        float mixFraction = 0.0f;
        std::uint16_t bytes = 0; // how much of its values a pass touches
        bool intensity = false;  // scaled by the grandmaster

        std::uint32_t device = 0;  // index into devices_
        std::uint32_t holders = 0; // plan entries referring to it; 0: free
        std::string param;
        std::shared_ptr<CorvantisType> home; // the rig parameter's default, made on demand
        std::uint64_t homeSerial = 0;        // device and parameter version `home` was made for
        std::uint64_t homeVersion = 0;
        // The rig parameter written, shared with the device (a caller replacing the parameter
        // meanwhile deletes nothing the engine still writes into), found for the device and
        // parameter version below (lookups are skipped while the device's table stands still).
        std::shared_ptr<CorvantisType> target;
        std::uint64_t targetSerial = 0;
        std::uint64_t targetVersion = 0;
    };
    // A device of the combined result.
    struct DeviceOutput {
        std::string id;
        std::uint32_t outputs = 0;       // outputs of this device; 0: free
        std::uint64_t resolvedStamp = 0; // pass in which `device` was last confirmed or looked up
        // The rig's device found for the id, kept while every pass confirms that the rig still
        // holds that very object (see `confirmDevices`); null: looked up when next used.
        Device *device = nullptr;
        std::uint64_t serial = 0;
        std::uint64_t overrideStamp = 0; // pass for which `override` was found
        Device *override = nullptr;      // the programmer's device overriding it, if captured
    };
    struct OutputKey {
        std::uint32_t device;
        std::string param;
        bool operator==(const OutputKey &other) const { return device == other.device && param == other.param; }
    };
    struct OutputKeyHash {
        std::size_t operator()(const OutputKey &key) const {
            return std::hash<std::string>()(key.param) * 31u + key.device;
        }
    };

    // ---- what the engine keeps of each layer ----

    // Where a parameter's keyframed evaluation stands for the timeline times [begin, end): the
    // series' keyframes around them, so a pass within them evaluates without a search.
    struct Segment {
        enum Kind : std::uint8_t {
            Hold,  // the value `from` (the series' first or last keyframe)
            Fade,  // from `from` at `begin` to `to` at `end`
            None,  // no value (no series, or an end without a value)
            Other, // keyframes that refer to other timelines: evaluated by the timeline
        };
        std::uint64_t begin = 1; // begin > end: not found yet
        std::uint64_t end = 0;
        CorvantisType *from = nullptr; // keyframe values, kept alive by the plan's timeline
        CorvantisType *to = nullptr;
        Kind kind = None;
        bool rgb = false; // a Fade whose ends are read into `ends` (see RGBEnds)
        RGBEnds ends;
    };
    // One entry of a layer's state, in state order.
    struct PlanEntry {
        // The state's keys and value slot: valid while the layer's state layout stands.
        const std::string *device;
        const std::string *param;
        CorvantisType *const *value;
        std::uint32_t output; // index into outputs_
        std::uint16_t bytes;  // how much of the value a pass touches (for prefetching)
        // For the timeline the plan was last played with (see LayerPlan::timeline):
        const KeyframeSeries *series = nullptr;
        CorvantisType *present = nullptr; // a start value, or null for the state value itself
        Segment segment;
        // Whether the state value takes RGB ends (`fitsRGBEnds`), asked for this value object at
        // this channel layout (the plan forgets it when the layer replaces a value).
        const CorvantisType *fitted = nullptr;
        std::uint64_t fittedLayout = 0;
        bool fits = false;
    };
    // The engine's plan of a layer: its state's entries, flat, with the outputs they combine into,
    // and what evaluating its timeline needs; rebuilt when the state's entries come or go, its
    // timeline part when the timeline, its series or its keyframes change or a cue starts.
    struct LayerPlan {
        std::weak_ptr<Layer> layer;
        bool built = false;
        std::uint64_t stateLayout = 0;
        std::uint64_t stateRevision = 0; // when it changes, every entry's `fitted` is forgotten
        std::vector<PlanEntry> entries;
        std::shared_ptr<Timeline> timeline; // null: the timeline part is to be found again
        bool keyframed = false;
        std::uint64_t seriesLayout = 0;
        std::uint64_t keyframeRevision = 0;
        // Copies of the state's values as they were when the timeline started. Evaluations are
        // given these as the present value, so a relative timeline (a sine wave in mode 1) adds
        // to what showed at the start rather than to its own result of the pass before.
        std::map<std::string, std::map<std::string, std::shared_ptr<CorvantisType>>> startValues;
    };

    // A cue command's work on the layer filed under `name`.
    typedef std::function<bool(const std::string &name, Layer &, std::uint64_t now)> LayerCommand;
    // A cue that started, for the cue listeners.
    struct StartedCue {
        std::string layer;
        float cue;
    };

    bool command(const std::string &layerName, const LayerCommand &action);
    bool runCommand(const std::string &layerName, const LayerCommand &action, std::uint64_t now);
    bool onPassThread() const { return passThread_.load() == std::this_thread::get_id(); }
    // The playback's layers with the names they are filed under, in combination order.
    std::vector<std::pair<std::string, std::shared_ptr<Layer>>> orderedLayers();
    // The layers of `orderedLayers` that are not released.
    std::vector<std::shared_ptr<Layer>> combinedLayers();
    // The steps of one pass; the caller holds the show lock.
    void passSteps();

    // Cue starts; the caller holds the show lock and the layer's lock.
    bool startCue(const std::string &name, Layer &layer, float number, std::uint64_t now);
    void releaseLayer(const std::string &name, Layer &layer);
    bool isReleased(const std::shared_ptr<Layer> &layer) const;
    // Calls the cue listeners for the cues started; no engine lock is held.
    void notifyCueListeners(const std::vector<StartedCue> &started);
    void addMissingParameters(Layer &layer, Timeline &timeline);

    // ---- plans ----

    // The layer's plan, brought up to date with its state; the caller holds the layer's lock.
    LayerPlan &planFor(const std::shared_ptr<Layer> &layer);
    // Drops the timeline part and the start values of the layer's plan (a cue starts on it).
    void restartPlan(const Layer &layer);
    // Drops the plans of layers that are not among `layers`.
    void prunePlans(const std::vector<std::shared_ptr<Layer>> &layers);
    void releaseEntries(std::vector<PlanEntry> &entries);
    std::uint32_t acquireOutput(const std::string &deviceId, const std::string &param);
    void releaseOutput(std::uint32_t index);

    // Pass steps; each returns false when the running flag cleared meanwhile.
    bool playLayer(const std::shared_ptr<Layer> &layer, std::uint64_t now);
    // Brings the plan's timeline part up to date: the timeline's series (when `keyframed`) and
    // the start values evaluations are given as the present ones.
    void refreshTimeline(LayerPlan &plan, const std::shared_ptr<Timeline> &timeline, bool keyframed);
    // Finds the segment of the entry's series around timeline time `t`.
    static void findSegment(PlanEntry &entry, std::uint64_t t);
    // Interpolates an RGB fade into the entry's state value; false when the value does not take
    // it (then lerpInto does).
    static bool fadeRGB(PlanEntry &entry, CorvantisType *state, float fraction);
    // Evaluates one entry with the timeline's own operations and stores the result into the
    // state (the general path beside the segments).
    void evaluateEntry(Layer &layer, const std::string &id, Timeline &timeline, bool keyframed, PlanEntry &entry,
                       std::uint64_t elapsed);
    void storeResult(Layer &layer, const std::string &id, PlanEntry &entry,
                     const std::shared_ptr<CorvantisType> &value);
    void fireEvents(Layer &layer, const std::vector<std::shared_ptr<Event>> &events);
    bool combine(const std::vector<std::shared_ptr<Layer>> &layers);
    // Makes the output's pending ALPHA mixture.
    static void makeMixture(Output &output);
    bool write();
    // Writes the home value into every parameter a released layer held that no layer holds now.
    void returnHome(float grandmaster);
    void applyProgrammer();
    bool running() const;

    // Keeps the device objects found in earlier passes that the rig still holds, and forgets the
    // others: they are looked up by id when next used.
    void confirmDevices();
    Device *deviceFor(DeviceOutput &output);
    Device *findDevice(const std::string &deviceId);
    // The device's parameter, shared with it; null (warned once) when it has none.
    std::shared_ptr<CorvantisType> findParameter(Device *device, const std::string &deviceId, const std::string &param);
    CorvantisType *targetFor(Device *device, Output &output, const std::string &deviceId);
    CorvantisType *homeValue(Output &output);
    void writeValue(CorvantisType *value, CorvantisType *target, const std::string &deviceId, const std::string &param,
                    float grandmaster);
    void warnOnce(const std::string &cause, const std::string &message);

    Playback &playback_;
    Rig *rig_;
    Clock clock_;
    std::optional<int> attachedPid_;
    std::atomic<std::thread::id> passThread_{};
    std::uint64_t passTime_ = 0;
    std::vector<std::function<void()>> deferred_;
    std::uint64_t passNumber_ = 0;
    // The plans by layer (checked against the layer object: a layer made where another was
    // destroyed gets a plan of its own).
    std::unordered_map<const Layer *, LayerPlan> plans_;
    // The combined result: every parameter some plan holds, and their devices. Free entries are
    // reused; outputs no layer combined into in a pass are neither written nor kept hold of.
    std::vector<Output> outputs_;
    std::vector<std::uint32_t> freeOutputs_;
    std::unordered_map<OutputKey, std::uint32_t, OutputKeyHash> outputIndex_;
    std::vector<DeviceOutput> devices_;
    std::vector<std::uint32_t> freeDevices_;
    std::unordered_map<std::string, std::uint32_t> deviceIndex_;
    // The devices of devices_ with a device object, by object address, for confirmDevices; out
    // of date when `byAddressStale_`.
    std::vector<std::uint32_t> byAddress_;
    bool byAddressStale_ = true;
    std::set<std::string> warned_;
    // Released layers (by object: a layer loaded later under the same name is not released).
    std::map<const Layer *, std::weak_ptr<Layer>> released_;
    // Parameters released layers held (device id, parameter names), returned home by the next
    // pass that writes.
    std::map<std::string, std::set<std::string>> homing_;
    // Cues started under the show lock, handed to the listeners once it is released.
    std::vector<StartedCue> startedCues_;

    std::mutex listenerLock_;
    std::map<int, std::shared_ptr<CueListener>> listeners_;
    int nextListenerId_ = 0;
};

} // namespace Corvantis::ShowControl
