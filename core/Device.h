#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <Eigen/Core>

#include "color/ColorTypes.h"
#include "core/CorvantisColor.h"
#include "core/CorvantisEnum.h"
#include "core/CorvantisFloat.h"
#include "core/CorvantisOrientation.h"
#include "core/JSONNode.h"
#include "core/ParameterTable.h"
#include "core/SharedText.h"

namespace Corvantis {

namespace selector {
struct RigAccess;
}

/// One lighting fixture: an id, a channel number, a free-form type word, named parameters whose
/// values are parameter objects, and free-form text metadata (the key "gel" names the gel in
/// front of the fixture).
///
/// The device owns its parameter values. By convention "intensity" is a `CorvantisFloat` in
/// [0, 1] and "color" a `CorvantisColor`. Two callback lists are notified, synchronously and in
/// ascending id order, after parameter changes and after metadata changes; each list once per
/// operation.
///
/// Thread safety: parameter values may be written by caller threads while the rig's update
/// thread reads them (the value classes make those accesses safe). Adding, replacing or deleting
/// a parameter takes `parameterTableLock()` exclusively, which output passes hold shared; a
/// reader that must not hold the lock while it uses a value (it may run managed code) takes its
/// own share of the value with `shareParam`.
class Device {
public:
    typedef std::function<void(Device *)> DeviceCallbackFunction;
    typedef Corvantis::ParameterTable ParameterTable;

    Device(std::string id, unsigned int channel, std::string type);
    /// Builds the device from its JSON object (see `loadJSON`); the id comes from `id`.
    Device(std::string id, const JSONNode &data);
    /// Copies id, channel, type, metadata and a deep copy of every parameter; no callbacks.
    Device(const Device &other);
    /// As the copy constructor with another id. A null `other` gives a device without
    /// parameters or metadata, channel 0 and an empty type.
    Device(std::string id, const Device *other);
    ~Device();
    Device &operator=(const Device &) = delete;

    std::string getId() const { return id_; }
    unsigned int getChannel() const { return channel_.load(std::memory_order_relaxed); }
    void setChannel(unsigned int channel) { channel_.store(channel, std::memory_order_relaxed); }
    std::string getType() const { return type_; }
    void setType(std::string type) { type_ = SharedText(type); }

    bool paramExists(const std::string &name) const;
    unsigned int numParams() const;
    /// All parameter names, sorted by name.
    std::vector<std::string> getParamNames() const;
    /// The value of the parameter `name` into `val` when it is a float; false otherwise.
    bool getParam(const std::string &name, float &val) const;
    /// The value object, still owned by the device, or null. Replacing or deleting the parameter
    /// deletes it: code that uses a value while other threads may change the table takes
    /// `shareParam` instead.
    CorvantisType *getParam(const std::string &name) const;
    /// The value object, shared with the device (it lives on while the caller holds it, even
    /// when the parameter is replaced or deleted meanwhile), or null.
    std::shared_ptr<CorvantisType> shareParam(const std::string &name) const;
    /// Typed access: null when there is no such parameter; a warning and null when it has
    /// another type.
    CorvantisFloat *getFloat(const std::string &name) const;
    CorvantisEnum *getEnum(const std::string &name) const;
    CorvantisColor *getColor(const std::string &name = "color") const;
    CorvantisOrientation *getOri(const std::string &name) const;
    /// The float parameter "intensity", or null.
    CorvantisFloat *getIntensity() const;
    /// The parameter table itself.
    ParameterTable &getRawParameters() { return parameters_; }

    /// Stores `value` (taking ownership) under `name`, replacing and deleting an earlier value;
    /// true when the name existed. Notifies. A null value is refused (false, an error, nothing
    /// notified). Handing back a value this device already holds keeps its single owner.
    bool setParam(const std::string &name, CorvantisType *value);
    bool setParam(const std::string &name, CorvantisFloat *value);
    bool setParam(const std::string &name, CorvantisEnum *value);
    bool setParam(const std::string &name, CorvantisColor *value);
    bool setParam(const std::string &name, CorvantisOrientation *value);
    /// Sets a float or orientation value (clamped); an error and false for other parameters.
    bool setParam(const std::string &name, float val);
    /// Selects an enumeration option (and the tweak when it is at least 0).
    bool setParam(const std::string &name, const std::string &val, float tweak = -1);
    bool setParam(const std::string &name, const std::string &val, float tweak, EnumMode mode,
                  InterpolationMode interpMode);
    /// Sets one channel of a colour; notifies only when the channel exists.
    bool setParam(const std::string &name, const std::string &channel, double val);
    /// Sets a colour by chromaticity.
    bool setParam(const std::string &name, double x, double y, double weight = 1);
    /// Shares ownership of `value` (the managed boundary uses this for owning handles).
    bool setParam(const std::string &name, std::shared_ptr<CorvantisType> value);
    bool setIntensity(float val);

    /// Adds a float parameter unless the name is taken; false in both cases.
    bool addFloatParam(const std::string &name, float val, float def, float max = 1, float min = 0);
    /// Adds a colour parameter unless the name is taken; false in both cases.
    bool addColorParam(const std::string &name, ColorMode mode);
    /// Deletes the parameter and notifies; nothing when there is none.
    void deleteParameter(const std::string &name);
    /// Assigns `source`'s value into the existing parameter of the same type; does not notify.
    void copyParamByValue(const std::string &name, CorvantisType *source);
    /// Resets every parameter, then notifies both lists once.
    void reset();
    /// Same id, channel, type, parameter values (the `equals` utility) and metadata, tested in
    /// that order.
    bool isIdentical(const Device &other) const;

    // Colour shortcuts: true when the parameter is a colour (whatever the colour reported).
    bool setColorRGB(const std::string &name, double r, double g, double b, double weight = 1, RGBColorSpace cs = sRGB);
    bool setColorRGBRaw(const std::string &name, double r, double g, double b, double weight = 1);
    bool setRGBRaw(double r, double g, double b, double weight = 1);
    bool setColorHSV(const std::string &name, double h, double s, double v, double weight = 1);
    bool setColorChannel(const std::string &name, const std::string &channel, double val);
    bool setColorWeight(const std::string &name, double weight);
    /// XYZ of the fixture's gel at its intensity (Y = 100), the unfiltered lamp without a gel,
    /// or the white point of illuminant A without an intensity.
    Eigen::Vector3d getGelColor() const;

    /// Stores the value; true when the key existed. Always notifies.
    bool setMetadata(const std::string &key, const std::string &val);
    bool getMetadata(const std::string &key, std::string &val) const;
    /// The value, or "" for a missing key.
    std::string getMetadata(const std::string &key) const;
    bool metadataExists(const std::string &key) const;
    unsigned int numMetadataKeys() const;
    std::vector<std::string> getMetadataKeyNames() const;
    void deleteMetadata(const std::string &key);
    void clearMetadataValues();
    void clearAllMetadata();
    /// Every key with its value, by key; valid until the metadata next changes.
    const std::map<std::string, std::string> &getAllMetadata() const;

    /// Registers `func` and returns its id: the number of callbacks registered now, or, when a
    /// callback still holds that id (after a deletion), the next id no callback holds, so no
    /// registered callback is ever dropped by a new one. A callback may add or delete callbacks, or
    /// delete the device, while it is being notified: the notification walks the list as it was
    /// when it began, skips callbacks deleted or replaced meanwhile, and stops when the device is
    /// gone.
    ///
    /// Registering and deleting callbacks is safe while other threads change values and notify
    /// (callbacks run on the thread that made the change, with no lock of the device held). A
    /// callback deleted by one thread while another thread's notification is already past the
    /// check for it may still be called once by that notification.
    int addParameterChangedCallback(DeviceCallbackFunction func);
    int addMetadataChangedCallback(DeviceCallbackFunction func);
    void deleteParameterChangedCallback(int id);
    void deleteMetadataChangedCallback(int id);

    /// An object named by the id with "channel", "type", "parameters" (sorted by name) and
    /// "metadata" (sorted by key).
    JSONNode toJSON() const;
    /// Reads "channel", "type", "parameters" and "metadata" from `data` in document order.
    void loadJSON(const JSONNode &data);
    /// `toJSON()` in the formatted text form.
    std::string toString() const;

    /// Readers of parameter tables on output threads hold this shared; structural changes hold
    /// it exclusively.
    static std::shared_mutex &parameterTableLock();
    /// Changes whenever a parameter is added, replaced or deleted. No two tables of the process
    /// share a version (of one device or of two, also of a device made where another one was), so
    /// a device object with its version names one state of one table.
    std::uint64_t parameterVersion() const { return parameterVersion_.load(std::memory_order_acquire); }
    /// A number unique to this device object for the life of the process.
    std::uint64_t serial() const { return serial_; }

private:
    friend class DMXPatch;
    friend class Rig;
    friend struct selector::RigAccess; // selections read the channel a device was filed under
    typedef std::map<int, std::shared_ptr<DeviceCallbackFunction>> CallbackList;
    typedef std::map<std::string, std::string> Metadata;
    // The callback lists and the flag that tells a notification that a callback deleted the
    // device; made when the first callback is registered (most devices never have one).
    struct Callbacks {
        // Guards both lists; never held while a callback runs.
        std::mutex mutex;
        CallbackList parameter;
        CallbackList metadata;
        // Cleared by the destructor, so a notification in progress sees that a callback deleted
        // the device and stops.
        std::shared_ptr<bool> alive = std::make_shared<bool>(true);
    };

    // A process-wide number that changes whenever a device is created or destroyed or any
    // parameter table changes structurally: while it stands still, no device's serial or
    // parameter version can have changed, and an output pass may skip checking them.
    static std::uint64_t tableEpoch();
    // A process-wide number that changes whenever a device is created or destroyed: while it
    // stands still, a device pointer seen before is the same device.
    static std::uint64_t objectEpoch();
    // Bumps this device's parameter version and the epoch; the table lock is held exclusively.
    void tableChanged();

    // Calls every callback of `list` in ascending id order, over a snapshot of the list: a
    // callback may add or delete callbacks, or delete the device, while the list is notified.
    // No lock is held while a callback runs.
    void notify(CallbackList Callbacks::*list);
    void notifyParameterChanged() { notify(&Callbacks::parameter); }
    void notifyMetadataChanged() { notify(&Callbacks::metadata); }
    int addCallback(CallbackList Callbacks::*list, DeviceCallbackFunction func);
    void deleteCallback(CallbackList Callbacks::*list, int id);
    // The callbacks, made on first use.
    Callbacks &callbacks();
    // The metadata (an empty map when there is none), and the map to change, made on first use.
    const Metadata &metadata() const;
    Metadata &metadataToChange();
    // Table lookup without the table lock (the caller holds it or is the only user).
    CorvantisType *findParam(const std::string &name) const;
    // The parameter when its type word is `typeWord` and it is a `T`; null otherwise.
    template <typename T> T *paramAs(const std::string &name, const char *typeWord) const;
    // As `paramAs`, holding a share of the value: the device's own setters and readers use it, so
    // that another thread replacing or deleting the parameter meanwhile cannot free it under them.
    template <typename T> std::shared_ptr<T> shareAs(const std::string &name, const char *typeWord) const;
    // As `paramAs`, with the warning "Parameter <name> is not a <className>" for another type.
    template <typename T> T *typedParam(const std::string &name, const char *typeWord, const char *className) const;
    // Runs `operation` on the colour parameter `name` (then notifies when `notifies`); false
    // when there is no such colour.
    template <typename Operation> bool onColour(const std::string &name, bool notifies, Operation operation);
    // Stores `value` under `name` with the table lock held exclusively; true when it replaced a
    // value. Notifies after the lock is released.
    bool storeParam(const std::string &name, std::shared_ptr<CorvantisType> value);
    // Ownership of a raw value handed to setParam: shares the existing owner when the device
    // already holds this very object, so it is never owned twice.
    std::shared_ptr<CorvantisType> adopt(CorvantisType *value) const;
    // Deep copies of `other`'s parameters, made outside its table lock.
    void copyFrom(const Device &other);

    // A rig holds a device per fixture: what most devices never use is made when first needed
    // (metadata, callbacks), and the type word, the same for many devices, is a shared text.
    std::string id_;
    std::atomic<unsigned int> channel_;
    // The channel a rig filed the device under (its channel when it was added).
    unsigned int filedChannel_ = 0;
    SharedText type_;
    ParameterTable parameters_;
    std::unique_ptr<Metadata> metadata_;
    std::atomic<Callbacks *> callbacks_{nullptr};
    std::atomic<std::uint64_t> parameterVersion_{0};
    std::uint64_t serial_;
};

} // namespace Corvantis
