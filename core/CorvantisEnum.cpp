/*
 * Keeps a choice among named options laid out along an integer scale, with a tweak in [0, 1] for
 * the position inside the chosen option's range. A range runs from the option's start to one below
 * the next start, the last one to rangeMax_. Two maps hold the options, by name and by start, and
 * have to change together. Selecting by name takes the tweak from the mode, selecting by number
 * works out both option and tweak, and getRangeVal turns them back into a number. Helpers ending
 * in Locked expect the mutex to be held already, except while a constructor runs.
 */
#include "core/CorvantisEnum.h"

#include <cmath>
#include <cstdint>
#include <iterator>
#include <locale>
#include <sstream>

#include "core/Logger.h"

namespace Corvantis {

namespace {

// A float as a default-formatted stream writes it (six significant digits), independent of the
// process locale.
std::string formatFloat(float value) {
    // The classic locale keeps the decimal point a point: 0.5 never becomes "0,5" under a global
    // locale with a decimal comma.
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << value;
    return out.str();
}

// NaN fails both comparisons and would come back unchanged, so storeTweak tests for it before
// calling this.
float clampUnit(float value) {
    if (value < 0.0f)
        return 0.0f;
    if (value > 1.0f)
        return 1.0f;
    return value;
}

// The tweak `mode` gives when an option is set by name; false for a value outside the enumeration.
bool tweakOfMode(int mode, float &tweak) {
    switch (mode) {
    case FIRST: tweak = 0.0f; return true;
    case CENTER: tweak = 0.5f; return true;
    case LAST: tweak = 1.0f; return true;
    default: return false;
    }
}

// A value outside the enumeration is logged and gives an empty string, which toJSON then writes as
// the mode.
const char *modeName(int mode) {
    switch (mode) {
    case FIRST: return "FIRST";
    case CENTER: return "CENTER";
    case LAST: return "LAST";
    default: break;
    }
    Logger::log(LogLevel::ERROR, "Invalud CorvantisEnum mode.");
    return "";
}

const char *interpModeName(int mode) {
    switch (mode) {
    case SNAP: return "SNAP";
    case SMOOTH_WITHIN_OPTION: return "SMOOTH_WITHIN_OPTION";
    case SMOOTH: return "SMOOTH";
    default: break;
    }
    Logger::log(LogLevel::ERROR, "Invalid CorvantisEnum interpolation mode.");
    return "";
}

// Stores clamp(tweak, 0, 1) into `target`. A NaN tweak would reach the DMX output as an
// undefined byte, so it is refused and `target` keeps its value.
void storeTweak(float tweak, float &target) {
    if (std::isnan(tweak)) {
        Logger::log(LogLevel::WARN, "CorvantisEnum tweak must be a number, ignoring " + formatFloat(tweak));
        return;
    }
    // Infinities are not NaN, so they get here and are stored as 0 or 1.
    target = clampUnit(tweak);
}

} // namespace

// ---- construction ----

CorvantisEnum::CorvantisEnum(EnumMode mode, int rangeMax, InterpolationMode interpMode)
    : mode_(mode), interpMode_(interpMode), tweak_(0.5f), rangeMax_(rangeMax) {}

// The mode has to be in place before buildOptions runs, because the first option's tweak is taken
// from it.
CorvantisEnum::CorvantisEnum(std::map<std::string, int> keys, EnumMode mode, int rangeMax, std::string def,
                             InterpolationMode interpMode)
    : mode_(mode), interpMode_(interpMode), tweak_(0.5f), rangeMax_(rangeMax) {
    buildOptions(std::move(keys), std::move(def));
}

CorvantisEnum::CorvantisEnum(std::map<std::string, int> keys, const std::string &mode, const std::string &interpMode,
                             int rangeMax, std::string def)
    : mode_(CENTER), interpMode_(SMOOTH_WITHIN_OPTION), tweak_(0.5f), rangeMax_(rangeMax) {
    // The interpolation name first, so that reports come in that order.
    interpMode_ = stringToInterpMode(interpMode);
    mode_ = stringToMode(mode);
    buildOptions(std::move(keys), std::move(def));
}

// Starts as an empty enum, then takes everything from `other` under that object's lock, including
// the interpolation mode that assignment leaves alone.
CorvantisEnum::CorvantisEnum(const CorvantisEnum &other)
    : CorvantisType(), mode_(CENTER), interpMode_(SMOOTH_WITHIN_OPTION), tweak_(0.5f), rangeMax_(255) {
    copyEverything(other);
}

// For null or an object of another type the result is an enum without options: CENTER,
// SMOOTH_WITHIN_OPTION, tweak 0.5, rangeMax 255. The const_cast is there because getTypeName is
// not a const method.
CorvantisEnum::CorvantisEnum(const CorvantisType *other)
    : mode_(CENTER), interpMode_(SMOOTH_WITHIN_OPTION), tweak_(0.5f), rangeMax_(255) {
    // The type word decides; the checked cast keeps an object that merely claims "enum" from
    // being read as one.
    if (other == nullptr || const_cast<CorvantisType *>(other)->getTypeName() != "enum")
        return;
    const auto *source = dynamic_cast<const CorvantisEnum *>(other);
    if (source == nullptr)
        return;
    copyEverything(*source);
}

// Fills both tables and selects the option with the lowest start. With {"Open": 0, "Strobe": 10}
// and mode CENTER, "Open" becomes active with tweak 0.5, and also the default when `def` is empty.
// An option that loses a tie over its start can still be selected by name but has no entry in
// startToVals_.
void CorvantisEnum::buildOptions(std::map<std::string, int> keys, std::string def) {
    valsToStart_ = std::move(keys);
    for (const auto &[name, start] : valsToStart_)
        startToVals_[start] = name; // on equal starts the name later in name order wins
    active_ = startToVals_.empty() ? std::string() : startToVals_.begin()->second;
    applyModeTweakLocked();
    // A given default is not checked against the options; reset only warns and changes nothing if
    // it names none.
    default_ = def.empty() ? active_ : std::move(def);
}

void CorvantisEnum::copyEverything(const CorvantisEnum &other) {
    // Only the source is locked: this runs from constructors, when no other thread can know the
    // new object yet.
    std::lock_guard<std::mutex> guard(other.mutex_);
    copyFromLocked(other);
    valsToStart_ = other.valsToStart_;
    startToVals_ = other.startToVals_;
    interpMode_ = other.interpMode_;
}

// Copies the part that construction and assignment share. The option tables and the interpolation
// mode are left to the callers, which treat them differently.
void CorvantisEnum::copyFromLocked(const CorvantisEnum &other) {
    active_ = other.active_;
    default_ = other.default_;
    mode_ = other.mode_;
    rangeMax_ = other.rangeMax_;
    tweak_ = other.tweak_;
}

// Takes over the value, default, mode, scale end and options of `other`; the interpolation mode of
// this object stays. The self check must come before the locks, since locking one mutex twice is
// undefined behaviour.
CorvantisEnum &CorvantisEnum::operator=(const CorvantisEnum &other) {
    if (this == &other)
        return *this;
    // scoped_lock acquires both mutexes with deadlock avoidance, so a = b and b = a may run at
    // once on two threads.
    std::scoped_lock guard(mutex_, other.mutex_);
    copyFromLocked(other);
    // Both tables are compared, so that a tie resolved differently at one start is copied too.
    if (valsToStart_ != other.valsToStart_ || startToVals_ != other.startToVals_) {
        valsToStart_ = other.valsToStart_;
        startToVals_ = other.startToVals_;
    }
    return *this;
}

// ---- the type's own operations ----

std::string CorvantisEnum::getTypeName() { return "enum"; }

void CorvantisEnum::reset() {
    std::lock_guard<std::mutex> guard(mutex_);
    // Selecting by name also puts the tweak back to the one the mode gives.
    setValLocked(default_);
}

JSONNode CorvantisEnum::toJSON(std::string name) {
    // The virtual type word is read before locking: a managed override may call back into this
    // object.
    std::string typeName = getTypeName();
    JSONNode node = JSONNode::object(name);
    std::lock_guard<std::mutex> guard(mutex_);
    node.push_back(JSONNode::string("type", typeName));
    node.push_back(JSONNode::string("active", active_));
    node.push_back(JSONNode::number("tweak", tweak_));
    node.push_back(JSONNode::string("mode", modeName(mode_)));
    node.push_back(JSONNode::string("default", default_));
    node.push_back(JSONNode::number("rangeMax", rangeMax_));
    node.push_back(JSONNode::string("interpMode", interpModeName(interpMode_)));
    JSONNode keys = JSONNode::object("keys");
    // Keys are written in order of their start, one option per start.
    for (const auto &[start, option] : startToVals_)
        keys.push_back(JSONNode::number(option, start));
    node.push_back(std::move(keys));
    return node;
}

std::string CorvantisEnum::asString() {
    std::lock_guard<std::mutex> guard(mutex_);
    return active_ + " (" + formatFloat(tweak_) + ")";
}

// True when the default option is active with exactly the tweak its mode gives. The exact float
// comparison works because 0, 0.5 and 1 are stored without rounding. A mode outside the
// enumeration is compared against 0.5.
bool CorvantisEnum::isDefault() {
    std::lock_guard<std::mutex> guard(mutex_);
    float expected = 0.5f;
    if (mode_ == FIRST)
        expected = 0.0f;
    else if (mode_ == LAST)
        expected = 1.0f;
    return active_ == default_ && tweak_ == expected;
}

// ---- options ----

void CorvantisEnum::releaseStartLocked(const std::string &name, int start) {
    // Gives up the range of an option that has just been taken out of valsToStart_. With "A" and
    // "B" both at 10 and "B" holding the range, removing "B" hands 10 back to "A"; removing "A"
    // instead leaves the range with "B".
    auto slot = startToVals_.find(start);
    if (slot == startToVals_.end() || slot->second != name)
        return; // the start belongs to another option that shares it: keep that option's range
    startToVals_.erase(slot);
    // Another option left at this start takes the range back.
    for (const auto &[other, otherStart] : valsToStart_) {
        // Options are tried in name order, so the first remaining one at this start gets the
        // range.
        if (otherStart == start && other != name) {
            startToVals_[start] = other;
            return;
        }
    }
}

// Adds an option or moves an existing one. Its old start is released first, otherwise startToVals_
// would keep a range for it at both places. The active option and tweak are not touched.
void CorvantisEnum::addVal(const std::string &name, int start) {
    std::lock_guard<std::mutex> guard(mutex_);
    auto existing = valsToStart_.find(name);
    if (existing != valsToStart_.end()) {
        // The start is copied out because erasing invalidates the iterator.
        int oldStart = existing->second;
        valsToStart_.erase(existing);
        releaseStartLocked(name, oldStart);
    }
    valsToStart_[name] = start;
    // On a shared start the option added last takes the range, whatever its name; the earlier
    // holder stays selectable by name.
    startToVals_[start] = name;
}

// Unknown names are ignored. The active and default names stay even when they name the removed
// option; getRangeVal then reads 0 and getValIndex -1.
void CorvantisEnum::removeVal(const std::string &name) {
    std::lock_guard<std::mutex> guard(mutex_);
    auto existing = valsToStart_.find(name);
    if (existing == valsToStart_.end())
        return;
    int start = existing->second;
    valsToStart_.erase(existing);
    releaseStartLocked(name, start);
}

void CorvantisEnum::setDefault(std::string name) {
    std::lock_guard<std::mutex> guard(mutex_);
    default_ = std::move(name);
}

// ---- selecting ----

void CorvantisEnum::applyModeTweakLocked() {
    // A mode outside the enumeration is logged and the tweak keeps its value.
    float tweak = 0.0f;
    if (tweakOfMode(mode_, tweak))
        tweak_ = tweak;
    else
        Logger::log(LogLevel::ERROR, "Invalid CorvantisEnum mode.");
}

// An unknown name is refused before anything is written, so the previous option and tweak survive
// a failed call.
bool CorvantisEnum::setValLocked(const std::string &name) {
    if (valsToStart_.find(name) == valsToStart_.end()) {
        Logger::log(LogLevel::WARN, "CorvantisEnum has no enumeration " + name);
        return false;
    }
    active_ = name;
    applyModeTweakLocked();
    return true;
}

// The mode's tweak is applied first and then overwritten. A NaN tweak therefore leaves the mode's
// tweak in place, and the call still returns true because the option was selected.
bool CorvantisEnum::setValLocked(const std::string &name, float tweak) {
    if (!setValLocked(name))
        return false;
    storeTweak(tweak, tweak_);
    return true;
}

// Turns a position on the scale into an option and a tweak. With starts 0, 10 and 20, the value
// 14.5 has integer part 14, which falls to the option at 10; its range ends at 19, so the tweak is
// (14.5 - 10) / 9 = 0.5.
bool CorvantisEnum::setValFloatLocked(float val) {
    if (startToVals_.empty()) {
        Logger::log(LogLevel::WARN, "CorvantisEnum has no options to select the value " + formatFloat(val));
        return false;
    }
    if (std::isnan(val)) {
        Logger::log(LogLevel::WARN, "CorvantisEnum cannot select an option for the value nan");
        return false;
    }
    // Values off either end of the scale stick to it: below the lowest start gives the first
    // option at tweak 0, above rangeMax the last option at tweak 1.
    if (val < static_cast<float>(startToVals_.begin()->first))
        return setValLocked(startToVals_.begin()->second, 0.0f);
    if (val > static_cast<float>(rangeMax_))
        return setValLocked(startToVals_.rbegin()->second, 1.0f);

    // The last start not greater than the value. The value lies in [lowest start, rangeMax], so
    // its integer part fits an int; the lowest option stands in when rounding puts it below.
    double whole = std::floor(static_cast<double>(val));
    // The comparison is made in double before the cast, because converting a double that does not
    // fit an int is undefined.
    int key = whole >= static_cast<double>(rangeMax_) ? rangeMax_ : static_cast<int>(whole);
    auto found = startToVals_.upper_bound(key);
    if (found != startToVals_.begin())
        --found;
    auto next = std::next(found);
    // 64-bit arithmetic keeps the subtractions below from overflowing for starts near the limits
    // of int.
    std::int64_t start = found->first;
    std::int64_t end = next == startToVals_.end() ? rangeMax_ : static_cast<std::int64_t>(next->first) - 1;
    // A range of a single value has no inside: the option is selected at its start.
    float tweak = 0.0f;
    if (end != start)
        tweak = (val - static_cast<float>(start)) / static_cast<float>(end - start);
    // A value between the last integer of one range and the next start gives a tweak above 1,
    // which is clamped: 9.5 in a range 0 to 9 gives 9.5 / 9, stored as 1.
    return setValLocked(found->second, tweak);
}

bool CorvantisEnum::setVal(const std::string &name) {
    std::lock_guard<std::mutex> guard(mutex_);
    return setValLocked(name);
}

bool CorvantisEnum::setVal(const std::string &name, float tweak) {
    std::lock_guard<std::mutex> guard(mutex_);
    return setValLocked(name, tweak);
}

// The modes change only after the option was accepted, so an unknown name leaves them as they
// were.
bool CorvantisEnum::setVal(const std::string &name, float tweak, EnumMode mode, InterpolationMode interpMode) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (!setValLocked(name, tweak))
        return false;
    mode_ = mode;
    interpMode_ = interpMode;
    return true;
}

bool CorvantisEnum::setVal(float val) {
    std::lock_guard<std::mutex> guard(mutex_);
    return setValFloatLocked(val);
}

// `percent` is a fraction, not a number up to 100: on a scale from 0 to 255, 0.5 selects the value
// 127.5. Results off the scale are held at its ends by setValFloatLocked.
bool CorvantisEnum::setValAsPercent(float percent) {
    std::lock_guard<std::mutex> guard(mutex_);
    float lowest = static_cast<float>(lowestStartLocked());
    float span = static_cast<float>(static_cast<std::int64_t>(rangeMax_) - lowestStartLocked());
    return setValFloatLocked(lowest + span * percent);
}

// ---- reading the scale ----

float CorvantisEnum::getRangeValLocked() const {
    // The inverse of setValFloatLocked: with starts 0, 10 and 20, the option at 10 with tweak 0.5
    // gives (19 - 10) * 0.5 + 10 = 14.5. An active name that is no option reads 0.
    auto option = valsToStart_.find(active_);
    if (option == valsToStart_.end())
        return 0.0f;
    std::int64_t start = option->second;
    // Searching by start rather than by name also finds the range end for an option that shares
    // its start with another.
    auto next = startToVals_.upper_bound(option->second);
    std::int64_t end = next == startToVals_.end() ? rangeMax_ : static_cast<std::int64_t>(next->first) - 1;
    return static_cast<float>(end - start) * tweak_ + static_cast<float>(start);
}

float CorvantisEnum::getRangeVal() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return getRangeValLocked();
}

// The position as a fraction of the scale from the lowest start to rangeMax, the counterpart of
// setValAsPercent: 14.5 on a scale from 0 to 255 gives about 0.057.
float CorvantisEnum::asPercent() {
    std::lock_guard<std::mutex> guard(mutex_);
    if (valsToStart_.find(active_) == valsToStart_.end())
        return 0.0f;
    std::int64_t lowest = lowestStartLocked();
    std::int64_t span = static_cast<std::int64_t>(rangeMax_) - lowest;
    // A scale that ends where it starts has a single position.
    if (span == 0)
        return 0.0f;
    return (getRangeValLocked() - static_cast<float>(lowest)) / static_cast<float>(span);
}

int CorvantisEnum::lowestStartLocked() const { return startToVals_.empty() ? 0 : startToVals_.begin()->first; }

int CorvantisEnum::getLowestStartValue() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return lowestStartLocked();
}

int CorvantisEnum::getHighestStartValue() const {
    std::lock_guard<std::mutex> guard(mutex_);
    // Without options this gives -1, while getLowestStartValue gives 0.
    return startToVals_.empty() ? -1 : startToVals_.rbegin()->first;
}

// Returns the start value of the active option, not its place in the list; -1 when the active name
// is no option.
int CorvantisEnum::getValIndex() const {
    std::lock_guard<std::mutex> guard(mutex_);
    auto option = valsToStart_.find(active_);
    return option == valsToStart_.end() ? -1 : option->second;
}

// ---- plain members ----

float CorvantisEnum::getTweak() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return tweak_;
}

void CorvantisEnum::setTweak(float tweak) {
    std::lock_guard<std::mutex> guard(mutex_);
    storeTweak(tweak, tweak_);
}

EnumMode CorvantisEnum::getMode() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return static_cast<EnumMode>(mode_);
}

// The current tweak stays; the new mode decides the tweak from the next selection by name on.
void CorvantisEnum::setMode(EnumMode mode) {
    std::lock_guard<std::mutex> guard(mutex_);
    mode_ = mode;
}

InterpolationMode CorvantisEnum::getInterpMode() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return static_cast<InterpolationMode>(interpMode_);
}

void CorvantisEnum::setInterpMode(InterpolationMode mode) {
    std::lock_guard<std::mutex> guard(mutex_);
    interpMode_ = mode;
}

int CorvantisEnum::getRangeMax() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return rangeMax_;
}

// Moves the end of the last option's range without touching the tweak, so its position shifts:
// start 20 with tweak 0.5 reads 137.5 for a rangeMax of 255 and 60 for 100.
void CorvantisEnum::setRangeMax(int rangeMax) {
    std::lock_guard<std::mutex> guard(mutex_);
    rangeMax_ = rangeMax;
}

std::string CorvantisEnum::getVal() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return active_;
}

std::string CorvantisEnum::getDefault() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return default_;
}

// Names come in order of their start, one per start.
std::vector<std::string> CorvantisEnum::getVals() const {
    std::lock_guard<std::mutex> guard(mutex_);
    std::vector<std::string> names;
    names.reserve(startToVals_.size());
    for (const auto &entry : startToVals_)
        names.push_back(entry.second);
    return names;
}

// Hands out the live table without taking the lock: the caller must keep other threads away while
// using it, and must make any change in both tables, since selection by name and by number read
// different ones.
std::map<int, std::string> &CorvantisEnum::getStartToVals() { return startToVals_; }

std::map<std::string, int> &CorvantisEnum::getValsToStart() { return valsToStart_; }

// ---- interpolation ----

std::shared_ptr<CorvantisType> CorvantisEnum::lerp(const CorvantisEnum *other, float t) {
    // Read the other value first, under its own lock only, so that lerp(this) cannot deadlock.
    std::string otherActive;
    float otherTweak = 0.0f;
    float otherRangeVal = 0.0f;
    bool otherIsOption = false;
    if (other != nullptr) {
        std::lock_guard<std::mutex> guard(other->mutex_);
        otherActive = other->active_;
        otherTweak = other->tweak_;
        // This position is measured on the other value's own scale, which may have different
        // options.
        otherRangeVal = other->getRangeValLocked();
        otherIsOption = other->valsToStart_.count(other->active_) > 0;
    }

    // The copy constructor locks this object itself, so this object's mutex must not be held here.
    auto result = std::make_shared<CorvantisEnum>(*this);
    if (other == nullptr)
        return result;
    // The result is a private copy of this value: its state stands for this value's.
    std::lock_guard<std::mutex> guard(result->mutex_);
    float u = 1.0f - t;
    // This value's interpolation mode decides; the other's is not consulted. SNAP returns this
    // value unchanged for any t, and SMOOTH_WITHIN_OPTION moves only the tweak, and only while
    // both have the same option active.
    switch (result->interpMode_) {
    case SNAP: break;
    case SMOOTH_WITHIN_OPTION:
        if (otherActive == result->active_)
            storeTweak(u * result->tweak_ + t * otherTweak, result->tweak_);
        break;
    // Blends positions and selects again in this value's options, so options in between are passed
    // through: from 10 toward 50 at t = 0.25 gives 12.5 + 7.5 = 20, the option starting there.
    case SMOOTH:
        // Blending toward a name that is no option would blend toward position 0.
        if (otherIsOption && result->valsToStart_.count(result->active_) > 0)
            result->setValFloatLocked(otherRangeVal * t + result->getRangeValLocked() * u);
        break;
    default: break;
    }
    return result;
}

// ---- mode names ----

std::string CorvantisEnum::modeToString(EnumMode mode) { return modeName(mode); }

std::string CorvantisEnum::interpModeToString(InterpolationMode mode) { return interpModeName(mode); }

// Names must match exactly, including case. Anything else is logged and becomes CENTER, so a bad
// name still yields a usable mode.
EnumMode CorvantisEnum::stringToMode(const std::string &name) {
    if (name == "FIRST")
        return FIRST;
    if (name == "CENTER")
        return CENTER;
    if (name == "LAST")
        return LAST;
    Logger::log(LogLevel::ERROR, "Invalid mode string provided: " + name + ". Options are FIRST, CENTER, LAST");
    return CENTER;
}

InterpolationMode CorvantisEnum::stringToInterpMode(const std::string &name) {
    if (name == "SNAP")
        return SNAP;
    if (name == "SMOOTH_WITHIN_OPTION")
        return SMOOTH_WITHIN_OPTION;
    if (name == "SMOOTH")
        return SMOOTH;
    Logger::log(LogLevel::ERROR, "Invalid interpolation mode string provided: " + name +
                                     ". Options are SNAP, SMOOTH_WITHIN_OPTION, SMOOTH");
    // The fallback is the same interpolation mode that the copying constructors start from.
    return SMOOTH_WITHIN_OPTION;
}

} // namespace Corvantis
