#include "showcontrol/PlaybackEngine.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <mutex>
#include <typeinfo>
#include <utility>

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
        Logger::log(LogLevel::WARN, "The playback engine is already attached with pid " + std::to_string(*attachedPid_));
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
    for (const std::shared_ptr<Layer> &layer : layers) {
        if (!running())
            return;
        std::lock_guard<std::mutex> lock(layer->getLock());
        if (layer->isActive() && !playLayer(*layer, now))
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
    std::stable_sort(layers.begin(), layers.end(), [](const auto &a, const auto &b) {
        return a.second->getPriority() < b.second->getPriority();
    });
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

// ---- playing one layer ----

bool PlaybackEngine::playLayer(Layer &layer, std::uint64_t now) {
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
    const Timeline &played = *timeline;
    const std::type_info &timelineClass = typeid(played);
    const bool keyframed = timelineClass == typeid(Timeline) || timelineClass == typeid(Cue);
    refreshPlayhead(layer, *timeline, keyframed);

    unsigned count = 0;
    std::size_t entry = 0;
    for (const auto &device : layer.getState()) {
        for (const auto &param : device.second) {
            if (++count % checkInterval == 0 && !running())
                return false;
            const std::size_t index = entry++;
            CorvantisType *present =
                index < playhead.present.size() && playhead.present[index] ? playhead.present[index] : param.second;
            std::shared_ptr<CorvantisType> value;
            if (keyframed) {
                const KeyframeSeries *series = index < playhead.series.size()
                                                   ? playhead.series[index]
                                                   : timeline->findSeries(device.first, param.first);
                Evaluation evaluation =
                    timeline->evaluate(series, device.first, param.first, present, elapsed, timelines);
                // A fade interpolates straight into the state's value: no value is made for it.
                if (evaluation.interpolates() && param.second &&
                    lerpInto(evaluation.from.get(), evaluation.to.get(), evaluation.fraction, param.second))
                    continue;
                value = evaluation.finish();
            } else {
                // Code of another timeline class may fail: the parameter then gets no value this
                // pass, as a failing timeline of this library's own classes gives none.
                callGuarded([&] { value = timeline->getValue(device.first, param.first, present, elapsed, timelines); },
                            [&](const char *message) {
                                const std::string key = Timeline::parameterKey(device.first, param.first);
                                warnOnce("evaluation\n" + id + "\n" + key,
                                         "Timeline " + id + " failed to give a value for " + key + ": " +
                                             (message ? message : "unknown exception") + ". Skipped.");
                            },
                            GuardMemory::Propagate);
            }
            if (!value)
                continue;
            if (!param.second) {
                // An entry loaded without a value takes the timeline's.
                layer.setStateValue(device.first, param.first, copy(value.get()));
            } else if (areSameType(value.get(), param.second)) {
                copyByVal(value.get(), param.second);
            } else {
                warnOnce("type\n" + id + "\n" + device.first + "\n" + param.first,
                         "Timeline " + id + " gives a " + value->getTypeName() + " for " +
                             Timeline::parameterKey(device.first, param.first) + ", which layer " + layer.getName() +
                             " holds as a " + param.second->getTypeName() + ". Skipped.");
            }
        }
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

void PlaybackEngine::refreshPlayhead(Layer &layer, Timeline &timeline, bool keyframed) {
    // Done once per cue start, or when keyframes or state entries come or go, rather than once
    // per parameter and pass. An entry that joins the state later starts from its value then.
    Layer::Playhead &playhead = layer.getPlayhead();
    if (playhead.seriesOf == &timeline && playhead.seriesLayout == timeline.seriesLayout() &&
        playhead.stateLayout == layer.stateLayout())
        return;
    playhead.series.clear();
    playhead.present.clear();
    bool anyStartValue = false;
    for (const auto &device : layer.getState()) {
        for (const auto &param : device.second) {
            const KeyframeSeries *series = keyframed ? timeline.findSeries(device.first, param.first) : nullptr;
            if (keyframed)
                playhead.series.push_back(series);
            // A keyframed timeline reads the present value only through keyframes that refer to
            // another timeline, so only those entries get a copy (usually none: then the list
            // stays empty and costs nothing per pass).
            CorvantisType *start = nullptr;
            if (!keyframed || refersToTimeline(series)) {
                std::shared_ptr<CorvantisType> &kept = playhead.startValues[device.first][param.first];
                if (!kept && param.second)
                    kept.reset(copy(param.second));
                start = kept.get();
            }
            anyStartValue = anyStartValue || start != nullptr;
            playhead.present.push_back(start);
        }
    }
    if (!anyStartValue)
        playhead.present.clear();
    playhead.seriesOf = &timeline;
    playhead.seriesLayout = timeline.seriesLayout();
    playhead.stateLayout = layer.stateLayout();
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

        // Layer states and the result are both ordered by id and name, so each entry is
        // usually found right at the hint.
        auto deviceHint = result_.begin();
        for (const auto &device : layer->getState()) {
            auto deviceIt = result_.try_emplace(deviceHint, device.first);
            deviceHint = std::next(deviceIt);
            DeviceOutput &deviceOutput = deviceIt->second;
            deviceOutput.stamp = passNumber_;
            auto paramHint = deviceOutput.params.begin();
            for (const auto &param : device.second) {
                if (++count % checkInterval == 0 && !running())
                    return false;
                CorvantisType *value = param.second;
                if (!value)
                    continue;
                auto outputIt = deviceOutput.params.try_emplace(paramHint, param.first);
                paramHint = std::next(outputIt);
                Output &output = outputIt->second;
                if (output.stamp != passNumber_) {
                    output.stamp = passNumber_;
                    output.value = nullptr;
                    output.owned.reset();
                }
                CorvantisType *below = output.value;
                if (replaces || (!below && mode != ALPHA)) {
                    output.value = value;
                    output.owned.reset();
                    continue;
                }
                if (mode == ALPHA) {
                    if (!below)
                        below = homeValue(deviceOutput, output, device.first, param.first);
                    std::shared_ptr<CorvantisType> mixed = below ? lerp(below, value, opacity) : nullptr;
                    if (mixed) {
                        output.owned = std::move(mixed);
                        output.value = output.owned.get();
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
    }
    return true;
}

bool PlaybackEngine::write() {
    const float grandmaster = clampUnit(playback_.getGrandmaster());
    Programmer &programmer = playback_.getProgrammer();
    const std::set<Device *> &captured = programmer.getCaptured().getDevices();
    unsigned count = 0;
    for (auto deviceIt = result_.begin(); deviceIt != result_.end();) {
        DeviceOutput &deviceOutput = deviceIt->second;
        if (deviceOutput.stamp != passNumber_) {
            deviceIt = result_.erase(deviceIt); // no layer holds the device any more
            continue;
        }
        const std::string &deviceId = deviceIt->first;
        Device *device = deviceFor(deviceId, deviceOutput);
        // Parameters the programmer overrides are left to it.
        Device *override = nullptr;
        if (device && !captured.empty() && captured.count(device))
            override = programmer.getDevice(deviceId);
        for (auto outputIt = deviceOutput.params.begin(); outputIt != deviceOutput.params.end();) {
            Output &output = outputIt->second;
            if (output.stamp != passNumber_) {
                outputIt = deviceOutput.params.erase(outputIt);
                continue;
            }
            if (++count % checkInterval == 0 && !running())
                return false;
            const std::string &param = outputIt->first;
            if (device && output.value && !(override && override->paramExists(param))) {
                if (CorvantisType *target = targetFor(device, output, deviceId, param))
                    writeValue(output.value, target, deviceId, param, grandmaster);
            }
            output.value = nullptr;
            output.owned.reset();
            ++outputIt;
        }
        deviceOutput.device = nullptr;
        ++deviceIt;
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
        auto held = result_.find(device.first); // after `write`, the result holds only this pass's values
        for (const std::string &param : device.second) {
            if (held != result_.end() && held->second.params.count(param))
                continue;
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
    if (!areSameType(value, target)) {
        warnOnce("rigtype\n" + deviceId + "\n" + param,
                 "The show's value for " + Timeline::parameterKey(deviceId, param) + " is a " + value->getTypeName() +
                     ", the device's parameter a " + target->getTypeName() + ". Skipped.");
        return;
    }
    if (grandmaster == 1.0f || param != intensityName) {
        copyByVal(value, target);
        return;
    }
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

Device *PlaybackEngine::deviceFor(const std::string &deviceId, DeviceOutput &output) {
    if (output.resolvedStamp != passNumber_) {
        output.resolvedStamp = passNumber_;
        output.device = findDevice(deviceId);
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

CorvantisType *PlaybackEngine::targetFor(Device *device, Output &output, const std::string &deviceId,
                                         const std::string &param) {
    const std::uint64_t version = device->parameterVersion();
    if (output.target && output.targetSerial == device->serial() && output.targetVersion == version)
        return output.target.get();
    output.target = findParameter(device, deviceId, param);
    output.targetSerial = device->serial();
    output.targetVersion = version;
    return output.target.get();
}

CorvantisType *PlaybackEngine::homeValue(DeviceOutput &deviceOutput, Output &output, const std::string &deviceId,
                                         const std::string &param) {
    Device *device = deviceFor(deviceId, deviceOutput);
    if (!device)
        return nullptr;
    if (output.home && output.homeSerial == device->serial() && output.homeVersion == device->parameterVersion())
        return output.home.get();
    output.home.reset();
    std::shared_ptr<CorvantisType> target = findParameter(device, deviceId, param);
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

bool PlaybackEngine::command(const std::string &layerName, LayerCommand action) {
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
            Logger::log(LogLevel::INFO, "Layer " + layer.getName() + " is on the last cue of cue list " +
                                            list->getName() + ".");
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
            Logger::log(LogLevel::INFO, "Layer " + layer.getName() + " stopped at cue " + cueText(layer.getCurrentCue()));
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
        Logger::log(LogLevel::ERROR, "Cue " + cueText(number) + " of cue list " + list->getName() +
                                         " names timeline " + id + ", which the playback lacks.");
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
