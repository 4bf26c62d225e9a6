/*
 * Holds a layer's settings and owns, through raw pointers, the value objects of its state. Values
 * enter and leave through setStateValue, removeStateValue and clearState, which delete what they
 * drop and draw fresh layout and revision numbers, so a cache can compare one number instead of
 * whole maps. The JSON constructor fills the state by the same route but leaves the cue list,
 * saved by name only, for the playback to attach.
 */
#include "showcontrol/Layer.h"

#include <atomic>

#include "core/TableName.h"
#include "core/TypeUtils.h"
#include "showcontrol/CueList.h"

namespace Corvantis::ShowControl {

namespace {

// Layout numbers are drawn from one counter, so a layer made where another was destroyed never
// matches a number kept for the old one.
std::uint64_t nextStateLayout() {
    static std::atomic<std::uint64_t> counter{0};
    // Only uniqueness matters here and no other data is published with the number, so relaxed
    // ordering is enough.
    return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

} // namespace

// stateRevision_ copies stateLayout_, which relies on the class declaring stateLayout_ first,
// since members are initialised in declaration order.
Layer::Layer(Playback *playback, std::string name)
    : stateLayout_(nextStateLayout()), stateRevision_(stateLayout_), playback_(playback), name_(std::move(name)) {}

Layer::Layer(Playback *playback, const JSONNode &node)
    : stateLayout_(nextStateLayout()), stateRevision_(stateLayout_), playback_(playback), name_(node.name()) {
    for (const JSONNode &member : node) {
        const std::string &key = member.name();
        if (key == "name") {
            name_ = member.asString();
        } else if (key == "priority") {
            priority_ = member.asInt32();
        } else if (key == "active") {
            active_ = member.asBool();
        } else if (key == "mode") {
            auto mode = StringToBlendMode.find(member.asString());
            mode_ = mode == StringToBlendMode.end() ? ALPHA : mode->second;
        } else if (key == "opacity") {
            opacity_ = member.asFloat();
        } else if (key == "currentCue") {
            currentCue_ = member.asFloat();
        } else if (key == "lastPlayedTimeline") {
            lastPlayedTimeline_ = member.asString();
        } else if (key == "state") {
            // Needed because the loop adds devices to the map directly; one without parameters
            // never reaches setStateValue, which would otherwise renew the numbers.
            stateChanged();
            for (const JSONNode &device : member) {
                state_[device.name()]; // kept even without parameters, as it was written
                for (const JSONNode &param : device)
                    setStateValue(device.name(), param.name(), loadFromJSON(param));
            }
        }
    }
}

Layer::~Layer() { clearState(); }

void Layer::setCueList(std::shared_ptr<CueList> list, bool resetCurrentCue) {
    cueList_ = std::move(list);
    if (resetCurrentCue)
        currentCue_ = -1.0f;
}

// Null covers three cases: unknown device, unknown parameter, and an entry stored without a value.
CorvantisType *Layer::getStateValue(const std::string &deviceId, const std::string &param) const {
    auto device = state_.find(deviceId);
    if (device == state_.end())
        return nullptr;
    auto value = device->second.find(param);
    return value == device->second.end() ? nullptr : value->second;
}

void Layer::setStateValue(const std::string &deviceId, const std::string &param, CorvantisType *value) {
    // A new entry starts as null, so the delete below is harmless for it. An existing entry keeps
    // its value until the comparison, which stops a pointer stored a second time from being
    // deleted while still in use.
    auto [entry, added] = state_[deviceId].try_emplace(param, nullptr);
    if (added)
        stateChanged();
    CorvantisType *&slot = entry->second;
    if (slot != value) {
        delete slot;
        stateRevision_ = nextStateLayout();
    }
    slot = value;
}

void Layer::removeStateValue(const std::string &deviceId, const std::string &param) {
    auto device = state_.find(deviceId);
    if (device == state_.end())
        return;
    auto value = device->second.find(param);
    if (value == device->second.end())
        return;
    delete value->second;
    // The device's own map stays even when this empties it, so toJSON still writes the device as
    // an empty object.
    device->second.erase(value);
    stateChanged();
}

void Layer::clearState() {
    for (auto &device : state_) {
        for (auto &value : device.second)
            delete value.second;
    }
    state_.clear();
    stateChanged();
}

void Layer::stateChanged() {
    // One draw serves both numbers, because a layout change also counts as a revision change.
    stateLayout_ = nextStateLayout();
    stateRevision_ = stateLayout_;
}

JSONNode Layer::toJSON() const {
    JSONNode node = JSONNode::object(name_);
    node.push_back(JSONNode::string("name", name_));
    node.push_back(JSONNode::number("priority", priority_));
    node.push_back(JSONNode::boolean("active", active_));
    node.push_back(JSONNode::string("mode", nameIn(BlendModeToString, mode_)));
    node.push_back(JSONNode::number("opacity", opacity_));
    node.push_back(JSONNode::string("lastPlayedTimeline", lastPlayedTimeline_));
    node.push_back(JSONNode::number("currentCue", currentCue_));
    // On loading, "null" is looked up like any other name; if no cue list is filed under it, the
    // layer simply stays without one.
    node.push_back(JSONNode::string("cueList", cueList_ ? cueList_->getName() : std::string("null")));

    JSONNode state = JSONNode::object("state");
    for (const auto &device : state_) {
        JSONNode params = JSONNode::object(device.first);
        for (const auto &value : device.second)
            params.push_back(value.second ? value.second->toJSON(value.first) : JSONNode::null(value.first));
        state.push_back(std::move(params));
    }
    node.push_back(std::move(state));
    return node;
}

} // namespace Corvantis::ShowControl
