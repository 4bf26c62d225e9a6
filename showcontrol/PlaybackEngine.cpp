#include "showcontrol/PlaybackEngine.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <mutex>
#include <typeinfo>
#include <utility>

#include "core/CorvantisColor.h"
#include "core/CorvantisEnum.h"
#include "core/CorvantisFloat.h"
#include "core/Device.h"
#include "core/ExceptionGuard.h"
#include "core/Logger.h"
#include "core/Rig.h"
#include "core/TypeUtils.h"
#include "core/TypeUtilsInPlace.h"
#include "showcontrol/Cue.h"
#include "showcontrol/CueList.h"
#include "showcontrol/Playback.h"
#include "showcontrol/Timeline.h"

namespace Corvantis::ShowControl {

namespace {

const std::string intensityName = "intensity";

float clampUnit(float level) {
    if (!(level > 0.0f))
        return 0.0f; // NaN included
    return level < 1.0f ? level : 1.0f;
}

std::string cueText(float number) { return CueList::formatCueNumber(number); }

// How much of a value object a pass touches: all of a colour or an enumeration (their locks,
// channels and names lie across the object), the first cache line of the others.
std::uint16_t touchedBytes(const CorvantisType *value) {
    if (!value)
        return 0;
    const std::type_info &type = typeid(*value);
    if (type == typeid(CorvantisColor))
        return sizeof(CorvantisColor);
    if (type == typeid(CorvantisEnum))
        return sizeof(CorvantisEnum);
    return 64;
}

// Asks the processor for an object's memory ahead of its use. A pass meets thousands of value
// objects spread over the heap, one after the other; fetched in turn, the waiting for them was
// most of its time. Each loop asks a few iterations ahead, for what it knows it will touch.
void prefetch(const void *object, std::size_t bytes) {
    if (!object)
        return;
    const char *start = static_cast<const char *>(object);
    for (std::size_t offset = 0; offset < bytes; offset += 64)
        __builtin_prefetch(start + offset);
}

// How far ahead the loops ask: for the objects an entry points at, and (twice as far) for the
// entry's map node that holds the pointer to its value.
constexpr std::size_t prefetchAhead = 6;
// The bytes of a value slot (one pointer to the value object).
constexpr std::size_t valueSlotBytes = sizeof(void *);

// Clears the pass thread when a pass ends, however it ends.
class PassScope {
public:
    explicit PassScope(std::atomic<std::thread::id> &thread) : thread_(thread) {
        thread_.store(std::this_thread::get_id());
    }
    ~PassScope() { thread_.store(std::thread::id()); }
    PassScope(const PassScope &) = delete;
    PassScope &operator=(const PassScope &) = delete;

private:
    std::atomic<std::thread::id> &thread_;
};

} // namespace

PlaybackEngine::Clock PlaybackEngine::steadyClock() {
    return [] {
        using namespace std::chrono;
        return static_cast<std::uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
    };
}

PlaybackEngine::PlaybackEngine(Playback &playback, Clock clock)
    : playback_(playback), rig_(playback.getRig()), clock_(clock ? std::move(clock) : steadyClock()) {}

PlaybackEngine::~PlaybackEngine() { detach(); }

// ---- driving ----

bool PlaybackEngine::attach(int pid) {
    if (!rig_) {
        Logger::log(LogLevel::ERROR, "Can't attach the playback engine without a rig.");
        return false;
    }
    if (attachedPid_) {
        Logger::log(LogLevel::WARN,
                    "The playback engine is already attached with pid " + std::to_string(*attachedPid_));
        return false;
    }
    if (!rig_->addFunction(pid, [this] { pass(); }))
        return false;
    attachedPid_ = pid;
    return true;
}

bool PlaybackEngine::detach() {
    if (!attachedPid_ || !rig_)
        return false;
    const int pid = *attachedPid_;
    attachedPid_.reset();
    return rig_->removeFunction(pid);
}

bool PlaybackEngine::running() const { return playback_.isRunning(); }

void PlaybackEngine::pass() {
    if (!running() || onPassThread())
        return; // an event callback asking for a pass gets none: this one is under way
    std::vector<StartedCue> started;
    {
        std::lock_guard<std::mutex> show(playback_.getShowLock());
        if (!running())
            return;
        PassScope scope(passThread_);
        passSteps();
        started.swap(startedCues_);
    }
    notifyCueListeners(started);
}

void PlaybackEngine::passSteps() {
    const std::uint64_t now = clock_();
    passTime_ = now;
    ++passNumber_;

    std::vector<std::shared_ptr<Layer>> layers = combinedLayers();
    prunePlans(layers);
    for (const std::shared_ptr<Layer> &layer : layers) {
        if (!running())
            return;
        std::lock_guard<std::mutex> lock(layer->getLock());
        if (layer->isActive() && !playLayer(layer, now))
            return;
    }

    // Commands that event callbacks issued meanwhile (a cue they start brings its layer back).
    std::vector<std::function<void()>> commands = std::exchange(deferred_, {});
    for (const auto &run : commands)
        run();
    if (!commands.empty())
        layers = combinedLayers();

    if (!running() || !combine(layers) || !write())
        return;
    applyProgrammer();
}

std::vector<std::pair<std::string, std::shared_ptr<Layer>>> PlaybackEngine::orderedLayers() {
    std::vector<std::pair<std::string, std::shared_ptr<Layer>>> layers;
    for (const auto &entry : playback_.getLayers()) {
        if (entry.second)
            layers.emplace_back(entry);
    }
    // The playback files layers by name, so equal priorities keep ascending name order.
    std::stable_sort(layers.begin(), layers.end(),
                     [](const auto &a, const auto &b) { return a.second->getPriority() < b.second->getPriority(); });
    return layers;
}

std::vector<std::shared_ptr<Layer>> PlaybackEngine::combinedLayers() {
    std::vector<std::shared_ptr<Layer>> layers;
    for (const auto &entry : orderedLayers()) {
        if (!isReleased(entry.second))
            layers.push_back(entry.second);
    }
    return layers;
}

bool PlaybackEngine::isReleased(const std::shared_ptr<Layer> &layer) const {
    if (released_.empty())
        return false;
    auto found = released_.find(layer.get());
    return found != released_.end() && found->second.lock() == layer;
}

// ---- plans ----

PlaybackEngine::LayerPlan &PlaybackEngine::planFor(const std::shared_ptr<Layer> &layer) {
    LayerPlan &plan = plans_[layer.get()];
    if (plan.built && plan.layer.lock() != layer) {
        // The plan of a layer destroyed since, made where this one now lives.
        releaseEntries(plan.entries);
        plan = LayerPlan();
    }
    if (plan.built && plan.stateLayout == layer->stateLayout()) {
        if (plan.stateRevision != layer->stateRevision()) {
            for (PlanEntry &entry : plan.entries)
                entry.fitted = nullptr; // a value object was replaced: another may live at its address
            plan.stateRevision = layer->stateRevision();
        }
        return plan;
    }
    // The new entries take their outputs before the old ones let go, so outputs both hold keep
    // what this pass has put into them.
    std::size_t count = 0;
    for (const auto &device : layer->getState())
        count += device.second.size();
    std::vector<PlanEntry> entries;
    entries.reserve(count);
    for (const auto &device : layer->getState()) {
        for (const auto &param : device.second) {
            PlanEntry entry;
            entry.device = &device.first;
            entry.param = &param.first;
            entry.value = &param.second;
            entry.bytes = touchedBytes(param.second);
            entry.output = acquireOutput(device.first, param.first);
            entries.push_back(entry);
        }
    }
    releaseEntries(plan.entries);
    plan.entries = std::move(entries);
    plan.layer = layer;
    plan.built = true;
    plan.stateLayout = layer->stateLayout();
    plan.stateRevision = layer->stateRevision();
    plan.timeline.reset(); // series and start values are found again for the new entries
    return plan;
}

void PlaybackEngine::restartPlan(const Layer &layer) {
    auto found = plans_.find(&layer);
    if (found == plans_.end())
        return;
    found->second.timeline.reset();
    found->second.startValues.clear();
}

void PlaybackEngine::prunePlans(const std::vector<std::shared_ptr<Layer>> &layers) {
    // Usually every plan's layer is still there, and nothing else: nothing to do.
    if (plans_.size() == layers.size() &&
        std::all_of(layers.begin(), layers.end(), [this](const auto &layer) { return plans_.count(layer.get()); }))
        return;
    std::vector<const Layer *> kept;
    kept.reserve(layers.size());
    for (const std::shared_ptr<Layer> &layer : layers)
        kept.push_back(layer.get());
    std::sort(kept.begin(), kept.end(), std::less<const Layer *>());
    for (auto it = plans_.begin(); it != plans_.end();) {
        if (std::binary_search(kept.begin(), kept.end(), it->first, std::less<const Layer *>())) {
            ++it;
            continue;
        }
        releaseEntries(it->second.entries);
        it = plans_.erase(it);
    }
}

void PlaybackEngine::releaseEntries(std::vector<PlanEntry> &entries) {
    for (const PlanEntry &entry : entries)
        releaseOutput(entry.output);
    entries.clear();
}

namespace {

// An index for a new entry of `table`: a free one (the last of `free`), or one added at its end.
// The caller files the entry, then settles the index: a free index leaves its list only once the
// entry is filed, so running out of memory on the way leaves no index both free and in use.
template <typename T> std::uint32_t vacantIndex(std::vector<T> &table, const std::vector<std::uint32_t> &free) {
    if (!free.empty())
        return free.back();
    table.emplace_back();
    return static_cast<std::uint32_t>(table.size() - 1);
}

void settleIndex(std::vector<std::uint32_t> &free, std::uint32_t index) {
    if (!free.empty() && free.back() == index)
        free.pop_back();
}

} // namespace

std::uint32_t PlaybackEngine::acquireOutput(const std::string &deviceId, const std::string &param) {
    auto deviceIt = deviceIndex_.find(deviceId);
    if (deviceIt == deviceIndex_.end()) {
        const std::uint32_t index = vacantIndex(devices_, freeDevices_);
        devices_[index].id = deviceId;
        deviceIt = deviceIndex_.emplace(deviceId, index).first;
        settleIndex(freeDevices_, index);
    }
    const std::uint32_t device = deviceIt->second;
    OutputKey key{device, param};
    auto outputIt = outputIndex_.find(key);
    if (outputIt == outputIndex_.end()) {
        const std::uint32_t index = vacantIndex(outputs_, freeOutputs_);
        Output &output = outputs_[index];
        output.device = device;
        output.param = param;
        output.intensity = param == intensityName;
        outputIt = outputIndex_.emplace(std::move(key), index).first;
        settleIndex(freeOutputs_, index);
        ++devices_[device].outputs;
    }
    ++outputs_[outputIt->second].holders;
    return outputIt->second;
}

void PlaybackEngine::releaseOutput(std::uint32_t index) {
    Output &output = outputs_[index];
    if (--output.holders != 0)
        return;
    const std::uint32_t device = output.device;
    outputIndex_.erase(OutputKey{device, output.param});
    output = Output(); // lets go of its values; holders 0 marks it free
    freeOutputs_.push_back(index);
    DeviceOutput &deviceOutput = devices_[device];
    if (--deviceOutput.outputs != 0)
        return;
    deviceIndex_.erase(deviceOutput.id);
    if (deviceOutput.device)
        byAddressStale_ = true;
    deviceOutput = DeviceOutput();
    freeDevices_.push_back(device);
}

// ---- playing one layer ----

bool PlaybackEngine::playLayer(const std::shared_ptr<Layer> &played, std::uint64_t now) {
    Layer &layer = *played;
    Layer::Playhead &playhead = layer.getPlayhead();
    if (!playhead.playing || playhead.ended)
        return true;
    const std::string id = layer.getLastPlayedTimeline();
    std::shared_ptr<Timeline> timeline = playback_.getTimeline(id);
    if (!timeline) {
        warnOnce("timeline\n" + layer.getName() + "\n" + id,
                 "Layer " + layer.getName() + " plays timeline " + id + ", which the playback lacks. Layer stopped.");
        playhead.playing = false;
        return true;
    }
    TimelineRegistry &timelines = playback_.getTimelines();
    const std::uint64_t elapsed = now > playhead.start ? now - playhead.start : 0;
    // Timelines and cues evaluate their keyframes with Timeline's own getValue, whose parts the
    // pass can interpolate itself; other classes (sine waves, say) are asked through getValue.
    const Timeline &evaluated = *timeline;
    const std::type_info &timelineClass = typeid(evaluated);
    const bool keyframed = timelineClass == typeid(Timeline) || timelineClass == typeid(Cue);
    LayerPlan &plan = planFor(played);
    refreshTimeline(plan, timeline, keyframed);
    // Every parameter of a keyframed timeline is evaluated at the same time within its pass.
    const std::uint64_t t = keyframed ? timeline->getTimelineTime(elapsed) : 0;

    unsigned count = 0;
    std::vector<PlanEntry> &entries = plan.entries;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        PlanEntry &entry = entries[i];
        if (++count % checkInterval == 0 && !running())
            return false;
        if (i + 2 * prefetchAhead < entries.size())
            prefetch(entries[i + 2 * prefetchAhead].value, valueSlotBytes);
        if (i + prefetchAhead < entries.size()) {
            const PlanEntry &ahead = entries[i + prefetchAhead];
            prefetch(*ahead.value, ahead.bytes);
            if (ahead.segment.kind == Segment::Fade) {
                prefetch(ahead.segment.from, ahead.bytes);
                prefetch(ahead.segment.to, ahead.bytes);
            }
        }
        if (keyframed) {
            // Within the keyframes found last time, the evaluation needs no search: what
            // Timeline::evaluate finds there is done here directly.
            Segment &segment = entry.segment;
            if (t < segment.begin || t >= segment.end)
                findSegment(entry, t);
            CorvantisType *state = *entry.value;
            switch (segment.kind) {
            case Segment::None: continue;
            case Segment::Fade: {
                // A fade interpolates straight into the state's value: no value is made for it.
                const float fraction =
                    static_cast<float>(t - segment.begin) / static_cast<float>(segment.end - segment.begin);
                if (state && ((segment.rgb && fadeRGB(entry, state, fraction)) ||
                              lerpInto(segment.from, segment.to, fraction, state)))
                    continue;
                break;
            }
            case Segment::Hold:
                if (state && copyIfSameType(segment.from, state))
                    continue;
                break;
            case Segment::Other: break;
            }
        }
        evaluateEntry(layer, id, *timeline, keyframed, entry, elapsed);
    }

    fireEvents(layer, timeline->eventsBetween(playhead.previous, elapsed, playhead.fresh));
    playhead.previous = elapsed;
    playhead.fresh = false;
    if (timeline->isDone(elapsed, timelines)) {
        playhead.ended = true;
        std::vector<std::shared_ptr<Event>> endEvents;
        for (const auto &entry : timeline->getEndEvents())
            endEvents.push_back(entry.second);
        fireEvents(layer, endEvents);
    }
    return true;
}

void PlaybackEngine::evaluateEntry(Layer &layer, const std::string &id, Timeline &timeline, bool keyframed,
                                   PlanEntry &entry, std::uint64_t elapsed) {
    TimelineRegistry &timelines = playback_.getTimelines();
    CorvantisType *state = *entry.value;
    CorvantisType *present = entry.present ? entry.present : state;
    const std::string &deviceId = *entry.device;
    const std::string &param = *entry.param;
    std::shared_ptr<CorvantisType> value;
    if (keyframed) {
        Evaluation evaluation = timeline.evaluate(entry.series, deviceId, param, present, elapsed, timelines);
        if (evaluation.interpolates() && state &&
            lerpInto(evaluation.from.get(), evaluation.to.get(), evaluation.fraction, state))
            return;
        value = evaluation.finish();
    } else {
        // Code of another timeline class may fail: the parameter then gets no value this pass, as
        // a failing timeline of this library's own classes gives none.
        callGuarded([&] { value = timeline.getValue(deviceId, param, present, elapsed, timelines); },
                    [&](const char *message) {
                        const std::string key = Timeline::parameterKey(deviceId, param);
                        warnOnce("evaluation\n" + id + "\n" + key,
                                 "Timeline " + id + " failed to give a value for " + key + ": " +
                                     (message ? message : "unknown exception") + ". Skipped.");
                    },
                    GuardMemory::Propagate);
    }
    storeResult(layer, id, entry, value);
}

void PlaybackEngine::storeResult(Layer &layer, const std::string &id, PlanEntry &entry,
                                 const std::shared_ptr<CorvantisType> &value) {
    if (!value)
        return;
    CorvantisType *state = *entry.value;
    if (!state) {
        // An entry loaded without a value takes the timeline's.
        layer.setStateValue(*entry.device, *entry.param, copy(value.get()));
    } else if (!copyIfSameType(value.get(), state)) {
        warnOnce("type\n" + id + "\n" + *entry.device + "\n" + *entry.param,
                 "Timeline " + id + " gives a " + value->getTypeName() + " for " +
                     Timeline::parameterKey(*entry.device, *entry.param) + ", which layer " + layer.getName() +
                     " holds as a " + state->getTypeName() + ". Skipped.");
    }
}

namespace {

// Whether a keyframe of the series takes its value from another timeline, which is given the
// present value.
bool refersToTimeline(const KeyframeSeries *series) {
    if (series == nullptr)
        return false;
    return std::any_of(series->begin(), series->end(),
                       [](const auto &keyframe) { return !keyframe.second.timelineID.empty(); });
}

} // namespace

void PlaybackEngine::refreshTimeline(LayerPlan &plan, const std::shared_ptr<Timeline> &timeline, bool keyframed) {
    // Done once per cue start, or when keyframes or state entries come or go, rather than once
    // per parameter and pass. An entry that joins the state later starts from its value then.
    if (plan.timeline == timeline && plan.keyframed == keyframed && plan.seriesLayout == timeline->seriesLayout() &&
        plan.keyframeRevision == timeline->keyframeRevision())
        return;
    for (PlanEntry &entry : plan.entries) {
        entry.series = keyframed ? timeline->findSeries(*entry.device, *entry.param) : nullptr;
        entry.segment = Segment();
        // A keyframed timeline reads the present value only through keyframes that refer to
        // another timeline, so only those entries get a copy (usually none).
        entry.present = nullptr;
        if (!keyframed || refersToTimeline(entry.series)) {
            std::shared_ptr<CorvantisType> &kept = plan.startValues[*entry.device][*entry.param];
            if (!kept && *entry.value)
                kept.reset(copy(*entry.value));
            entry.present = kept.get();
        }
    }
    plan.timeline = timeline;
    plan.keyframed = keyframed;
    plan.seriesLayout = timeline->seriesLayout();
    plan.keyframeRevision = timeline->keyframeRevision();
}

void PlaybackEngine::findSegment(PlanEntry &entry, std::uint64_t t) {
    // The cases of Timeline::evaluate, each with the times for which it stays the same.
    Segment &segment = entry.segment;
    segment = Segment();
    const KeyframeSeries *series = entry.series;
    auto endOf = [&segment](const Keyframe &k) {
        if (!k.timelineID.empty()) {
            segment.kind = Segment::Other;
        } else if (k.val) {
            segment.kind = Segment::Hold;
            segment.from = k.val.get();
        }
    };
    if (series == nullptr || series->empty()) {
        segment.begin = 0;
        segment.end = std::numeric_limits<std::uint64_t>::max();
        return;
    }
    auto next = series->upper_bound(t);
    if (next == series->end()) {
        segment.begin = series->rbegin()->first;
        segment.end = std::numeric_limits<std::uint64_t>::max();
        endOf(series->rbegin()->second);
        return;
    }
    if (next == series->begin()) {
        segment.begin = 0;
        segment.end = next->first;
        endOf(next->second);
        return;
    }
    auto prev = std::prev(next);
    segment.begin = prev->first;
    segment.end = next->first;
    // In evaluation order: the earlier end first, and an end without a value ends it.
    const Keyframe &from = prev->second;
    const Keyframe &to = next->second;
    for (const Keyframe *end : {&from, &to}) {
        if (!end->timelineID.empty()) {
            segment.kind = Segment::Other;
            return;
        }
        if (!end->val) {
            segment.kind = Segment::None;
            return;
        }
    }
    segment.kind = Segment::Fade;
    segment.from = from.val.get();
    segment.to = to.val.get();
    // Colour fades between RGB keyframes read their ends once: a pass then touches only the
    // state's colour, not the two keyframe colours as well.
    segment.rgb = readRGBEnds(segment.from, segment.to, segment.ends);
}

bool PlaybackEngine::fadeRGB(PlanEntry &entry, CorvantisType *state, float fraction) {
    if (entry.fitted != state ||
        (entry.fits && static_cast<CorvantisColor *>(state)->layoutVersion() != entry.fittedLayout)) {
        entry.fitted = state;
        entry.fits = fitsRGBEnds(state);
        entry.fittedLayout = entry.fits ? static_cast<CorvantisColor *>(state)->layoutVersion() : 0;
    }
    return entry.fits && lerpRGBInto(entry.segment.ends, fraction, *static_cast<CorvantisColor *>(state));
}

void PlaybackEngine::fireEvents(Layer &layer, const std::vector<std::shared_ptr<Event>> &events) {
    for (const std::shared_ptr<Event> &event : events) {
        if (!event)
            continue;
        callGuarded([&] { event->execute(); },
                    [&](const char *message) {
                        Logger::log(LogLevel::ERROR, "Event " + event->getName() + " of layer " + layer.getName() +
                                                         " failed: " + (message ? message : "unknown error"));
                    });
    }
}

// ---- combination and output ----

bool PlaybackEngine::combine(const std::vector<std::shared_ptr<Layer>> &layers) {
    confirmDevices();
    unsigned count = 0;
    for (const std::shared_ptr<Layer> &layer : layers) {
        if (!running())
            return false;
        std::lock_guard<std::mutex> lock(layer->getLock());
        if (!layer->isActive())
            continue;
        const BlendMode mode = layer->getMode();
        const float opacity = clampUnit(layer->getOpacity());
        if (mode == ALPHA && opacity == 0.0f)
            continue;
        const bool replaces = mode == OVERWRITE || (mode == ALPHA && opacity == 1.0f);

        const std::vector<PlanEntry> &entries = planFor(layer).entries;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const PlanEntry &entry = entries[i];
            if (++count % checkInterval == 0 && !running())
                return false;
            if (i + 2 * prefetchAhead < entries.size()) {
                const PlanEntry &ahead = entries[i + 2 * prefetchAhead];
                prefetch(ahead.value, valueSlotBytes);
                prefetch(&outputs_[ahead.output], 64); // what the combination touches
            }
            if (i + prefetchAhead < entries.size()) {
                const PlanEntry &ahead = entries[i + prefetchAhead];
                prefetch(*ahead.value, ahead.bytes);
                const Output &aheadOutput = outputs_[ahead.output];
                if (aheadOutput.stamp == passNumber_)
                    prefetch(aheadOutput.mixFrom ? aheadOutput.mixFrom : aheadOutput.value, ahead.bytes);
            }
            CorvantisType *value = *entry.value;
            if (!value)
                continue;
            Output &output = outputs_[entry.output];
            if (output.stamp != passNumber_) {
                output.stamp = passNumber_;
                output.bytes = entry.bytes;
                output.value = nullptr;
                output.owned.reset();
                output.mixFrom = nullptr;
            } else if (output.mixFrom) {
                makeMixture(output); // the layer below mixed: its mixture is needed now
            }
            CorvantisType *below = output.value;
            if (replaces || (!below && mode != ALPHA)) {
                output.value = value;
                output.owned.reset();
                continue;
            }
            if (mode == ALPHA) {
                if (!below)
                    below = homeValue(output);
                if (below && canLerp(below, value)) {
                    // Made when it is needed: by the next layer, or straight into the rig's
                    // parameter when it is written.
                    output.mixFrom = below;
                    output.mixTo = value;
                    output.mixFraction = opacity;
                    output.value = nullptr;
                } else {
                    output.value = value; // nothing to mix with: the layer's value replaces
                    output.owned.reset();
                }
                continue;
            }
            const int order = cmp(value, below);
            if (order == -2 || (mode == MAX && order == 1) || (mode == MIN && order == -1)) {
                output.value = value;
                output.owned.reset();
            }
        }
    }
    return true;
}

void PlaybackEngine::makeMixture(Output &output) {
    std::shared_ptr<CorvantisType> mixed = lerp(output.mixFrom, output.mixTo, output.mixFraction);
    output.mixFrom = nullptr;
    output.mixTo = nullptr;
    output.owned = std::move(mixed);
    output.value = output.owned.get();
}

bool PlaybackEngine::write() {
    const float grandmaster = clampUnit(playback_.getGrandmaster());
    Programmer &programmer = playback_.getProgrammer();
    const std::set<Device *> &captured = programmer.getCaptured().getDevices();
    unsigned count = 0;
    for (std::size_t i = 0; i < outputs_.size(); ++i) {
        Output &output = outputs_[i];
        if (i + prefetchAhead < outputs_.size()) {
            const Output &ahead = outputs_[i + prefetchAhead];
            if (ahead.stamp == passNumber_) {
                prefetch(ahead.target.get(), ahead.bytes);
                prefetch(ahead.mixFrom ? ahead.mixFrom : ahead.value, ahead.bytes);
                prefetch(ahead.mixTo, ahead.bytes);
                prefetch(devices_[ahead.device].device, sizeof(Device));
            }
        }
        if (output.stamp != passNumber_) {
            // No layer holds it this pass (or it is free): the engine keeps nothing of the rig's.
            if (output.target || output.home) {
                output.target.reset();
                output.home.reset();
            }
            continue;
        }
        if (++count % checkInterval == 0 && !running())
            return false;
        DeviceOutput &deviceOutput = devices_[output.device];
        Device *device = deviceFor(deviceOutput);
        if (deviceOutput.overrideStamp != passNumber_) {
            // Parameters the programmer overrides are left to it.
            deviceOutput.overrideStamp = passNumber_;
            deviceOutput.override =
                device && !captured.empty() && captured.count(device) ? programmer.getDevice(deviceOutput.id) : nullptr;
        }
        CorvantisType *target = nullptr;
        if (device && !(deviceOutput.override && deviceOutput.override->paramExists(output.param)))
            target = targetFor(device, output, deviceOutput.id);
        if (output.mixFrom) {
            // The top layer's mixture is interpolated into the rig's parameter, as writing the
            // mixture would set it, unless the grandmaster scales it or it does not fit.
            if (target && (grandmaster == 1.0f || !output.intensity) && areSameType(output.mixFrom, target) &&
                lerpInto(output.mixFrom, output.mixTo, output.mixFraction, target)) {
                output.mixFrom = nullptr;
                output.mixTo = nullptr;
                continue;
            }
            makeMixture(output);
        }
        if (target && output.value)
            writeValue(output.value, target, deviceOutput.id, output.param, grandmaster);
        output.value = nullptr;
        output.owned.reset();
    }
    if (!homing_.empty())
        returnHome(grandmaster);
    return true;
}

void PlaybackEngine::returnHome(float grandmaster) {
    for (const auto &device : homing_) {
        Device *rigDevice = rig_ ? rig_->getDevice(device.first) : nullptr;
        if (!rigDevice)
            continue;
        auto held = deviceIndex_.find(device.first);
        for (const std::string &param : device.second) {
            if (held != deviceIndex_.end()) {
                auto output = outputIndex_.find(OutputKey{held->second, param});
                if (output != outputIndex_.end() && outputs_[output->second].stamp == passNumber_)
                    continue; // a layer holds it this pass
            }
            std::shared_ptr<CorvantisType> target = rigDevice->shareParam(param);
            std::unique_ptr<CorvantisType> home(target ? copy(target.get()) : nullptr);
            if (!home)
                continue;
            home->reset();
            writeValue(home.get(), target.get(), device.first, param, grandmaster);
        }
    }
    homing_.clear();
}

void PlaybackEngine::writeValue(CorvantisType *value, CorvantisType *target, const std::string &deviceId,
                                const std::string &param, float grandmaster) {
    // The common case, a value written as it is, checks the types once.
    const bool asItIs = grandmaster == 1.0f || param != intensityName;
    if (asItIs ? !copyIfSameType(value, target) : !areSameType(value, target)) {
        warnOnce("rigtype\n" + deviceId + "\n" + param,
                 "The show's value for " + Timeline::parameterKey(deviceId, param) + " is a " + value->getTypeName() +
                     ", the device's parameter a " + target->getTypeName() + ". Skipped.");
        return;
    }
    if (asItIs)
        return;
    // The scaled value is made aside, so the device never holds the unscaled one.
    if (CorvantisFloat *level = typeToFloatRef(value); level && value->getTypeName() == "float") {
        CorvantisFloat scaled(*level);
        scaled *= grandmaster;
        copyByVal(&scaled, target);
        return;
    }
    std::unique_ptr<CorvantisType> scaled(copy(value));
    if (!scaled)
        return;
    scaleParam(scaled.get(), grandmaster);
    copyByVal(scaled.get(), target);
}

void PlaybackEngine::applyProgrammer() {
    Programmer &programmer = playback_.getProgrammer();
    const std::set<Device *> &captured = programmer.getCaptured().getDevices();
    if (captured.empty() || !rig_)
        return;
    for (const auto &entry : programmer.getDevices()) {
        // The rig's device by id: the captured set is only asked whether it holds it.
        Device *device = rig_->getDevice(entry.first);
        if (!device || !entry.second || !captured.count(device))
            continue;
        for (const std::string &param : entry.second->getParamNames()) {
            // Both shared: code run by the write may replace either parameter.
            std::shared_ptr<CorvantisType> target = findParameter(device, entry.first, param);
            std::shared_ptr<CorvantisType> value = entry.second->shareParam(param);
            if (target && value)
                writeValue(value.get(), target.get(), entry.first, param, 1.0f);
        }
    }
}

void PlaybackEngine::confirmDevices() {
    if (!rig_)
        return;
    // A device object found in an earlier pass is used while the rig still holds that very
    // object (the address, and the serial, since another device may have been made where a
    // deleted one lived); the others are looked up by id when next used. The rig's set is
    // walked alongside the devices sorted by address, or searched per device when the show
    // holds few devices of a large rig, whichever is cheaper.
    const std::set<Device *> &held = rig_->getDeviceRaw();
    const std::less<const Device *> before;
    if (byAddressStale_) {
        byAddress_.clear();
        for (std::uint32_t i = 0; i < devices_.size(); ++i) {
            if (devices_[i].device)
                byAddress_.push_back(i);
        }
        std::sort(byAddress_.begin(), byAddress_.end(),
                  [&](std::uint32_t a, std::uint32_t b) { return before(devices_[a].device, devices_[b].device); });
        byAddressStale_ = false;
    }
    auto forget = [this](DeviceOutput &deviceOutput) {
        deviceOutput.device = nullptr;
        byAddressStale_ = true;
    };
    std::size_t depth = 1;
    while (depth < 64 && (std::size_t(1) << depth) < held.size())
        ++depth;
    if (byAddress_.size() * depth < held.size()) {
        for (std::uint32_t index : byAddress_) {
            DeviceOutput &deviceOutput = devices_[index];
            if (deviceOutput.device &&
                (!held.count(deviceOutput.device) || deviceOutput.device->serial() != deviceOutput.serial))
                forget(deviceOutput);
        }
        return;
    }
    auto rigIt = held.begin();
    for (std::uint32_t index : byAddress_) {
        DeviceOutput &deviceOutput = devices_[index];
        if (!deviceOutput.device)
            continue;
        while (rigIt != held.end() && before(*rigIt, deviceOutput.device))
            ++rigIt;
        if (rigIt == held.end() || *rigIt != deviceOutput.device ||
            deviceOutput.device->serial() != deviceOutput.serial)
            forget(deviceOutput);
    }
}

Device *PlaybackEngine::deviceFor(DeviceOutput &output) {
    if (output.resolvedStamp != passNumber_) {
        output.resolvedStamp = passNumber_;
        if (!output.device) {
            output.device = findDevice(output.id);
            if (output.device) {
                output.serial = output.device->serial();
                byAddressStale_ = true;
            }
        }
    }
    return output.device;
}

Device *PlaybackEngine::findDevice(const std::string &deviceId) {
    Device *device = rig_ ? rig_->getDevice(deviceId) : nullptr;
    if (!device)
        warnOnce("device\n" + deviceId,
                 "Device " + deviceId + " is not in the rig. The show's values for it are skipped.");
    return device;
}

std::shared_ptr<CorvantisType> PlaybackEngine::findParameter(Device *device, const std::string &deviceId,
                                                             const std::string &param) {
    std::shared_ptr<CorvantisType> target = device->shareParam(param);
    if (!target)
        warnOnce("param\n" + deviceId + "\n" + param,
                 "Device " + deviceId + " has no parameter " + param + ". The show's values for it are skipped.");
    return target;
}

CorvantisType *PlaybackEngine::targetFor(Device *device, Output &output, const std::string &deviceId) {
    const std::uint64_t version = device->parameterVersion();
    if (output.target && output.targetSerial == device->serial() && output.targetVersion == version)
        return output.target.get();
    output.target = findParameter(device, deviceId, output.param);
    output.targetSerial = device->serial();
    output.targetVersion = version;
    return output.target.get();
}

CorvantisType *PlaybackEngine::homeValue(Output &output) {
    DeviceOutput &deviceOutput = devices_[output.device];
    Device *device = deviceFor(deviceOutput);
    if (!device)
        return nullptr;
    if (output.home && output.homeSerial == device->serial() && output.homeVersion == device->parameterVersion())
        return output.home.get();
    output.home.reset();
    std::shared_ptr<CorvantisType> target = findParameter(device, deviceOutput.id, output.param);
    if (!target)
        return nullptr;
    output.home.reset(copy(target.get()));
    if (output.home)
        output.home->reset();
    output.homeSerial = device->serial();
    output.homeVersion = device->parameterVersion();
    return output.home.get();
}

void PlaybackEngine::warnOnce(const std::string &cause, const std::string &message) {
    if (warned_.insert(cause).second)
        Logger::log(LogLevel::WARN, message);
}

// ---- cue commands ----

bool PlaybackEngine::command(const std::string &layerName, const LayerCommand &action) {
    if (onPassThread()) {
        // From an event callback: the pass holds the locks, so the command waits for its turn.
        deferred_.push_back([this, layerName, action] { runCommand(layerName, action, passTime_); });
        return true;
    }
    bool result;
    std::vector<StartedCue> started;
    {
        std::lock_guard<std::mutex> show(playback_.getShowLock());
        result = runCommand(layerName, action, clock_());
        started.swap(startedCues_);
    }
    notifyCueListeners(started);
    return result;
}

bool PlaybackEngine::runCommand(const std::string &layerName, const LayerCommand &action, std::uint64_t now) {
    std::shared_ptr<Layer> layer = playback_.getLayer(layerName);
    if (!layer) {
        Logger::log(LogLevel::ERROR, "No layer named " + layerName + " in the playback.");
        return false;
    }
    std::lock_guard<std::mutex> lock(layer->getLock());
    return action(layerName, *layer, now);
}

namespace {

// The layer's cue list, or null after logging why there is none to play.
std::shared_ptr<CueList> playableCueList(Layer &layer) {
    std::shared_ptr<CueList> list = layer.getCueList();
    if (!list)
        Logger::log(LogLevel::ERROR, "Layer " + layer.getName() + " has no cue list.");
    else if (list->getCues().empty())
        Logger::log(LogLevel::WARN, "Cue list " + list->getName() + " of layer " + layer.getName() + " has no cues.");
    else
        return list;
    return nullptr;
}

// The cue `go` starts on a layer playing `list` (which has cues): -1 stands for no current cue,
// so the list starts from its first cue.
std::optional<float> nextCueOf(const Layer &layer, const CueList &list) {
    if (layer.getCurrentCue() == -1.0f)
        return list.getCues().begin()->first;
    return list.nextCue(layer.getCurrentCue());
}

} // namespace

bool PlaybackEngine::go(const std::string &layerName) {
    return command(layerName, [this](const std::string &name, Layer &layer, std::uint64_t now) {
        std::shared_ptr<CueList> list = playableCueList(layer);
        if (!list)
            return false;
        std::optional<float> next = nextCueOf(layer, *list);
        if (!next) {
            Logger::log(LogLevel::INFO,
                        "Layer " + layer.getName() + " is on the last cue of cue list " + list->getName() + ".");
            return false;
        }
        return startCue(name, layer, *next, now);
    });
}

bool PlaybackEngine::back(const std::string &layerName) {
    return command(layerName, [this](const std::string &name, Layer &layer, std::uint64_t now) {
        std::shared_ptr<CueList> list = playableCueList(layer);
        if (!list)
            return false;
        std::optional<float> previous;
        if (layer.getCurrentCue() != -1.0f)
            previous = list->previousCue(layer.getCurrentCue());
        if (!previous) {
            Logger::log(LogLevel::INFO, "Layer " + layer.getName() + " has no cue before cue " +
                                            cueText(layer.getCurrentCue()) + " in cue list " + list->getName() + ".");
            return false;
        }
        return startCue(name, layer, *previous, now);
    });
}

bool PlaybackEngine::goTo(const std::string &layerName, float number) {
    return command(layerName, [this, number](const std::string &name, Layer &layer, std::uint64_t now) {
        std::shared_ptr<CueList> list = layer.getCueList();
        if (!list) {
            Logger::log(LogLevel::ERROR, "Layer " + layer.getName() + " has no cue list.");
            return false;
        }
        if (!list->getCue(number)) {
            Logger::log(LogLevel::ERROR, "Cue " + cueText(number) + " is not in cue list " + list->getName() + ".");
            return false;
        }
        return startCue(name, layer, number, now);
    });
}

bool PlaybackEngine::stop(const std::string &layerName) {
    return command(layerName, [](const std::string &, Layer &layer, std::uint64_t) {
        Layer::Playhead &playhead = layer.getPlayhead();
        if (playhead.playing)
            Logger::log(LogLevel::INFO,
                        "Layer " + layer.getName() + " stopped at cue " + cueText(layer.getCurrentCue()));
        playhead.playing = false;
        return true;
    });
}

bool PlaybackEngine::release(const std::string &layerName) {
    return command(layerName, [this](const std::string &name, Layer &layer, std::uint64_t) {
        releaseLayer(name, layer);
        return true;
    });
}

void PlaybackEngine::releaseLayer(const std::string &name, Layer &layer) {
    for (const auto &device : layer.getState()) {
        for (const auto &param : device.second) {
            if (param.second)
                homing_[device.first].insert(param.first);
        }
    }
    layer.clearState();
    layer.getPlayhead() = Layer::Playhead();
    restartPlan(layer);
    layer.setCurrentCue(-1.0f);
    // Entries of layers gone since are dropped here, so the map never outgrows the playback.
    for (auto it = released_.begin(); it != released_.end();)
        it = it->second.expired() ? released_.erase(it) : std::next(it);
    released_[&layer] = playback_.getLayer(name);
    Logger::log(LogLevel::INFO, "Layer " + layer.getName() + " released");
}

bool PlaybackEngine::startCue(const std::string &name, Layer &layer, float number, std::uint64_t now) {
    std::shared_ptr<CueList> list = layer.getCueList();
    const std::string id = list->getCue(number).value_or(std::string());
    std::shared_ptr<Timeline> timeline = playback_.getTimeline(id);
    if (!timeline) {
        Logger::log(LogLevel::ERROR, "Cue " + cueText(number) + " of cue list " + list->getName() + " names timeline " +
                                         id + ", which the playback lacks.");
        return false;
    }
    Layer::Playhead &playhead = layer.getPlayhead();
    std::shared_ptr<Timeline> active;
    std::uint64_t activeTime = 0;
    if (playhead.playing) {
        active = playback_.getTimeline(layer.getLastPlayedTimeline());
        activeTime = now > playhead.start ? now - playhead.start : 0;
    }
    if (isReleased(playback_.getLayer(name))) {
        // Back from a release: whatever was put into the layer meanwhile goes, and every value
        // starts from what shows.
        layer.clearState();
        released_.erase(&layer);
    }
    addMissingParameters(layer, *timeline);
    timeline->setCurrentState(layer.getState(), active, activeTime);
    layer.setLastPlayedTimeline(id);
    layer.setCurrentCue(number);
    playhead = Layer::Playhead();
    playhead.playing = true;
    playhead.start = now;
    restartPlan(layer);
    startedCues_.push_back({name, number});
    Logger::log(LogLevel::INFO, "Layer " + layer.getName() + " plays cue " + cueText(number) + " (" + id + ")");
    return true;
}

// ---- cue listeners ----

int PlaybackEngine::addCueListener(CueListener listener) {
    if (!listener) {
        Logger::log(LogLevel::ERROR, "An empty cue listener can't be added to the playback engine.");
        return -1;
    }
    std::lock_guard<std::mutex> lock(listenerLock_);
    const int id = nextListenerId_++;
    listeners_.emplace(id, std::make_shared<CueListener>(std::move(listener)));
    return id;
}

bool PlaybackEngine::removeCueListener(int id) {
    std::lock_guard<std::mutex> lock(listenerLock_);
    return listeners_.erase(id) > 0;
}

void PlaybackEngine::notifyCueListeners(const std::vector<StartedCue> &started) {
    if (started.empty())
        return;
    std::vector<std::pair<int, std::shared_ptr<CueListener>>> listeners;
    {
        std::lock_guard<std::mutex> lock(listenerLock_);
        listeners.assign(listeners_.begin(), listeners_.end());
    }
    for (const StartedCue &cue : started) {
        for (const auto &listener : listeners) {
            {
                // One removed by an earlier call is not called again.
                std::lock_guard<std::mutex> lock(listenerLock_);
                if (!listeners_.count(listener.first))
                    continue;
            }
            callGuarded([&] { (*listener.second)(cue.layer, cue.cue); },
                        [&](const char *message) {
                            Logger::log(LogLevel::ERROR, "Cue listener " + std::to_string(listener.first) +
                                                             " failed on layer " + cue.layer + ", cue " +
                                                             cueText(cue.cue) + ": " +
                                                             (message ? message : "unknown error"));
                        });
        }
    }
}

void PlaybackEngine::addMissingParameters(Layer &layer, Timeline &timeline) {
    for (const auto &entry : timeline.getKeyframes()) {
        if (entry.second.empty())
            continue;
        const std::string &key = entry.first;
        const std::size_t colon = key.rfind(':');
        if (colon == std::string::npos)
            continue;
        const std::string deviceId = key.substr(0, colon);
        const std::string param = key.substr(colon + 1);
        const auto &state = layer.getState();
        auto device = state.find(deviceId);
        if (device != state.end() && device->second.count(param))
            continue;
        // The parameter starts from what the rig shows now.
        Device *rigDevice = findDevice(deviceId);
        std::shared_ptr<CorvantisType> showing = rigDevice ? findParameter(rigDevice, deviceId, param) : nullptr;
        if (showing)
            layer.setStateValue(deviceId, param, copy(showing.get()));
    }
}

// ---- read-outs ----

std::vector<PlaybackEngine::LayerStatus> PlaybackEngine::status() {
    std::vector<LayerStatus> statuses;
    if (onPassThread()) {
        Logger::log(LogLevel::ERROR, "The playback engine's status can't be read from an event callback.");
        return statuses;
    }
    std::lock_guard<std::mutex> show(playback_.getShowLock());
    const std::uint64_t now = clock_();
    for (const auto &entry : orderedLayers()) {
        const std::shared_ptr<Layer> &layer = entry.second;
        std::lock_guard<std::mutex> lock(layer->getLock());
        LayerStatus status;
        status.name = entry.first;
        status.priority = layer->getPriority();
        status.active = layer->isActive();
        status.mode = layer->getMode();
        status.opacity = layer->getOpacity();
        status.currentCue = layer->getCurrentCue();
        if (std::shared_ptr<CueList> list = layer->getCueList(); list && !list->getCues().empty())
            status.nextCue = nextCueOf(*layer, *list).value_or(-1.0f);
        status.released = isReleased(layer);
        status.timeline = layer->getLastPlayedTimeline();
        const Layer::Playhead &playhead = layer->getPlayhead();
        status.ended = playhead.playing && playhead.ended;
        status.playing = playhead.playing && !playhead.ended;
        if (playhead.playing) {
            status.elapsed = now > playhead.start ? now - playhead.start : 0;
            if (std::shared_ptr<Timeline> timeline = playback_.getTimeline(status.timeline)) {
                const std::uint64_t length = timeline->getLength();
                if (timeline->getLoops() != -1 && length != std::numeric_limits<std::uint64_t>::max()) {
                    status.length = length;
                    status.progress = length == 0 || status.elapsed >= length
                                          ? 1.0f
                                          : static_cast<float>(status.elapsed) / static_cast<float>(length);
                }
            }
        }
        statuses.push_back(std::move(status));
    }
    return statuses;
}

} // namespace Corvantis::ShowControl
