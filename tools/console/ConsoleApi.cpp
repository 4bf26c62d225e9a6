/*
 * Answers the console's requests: it turns the rig, the show and the log into JSON, and applies
 * the changes that JSON requests ask for. The universe layouts and cue lists are gathered once at
 * construction, while levels and states are read anew for each answer. Selectors and ids are
 * resolved to rig devices first; a captured device is then swapped for its programmer copy, so
 * reading and setting meet the same values. Without a show session the rig can still be read and
 * set, but show commands are refused. Failures travel back as an ApiResponse with an error body.
 */
#include "tools/console/ConsoleApi.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "core/Device.h"
#include "core/Rig.h"
#include "core/Version.h"
#include "dmx/DMXPatch.h"
#include "showcontrol/CueList.h"
#include "showcontrol/Layer.h"
#include "showcontrol/Playback.h"
#include "showcontrol/Programmer.h"
#include "tools/Commands.h"
#include "tools/ShowMode.h"
#include "tools/console/DeviceJson.h"
#include "tools/console/LogTail.h"
#include "tools/console/ParameterChange.h"

namespace Corvantis::Console {

namespace {

using ShowControl::PlaybackEngine;

// JSON has no NaN or infinity, so those become 0. 12.34 becomes 12.3.
double tenths(double value) { return std::isfinite(value) ? std::round(value * 10.0) / 10.0 : 0.0; }
double hundredths(double value) { return std::isfinite(value) ? std::round(value * 100.0) / 100.0 : 0.0; }

// -1 is the mark for "no cue" and goes out as null, so a page cannot take it for a cue number.
JSONNode cueNumber(const std::string &name, float number) {
    return number == -1.0f ? JSONNode::null(name) : JSONNode::number(name, number);
}

// A member of the wrong kind counts as absent, so callers need one null test for both cases.
const JSONNode *member(const JSONNode &request, const char *name, JSONNode::Kind kind) {
    const JSONNode *found = request.find(name);
    return found && found->kind() == kind ? found : nullptr;
}

// value is written before the range is tested, so it may be used only when this returns true.
bool unitNumber(const JSONNode &request, double &value) {
    const JSONNode *node = member(request, "value", JSONNode::Kind::Number);
    if (!node)
        return false;
    value = node->asDouble();
    return std::isfinite(value) && value >= 0 && value <= 1;
}

// The order of the tests decides, since several flags can be set at once: a released layer is
// "released" even if it still has a current cue. A negative progress means that no fade is under
// way, so a playing layer with progress 0.4 is "fading" and one with -1 is "running". A layer that
// neither plays nor has ended is "stopped" on a cue and "idle" without one.
std::string layerState(const PlaybackEngine::LayerStatus &status) {
    if (status.released)
        return "released";
    if (!status.active)
        return "inactive";
    if (status.playing)
        return status.progress >= 0.0f ? "fading" : "running";
    if (status.ended)
        return "done";
    if (status.currentCue != -1.0f)
        return "stopped";
    return "idle";
}

} // namespace

ApiResponse ApiResponse::error(int status, const std::string &message) {
    ApiResponse response;
    response.status = status;
    response.body.push_back(JSONNode::string("error", message));
    return response;
}

// show and log may be null; the methods that use them test for that. The rig is held by reference
// and has to outlive this object.
ConsoleApi::ConsoleApi(Rig &rig, Tool::ShowSession *show, LogTail *log, ConsoleFiles files)
    : rig_(rig), show_(show), log_(log), files_(std::move(files)), layouts_(Tool::universeLayouts(rig)) {
    const auto patches = Tool::dmxPatches(rig);
    // layoutPatches_ runs parallel to layouts_: entry i is the patch that holds universe i, which
    // copyUniverse relies on. at() throws if a layout names a patch that is not in the map.
    for (const Tool::UniverseLayout &layout : layouts_)
        layoutPatches_.push_back(patches.at(layout.patchId));
    if (show_) {
        // Copies each layer's cue numbers and timeline names. A layer without a cue list still
        // gets an entry, with no cues in it. layerJson lists these cues and goto checks its number
        // against them.
        for (const std::string &name : show_->layers()) {
            std::vector<std::pair<float, std::string>> cues;
            std::shared_ptr<ShowControl::Layer> layer = show_->playback().getLayer(name);
            if (std::shared_ptr<ShowControl::CueList> list = layer ? layer->getCueList() : nullptr)
                for (const auto &cue : list->getCues())
                    cues.emplace_back(cue.first, cue.second);
            cues_.emplace_back(name, std::move(cues));
        }
    }
}

// ---- reading -------------------------------------------------------------------------------------

JSONNode ConsoleApi::statusJson() {
    double rate;
    {
        // rate_ is shared by all callers of this object, so the mutex covers the sample and is let
        // go before the rest of the answer is built.
        std::lock_guard<std::mutex> lock(rateMutex_);
        rate = rate_.sample(Tool::PassRate::Clock::now(), rig_.passCount());
    }
    JSONNode node = JSONNode::object();
    node.push_back(JSONNode::string("version", version()));
    node.push_back(JSONNode::string("rig", files_.rig));
    node.push_back(files_.show.empty() ? JSONNode::null("show") : JSONNode::string("show", files_.show));
    node.push_back(JSONNode::boolean("running", rig_.isRunning()));
    node.push_back(JSONNode::number("refreshRate", rig_.getRefreshRate()));
    node.push_back(JSONNode::number("passRate", tenths(rate)));
    node.push_back(JSONNode::number("passes", static_cast<double>(rig_.passCount())));
    node.push_back(JSONNode::number("slowPasses", static_cast<double>(rig_.slowPassCount())));
    node.push_back(JSONNode::boolean("slow", rig_.isSlow()));
    // The grandmaster belongs to the show, so without one the member stays in the answer as null.
    if (show_)
        node.push_back(JSONNode::number("grandmaster", hundredths(show_->playback().getGrandmaster())));
    else
        node.push_back(JSONNode::null("grandmaster"));
    JSONNode interfaces = JSONNode::array("interfaces");
    for (auto &entry : Tool::dmxPatches(rig_)) {
        const auto assignments = entry.second->getInterfaceInfo();
        for (const std::string &id : entry.second->getInterfaceIDs()) {
            // An id whose interface cannot be found is left out of the list instead of failing the
            // whole status.
            DMXInterface *iface = entry.second->getInterface(id);
            if (!iface)
                continue;
            const DMXInterface::SendStatus state = iface->sendStatus();
            JSONNode item = JSONNode::object();
            item.push_back(JSONNode::string("patch", entry.first));
            item.push_back(JSONNode::string("id", id));
            item.push_back(JSONNode::string("type", iface->getInterfaceType()));
            // assignments pairs interface ids with universes across the whole patch, so it is
            // filtered by id. An interface that sends universes 1 and 2 has two pairs and gets
            // both numbers.
            JSONNode universes = JSONNode::array("universes");
            for (const auto &assignment : assignments)
                if (assignment.first == id)
                    universes.push_back(JSONNode::number("", assignment.second));
            item.push_back(std::move(universes));
            item.push_back(JSONNode::boolean("reported", state.reported));
            item.push_back(JSONNode::number("sent", static_cast<double>(state.sent)));
            item.push_back(JSONNode::number("failed", static_cast<double>(state.failed)));
            item.push_back(JSONNode::string("lastError", state.lastError));
            interfaces.push_back(std::move(item));
        }
    }
    node.push_back(std::move(interfaces));
    return node;
}

JSONNode ConsoleApi::layerJson(const PlaybackEngine::LayerStatus &status) {
    // The node carries the layer's name as its own name: layerAnswer finds it by that. Whoever
    // puts it elsewhere renames it first.
    JSONNode node = JSONNode::object(status.name);
    node.push_back(JSONNode::string("name", status.name));
    node.push_back(JSONNode::number("priority", status.priority));
    node.push_back(JSONNode::boolean("active", status.active));
    auto mode = ShowControl::BlendModeToString.find(status.mode);
    node.push_back(JSONNode::string("mode", mode == ShowControl::BlendModeToString.end() ? "" : mode->second));
    node.push_back(JSONNode::number("opacity", hundredths(status.opacity)));
    node.push_back(cueNumber("currentCue", status.currentCue));
    // Stays null when cues_ has no entry for this layer; the answer then has an empty cue array.
    const std::vector<std::pair<float, std::string>> *cues = nullptr;
    for (const auto &entry : cues_)
        if (entry.first == status.name)
            cues = &entry.second;
    node.push_back(cueNumber("nextCue", status.nextCue));
    node.push_back(JSONNode::boolean("released", status.released));
    node.push_back(JSONNode::string("timeline", status.timeline));
    node.push_back(JSONNode::string("state", layerState(status)));
    node.push_back(JSONNode::boolean("playing", status.playing));
    node.push_back(JSONNode::boolean("ended", status.ended));
    // As in layerState, a negative progress means no fade, and the page gets null, not a negative
    // number.
    node.push_back(status.progress >= 0.0f ? JSONNode::number("progress", hundredths(status.progress))
                                           : JSONNode::null("progress"));
    // Thousandths become whole units with one decimal: 12340 goes out as 12.3.
    node.push_back(JSONNode::number("elapsed", tenths(static_cast<double>(status.elapsed) / 1000.0)));
    node.push_back(JSONNode::number("length", tenths(static_cast<double>(status.length) / 1000.0)));
    JSONNode list = JSONNode::array("cues");
    if (cues) {
        for (const auto &cue : *cues) {
            JSONNode item = JSONNode::object();
            item.push_back(JSONNode::number("number", cue.first));
            item.push_back(JSONNode::string("label", ShowControl::CueList::formatCueNumber(cue.first)));
            item.push_back(JSONNode::string("timeline", cue.second));
            list.push_back(std::move(item));
        }
    }
    node.push_back(std::move(list));
    return node;
}

std::vector<JSONNode> ConsoleApi::layersJson() {
    std::vector<JSONNode> layers;
    if (!show_)
        return layers;
    // The engine hands over the states of its layers in one call, and the nodes keep the order it
    // gives them.
    for (const PlaybackEngine::LayerStatus &status : show_->engine().status())
        layers.push_back(layerJson(status));
    return layers;
}

ApiResponse ConsoleApi::status() {
    ApiResponse response;
    response.body = statusJson();
    JSONNode layers = JSONNode::array("layers");
    for (JSONNode &layer : layersJson()) {
        // Elements of an array have no name, so the layer name set by layerJson is blanked; it
        // remains in the "name" member.
        layer.setName("");
        layers.push_back(std::move(layer));
    }
    response.body.push_back(std::move(layers));
    JSONNode log = JSONNode::array("log");
    // Without a log tail the array is sent empty, so the answer has the same shape either way.
    if (log_)
        for (const LogLine &line : log_->lines())
            log.push_back(JSONNode::string("", line.text));
    response.body.push_back(std::move(log));
    return response;
}

ApiResponse ConsoleApi::universes() {
    ApiResponse response;
    JSONNode list = JSONNode::array("universes");
    // Built from the layouts taken at construction, so it holds what is patched where and no
    // levels; those come from universe.
    for (const Tool::UniverseLayout &layout : layouts_) {
        JSONNode item = JSONNode::object();
        item.push_back(JSONNode::string("patch", layout.patchId));
        item.push_back(JSONNode::number("universe", layout.universe));
        JSONNode interfaces = JSONNode::array("interfaces");
        for (const std::string &id : layout.interfaces)
            interfaces.push_back(JSONNode::string("", id));
        item.push_back(std::move(interfaces));
        item.push_back(JSONNode::number("slotsWritten", layout.writtenSlots));
        JSONNode devices = JSONNode::array("devices");
        for (const Tool::PatchedDevice &placed : layout.devices) {
            JSONNode device = JSONNode::object();
            device.push_back(JSONNode::string("id", placed.id));
            device.push_back(JSONNode::string("type", placed.type));
            // Slots are counted from 0 inside and from 1 in the answer. A device with first 0 and
            // last 3 gets address 1 and 4 slots, as both ends are included.
            device.push_back(JSONNode::number("address", placed.first + 1));
            device.push_back(JSONNode::number("slots", placed.last - placed.first + 1));
            JSONNode parameters = JSONNode::array("parameters");
            for (const Tool::PatchedParameter &parameter : placed.parameters) {
                JSONNode entry = JSONNode::object();
                entry.push_back(JSONNode::string("name", parameter.name));
                entry.push_back(JSONNode::number("address", parameter.first + 1));
                entry.push_back(JSONNode::number("slots", parameter.width));
                entry.push_back(JSONNode::string("conversion", parameter.conversion));
                parameters.push_back(std::move(entry));
            }
            device.push_back(std::move(parameters));
            devices.push_back(std::move(device));
        }
        item.push_back(std::move(devices));
        list.push_back(std::move(item));
    }
    response.body.push_back(std::move(list));
    return response;
}

bool ConsoleApi::findUniverse(const std::string &number, const std::string &patch, int &index,
                              ApiResponse &failure) const {
    // The whole text has to be a number: "12x" leaves a rest, "-1" does not parse as unsigned and
    // a number too large sets ec. These answer 400, while a well-formed number that the rig lacks
    // answers 404.
    unsigned int value = 0;
    auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (number.empty() || ec != std::errc() || end != number.data() + number.size()) {
        failure = ApiResponse::error(400, "universe " + number + " is not a universe number");
        return false;
    }
    for (std::size_t i = 0; i < layouts_.size(); ++i) {
        // An empty patch accepts any patch, so if two patches both have universe 1, the first in
        // layouts_ is taken. Naming the patch picks the other.
        if (layouts_[i].universe == value && (patch.empty() || layouts_[i].patchId == patch)) {
            index = static_cast<int>(i);
            return true;
        }
    }
    failure = ApiResponse::error(404, "the rig has no universe " + number +
                                          (patch.empty() ? std::string() : " in patch " + patch));
    return false;
}

// index is a position in layouts_, as findUniverse gives it, not a universe number. One out of
// range returns false and leaves out as it was.
bool ConsoleApi::copyUniverse(int index, std::vector<unsigned char> &out) {
    if (index < 0 || static_cast<std::size_t>(index) >= layouts_.size())
        return false;
    return layoutPatches_[index]->copyUniverse(layouts_[index].universe, out);
}

ApiResponse ConsoleApi::universe(const std::string &number, const std::string &patch) {
    int index = -1;
    ApiResponse response;
    if (!findUniverse(number, patch, index, response))
        return response;
    std::vector<unsigned char> bytes;
    copyUniverse(index, bytes);
    // The answer holds 512 slots whatever the copy delivered: a shorter one is filled up with
    // zeros.
    bytes.resize(512, 0);
    response.body.push_back(JSONNode::number("universe", layouts_[index].universe));
    response.body.push_back(JSONNode::string("patch", layouts_[index].patchId));
    JSONNode slots = JSONNode::array("slots");
    slots.reserve(bytes.size());
    for (unsigned char byte : bytes)
        slots.push_back(JSONNode::number("", byte));
    response.body.push_back(std::move(slots));
    return response;
}

bool ConsoleApi::select(const std::string &selector, std::vector<Device *> &devices, ApiResponse &failure) {
    // The length is tested before the rig gets to parse the selector.
    if (selector.size() > maxSelectorLength) {
        failure =
            ApiResponse::error(400, "the selector is longer than " + std::to_string(maxSelectorLength) + " characters");
        return false;
    }
    // The collector has to exist before the rig parses the selector, because errors are taken from
    // what is logged meanwhile and not from the returned set. An empty selection without errors is
    // a success here; callers decide what it means.
    LogTail::Collect collect;
    DeviceSet selection = rig_.select(selector);
    const std::string errors = collect.errors();
    if (!errors.empty()) {
        failure = ApiResponse::error(400, "bad selector: " + errors);
        return false;
    }
    devices = Tool::devicesByChannel(selection.getDevices());
    return true;
}

ApiResponse ConsoleApi::devices(const std::string &selector) {
    std::vector<Device *> selected;
    ApiResponse response;
    if (!select(selector, selected, response))
        return response;
    response.body.push_back(JSONNode::string("select", selector));
    response.body.push_back(JSONNode::number("count", static_cast<double>(selected.size())));
    // Reading an empty selection is no error: the answer has count 0 and this message. The
    // changing requests go through devicesOf, which answers 404 instead.
    if (selected.empty())
        response.body.push_back(JSONNode::string("message", "the selector selects no device"));
    JSONNode list = JSONNode::array("devices");
    // count above is the full number, while the list stops at maxListedDevices; "truncated" tells
    // the page that the two differ.
    for (std::size_t i = 0; i < selected.size() && i < maxListedDevices; ++i)
        list.push_back(deviceJson(*target(selected[i]), layouts_, Detail::Full));
    response.body.push_back(std::move(list));
    response.body.push_back(JSONNode::boolean("truncated", selected.size() > maxListedDevices));
    return response;
}

ApiResponse ConsoleApi::device(const std::string &id) {
    Device *device = rig_.getDevice(id);
    if (!device)
        return ApiResponse::error(404, "the rig has no device " + id);
    ApiResponse response;
    // target gives the programmer's copy of a captured device, so the answer shows the values that
    // set would change.
    response.body = deviceJson(*target(device), layouts_, Detail::Full);
    return response;
}

JSONNode ConsoleApi::deviceValues(Device &device) {
    JSONNode parameters = JSONNode::object();
    Device &shown = *target(&device);
    // Names come from the device shown, not the one passed in; a name without a parameter behind
    // it is skipped.
    for (const std::string &name : shown.getParamNames())
        if (CorvantisType *value = shown.getParam(name))
            parameters.push_back(parameterJson(*value, name, Detail::Values));
    return parameters;
}

// Gives the device whose values count: the programmer's copy if the device is captured, otherwise
// the device itself. It takes the show lock, which is not recursive, so calling it with that lock
// held would deadlock. That is why set, which keeps the lock, repeats this lookup and does not
// call target.
Device *ConsoleApi::target(Device *device) {
    if (!show_ || !device)
        return device;
    ShowControl::Programmer &programmer = show_->playback().getProgrammer();
    std::lock_guard<std::mutex> lock(show_->playback().getShowLock());
    if (!programmer.getCaptured().contains(device))
        return device;
    // The captured set holds the rig's devices, while the programmer finds its copies by id.
    // Without a copy the rig's device is used.
    Device *held = programmer.getDevice(device->getId());
    return held ? held : device;
}

// ---- changing ------------------------------------------------------------------------------------

bool ConsoleApi::devicesOf(const JSONNode &request, std::vector<Device *> &devices, ApiResponse &failure) {
    // "device" wins when both members are present. An id of the wrong kind is an error and does
    // not fall back to "select".
    if (const JSONNode *id = request.find("device")) {
        if (id->kind() != JSONNode::Kind::String) {
            failure = ApiResponse::error(400, "\"device\" must be a device id");
            return false;
        }
        Device *device = rig_.getDevice(id->asString());
        if (!device) {
            failure = ApiResponse::error(404, "the rig has no device " + id->asString());
            return false;
        }
        devices = {device};
        return true;
    }
    const JSONNode *selector = member(request, "select", JSONNode::Kind::String);
    if (!selector) {
        failure = ApiResponse::error(400, "the request needs \"select\" (a selector) or \"device\" (an id)");
        return false;
    }
    if (!select(selector->asString(), devices, failure))
        return false;
    // A change that would reach no device is refused, so after success devices has at least one
    // entry.
    if (devices.empty()) {
        failure = ApiResponse::error(404, "the selector " + selector->asString() + " selects no device");
        return false;
    }
    return true;
}

ApiResponse ConsoleApi::set(const JSONNode &request) {
    std::vector<Device *> devices;
    ApiResponse failure;
    if (!devicesOf(request, devices, failure))
        return failure;
    ParameterChange change;
    std::string error;
    // The request is parsed before the show lock is taken, so malformed input never holds up the
    // engine.
    if (!change.read(request, error))
        return ApiResponse::error(400, error);
    // Captured devices are changed in the programmer, under the show lock (the engine reads the
    // programmer during its passes); the others on the rig.
    std::unique_lock<std::mutex> showLock;
    std::vector<Device *> targets(devices.size());
    std::size_t programmed = 0;
    if (show_) {
        // Held until the method returns, so the lookup, the check and the changes all see the same
        // captured devices. Without a show the lock stays empty and nothing is locked.
        showLock = std::unique_lock<std::mutex>(show_->playback().getShowLock());
        ShowControl::Programmer &programmer = show_->playback().getProgrammer();
        for (std::size_t i = 0; i < devices.size(); ++i) {
            Device *held =
                programmer.getCaptured().contains(devices[i]) ? programmer.getDevice(devices[i]->getId()) : nullptr;
            targets[i] = held ? held : devices[i];
            programmed += held ? 1 : 0;
        }
    } else {
        targets = devices;
    }
    std::vector<Device *> changed;
    // All targets are checked before the first one is changed, so a refused request leaves every
    // device as it was. Applying inside the check would leave some devices changed and others not.
    if (!change.check(targets, changed, error))
        return ApiResponse::error(400, error);
    for (Device *device : changed)
        change.apply(*device);
    ApiResponse response;
    response.body.push_back(JSONNode::string("parameter", change.parameter()));
    response.body.push_back(JSONNode::number("devices", static_cast<double>(changed.size())));
    response.body.push_back(JSONNode::number("programmer", static_cast<double>(programmed)));
    return response;
}

ApiResponse ConsoleApi::layerAnswer(const std::string &layer) {
    ApiResponse response;
    // Reads the layers again after the command, so the answer shows the state it led to. The node
    // moves from the layer's name to "layer"; if no layer matches, the body stays empty.
    for (JSONNode &node : layersJson()) {
        if (node.name() == layer) {
            node.setName("layer");
            response.body.push_back(std::move(node));
        }
    }
    return response;
}

ApiResponse ConsoleApi::showCommand(const std::string &command, const JSONNode &request) {
    if (!show_)
        return ApiResponse::error(409, "the console plays no show (start it with --show)");
    const JSONNode *layerName = member(request, "layer", JSONNode::Kind::String);
    if (!layerName)
        return ApiResponse::error(400, "the request needs \"layer\", a layer name");
    const std::string layer = layerName->asString();
    std::shared_ptr<ShowControl::Layer> found = show_->playback().getLayer(layer);
    if (!found)
        return ApiResponse::error(404, "the show has no layer " + layer);
    PlaybackEngine &engine = show_->engine();
    // Opened before the engine is called, so that warnings logged during the command can serve as
    // the reason when it reports that it did nothing.
    LogTail::Collect collect;
    bool done = false;
    if (command == "go") {
        done = engine.go(layer);
    } else if (command == "back") {
        done = engine.back(layer);
    } else if (command == "stop") {
        done = engine.stop(layer);
    } else if (command == "release") {
        done = engine.release(layer);
    } else if (command == "goto") {
        const JSONNode *cue = member(request, "cue", JSONNode::Kind::Number);
        if (!cue || !std::isfinite(cue->asDouble()))
            return ApiResponse::error(400, "goto needs \"cue\", a cue number");
        // Cue numbers are stored as float, so the request's number is narrowed before the exact
        // comparison. As a double, 2.1 would not equal the stored 2.1f; as a float it does.
        const float number = cue->asFloat();
        bool listed = false;
        for (const auto &entry : cues_)
            if (entry.first == layer)
                for (const auto &item : entry.second)
                    listed = listed || item.first == number;
        // An unlisted cue is answered here with 404, before the engine is asked; a listed one that
        // the engine declines gets the 409 below.
        if (!listed)
            return ApiResponse::error(404, "layer " + layer + " has no cue " +
                                               ShowControl::CueList::formatCueNumber(number));
        done = engine.goTo(layer, number);
    } else if (command == "opacity") {
        double value = 0;
        if (!unitNumber(request, value))
            return ApiResponse::error(400, "opacity needs \"value\", a number in [0, 1]");
        // Opacity is set on the layer itself and not through the engine, so the locks are taken
        // here: the show lock first, then the layer's. Code that needs both has to keep this
        // order, or two threads could block each other.
        std::lock_guard<std::mutex> show(show_->playback().getShowLock());
        std::lock_guard<std::mutex> lock(found->getLock());
        found->setOpacity(static_cast<float>(value));
        done = true;
    } else {
        return ApiResponse::error(404, "unknown show command " + command);
    }
    // The request was well formed but the engine declined it, hence 409, with the collected
    // warnings as the reason if there are any.
    if (!done) {
        const std::string reason = collect.warnings();
        return ApiResponse::error(409, command + " on layer " + layer + " did nothing" +
                                           (reason.empty() ? std::string() : ": " + reason));
    }
    return layerAnswer(layer);
}

ApiResponse ConsoleApi::grandmaster(const JSONNode &request) {
    if (!show_)
        return ApiResponse::error(409, "the console plays no show (start it with --show)");
    double value = 0;
    if (!unitNumber(request, value))
        return ApiResponse::error(400, "the grandmaster needs \"value\", a number in [0, 1]");
    show_->playback().setGrandmaster(static_cast<float>(value));
    ApiResponse response;
    // Sends back the requested value, rounded, and does not read it from the playback: 0.756 is
    // set as given and answered as 0.76.
    response.body.push_back(JSONNode::number("grandmaster", hundredths(value)));
    return response;
}

ApiResponse ConsoleApi::programmer(const std::string &command, const JSONNode &request) {
    if (!show_)
        return ApiResponse::error(409, "the console plays no show, so it has no programmer (start it with --show)");
    if (command != "capture" && command != "clear")
        return ApiResponse::error(404, "unknown programmer command " + command);
    std::vector<Device *> devices;
    ApiResponse failure;
    // "clear" with neither member means the whole programmer. "capture" has no such form: without
    // a member devicesOf refuses it. A "select" of the wrong kind still counts as present, so it
    // is refused too and does not clear everything.
    const bool all = command == "clear" && !request.find("select") && !request.find("device");
    if (!all && !devicesOf(request, devices, failure))
        return failure;
    ShowControl::Programmer &programmer = show_->playback().getProgrammer();
    std::lock_guard<std::mutex> lock(show_->playback().getShowLock());
    // The captured set is changed as a local copy and stored again at the end. The show lock
    // covers the whole span, so the engine does not meet programmer devices and a captured set
    // that disagree.
    DeviceSet captured = programmer.getCaptured();
    // devices is empty in this case, so the loop below does nothing and an empty set is stored.
    if (all) {
        programmer.clearDevices();
        captured.clear();
    }
    for (Device *device : devices) {
        if (command == "capture") {
            // A device that is captured already and has its copy keeps it, along with the values
            // set there. Otherwise the programmer gets a new copy that starts from the rig
            // device's present values.
            if (!programmer.getDevice(device->getId()) || !captured.contains(device))
                programmer.addDevice(new Device(*device));
            captured = captured.add(device);
        } else {
            programmer.deleteDevice(device->getId());
            captured = captured.remove(device);
        }
    }
    programmer.setCaptured(captured);
    ApiResponse response;
    JSONNode ids = JSONNode::array("captured");
    // Lists what is captured after the command, not just the devices of this request, so the page
    // can replace its list.
    for (Device *device : Tool::devicesByChannel(captured.getDevices()))
        ids.push_back(JSONNode::string("", device->getId()));
    response.body.push_back(std::move(ids));
    return response;
}

ApiResponse ConsoleApi::save(const JSONNode &request) {
    const JSONNode *file = member(request, "file", JSONNode::Kind::String);
    // The request picks one of two words and never a path; the paths come from the files given at
    // construction.
    if (!file || (file->asString() != "rig" && file->asString() != "show"))
        return ApiResponse::error(400, "save needs \"file\": \"rig\" or \"show\"");
    const bool rigFile = file->asString() == "rig";
    if (!rigFile && !show_)
        return ApiResponse::error(409, "the console plays no show, so there is no show file to save");
    const std::string &path = rigFile ? files_.rig : files_.show;
    // One mutex serves both files, so saves run one after another. The collector starts once the
    // lock is held, so it does not gather warnings while waiting for an earlier save.
    std::lock_guard<std::mutex> lock(saveMutex_);
    LogTail::Collect collect;
    // The savers replace the file whole (core/FileIO): a failed save leaves it as it was.
    const bool saved = rigFile ? rig_.save(path, true) : show_->playback().saveFile(path, true);
    if (!saved) {
        const std::string reason = collect.warnings();
        return ApiResponse::error(500, "cannot save " + path + (reason.empty() ? std::string() : ": " + reason));
    }
    ApiResponse response;
    response.body.push_back(JSONNode::string("saved", path));
    return response;
}

} // namespace Corvantis::Console
