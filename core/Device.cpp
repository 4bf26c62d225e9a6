/*
 * Keeps the state of one fixture (id, channel, type word, named parameter values, text metadata)
 * and tells registered callbacks when it changes. Parameters sit in a name-sorted table guarded by
 * one process-wide shared mutex. The value setters, reset, comparison and JSON output first take
 * shares of the values, then release the lock before running value code. Storing or deleting a
 * parameter happens under the exclusive lock, draws a fresh version from the epoch counter, and
 * notifies after unlocking. Notification works on a snapshot of the callback list and stops once a
 * callback has destroyed the device.
 */
#include "core/Device.h"

#include <algorithm>
#include <mutex>

#include "color/ColorConversions.h"
#include "color/Gels.h"
#include "core/Logger.h"
#include "core/TypeUtils.h"

namespace Corvantis {

namespace {

// Relaxed increments are enough for serials: only uniqueness matters, and no other data is
// published through this counter.
std::atomic<std::uint64_t> nextSerial{1};
// Changes with every device created or destroyed and every structural change of any parameter
// table (see tableEpoch); its values also serve as parameter versions.
std::atomic<std::uint64_t> epoch{1};
// Changes with every device created or destroyed (see objectEpoch).
std::atomic<std::uint64_t> objects{1};

// These words are compared by content with getTypeName(), so they must match the strings the value
// classes return exactly.
const char *const floatWord = "float";
const char *const enumWord = "enum";
const char *const colorWord = "color";
const char *const orientationWord = "orientation";

} // namespace

// The acquire load pairs with the acquire-release increments, so a thread that sees a new epoch
// also sees what was written before that increment.
std::uint64_t Device::tableEpoch() { return epoch.load(std::memory_order_acquire); }

std::uint64_t Device::objectEpoch() { return objects.load(std::memory_order_acquire); }

// fetch_add returns the old number, so the version stored is the epoch's new value: with the epoch
// at 7, the epoch becomes 8 and this table gets version 8. Since the increment is atomic, two
// tables changing at the same moment still draw different numbers.
void Device::tableChanged() {
    parameterVersion_.store(epoch.fetch_add(1, std::memory_order_acq_rel) + 1, std::memory_order_release);
}

// One mutex serves the tables of all devices and is created, thread-safely, on the first call. It
// is not recursive: code that already holds it must use findParam or the table directly, because
// getParam, shareParam and numParams lock it again.
std::shared_mutex &Device::parameterTableLock() {
    static std::shared_mutex lock;
    return lock;
}

// ---- construction ----------------------------------------------------------------------------

Device::Device(std::string id, unsigned int channel, std::string type)
    : id_(std::move(id)), channel_(channel), type_(type), serial_(nextSerial.fetch_add(1, std::memory_order_relaxed)) {
    // Announces the new object, so that a pointer remembered from before is not taken for the same
    // device if this one was built at a reused address.
    objects.fetch_add(1, std::memory_order_acq_rel);
    parameterVersion_.store(epoch.fetch_add(1, std::memory_order_acq_rel) + 1, std::memory_order_release);
}

// No callback can be registered yet, so the notifications raised while loading reach nobody.
Device::Device(std::string id, const JSONNode &data) : Device(std::move(id), 0, "") { loadJSON(data); }

// Delegating first gives the copy its own serial and version; copyFrom then draws another version
// for the filled table. Callbacks stay with the original.
Device::Device(const Device &other) : Device(other.id_, other.getChannel(), other.type_) { copyFrom(other); }

// The delegated constructor has already produced the complete empty device, so a null source only
// needs the early return.
Device::Device(std::string id, const Device *other) : Device(std::move(id), 0, "") {
    if (!other)
        return;
    setChannel(other->getChannel());
    type_ = other->type_;
    copyFrom(*other);
}

// Expects a device that was just constructed: the table is replaced as a whole, but metadata is
// only assigned when the source has some.
void Device::copyFrom(const Device &other) {
    // Take shared references under the lock, copy the values after it: copying may run code of a
    // managed value class, which must not meet the table lock.
    std::vector<ParameterTable::Entry> values;
    {
        std::shared_lock<std::shared_mutex> guard(parameterTableLock());
        // Copying the entries copies shared pointers, so the source's values stay alive even if
        // another thread replaces them before they are duplicated.
        values.assign(other.parameters_.begin(), other.parameters_.end());
    }
    ParameterTable copies;
    for (auto &entry : values) {
        // A value for which copy returns null is left out, so the new device can end up with fewer
        // parameters than the source.
        CorvantisType *duplicate = copy(entry.second.get());
        if (duplicate)
            copies.assign(entry.first, std::shared_ptr<CorvantisType>(duplicate));
    }
    copies.shrink();
    {
        std::unique_lock<std::shared_mutex> guard(parameterTableLock());
        // The duplicates were built in a local table, so the exclusive lock covers only a swap.
        // The former contents leave with the local table, after the lock is released.
        parameters_.swap(copies);
        tableChanged();
    }
    if (other.metadata_)
        metadata_ = std::make_unique<Metadata>(*other.metadata_);
}

Device::~Device() {
    // The flag has to be cleared before the lists are freed. A notification further up the call
    // stack holds its own share of the flag, and reads it to learn that neither the device nor the
    // lists may be touched again.
    if (Callbacks *callbacks = callbacks_.load(std::memory_order_acquire)) {
        *callbacks->alive = false;
        delete callbacks;
    }
    // Both counters move, so that anything cached against either number is checked again instead
    // of relying on a pointer to this device.
    objects.fetch_add(1, std::memory_order_acq_rel);
    epoch.fetch_add(1, std::memory_order_acq_rel);
    // Output passes never reach a device that is being destroyed (the rig refuses deletions while
    // it runs), so the values are released without the table lock.
    ParameterTable values;
    // Swapping into a local releases the values at the end of this body, while the other members
    // still exist.
    values.swap(parameters_);
}

// ---- notification ----------------------------------------------------------------------------

Device::Callbacks &Device::callbacks() {
    // The lists are created without a lock, and once published the pointer stays the same until
    // the destructor, so references to them remain valid for the life of the device.
    Callbacks *existing = callbacks_.load(std::memory_order_acquire);
    if (existing)
        return *existing;
    auto made = std::make_unique<Callbacks>();
    // If two threads get here together, one exchange succeeds. The loser's exchange writes the
    // winner's pointer into existing, and its own unused object is freed by the unique_ptr.
    if (callbacks_.compare_exchange_strong(existing, made.get(), std::memory_order_acq_rel))
        return *made.release();
    return *existing; // another thread made them first
}

// The member pointer selects which of the two lists is walked, so both kinds of notification share
// this logic.
void Device::notify(CallbackList Callbacks::*list) {
    Callbacks *lists = callbacks_.load(std::memory_order_acquire);
    if (!lists)
        return;
    // The list is copied under the callback lock and called without it: a callback may add or
    // delete callbacks, or delete the device, and other threads may do the same meanwhile.
    std::vector<std::pair<int, std::shared_ptr<DeviceCallbackFunction>>> snapshot;
    {
        std::lock_guard<std::mutex> guard(lists->mutex);
        const CallbackList &callbacks = lists->*list;
        if (callbacks.empty())
            return;
        snapshot.assign(callbacks.begin(), callbacks.end());
    }
    // Holding a share keeps the flag readable after the destructor has freed the lists it came
    // from.
    const std::shared_ptr<bool> alive = lists->alive;
    for (const auto &entry : snapshot) {
        {
            // A callback deleted or replaced since the notification began is not called.
            std::lock_guard<std::mutex> guard(lists->mutex);
            // The function pointers are compared as well as the ids, because a freed id can be
            // handed out again: if callback 2 is deleted and a new one takes id 2, the snapshot's
            // old entry no longer matches and is skipped.
            const CallbackList &callbacks = lists->*list;
            auto current = callbacks.find(entry.first);
            if (current == callbacks.end() || current->second != entry.second)
                continue;
        }
        (*entry.second)(this);
        // This test must come before the next pass of the loop, which would lock a mutex that the
        // destructor has already freed.
        if (!*alive)
            return;
    }
}

int Device::addCallback(CallbackList Callbacks::*list, DeviceCallbackFunction func) {
    // Each registration gets its own shared object, whose address gives notify an identity to
    // compare and whose share keeps the function alive during a call.
    auto callback = std::make_shared<DeviceCallbackFunction>(std::move(func));
    Callbacks &lists = callbacks();
    std::lock_guard<std::mutex> guard(lists.mutex);
    CallbackList &callbacks = lists.*list;
    // The count of callbacks; after a deletion that id may still be held, and a registered
    // callback is never dropped for a new one: the next id no callback holds is taken instead.
    int id = static_cast<int>(callbacks.size());
    // With ids 0, 1 and 2 registered and 0 deleted, the count is 2, id 2 is still held, and the
    // new callback gets 3. Had 2 been deleted instead, id 2 would be free and used again.
    while (callbacks.count(id) != 0)
        ++id;
    callbacks.emplace(id, std::move(callback));
    return id;
}

void Device::deleteCallback(CallbackList Callbacks::*list, int id) {
    Callbacks *lists = callbacks_.load(std::memory_order_acquire);
    if (!lists)
        return;
    // Declared before the guard so that it is destroyed after the unlock: destroying the function
    // may run code of the objects it captured, which must not meet the callback mutex.
    std::shared_ptr<DeviceCallbackFunction> removed;
    std::lock_guard<std::mutex> guard(lists->mutex);
    CallbackList &callbacks = lists->*list;
    auto found = callbacks.find(id);
    if (found == callbacks.end())
        return;
    removed = std::move(found->second);
    callbacks.erase(found);
}

int Device::addParameterChangedCallback(DeviceCallbackFunction func) {
    return addCallback(&Callbacks::parameter, std::move(func));
}

int Device::addMetadataChangedCallback(DeviceCallbackFunction func) {
    return addCallback(&Callbacks::metadata, std::move(func));
}

void Device::deleteParameterChangedCallback(int id) { deleteCallback(&Callbacks::parameter, id); }

void Device::deleteMetadataChangedCallback(int id) { deleteCallback(&Callbacks::metadata, id); }

// ---- parameter table -------------------------------------------------------------------------

CorvantisType *Device::findParam(const std::string &name) const {
    auto it = parameters_.find(name);
    return it == parameters_.end() ? nullptr : it->second.get();
}

// Both tests are needed: the type word decides what the value counts as, and the cast confirms
// that the object really has that class. A value can pass one and fail the other, and then null is
// returned.
template <typename T> T *Device::paramAs(const std::string &name, const char *typeWord) const {
    CorvantisType *value = getParam(name);
    if (!value || value->getTypeName() != typeWord)
        return nullptr;
    return dynamic_cast<T *>(value);
}

template <typename T> std::shared_ptr<T> Device::shareAs(const std::string &name, const char *typeWord) const {
    std::shared_ptr<CorvantisType> value = shareParam(name);
    if (!value || value->getTypeName() != typeWord)
        return nullptr;
    return std::dynamic_pointer_cast<T>(value);
}

// A missing parameter returns null silently. The warning also covers a value whose type word
// matches but whose class does not.
template <typename T>
T *Device::typedParam(const std::string &name, const char *typeWord, const char *className) const {
    CorvantisType *value = getParam(name);
    if (!value)
        return nullptr;
    T *typed = value->getTypeName() == typeWord ? dynamic_cast<T *>(value) : nullptr;
    if (!typed)
        Logger::log(LogLevel::WARN, "Parameter " + name + " is not a " + className);
    return typed;
}

// The local share keeps the colour alive through the operation and the callbacks, even if one of
// them deletes the parameter. What the operation returns is dropped, so true only means that the
// colour was found. The HSV and weight setters pass false for notifies and so run no callbacks.
template <typename Operation> bool Device::onColour(const std::string &name, bool notifies, Operation operation) {
    std::shared_ptr<CorvantisColor> c = shareAs<CorvantisColor>(name, colorWord);
    if (!c)
        return false;
    operation(*c);
    if (notifies)
        notifyParameterChanged();
    return true;
}

bool Device::paramExists(const std::string &name) const { return getParam(name) != nullptr; }

unsigned int Device::numParams() const {
    std::shared_lock<std::shared_mutex> guard(parameterTableLock());
    return static_cast<unsigned int>(parameters_.size());
}

std::vector<std::string> Device::getParamNames() const {
    std::vector<std::string> names;
    {
        std::shared_lock<std::shared_mutex> guard(parameterTableLock());
        names.reserve(parameters_.size());
        for (const auto &entry : parameters_)
            names.push_back(entry.first); // in name order, as the table keeps them
    }
    return names;
}

CorvantisType *Device::getParam(const std::string &name) const {
    std::shared_lock<std::shared_mutex> guard(parameterTableLock());
    return findParam(name);
}

std::shared_ptr<CorvantisType> Device::shareParam(const std::string &name) const {
    std::shared_lock<std::shared_mutex> guard(parameterTableLock());
    auto it = parameters_.find(name);
    return it == parameters_.end() ? nullptr : it->second;
}

// On false, val keeps what the caller put there; getGelColor initialises its variable beforehand
// for that reason.
bool Device::getParam(const std::string &name, float &val) const {
    std::shared_ptr<CorvantisFloat> value = shareAs<CorvantisFloat>(name, floatWord);
    if (!value)
        return false;
    val = value->getVal();
    return true;
}

CorvantisFloat *Device::getFloat(const std::string &name) const {
    return typedParam<CorvantisFloat>(name, floatWord, "CorvantisFloat");
}

CorvantisEnum *Device::getEnum(const std::string &name) const {
    return typedParam<CorvantisEnum>(name, enumWord, "CorvantisEnum");
}

CorvantisColor *Device::getColor(const std::string &name) const {
    return typedParam<CorvantisColor>(name, colorWord, "CorvantisColor");
}

CorvantisOrientation *Device::getOri(const std::string &name) const {
    return typedParam<CorvantisOrientation>(name, orientationWord, "CorvantisOrientation");
}

CorvantisFloat *Device::getIntensity() const { return paramAs<CorvantisFloat>("intensity", floatWord); }

// Looks for the object by address under any name. If it is found, the existing shared pointer is
// returned, because a second, independent one would delete the object twice. Otherwise a new owner
// is created, so the pointer must come from new and must not be owned elsewhere.
std::shared_ptr<CorvantisType> Device::adopt(CorvantisType *value) const {
    std::shared_lock<std::shared_mutex> guard(parameterTableLock());
    for (const auto &entry : parameters_)
        if (entry.second.get() == value)
            return entry.second;
    return std::shared_ptr<CorvantisType>(value);
}

bool Device::storeParam(const std::string &name, std::shared_ptr<CorvantisType> value) {
    if (!value) {
        Logger::log(LogLevel::ERROR, "Can't set parameter " + name + " of device " + id_ + " to a null value.");
        return false;
    }
    std::shared_ptr<CorvantisType> previous;
    bool replaced;
    {
        std::unique_lock<std::shared_mutex> guard(parameterTableLock());
        // The table hands back the value it held under this name, or null when the name is new;
        // that is what the return value reports.
        previous = parameters_.assign(name, std::move(value));
        replaced = previous != nullptr;
        // Must run while the exclusive lock is held, so that readers under the shared lock never
        // see the new entry with the old version.
        tableChanged();
    }
    // The replaced value goes (unless someone else shares it) outside the lock.
    previous.reset();
    // Runs after the lock is released because a callback may read or change this device's
    // parameters, which takes the same non-recursive lock.
    notifyParameterChanged();
    return replaced;
}

bool Device::setParam(const std::string &name, std::shared_ptr<CorvantisType> value) {
    return storeParam(name, std::move(value));
}

bool Device::setParam(const std::string &name, CorvantisType *value) {
    // Null skips adopt, which would wrap it in an owner, and goes to storeParam for the error
    // message and the false result.
    if (!value)
        return storeParam(name, nullptr);
    return storeParam(name, adopt(value));
}

bool Device::setParam(const std::string &name, CorvantisFloat *value) {
    // The cast selects the overload for the base pointer, which settles ownership; without it this
    // function would call itself forever.
    return setParam(name, static_cast<CorvantisType *>(value));
}

bool Device::setParam(const std::string &name, CorvantisEnum *value) {
    return setParam(name, static_cast<CorvantisType *>(value));
}

bool Device::setParam(const std::string &name, CorvantisColor *value) {
    return setParam(name, static_cast<CorvantisType *>(value));
}

bool Device::setParam(const std::string &name, CorvantisOrientation *value) {
    return setParam(name, static_cast<CorvantisType *>(value));
}

bool Device::addFloatParam(const std::string &name, float val, float def, float max, float min) {
    // When the name is taken, the stored value stays as it is, whatever its type, and no callback
    // runs.
    if (!paramExists(name))
        setParam(name, std::shared_ptr<CorvantisType>(std::make_shared<CorvantisFloat>(val, def, max, min)));
    return false;
}

bool Device::addColorParam(const std::string &name, ColorMode mode) {
    if (!paramExists(name))
        setParam(name, std::shared_ptr<CorvantisType>(std::make_shared<CorvantisColor>(mode)));
    return false;
}

void Device::deleteParameter(const std::string &name) {
    std::shared_ptr<CorvantisType> removed;
    {
        std::unique_lock<std::shared_mutex> guard(parameterTableLock());
        auto it = parameters_.find(name);
        if (it == parameters_.end())
            return;
        // Keeps the value alive past the lock, so that its destructor, which may belong to a
        // managed class, runs with the table unlocked.
        removed = parameters_.erase(it);
        tableChanged();
    }
    removed.reset();
    notifyParameterChanged();
}

// Writes into the object already in the table, so pointers to it stay valid and the parameter
// version does not change. A missing name or a different type leaves everything as it was.
void Device::copyParamByValue(const std::string &name, CorvantisType *source) {
    std::shared_ptr<CorvantisType> target = shareParam(name);
    if (target && areSameType(source, target.get()))
        copyByVal(source, target.get());
}

// ---- value setters ---------------------------------------------------------------------------

bool Device::setParam(const std::string &name, float val) {
    // The share is held until the function returns, so the value outlives both the write and the
    // callbacks, even if one of them replaces the parameter.
    std::shared_ptr<CorvantisType> held = shareParam(name);
    if (CorvantisType *value = held.get()) {
        std::string word = value->getTypeName();
        if (word == floatWord) {
            if (auto *f = dynamic_cast<CorvantisFloat *>(value)) {
                f->setVal(val);
                notifyParameterChanged();
                return true;
            }
        } else if (word == orientationWord) {
            // The unit is passed explicitly because setVal otherwise assumes degrees: for an
            // orientation stored in radians, 1.5 would then become about 0.026 instead of staying
            // 1.5.
            if (auto *o = dynamic_cast<CorvantisOrientation *>(value)) {
                // In the orientation's own unit: no conversion.
                o->setVal(val, o->getUnit());
                notifyParameterChanged();
                return true;
            }
        }
    }
    Logger::log(LogLevel::ERROR, "Parameter doesn't exist or trying to assign float value to a non-float type.");
    return false;
}

bool Device::setIntensity(float val) { return setParam("intensity", val); }

bool Device::setParam(const std::string &name, const std::string &val, float tweak) {
    // A missing name fails silently here, so the error below is logged only for a parameter that
    // exists with another type.
    if (!paramExists(name))
        return false;
    std::shared_ptr<CorvantisEnum> e = shareAs<CorvantisEnum>(name, enumWord);
    if (!e) {
        Logger::log(LogLevel::ERROR, "Trying to assign enum value to a non-enum type.");
        return false;
    }
    // A refused option ends the call before the tweak is touched and before anyone is notified.
    if (!e->setVal(val))
        return false;
    // The default of -1 means "leave the tweak alone", whereas 0 is a real tweak and is stored.
    if (tweak >= 0)
        e->setTweak(tweak);
    notifyParameterChanged();
    return true;
}

bool Device::setParam(const std::string &name, const std::string &val, float tweak, EnumMode mode,
                      InterpolationMode interpMode) {
    std::shared_ptr<CorvantisEnum> e = shareAs<CorvantisEnum>(name, enumWord);
    if (!e)
        return false;
    // The result of setVal is not consulted: true here means that the parameter is an enumeration,
    // and callbacks run in either case.
    e->setVal(val, tweak, mode, interpMode);
    notifyParameterChanged();
    return true;
}

bool Device::setParam(const std::string &name, const std::string &channel, double val) {
    std::shared_ptr<CorvantisColor> c = shareAs<CorvantisColor>(name, colorWord);
    // The order of the tests matters: the channel is set only once the colour is known to exist,
    // and an unsuccessful set returns without notifying.
    if (!c || !c->setColorChannel(channel, val))
        return false;
    notifyParameterChanged();
    return true;
}

bool Device::setParam(const std::string &name, double x, double y, double weight) {
    return onColour(name, true, [&](CorvantisColor &c) { c.setxy(x, y, weight); });
}

void Device::reset() {
    // Shares are collected first because reset() may run managed code, which must not meet the
    // table lock.
    std::vector<std::shared_ptr<CorvantisType>> values;
    {
        std::shared_lock<std::shared_mutex> guard(parameterTableLock());
        for (const auto &entry : parameters_)
            values.push_back(entry.second);
    }
    for (const auto &value : values)
        value->reset();
    Callbacks *lists = callbacks_.load(std::memory_order_acquire);
    if (!lists)
        return; // no callbacks to notify
    // A parameter callback may delete this device, so the flag is shared before the first
    // notification and tested before the second, which would otherwise use a destroyed object.
    const std::shared_ptr<bool> alive = lists->alive;
    notifyParameterChanged();
    if (*alive)
        notifyMetadataChanged();
}

// ---- colour shortcuts ------------------------------------------------------------------------

bool Device::setColorRGB(const std::string &name, double r, double g, double b, double weight, RGBColorSpace cs) {
    return onColour(name, true, [&](CorvantisColor &c) { c.setRGB(r, g, b, weight, cs); });
}

bool Device::setColorRGBRaw(const std::string &name, double r, double g, double b, double weight) {
    return onColour(name, true, [&](CorvantisColor &c) { c.setRGBRaw(r, g, b, weight); });
}

bool Device::setRGBRaw(double r, double g, double b, double weight) { return setColorRGBRaw("color", r, g, b, weight); }

bool Device::setColorHSV(const std::string &name, double h, double s, double v, double weight) {
    return onColour(name, false, [&](CorvantisColor &c) { c.setHSV(h, s, v, weight); });
}

bool Device::setColorChannel(const std::string &name, const std::string &channel, double val) {
    return onColour(name, true, [&](CorvantisColor &c) { c.setColorChannel(channel, val); });
}

bool Device::setColorWeight(const std::string &name, double weight) {
    return onColour(name, false, [&](CorvantisColor &c) { c.setWeight(weight); });
}

Eigen::Vector3d Device::getGelColor() const {
    float intensity = 0;
    if (getParam("intensity", intensity)) {
        std::string gel;
        if (getMetadata("gel", gel))
            return getScaledColor(gel, intensity);
        // Without a "gel" entry the lamp counts as unfiltered, and its colour still scales with
        // the intensity.
        return getScaledColor("N/C", intensity);
    }
    // Reached only when "intensity" is missing or is not a float; there is nothing to scale by, so
    // the plain white point is returned.
    return referenceWhiteXYZ(A);
}

// ---- metadata --------------------------------------------------------------------------------

const Device::Metadata &Device::metadata() const {
    // One constant empty map stands in for every device without metadata, so reading allocates
    // nothing. A reference obtained this way does not follow the device once its first key is
    // stored.
    static const Metadata none;
    return metadata_ ? *metadata_ : none;
}

Device::Metadata &Device::metadataToChange() {
    if (!metadata_)
        metadata_ = std::make_unique<Metadata>();
    return *metadata_;
}

const std::map<std::string, std::string> &Device::getAllMetadata() const { return metadata(); }

bool Device::setMetadata(const std::string &key, const std::string &val) {
    // The second member is true when the key was inserted, so it is negated: storing "gel" for the
    // first time returns false, storing it again returns true.
    auto result = metadataToChange().insert_or_assign(key, val);
    notifyMetadataChanged();
    return !result.second;
}

bool Device::getMetadata(const std::string &key, std::string &val) const {
    const Metadata &all = metadata();
    auto it = all.find(key);
    if (it == all.end())
        return false;
    val = it->second;
    return true;
}

std::string Device::getMetadata(const std::string &key) const {
    const Metadata &all = metadata();
    auto it = all.find(key);
    return it == all.end() ? std::string() : it->second;
}

bool Device::metadataExists(const std::string &key) const { return metadata().count(key) != 0; }

unsigned int Device::numMetadataKeys() const { return static_cast<unsigned int>(metadata().size()); }

std::vector<std::string> Device::getMetadataKeyNames() const {
    std::vector<std::string> keys;
    keys.reserve(metadata().size());
    for (const auto &entry : metadata())
        keys.push_back(entry.first);
    return keys;
}

void Device::deleteMetadata(const std::string &key) {
    // Only a key that was really removed is announced, unlike the two clearing methods below,
    // which notify even when there was nothing to clear.
    if (metadata_ && metadata_->erase(key) != 0)
        notifyMetadataChanged();
}

void Device::clearMetadataValues() {
    // Only the texts are emptied; the keys remain, so metadataExists and numMetadataKeys answer as
    // before.
    if (metadata_)
        for (auto &entry : *metadata_)
            entry.second.clear();
    notifyMetadataChanged();
}

void Device::clearAllMetadata() {
    if (metadata_)
        metadata_->clear();
    notifyMetadataChanged();
}

// ---- comparison and JSON ---------------------------------------------------------------------

bool Device::isIdentical(const Device &other) const {
    if (id_ != other.id_ || getChannel() != other.getChannel() || type_.str() != other.type_.str())
        return false;
    // Comes before the lock and the value comparison, so comparing a device with itself costs
    // nothing more.
    if (this == &other)
        return true;
    // Holds the values in pairs, ours at even positions and the other device's at the following
    // odd ones, which is why the loop below advances by two.
    std::vector<std::pair<std::string, std::shared_ptr<CorvantisType>>> mine;
    {
        // The lock is common to all devices, so this one guard covers both tables; taking it a
        // second time on the same thread is not allowed.
        std::shared_lock<std::shared_mutex> guard(parameterTableLock());
        // With equal sizes, finding each of our names in the other table proves that the two sets
        // of names match, so no search in the other direction is needed.
        if (parameters_.size() != other.parameters_.size())
            return false;
        for (const auto &entry : parameters_) {
            auto theirs = other.parameters_.find(entry.first);
            if (theirs == other.parameters_.end())
                return false;
            mine.emplace_back(entry.first, entry.second);
            mine.emplace_back(entry.first, theirs->second);
        }
    }
    // Values are compared outside the lock (comparing colours may create channels).
    for (std::size_t i = 0; i < mine.size(); i += 2)
        if (!equals(mine[i].second.get(), mine[i + 1].second.get()))
            return false;
    return metadata() == other.metadata();
}

JSONNode Device::toJSON() const {
    JSONNode node = JSONNode::object(id_);
    node.push_back(JSONNode::number("channel", getChannel()));
    node.push_back(JSONNode::string("type", type_));

    std::vector<ParameterTable::Entry> values; // in name order, as the table keeps them
    {
        std::shared_lock<std::shared_mutex> guard(parameterTableLock());
        // The shares keep the values alive while their toJSON runs below without the lock, since
        // that call may enter managed code.
        values.assign(parameters_.begin(), parameters_.end());
    }
    JSONNode parameters = JSONNode::object("parameters");
    parameters.reserve(values.size());
    for (const auto &entry : values)
        parameters.push_back(entry.second->toJSON(entry.first));
    node.push_back(std::move(parameters));

    JSONNode metadata = JSONNode::object("metadata");
    for (const auto &entry : this->metadata())
        metadata.push_back(JSONNode::string(entry.first, entry.second));
    node.push_back(std::move(metadata));
    return node;
}

// Merges into what the device already holds: parameters and metadata not named in the data stay,
// and a name that occurs twice ends with its last value. Each stored entry notifies separately.
void Device::loadJSON(const JSONNode &data) {
    for (const JSONNode &child : data) {
        const std::string &name = child.name();
        if (name == "channel") {
            setChannel(child.asUInt32());
        } else if (name == "type") {
            type_ = child.asString();
        } else if (name == "parameters") {
            for (const JSONNode &parameter : child) {
                CorvantisType *value = loadFromJSON(parameter);
                // An entry that loadFromJSON cannot turn into a value gives null and is skipped,
                // so the rest of the parameters still load.
                if (value)
                    setParam(parameter.name(), std::shared_ptr<CorvantisType>(value));
            }
        } else if (name == "metadata") {
            for (const JSONNode &entry : child)
                setMetadata(entry.name(), entry.asString());
        } else {
            // Unknown children are reported and ignored, so extra members in the data do not stop
            // the load.
            Logger::log(LogLevel::WARN, "Unknown child " + name + " found in " + id_);
        }
    }
    {
        // Tables are filled once: no room kept for more.
        std::unique_lock<std::shared_mutex> guard(parameterTableLock());
        parameters_.shrink();
    }
    // Logged last, so that the type and channel shown are the ones just read, whatever their
    // position in the data.
    Logger::log(LogLevel::INFO,
                "Loaded " + type_.str() + " Device " + id_ + " (Channel " + std::to_string(getChannel()) + ")");
}

std::string Device::toString() const {
    std::string text;
    // Reserves room up front so that typical output is appended without growing the string; longer
    // text still fits, since this is not a limit.
    text.reserve(2048);
    text += toJSON().write();
    return text;
}

} // namespace Corvantis
