/*
 * Evaluates, edits, loads and saves keyframe series and decides which events are due. A request
 * first folds the show time into a pass, then picks the keyframes around that moment, and either
 * shares one value or leaves two ends to interpolate. A keyframe that refers to another timeline
 * sends the request on through the registry, under a nesting budget kept per thread. Edits must
 * keep three things in step: the hash index over the series, the layout and revision numbers that
 * callers compare, and the cached loop time and length.
 */
#include "showcontrol/Timeline.h"

#include <atomic>
#include <iterator>
#include <limits>
#include <utility>

#include "core/ExceptionGuard.h"
#include "core/Logger.h"
#include "core/TypeUtils.h"
#include "showcontrol/TimeCodec.h"

namespace Corvantis::ShowControl {

namespace {

// Bounds the nesting that one evaluation (or end test) follows through referencing keyframes.
// The depth is per thread; the call count restarts with every top-level call, so a cycle of
// references whose keyframes branch cannot make exponentially many nested calls either.
struct NestingState {
    int depth = 0;
    int calls = 0;
};
// One state serves all timelines used on a thread, because a chain of references crosses from one
// object to the next. Counts held in each timeline could not bound such a chain.
thread_local NestingState nesting;

class NestingGuard {
public:
    NestingGuard() {
        // Depth 0 means that no guard is active on this thread, so this is a top-level call and
        // gets a full call budget. Deeper guards leave the count alone, which makes it a total
        // over all branches of the evaluation.
        if (nesting.depth == 0)
            nesting.calls = 0;
        entered_ = nesting.depth < Timeline::maxNestingDepth && nesting.calls < Timeline::maxNestedEvaluations;
        if (entered_) {
            ++nesting.depth;
            ++nesting.calls;
        }
    }
    ~NestingGuard() {
        // A refused guard added nothing, so it must take nothing away. Doing this in the
        // destructor also restores the depth when an exception unwinds through nested evaluations;
        // otherwise the thread would never get back to depth 0 and later calls would find their
        // budget used up.
        if (entered_)
            --nesting.depth;
    }
    NestingGuard(const NestingGuard &) = delete;
    NestingGuard &operator=(const NestingGuard &) = delete;
    bool entered() const { return entered_; }

private:
    bool entered_;
};

// FNV-1a over the bytes of a parameter key, fed piece by piece, so that the key of a device's
// parameter is hashed without being built.
struct KeyHash {
    std::uint64_t value = 14695981039346656037ull;
    KeyHash &add(char c) {
        // The cast keeps bytes above 127 from being sign-extended, which would flip the upper bits
        // of the hash. The multiplication wraps modulo 2^64, as the hash expects.
        value = (value ^ static_cast<unsigned char>(c)) * 1099511628211ull;
        return *this;
    }
    KeyHash &add(const std::string &text) {
        for (char c : text)
            add(c);
        return *this;
    }
};

std::shared_ptr<Timeline> findTimeline(TimelineRegistry &timelines, const std::string &id) {
    auto it = timelines.find(id);
    return it == timelines.end() ? nullptr : it->second;
}

} // namespace

// ---- Keyframe ----

Keyframe Keyframe::fromJSON(const JSONNode &node) {
    Keyframe k;
    if (const JSONNode *t = node.find("t")) {
        k.t = timeFromJSON(*t);
    } else {
        Logger::log(LogLevel::ERROR, "Keyframe has no assigned time. Defaulting to 0.");
    }
    // The keyframe takes ownership of the object that the loader returns. Without "val" the
    // pointer stays empty, which is normal for a keyframe that refers to another timeline.
    if (const JSONNode *val = node.find("val"))
        k.val.reset(loadFromJSON(*val));
    if (const JSONNode *use = node.find("useCurrentState"))
        k.useCurrentState = use->asBool();
    if (const JSONNode *id = node.find("timelineID"))
        k.timelineID = id->asString();
    if (const JSONNode *offset = node.find("timelineOffset"))
        k.timelineOffset = timeFromJSON(*offset);
    return k;
}

JSONNode Keyframe::toJSON() const {
    JSONNode node = JSONNode::object(std::to_string(t));
    node.push_back(timeToJSON("t", t));
    if (val)
        node.push_back(val->toJSON("val"));
    node.push_back(JSONNode::boolean("useCurrentState", useCurrentState));
    // The offset has a meaning only together with a reference, so a plain keyframe writes neither
    // field and reads back with the default offset 0.
    if (!timelineID.empty()) {
        node.push_back(JSONNode::string("timelineID", timelineID));
        node.push_back(timeToJSON("timelineOffset", timelineOffset));
    }
    return node;
}

// ---- construction and loading ----

namespace {

// Layout numbers are drawn from one counter, so a timeline made where another was destroyed
// never matches a number kept for the old one.
std::uint64_t nextSeriesLayout() {
    static std::atomic<std::uint64_t> counter{0};
    // Relaxed order is enough because only the uniqueness of the number matters and no other data
    // is published with it. The first number given out is 1, so 0 never denotes a real layout or
    // revision.
    return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

} // namespace

// The revision is initialised from the layout number. This works because members are initialised
// in the order of their declaration and seriesLayout_ is declared first; keep that order.
Timeline::Timeline() : seriesLayout_(nextSeriesLayout()), keyframeRevision_(seriesLayout_) {}

Timeline::Timeline(const JSONNode &node) : seriesLayout_(nextSeriesLayout()), keyframeRevision_(seriesLayout_) {
    // During construction virtual calls stay in this class, so the type word checked here is
    // "timeline" even when a derived class replaces getTimelineTypeName(). A derived class with
    // its own type word has to call loadJSON from its own constructor.
    loadJSON(node);
}

// Call this after a series is added to or erased from the table. The index holds pointers to table
// entries, so one built earlier may lack the new series or point at an erased one. Both numbers
// move together, since a change of series is also a change of keyframes.
void Timeline::seriesChanged() {
    seriesIndexValid_ = false;
    seriesLayout_ = nextSeriesLayout();
    keyframeRevision_ = seriesLayout_;
}

void Timeline::keyframesChanged() { keyframeRevision_ = nextSeriesLayout(); }

Timeline::~Timeline() = default;

std::string Timeline::parameterKey(const std::string &identifier, const std::string &param) {
    std::string key;
    key.reserve(identifier.size() + 1 + param.size());
    key.append(identifier).append(1, ':').append(param);
    return key;
}

void Timeline::loadJSON(const JSONNode &node) {
    const JSONNode *type = node.find("type");
    if (!type) {
        Logger::log(LogLevel::ERROR, "Can't load timeline. Unknown type.");
        return;
    }
    const std::string typeWord = type->asString();
    if (typeWord != getTimelineTypeName()) {
        Logger::log(LogLevel::ERROR, "Can't loat timeline. Type \"" + typeWord + "\" is not a \"timeline\"");
        return;
    }

    const JSONNode *loops = node.find("loops");
    // A missing count sets 1 and does not keep the earlier count. Keyframes and events, in
    // contrast, are added to those already present when a second node is loaded.
    loops_ = loops ? loops->asInt32() : 1;

    if (const JSONNode *keyframes = node.find("keyframes")) {
        for (const JSONNode &series : *keyframes) {
            for (const JSONNode &entry : series) {
                Keyframe k = Keyframe::fromJSON(entry);
                // The series' name is the parameter key. The entry is filed by its "t", so of two
                // entries with the same time the later one wins. A series without entries creates
                // nothing in the table.
                keyframes_[series.name()].insert_or_assign(k.t, std::move(k));
            }
            seriesChanged(); // a new revision too
        }
    } else {
        Logger::log(LogLevel::WARN, "No keyframes found in timeline.");
    }

    if (const JSONNode *events = node.find("events")) {
        for (const JSONNode &entry : *events) {
            const JSONNode *eventType = entry.find("type");
            // Files of this library write the time as "t"; older ones as "time".
            const JSONNode *time = entry.find("time");
            if (!time)
                time = entry.find("t");
            if (!eventType || !time) {
                Logger::log(LogLevel::ERROR, "Unable to add event. Cannot determine type or time.");
                continue;
            }
            // Entries with another type word are passed over without a message. Events with equal
            // times keep the order of the file, because a multimap inserts behind existing equal
            // keys.
            if (eventType->asString() == "event")
                events_.emplace(timeFromJSON(*time), std::make_shared<Event>(entry));
        }
    }

    if (const JSONNode *endEvents = node.find("endEvents")) {
        for (const JSONNode &entry : *endEvents) {
            const JSONNode *eventType = entry.find("type");
            if (!eventType) {
                Logger::log(LogLevel::ERROR, "Unable to add end event. Cannot determine type or time.");
                continue;
            }
            if (eventType->asString() == "event")
                endEvents_[entry.name()] = std::make_shared<Event>(entry);
        }
    }
    invalidateCaches();
}

// ---- keyframe editing ----

void Timeline::setKeyframe(const std::string &key, std::uint64_t time, CorvantisType *value, bool useCurrentState) {
    Keyframe k;
    k.t = time;
    // The keyframe owns a copy, so the caller keeps its value and may change or free it
    // afterwards.
    k.val.reset(value ? copy(value) : nullptr);
    k.useCurrentState = useCurrentState;
    setKeyframe(key, k);
}

void Timeline::setKeyframe(const std::string &key, const Keyframe &keyframe) {
    auto [entry, added] = keyframes_.try_emplace(key);
    if (added)
        seriesChanged();
    // Replacing the keyframe puts in a new value pointer and leaves the old value object
    // untouched, so evaluation results that still share it stay valid.
    entry->second.insert_or_assign(keyframe.t, keyframe);
    keyframesChanged();
    invalidateCaches();
}

void Timeline::deleteKeyframe(const std::string &key, std::uint64_t time) {
    auto it = keyframes_.find(key);
    if (it != keyframes_.end()) {
        it->second.erase(time);
        // No empty series is left behind: the key then counts as having no keyframes at all, and a
        // series pointer obtained from findSeries becomes invalid.
        if (it->second.empty()) {
            keyframes_.erase(it);
            seriesChanged();
        }
        keyframesChanged();
    }
    invalidateCaches();
}

Keyframe Timeline::getKeyframe(const std::string &key, std::uint64_t time) const {
    auto it = keyframes_.find(key);
    if (it == keyframes_.end())
        return Keyframe();
    auto k = it->second.find(time);
    return k == it->second.end() ? Keyframe() : k->second;
}

bool Timeline::hasKeyframe(const std::string &key, std::uint64_t time) const {
    auto it = keyframes_.find(key);
    return it != keyframes_.end() && it->second.count(time) != 0;
}

void Timeline::moveKeyframe(const std::string &key, std::uint64_t time, std::uint64_t newTime) {
    if (!hasKeyframe(key, time))
        return;
    // The copy has to be taken before the deletion. When this is the only keyframe of its series,
    // the series is erased and then created again, so the layout number changes although the key
    // is still there.
    Keyframe k = getKeyframe(key, time);
    deleteKeyframe(key, time);
    k.t = newTime;
    setKeyframe(key, k);
}

Keyframe Timeline::getPrevKeyframe(const std::string &key, std::uint64_t time) {
    auto it = keyframes_.find(key);
    if (it == keyframes_.end() || it->second.empty())
        return Keyframe();
    const KeyframeSeries &series = it->second;
    // The search finds the first keyframe strictly after the pass time, and the one before it is
    // the answer. With keyframes at 0 and 1000, pass time 1000 gives the one at 1000 and 999 the
    // one at 0.
    auto after = series.upper_bound(getTimelineTime(time));
    if (after == series.begin())
        return Keyframe();
    return std::prev(after)->second;
}

// ---- events ----

void Timeline::addEvent(std::uint64_t time, std::shared_ptr<Event> event) {
    if (!event)
        return;
    events_.emplace(time, std::move(event));
    invalidateCaches();
}

void Timeline::setEndEvent(const std::string &name, std::shared_ptr<Event> event) {
    // End events have no time, so the cached loop time and length stay valid here. A null event is
    // ignored and does not remove an existing one.
    if (event)
        endEvents_[name] = std::move(event);
}

void Timeline::executeEvents(std::uint64_t previousTime, std::uint64_t currentTime) {
    // The due events are collected into a separate list before the first one runs. A callback may
    // therefore add events to this timeline without disturbing the iteration, and the list keeps
    // each event alive until the loop ends.
    for (const std::shared_ptr<Event> &event : eventsBetween(previousTime, currentTime))
        event->execute();
}

std::vector<std::shared_ptr<Event>> Timeline::eventsBetween(std::uint64_t previousTime, std::uint64_t currentTime,
                                                            bool includeStart) {
    std::vector<std::shared_ptr<Event>> due;
    const std::uint64_t p = getTimelineTime(previousTime);
    const std::uint64_t c = getTimelineTime(currentTime);
    auto after = [&](std::uint64_t time) {
        return includeStart ? events_.lower_bound(time) : events_.upper_bound(time);
    };
    // Both ends are pass times. With a loop time of 1000 on an endless timeline, going from 900 to
    // 1100 gives p = 900 and c = 100, so the wrapped branch below runs. With a single pass, 1100
    // stays 1100 and this branch still reaches an event at 1000.
    if (p <= c) {
        for (auto it = after(p), stop = events_.upper_bound(c); it != stop; ++it)
            due.push_back(it->second);
        return due;
    }
    // A pass boundary lies between the two times: the rest of the old pass, then the start of
    // the new one (events at time 0 included, since the new pass began).
    for (auto it = after(p); it != events_.end(); ++it)
        due.push_back(it->second);
    for (auto it = events_.begin(), stop = events_.upper_bound(c); it != stop; ++it)
        due.push_back(it->second);
    return due;
}

void Timeline::executeEndEvents() {
    for (auto &entry : endEvents_)
        entry.second->execute();
}

// ---- pass arithmetic ----

int Timeline::getLoops() { return loops_; }

void Timeline::setLoops(int loops) {
    loops_ = loops;
    // Only the length depends on the number of passes; the loop time remains valid.
    lengthValid_ = false;
}

std::uint64_t Timeline::getLoopTime() {
    if (loopTimeValid_)
        return loopTime_;
    std::uint64_t latest = 0;
    for (const auto &entry : keyframes_) {
        // Series and events are ordered by time, so the last entry of each is its latest and no
        // full scan is needed. Without keyframes and events the loop time is 0.
        if (!entry.second.empty() && entry.second.rbegin()->first > latest)
            latest = entry.second.rbegin()->first;
    }
    if (!events_.empty() && events_.rbegin()->first > latest)
        latest = events_.rbegin()->first;
    loopTime_ = latest;
    loopTimeValid_ = true;
    return loopTime_;
}

std::uint64_t Timeline::getLength() {
    if (lengthValid_)
        return length_;
    constexpr std::uint64_t forever = std::numeric_limits<std::uint64_t>::max();
    const std::uint64_t loopTime = getLoopTime();
    if (loops_ == -1) {
        length_ = forever;
    } else if (loops_ >= 0) {
        const auto passes = static_cast<std::uint64_t>(loops_);
        // Dividing the limit by the count tests for overflow without overflowing. The check for 0
        // passes avoids a division by zero, and such a timeline has length 0.
        length_ = (passes != 0 && loopTime > forever / passes) ? forever : loopTime * passes;
    } else {
        // Other negative counts: the product of the count widened with its sign, as stored.
        length_ = loopTime * static_cast<std::uint64_t>(static_cast<std::int64_t>(loops_));
    }
    lengthValid_ = true;
    return length_;
}

std::uint64_t Timeline::getTimelineTime(std::uint64_t time) {
    const std::uint64_t loopTime = getLoopTime();
    if (loopTime == 0)
        return 0;
    // The pass count is kept in 64 bits, so long runs of an endless timeline keep wrapping.
    const std::uint64_t passes = time / loopTime;
    if (loops_ != -1 && (loops_ < 0 || passes >= static_cast<std::uint64_t>(loops_)))
        return time; // past the last pass: lands after the last keyframe
    // With loop time 1000 and 2 loops, 1500 is in pass 1 and gives 500, while 2000 is already past
    // the last pass and is returned unchanged above. An endless timeline turns 2000 into 0.
    return time - loopTime * passes;
}

// ---- evaluation ----

std::shared_ptr<CorvantisType> Timeline::endValue(const Keyframe &k, const std::string &identifier,
                                                  const std::string &param, CorvantisType *current, std::uint64_t t,
                                                  TimelineRegistry &timelines, bool borrow) {
    if (k.timelineID.empty()) {
        // A borrowed value is pointed at without touching its reference count.
        return borrow ? std::shared_ptr<CorvantisType>(std::shared_ptr<CorvantisType>(), k.val.get()) : k.val;
    }
    std::shared_ptr<Timeline> nested = findTimeline(timelines, k.timelineID);
    if (!nested)
        return nullptr;
    // Unsigned arithmetic: ahead of a keyframe whose offset is smaller than the distance, the
    // time wraps around and the nested timeline is read past its end.
    return nested->getValue(identifier, param, current, t - k.t + k.timelineOffset, timelines);
}

const KeyframeSeries *Timeline::findSeries(const std::string &identifier, const std::string &param) {
    if (!seriesIndexValid_) {
        seriesIndex_.clear();
        seriesIndex_.reserve(keyframes_.size());
        for (const auto &entry : keyframes_)
            seriesIndex_.emplace(KeyHash().add(entry.first).value, &entry);
        seriesIndexValid_ = true;
    }
    // The hash works byte by byte, so feeding the three pieces gives the same result as hashing
    // the joined key in the table. The separator and order must match parameterKey.
    const std::uint64_t hash = KeyHash().add(identifier).add(':').add(param).value;
    auto [candidate, end] = seriesIndex_.equal_range(hash);
    for (; candidate != end; ++candidate) {
        const std::string &key = candidate->second->first;
        const std::size_t split = identifier.size();
        // Different keys can share a hash, so the text decides. For "lamp1" and "dim" the key must
        // be 9 characters long with ':' at position 5. Checking the size first ensures that
        // key[split] exists.
        if (key.size() == split + 1 + param.size() && key.compare(0, split, identifier) == 0 && key[split] == ':' &&
            key.compare(split + 1, std::string::npos, param) == 0)
            return &candidate->second->second;
    }
    return nullptr;
}

std::shared_ptr<CorvantisType> Evaluation::finish() const {
    if (!interpolates())
        return value;
    // This reads both ends through plain pointers, and borrowed ends belong to keyframes. It must
    // run before those keyframes are edited.
    return lerp(from.get(), to.get(), fraction);
}

std::shared_ptr<CorvantisType> Timeline::getValue(const std::string &identifier, const std::string &param,
                                                  CorvantisType *current, std::uint64_t time,
                                                  TimelineRegistry &timelines) {
    std::shared_ptr<CorvantisType> value;
    callGuarded(
        [&] {
            // The final interpolation runs inside the guard, so an exception from it is logged too
            // and leaves the value empty. After evaluate, by contrast, the caller runs that step
            // outside the guard.
            value = evaluateSeries(findSeries(identifier, param), identifier, param, current, time, timelines).finish();
        },
        [&](const char *message) { evaluationFailed(identifier, param, message); }, GuardMemory::Propagate);
    return value;
}

Evaluation Timeline::evaluate(const std::string &identifier, const std::string &param, CorvantisType *current,
                              std::uint64_t time, TimelineRegistry &timelines) {
    Evaluation result;
    callGuarded(
        [&] { result = evaluateSeries(findSeries(identifier, param), identifier, param, current, time, timelines); },
        [&](const char *message) { evaluationFailed(identifier, param, message); }, GuardMemory::Propagate);
    return result;
}

// The series must come from this timeline's findSeries under the current layout number. The device
// id and parameter name are still needed, because nested timelines look up their own series by
// them and failures are logged under them.
Evaluation Timeline::evaluate(const KeyframeSeries *found, const std::string &identifier, const std::string &param,
                              CorvantisType *current, std::uint64_t time, TimelineRegistry &timelines) {
    Evaluation result;
    callGuarded([&] { result = evaluateSeries(found, identifier, param, current, time, timelines); },
                [&](const char *message) { evaluationFailed(identifier, param, message); }, GuardMemory::Propagate);
    return result;
}

void Timeline::evaluationFailed(const std::string &identifier, const std::string &param, const char *message) {
    std::string key = parameterKey(identifier, param);
    // The set remembers each failed key, so a parameter that fails on every pass of a show
    // produces one message and does not flood the log.
    if (!failedKeys_.insert(key).second)
        return;
    Logger::log(LogLevel::ERROR, "Evaluating " + key + " failed: " + (message ? message : "unknown exception") +
                                     ". The timeline gives no value for it.");
}

Evaluation Timeline::evaluateSeries(const KeyframeSeries *found, const std::string &identifier,
                                    const std::string &param, CorvantisType *current, std::uint64_t time,
                                    TimelineRegistry &timelines) {
    Evaluation result;
    NestingGuard guard;
    // The guard counts this call even when the series is missing. In each of these cases the
    // result stays empty, which callers see as no value.
    if (!guard.entered() || found == nullptr || found->empty())
        return result;
    const KeyframeSeries &series = *found;
    const std::uint64_t t = getTimelineTime(time);

    auto next = series.upper_bound(t);
    if (next == series.end()) {
        // A single value may outlive later edits in the caller's hands, so it is shared with
        // ownership and not borrowed. A time exactly on the last keyframe also ends up here.
        result.value = endValue(series.rbegin()->second, identifier, param, current, t, timelines, false);
        return result;
    }
    if (next == series.begin()) {
        result.value = endValue(next->second, identifier, param, current, t, timelines, false);
        return result;
    }

    auto prev = std::prev(next);
    // Both ends are borrowed because they are normally read at once, which spares two reference
    // count changes per parameter. If either end is missing, the result stays wholly empty, so no
    // half-filled pair is returned.
    std::shared_ptr<CorvantisType> from = endValue(prev->second, identifier, param, current, t, timelines, true);
    if (!from)
        return result;
    std::shared_ptr<CorvantisType> to = endValue(next->second, identifier, param, current, t, timelines, true);
    if (!to)
        return result;
    // The keyframe before is at or before t and the next one strictly after it, so the divisor is
    // at least 1 and the fraction starts at 0. Keyframes at 1000 and 2000 with t = 1250 give 250 /
    // 1000 = 0.25. Subtracting as integers first keeps large times exact before the conversion to
    // float.
    result.fraction = static_cast<float>(t - prev->first) / static_cast<float>(next->first - prev->first);
    result.from = std::move(from);
    result.to = std::move(to);
    return result;
}

bool Timeline::isDone(std::uint64_t time, TimelineRegistry &timelines) {
    if (loops_ == -1)
        return false;
    // The end itself still counts as playing: with length 1000, time 1000 is not done and 1001
    // goes on to the references.
    if (time <= getLength())
        return false;
    NestingGuard guard;
    if (!guard.entered())
        return true; // too deep to follow: the references are passed over
    for (const auto &entry : keyframes_) {
        if (entry.second.empty())
            continue;
        const Keyframe &k = entry.second.rbegin()->second;
        if (k.timelineID.empty())
            continue;
        std::shared_ptr<Timeline> nested = findTimeline(timelines, k.timelineID);
        // A reference in a last keyframe can outlast this timeline. With length 5000, a last
        // keyframe at 4000 and offset 500, time 6000 asks the nested timeline about 2500; if its
        // length is 3000, this one is not done either. A missing timeline holds nothing up.
        if (nested && !nested->isDone(time - k.t + k.timelineOffset, timelines))
            return false;
    }
    return true;
}

// ---- starting ----

void Timeline::setCurrentState(const ParameterState &state, std::shared_ptr<Timeline> active, std::uint64_t time) {
    for (const auto &device : state) {
        for (const auto &parameter : device.second)
            applyCurrentState(parameterKey(device.first, parameter.first), parameter.second, active, time);
    }
}

void Timeline::applyCurrentState(const std::string &key, CorvantisType *value, const std::shared_ptr<Timeline> &active,
                                 std::uint64_t time) {
    auto entry = keyframes_.find(key);
    // State values for parameters without a series are ignored, so a start never adds a series.
    // The layout number and the cached times therefore stay valid, and only the revision changes.
    if (entry == keyframes_.end())
        return;
    keyframesChanged();
    // What the timeline playing before fed this parameter at `time`, taken once for the series.
    bool asked = false;
    Keyframe previous;
    std::uint64_t activeTime = 0;
    for (auto &item : entry->second) {
        Keyframe &k = item.second;
        if (!k.useCurrentState)
            continue;
        if (active && !asked) {
            // The keyframe is taken as a copy before the first change below, so the result is the
            // same even if the active timeline is this one.
            previous = active->getPrevKeyframe(key, time);
            activeTime = active->getTimelineTime(time);
            asked = true;
        }
        if (active && !previous.timelineID.empty()) {
            k.timelineID = previous.timelineID;
            // The new offset makes pass time 0 continue where the old timeline was. With active
            // time 1500, a previous keyframe at 1000 and offset 200, the nested time was 700. A
            // keyframe here at 500 gets 500 + 1500 + 200 - 1000 = 1200, which is 700 plus the 500
            // ms played by then.
            k.timelineOffset = k.t + activeTime + previous.timelineOffset - previous.t;
        } else {
            // The value object is exchanged and not altered, so results sharing the old one are
            // unaffected. The useCurrentState flag stays set, so the next start fills the keyframe
            // again.
            k.val.reset(value ? copy(value) : nullptr);
            k.timelineID.clear();
            k.timelineOffset = 0;
        }
    }
}

// ---- writing ----

std::string Timeline::getTimelineTypeName() { return "timeline"; }

JSONNode Timeline::toJSON() {
    JSONNode node = JSONNode::object();
    node.push_back(JSONNode::string("type", getTimelineTypeName()));
    node.push_back(JSONNode::number("loops", loops_));

    JSONNode keyframes = JSONNode::object("keyframes");
    for (const auto &entry : keyframes_) {
        if (entry.second.empty())
            continue;
        JSONNode series = JSONNode::object(entry.first);
        for (const auto &item : entry.second)
            series.push_back(item.second.toJSON());
        keyframes.push_back(std::move(series));
    }
    node.push_back(std::move(keyframes));

    JSONNode events = JSONNode::object("events");
    for (const auto &entry : events_) {
        JSONNode event = entry.second->toJSON();
        // The time is the key of the map and is added to the event's own object here; loadJSON
        // reads it back from "t".
        event.push_back(timeToJSON("t", entry.first));
        events.push_back(std::move(event));
    }
    node.push_back(std::move(events));

    JSONNode endEvents = JSONNode::object("endEvents");
    for (const auto &entry : endEvents_) {
        JSONNode event = entry.second->toJSON();
        // The name is the only place where an end event's key is stored, and loadJSON files the
        // event under it again.
        event.setName(entry.first);
        endEvents.push_back(std::move(event));
    }
    node.push_back(std::move(endEvents));
    return node;
}

} // namespace Corvantis::ShowControl
