/*
 * Checks a single lighting device: its table of named parameters, typed reading and writing,
 * metadata, change callbacks, copying, comparison, JSON and gel colour. Many tests start from one
 * fully equipped device and record its notifications as "p" for the parameter list and "m" for the
 * metadata list, so a call is judged by its return value, its effect, its log lines and whom it
 * notified. These do not always go together: some setters succeed without notifying, and some
 * refusals are silent while others log. Tests on ownership count destructions to show when a
 * replaced or removed value is deleted.
 */
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "color/ColorConversions.h"
#include "color/ColorTypes.h"
#include "color/Gels.h"
#include "core/CorvantisColor.h"
#include "core/CorvantisEnum.h"
#include "core/CorvantisFloat.h"
#include "core/CorvantisOrientation.h"
#include "core/Device.h"
#include "core/TypeUtils.h"
#include "support/LogCapture.h"

using namespace Corvantis;
using Corvantis::Testing::LogCapture;

namespace {

// A float that counts its destructions.
class TrackedFloat : public CorvantisFloat {
public:
    // The counter belongs to the test and must outlive the object, because the destructor writes
    // to it.
    TrackedFloat(float value, int *deletions) : CorvantisFloat(value), deletions_(deletions) {}
    // The override compiles only with a virtual destructor in the base, which is also what makes a
    // delete through a base pointer reach this count.
    ~TrackedFloat() override { ++*deletions_; }

private:
    int *deletions_;
};

// Returns a new object with each call; the device it is handed to takes it over. Open is the
// option that reset selects.
CorvantisEnum *shutter() {
    return new CorvantisEnum(std::map<std::string, int>{{"Open", 0}, {"Closed", 128}, {"Strobe", 200}});
}

// A device with one parameter of every type and two metadata keys.
std::unique_ptr<Device> fullDevice(const std::string &id = "spot") {
    auto device = std::make_unique<Device>(id, 7, "moving head");
    // The arguments are value, default, max and min. Value and default differ, so a reset from
    // 0.25 to 0.5 can be seen.
    device->setParam("intensity", new CorvantisFloat(0.25f, 0.5f, 1, 0));
    device->setParam("shutter", shutter());
    // Selecting through the device also sets a tweak of 0.75, so that later tests can tell a kept
    // tweak from a replaced one.
    device->setParam("shutter", std::string("Strobe"), 0.75f);
    auto *colour = new CorvantisColor(ADDITIVE);
    // Two basis vectors but only one colour channel: the JSON round trip has to keep both vectors,
    // including the one without a channel.
    colour->setBasisVector("Red", 41.2, 21.3, 1.9);
    colour->setBasisVector("Green", 35.8, 71.5, 11.9);
    colour->addColorChannel("Red"); // one channel: the colour's channel order is its own
    colour->setColorChannel("Red", 0.5);
    device->setParam("color", colour);
    // Radians with a range of 0 to 3, so that an unwanted conversion from degrees would show up in
    // the stored number.
    device->setParam("pan", new CorvantisOrientation(1.5f, RADIAN, 0, 3, 0));
    device->setMetadata("gel", "R02");
    device->setMetadata("position", "FOH");
    return device;
}

// Records every notification as "<list><callback>".
struct Notifications {
    std::vector<std::string> events;
    // The callback keeps a pointer to this object, so it must stay in place and live as long as
    // the device can notify.
    Device::DeviceCallbackFunction record(const std::string &name) {
        return [this, name](Device *) { events.push_back(name); };
    }
    void watch(Device &device) {
        device.addParameterChangedCallback(record("p"));
        device.addMetadataChangedCallback(record("m"));
    }
    // Hands over the events and leaves the list empty, so each check sees only what happened since
    // the previous one.
    std::vector<std::string> take() { return std::exchange(events, {}); }
};

} // namespace

// ---- parameter table -------------------------------------------------------------------------

TEST(DeviceParameters, SetParamAddsThenReplacesAndDeletesTheOldValue) {
    Device device("d", 1, "par");
    Notifications seen;
    seen.watch(device);
    int deletions = 0;
    // The result tells whether the name was already in use: false for a new parameter, true for a
    // replaced one.
    EXPECT_FALSE(device.setParam("dimmer", new TrackedFloat(0.1f, &deletions)));
    EXPECT_TRUE(device.setParam("dimmer", new TrackedFloat(0.2f, &deletions)));
    // The old value is deleted as part of the replacement, not when the device goes away.
    EXPECT_EQ(deletions, 1);
    EXPECT_FLOAT_EQ(device.getFloat("dimmer")->getVal(), 0.2f);
    EXPECT_EQ(seen.take(), (std::vector<std::string>{"p", "p"}));
    device.deleteParameter("dimmer");
    EXPECT_EQ(deletions, 2);
    EXPECT_FALSE(device.paramExists("dimmer"));
    // Removing a missing parameter does nothing and notifies nobody, so the two delete calls yield
    // a single "p".
    device.deleteParameter("dimmer");
    EXPECT_EQ(seen.take(), std::vector<std::string>{"p"});
}

TEST(DeviceParameters, RefuseANullValue) {
    LogCapture log;
    Device device("d", 1, "par");
    Notifications seen;
    seen.watch(device);
    device.addFloatParam("intensity", 1, 0);
    // Throws away the notification from adding the parameter, so that the later check covers only
    // the refused calls.
    seen.take();
    // The cast picks the overload for a raw base pointer. A null value must not remove or replace
    // the existing parameter.
    EXPECT_FALSE(device.setParam("intensity", static_cast<CorvantisType *>(nullptr)));
    EXPECT_FALSE(device.setParam("other", static_cast<CorvantisFloat *>(nullptr)));
    EXPECT_FALSE(device.setParam("other", std::shared_ptr<CorvantisType>()));
    EXPECT_TRUE(device.paramExists("intensity"));
    EXPECT_FALSE(device.paramExists("other"));
    EXPECT_TRUE(seen.take().empty());
    // The raw and the shared pointer version each log this once for "other"; the refused
    // "intensity" call is not part of this count.
    EXPECT_EQ(log.count(LogLevel::ERROR, "Can't set parameter other of device d to a null value."), 2u);
}

TEST(DeviceParameters, KeepOneOwnerWhenAHeldValueIsSetAgain) {
    Device device("d", 1, "par");
    int deletions = 0;
    device.setParam("a", new TrackedFloat(0.5f, &deletions));
    // Reading hands out the device's own object, not a copy, so setting it again must not be
    // treated as bringing in a new owner.
    CorvantisType *held = device.getParam("a");
    // The name exists, hence true, but old and new value are the same object. Deleting the old one
    // here would leave the device with a dangling pointer.
    EXPECT_TRUE(device.setParam("a", held));
    EXPECT_FALSE(device.setParam("b", held)); // the same object under a second name
    EXPECT_EQ(deletions, 0);
    // The object is now held under two names. Removing "a" must leave it alive for "b", and only
    // the last removal deletes it.
    device.deleteParameter("a");
    EXPECT_EQ(deletions, 0);
    EXPECT_EQ(device.getParam("b"), held);
    device.deleteParameter("b");
    EXPECT_EQ(deletions, 1);
}

TEST(DeviceParameters, ShareValuesHeldThroughSharedPointers) {
    int deletions = 0;
    auto value = std::make_shared<TrackedFloat>(0.5f, &deletions);
    {
        Device device("d", 1, "par");
        // The device shares ownership here. When it is destroyed at the end of the block, the
        // value lives on through the pointer held outside.
        device.setParam("intensity", std::shared_ptr<CorvantisType>(value));
        EXPECT_EQ(device.getIntensity(), value.get());
    }
    EXPECT_EQ(deletions, 0);
    EXPECT_FLOAT_EQ(value->getVal(), 0.5f);
}

TEST(DeviceParameters, AddFloatAndColourReturnFalseAndNeverReplace) {
    Device device("d", 1, "par");
    // The numbers are value, default, max and min. The result is false both when the parameter is
    // added and when the name is taken, so it cannot be used to tell the two apart.
    EXPECT_FALSE(device.addFloatParam("intensity", 0.5f, 0.1f, 2, -1));
    EXPECT_FALSE(device.addFloatParam("intensity", 0.9f, 0.9f));
    CorvantisFloat *intensity = device.getFloat("intensity");
    ASSERT_NE(intensity, nullptr);
    EXPECT_EQ(
        std::vector<float>({intensity->getVal(), intensity->getDefault(), intensity->getMax(), intensity->getMin()}),
        std::vector<float>({0.5f, 0.1f, 2, -1}));
    EXPECT_FALSE(device.addColorParam("color", BASIC_RGB));
    EXPECT_FALSE(device.addColorParam("color", ADDITIVE));
    EXPECT_EQ(device.getColor()->getMode(), BASIC_RGB);
    // A name held by another type is refused as well, and the float stays the same object.
    EXPECT_FALSE(device.addColorParam("intensity", BASIC_RGB));
    EXPECT_EQ(device.getParam("intensity"), intensity);
    // Names come back sorted: intensity was added first but is listed second.
    EXPECT_EQ(device.getParamNames(), (std::vector<std::string>{"color", "intensity"}));
    EXPECT_EQ(device.numParams(), 2u);
}

TEST(DeviceParameters, CountStructuralChangesOnly) {
    Device device("d", 1, "par");
    // The version changes when a parameter object is added, replaced or removed. Code that keeps
    // parameter pointers can compare it to notice that they may be out of date.
    std::uint64_t version = device.parameterVersion();
    device.addFloatParam("intensity", 0.5f, 0);
    EXPECT_GT(device.parameterVersion(), version);
    version = device.parameterVersion();
    // A new value inside the same object, a refused add and the removal of a missing name leave
    // the set of objects as it was, so the version must not move.
    device.setIntensity(0.7f);
    device.addFloatParam("intensity", 0.5f, 0);
    device.deleteParameter("missing");
    EXPECT_EQ(device.parameterVersion(), version);
    device.setParam("intensity", new CorvantisFloat(0.1f));
    EXPECT_GT(device.parameterVersion(), version);
    version = device.parameterVersion();
    device.deleteParameter("intensity");
    EXPECT_GT(device.parameterVersion(), version);

    // A copy gets a serial of its own, and so does a second device built with the same id, channel
    // and type.
    Device copy(device);
    EXPECT_NE(copy.serial(), device.serial());
    EXPECT_NE(Device("d", 1, "par").serial(), device.serial());
}

// ---- typed access ----------------------------------------------------------------------------

TEST(DeviceTypedAccess, ReturnsTheValueOrWarnsForAnotherType) {
    auto device = fullDevice();
    // The functions return the base pointer so that four getters with different result types fit
    // in one table.
    struct Getter {
        const char *className;
        const char *ownParameter;
        std::function<CorvantisType *(const std::string &)> get;
    };
    const std::vector<Getter> getters = {
        {"CorvantisFloat", "intensity", [&](const std::string &n) { return device->getFloat(n); }},
        {"CorvantisEnum", "shutter", [&](const std::string &n) { return device->getEnum(n); }},
        {"CorvantisColor", "color", [&](const std::string &n) { return device->getColor(n); }},
        {"CorvantisOrientation", "pan", [&](const std::string &n) { return device->getOri(n); }},
    };
    for (const Getter &getter : getters) {
        for (const std::string name : {"intensity", "shutter", "color", "pan", "missing"}) {
            SCOPED_TRACE(std::string(getter.className) + " " + name);
            // A fresh capture for each pair, so that the check for exactly one warning is not
            // upset by the pairs before it.
            LogCapture log;
            CorvantisType *value = getter.get(name);
            if (name == getter.ownParameter) {
                EXPECT_EQ(value, device->getParam(name));
                EXPECT_TRUE(log.empty());
            } else if (name == "missing") {
                EXPECT_EQ(value, nullptr);
                // Missing and mistyped are treated differently: a missing name gives null without
                // a message, another type gives null and a warning.
                EXPECT_TRUE(log.empty());
            } else {
                EXPECT_EQ(value, nullptr);
                EXPECT_EQ(log.messages(),
                          std::vector<std::string>{"Parameter " + name + " is not a " + getter.className});
                EXPECT_EQ(log.lines().at(0).level, LogLevel::WARN);
            }
        }
    }
    EXPECT_EQ(device->getColor(), device->getParam("color"));
}

TEST(DeviceTypedAccess, ReadsFloatsAndIntensitySilently) {
    LogCapture log;
    auto device = fullDevice();
    // Drops whatever building the device logged; from here on the reads must be silent.
    log.clear();
    float value = -5;
    EXPECT_TRUE(device->getParam("intensity", value));
    EXPECT_FLOAT_EQ(value, 0.25f);
    value = -5;
    // Only a float can be read this way. The orientation "pan" is refused, although setParam
    // accepts a float for it, and the output variable keeps its -5.
    EXPECT_FALSE(device->getParam("pan", value));
    EXPECT_FALSE(device->getParam("missing", value));
    EXPECT_FLOAT_EQ(value, -5);
    EXPECT_EQ(device->getIntensity(), device->getParam("intensity"));

    Device other("o", 1, "par");
    other.setParam("intensity", new CorvantisOrientation(5.0f));
    // An intensity of another type gives null without the warning that getFloat would log.
    EXPECT_EQ(other.getIntensity(), nullptr);
    EXPECT_TRUE(log.empty());
}

// ---- value setters ---------------------------------------------------------------------------

// A full device whose notifications are recorded, with the log captured from here on.
struct DeviceSetters : ::testing::Test {
    DeviceSetters() {
        // Watching starts after the device is complete, so its construction does not appear among
        // the events.
        seen.watch(*device);
        log.clear();
    }
    // Declared before the device so that it already captures what building logs; the constructor
    // then clears it.
    LogCapture log;
    std::unique_ptr<Device> device = fullDevice();
    Notifications seen;
};

TEST_F(DeviceSetters, SetFloatsAndOrientationsInTheirOwnUnit) {
    EXPECT_TRUE(device->setIntensity(1.5f));
    EXPECT_FLOAT_EQ(device->getFloat("intensity")->getVal(), 1.0f); // clamped
    EXPECT_TRUE(device->setParam("pan", 2.0f));
    EXPECT_FLOAT_EQ(device->getOri("pan")->getVal(), 2.0f); // radians, not converted
    EXPECT_EQ(seen.take(), (std::vector<std::string>{"p", "p"}));

    // An enumeration, a colour and a missing name all fail with the same message, hence the count
    // of 3. None of them notifies.
    for (const std::string name : {"shutter", "color", "missing"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(device->setParam(name, 0.5f));
    }
    EXPECT_EQ(
        log.count(LogLevel::ERROR, "Parameter doesn't exist or trying to assign float value to a non-float type."), 3u);
    Device bare("b", 1, "par");
    EXPECT_FALSE(bare.setIntensity(0.5f));
    EXPECT_TRUE(seen.take().empty());
}

TEST_F(DeviceSetters, SelectEnumerationOptions) {
    CorvantisEnum *value = device->getEnum("shutter");

    EXPECT_TRUE(device->setParam("shutter", std::string("Closed")));
    EXPECT_EQ(value->getVal(), "Closed");
    EXPECT_FLOAT_EQ(value->getTweak(), 0.5f); // the mode's tweak: -1 leaves it
    // Zero is a real tweak and is stored; only the -1 used when none is given leaves the choice to
    // the mode.
    EXPECT_TRUE(device->setParam("shutter", std::string("Open"), 0.0f));
    EXPECT_FLOAT_EQ(value->getTweak(), 0.0f);
    EXPECT_EQ(seen.take(), (std::vector<std::string>{"p", "p"}));

    // An unknown option leaves the selection as it was, warns and notifies nobody.
    EXPECT_FALSE(device->setParam("shutter", std::string("Gobo"), 0.3f));
    EXPECT_EQ(value->getVal(), "Open");
    EXPECT_TRUE(seen.take().empty());
    EXPECT_TRUE(log.contains(LogLevel::WARN, "CorvantisEnum has no enumeration Gobo"));

    log.clear();
    EXPECT_FALSE(device->setParam("intensity", std::string("Open")));
    EXPECT_FALSE(device->setParam("missing", std::string("Open")));
    // Two failed calls but one message: the wrong type is logged, the missing parameter is not.
    // The float setter above logs both.
    EXPECT_EQ(log.messages(), std::vector<std::string>{"Trying to assign enum value to a non-enum type."});

    log.clear();
    EXPECT_TRUE(device->setParam("shutter", std::string("Strobe"), 0.25f, LAST, SNAP));
    EXPECT_EQ(value->getVal(), "Strobe");
    EXPECT_EQ(value->getMode(), LAST);
    EXPECT_EQ(value->getInterpMode(), SNAP);
    EXPECT_TRUE(device->setParam("shutter", std::string("Gobo"), 0.25f, LAST, SNAP)); // whatever setVal did
    EXPECT_FALSE(device->setParam("intensity", std::string("Open"), 0.25f, LAST, SNAP));
    // The two events come from the Strobe and the Gobo call. In this longer form an unknown option
    // still returns true and notifies, so the result only tells whether the parameter is an
    // enumeration.
    EXPECT_EQ(seen.take(), (std::vector<std::string>{"p", "p"}));
}

TEST_F(DeviceSetters, SetColourChannelsAndChromaticity) {
    // The double 0.9 selects the overload for colour channels; a float would be taken as the tweak
    // of an enumeration.
    EXPECT_TRUE(device->setParam("color", std::string("Red"), 0.9));
    EXPECT_DOUBLE_EQ(device->getColor()->getColorParams().at("Red"), 0.9);
    EXPECT_FALSE(device->setParam("color", std::string("Blue"), 0.9)); // no such channel
    EXPECT_FALSE(device->setParam("intensity", std::string("Red"), 0.9));
    EXPECT_EQ(seen.take(), std::vector<std::string>{"p"});

    // Two doubles after the name set the colour by coordinates, with an optional fourth argument.
    // The single event below comes from this call, as the refused one must stay silent.
    EXPECT_TRUE(device->setParam("color", 0.4, 0.45));
    EXPECT_FALSE(device->setParam("intensity", 0.4, 0.45, 1.0));
    EXPECT_EQ(seen.take(), std::vector<std::string>{"p"});
}

TEST(DeviceColourShortcuts, NotifyAsDocumented) {
    // The flag records whether a shortcut tells the parameter listeners. A caller that uses one of
    // the quiet ones has to make the change known itself.
    struct Shortcut {
        const char *what;
        std::function<bool(Device &, const std::string &)> call;
        bool notifies;
    };
    const std::vector<Shortcut> shortcuts = {
        {"setColorRGB", [](Device &d, const std::string &n) { return d.setColorRGB(n, 1, 0.5, 0, 1, sRGB); }, true},
        {"setColorRGBRaw", [](Device &d, const std::string &n) { return d.setColorRGBRaw(n, 1, 0.5, 0); }, true},
        {"setColorChannel", [](Device &d, const std::string &n) { return d.setColorChannel(n, "Red", 0.3); }, true},
        {"setColorHSV", [](Device &d, const std::string &n) { return d.setColorHSV(n, 120, 1, 1); }, false},
        {"setColorWeight", [](Device &d, const std::string &n) { return d.setColorWeight(n, 0.5); }, false},
    };
    for (const Shortcut &shortcut : shortcuts) {
        SCOPED_TRACE(shortcut.what);
        // Each shortcut gets a device of its own, so a change made by one cannot hide a missing
        // change in the next.
        Device device("d", 1, "par");
        device.addColorParam("color", BASIC_RGB);
        device.addFloatParam("intensity", 1, 0);
        // Starting with the channels at 1 makes the calls below change something: Red to 0.3, for
        // example, or a hue that leaves only green.
        device.getColor()->setRGBRaw(1, 1, 1);
        Notifications seen;
        seen.watch(device);
        CorvantisColor before(*device.getColor());
        EXPECT_TRUE(shortcut.call(device, "color"));
        // The comparison runs both ways, and one reported difference is enough to count as a
        // change.
        EXPECT_FALSE(device.getColor()->isEqual(before) && before.isEqual(*device.getColor()));
        EXPECT_EQ(seen.take(), shortcut.notifies ? std::vector<std::string>{"p"} : std::vector<std::string>{});
        LogCapture log;
        // A parameter of another type and a missing one are both refused without logging or
        // notifying.
        EXPECT_FALSE(shortcut.call(device, "intensity"));
        EXPECT_FALSE(shortcut.call(device, "missing"));
        EXPECT_TRUE(log.empty());
        EXPECT_TRUE(seen.take().empty());
    }

    Device device("d", 1, "par");
    device.addColorParam("color", BASIC_RGB);
    // This shortcut takes no name and works on the parameter "color"; the last argument is the
    // weight.
    EXPECT_TRUE(device.setRGBRaw(0.25, 0.5, 0.75, 0.5));
    EXPECT_EQ(device.getColor()->getRGB(), Eigen::Vector3d(0.25, 0.5, 0.75));
    EXPECT_DOUBLE_EQ(device.getColor()->getWeight(), 0.5);
}

TEST_F(DeviceSetters, ResetEveryValueAndNotifyBothListsOnce) {
    device->reset();
    EXPECT_FLOAT_EQ(device->getFloat("intensity")->getVal(), 0.5f);
    EXPECT_EQ(device->getEnum("shutter")->getVal(), "Open");
    EXPECT_TRUE(device->getColor()->isDefault());
    // One event for each list, parameters first, however many values were reset. The metadata
    // listeners hear of it although the metadata stays as it was.
    EXPECT_EQ(seen.take(), (std::vector<std::string>{"p", "m"}));

    Device empty("e", 1, "par");
    seen.watch(empty);
    // With nothing to reset the notifications still go out, so listeners cannot conclude that a
    // value changed.
    empty.reset();
    EXPECT_EQ(seen.take(), (std::vector<std::string>{"p", "m"}));
}

TEST_F(DeviceSetters, CopyParamByValueAssignsSameTypesOnlyWithoutNotifying) {
    CorvantisFloat *intensity = device->getFloat("intensity");
    CorvantisFloat source(0.75f, 0.1f, 2, -2);
    // The source lives on the stack, so the device must copy its numbers and not keep the pointer.
    // The limits are copied as well as the value, which is why the minimum becomes -2.
    device->copyParamByValue("intensity", &source);
    // The object in the device stays the same, so pointers obtained earlier remain valid.
    EXPECT_EQ(device->getFloat("intensity"), intensity);
    EXPECT_FLOAT_EQ(intensity->getVal(), 0.75f);
    EXPECT_FLOAT_EQ(intensity->getMin(), -2);

    CorvantisOrientation other(90.0f);
    // An orientation or null is ignored, and a missing name further down is not created. The
    // caller gets no sign of this, since the call returns nothing that is checked here.
    device->copyParamByValue("intensity", &other);
    device->copyParamByValue("intensity", nullptr);
    EXPECT_FLOAT_EQ(intensity->getVal(), 0.75f);
    const std::vector<std::string> names = device->getParamNames();
    device->copyParamByValue("missing", &source);
    EXPECT_EQ(device->getParamNames(), names);
    EXPECT_TRUE(seen.take().empty());
}

// ---- metadata --------------------------------------------------------------------------------

TEST(DeviceMetadata, StoresReadsAndClearsWithNotifications) {
    Device device("d", 1, "par");
    Notifications seen;
    seen.watch(device);
    // As with parameters, the result is false for a new key and true when an existing value is
    // replaced.
    EXPECT_FALSE(device.setMetadata("gel", "R02"));
    EXPECT_TRUE(device.setMetadata("gel", "R19"));
    device.setMetadata("area", "stage left");
    EXPECT_EQ(seen.take(), (std::vector<std::string>{"m", "m", "m"}));

    std::string value = "unchanged";
    EXPECT_TRUE(device.getMetadata("gel", value));
    EXPECT_EQ(value, "R19");
    // On failure the output keeps its former content, so the result has to be checked before the
    // value is used.
    EXPECT_FALSE(device.getMetadata("missing", value));
    EXPECT_EQ(value, "R19");
    // This form returns an empty string for a missing key, which looks the same as a key with an
    // empty value; metadataExists tells them apart.
    EXPECT_EQ(device.getMetadata("missing"), "");
    EXPECT_TRUE(device.metadataExists("area"));
    EXPECT_EQ(device.getMetadataKeyNames(), (std::vector<std::string>{"area", "gel"}));

    device.deleteMetadata("missing");
    EXPECT_TRUE(seen.take().empty());
    device.deleteMetadata("area");
    EXPECT_EQ(device.numMetadataKeys(), 1u);
    // Empties the values but keeps the keys, so "gel" still exists and only its text is gone.
    device.clearMetadataValues();
    EXPECT_TRUE(device.metadataExists("gel"));
    EXPECT_EQ(device.getMetadata("gel"), "");
    device.clearAllMetadata();
    EXPECT_EQ(device.numMetadataKeys(), 0u);
    device.clearAllMetadata();
    // One event each for deleting "area", emptying the values and the two calls that remove
    // everything. The last call notifies although nothing was left, while deleting a missing key
    // stays silent.
    EXPECT_EQ(seen.take(), (std::vector<std::string>{"m", "m", "m", "m"}));
}

// ---- callbacks -------------------------------------------------------------------------------

TEST(DeviceCallbacks, UseTheCountAsIdAndRunInIdOrder) {
    Device device("d", 1, "par");
    Notifications seen;
    // A new id starts from the number of callbacks held and moves up until it finds a free one.
    EXPECT_EQ(device.addParameterChangedCallback(seen.record("A")), 0);
    EXPECT_EQ(device.addParameterChangedCallback(seen.record("B")), 1);
    device.deleteParameterChangedCallback(0);
    // The count (1) is B's id: a new callback takes the next free id instead of replacing B
    // (it used to replace it, so B was silently never called again).
    EXPECT_EQ(device.addParameterChangedCallback(seen.record("C")), 2);
    device.addFloatParam("intensity", 0, 0);
    EXPECT_EQ(seen.take(), (std::vector<std::string>{"B", "C"}));

    // Deleting an unknown id has no effect. Ids 1 and 2 are held, so the search starts at 2, finds
    // it taken and gives 3.
    device.deleteParameterChangedCallback(7);
    EXPECT_EQ(device.addParameterChangedCallback(seen.record("D")), 3);
    device.setIntensity(1);
    EXPECT_EQ(seen.take(), (std::vector<std::string>{"B", "C", "D"}));

    Device other("o", 1, "par");
    for (const char *name : {"A", "B", "C"})
        other.addParameterChangedCallback(seen.record(name));
    other.deleteParameterChangedCallback(0);
    EXPECT_EQ(other.addParameterChangedCallback(seen.record("D")), 3);
    other.deleteParameterChangedCallback(1);
    EXPECT_EQ(other.addParameterChangedCallback(seen.record("E")), 4); // 3 ids held: 2, 3, 4 is free
    other.deleteParameterChangedCallback(2);
    other.deleteParameterChangedCallback(3);
    EXPECT_EQ(other.addParameterChangedCallback(seen.record("F")), 1); // one held: id 1 is free
    other.addFloatParam("intensity", 0, 0);
    // F was added after E but took id 1, while E has id 4. The order of calls follows the ids and
    // not the order of registration.
    EXPECT_EQ(seen.take(), (std::vector<std::string>{"F", "E"}));

    // The metadata list counts its ids separately, so it starts at 0 again.
    EXPECT_EQ(device.addMetadataChangedCallback(seen.record("M")), 0);
    device.setMetadata("k", "v");
    device.deleteMetadataChangedCallback(0);
    device.setMetadata("k", "w");
    EXPECT_EQ(seen.take(), std::vector<std::string>{"M"});
}

TEST(DeviceCallbacks, MayChangeTheListWhileNotified) {
    Device device("d", 1, "par");
    Notifications seen;
    // Captured by reference because the id is known only once the registration has returned; the
    // callback reads it later, when it runs.
    int selfId = -1;
    // 0 deletes itself and 1, and adds a callback; 2 runs; the added one waits for the next time.
    selfId = device.addParameterChangedCallback([&](Device *d) {
        seen.events.push_back("first");
        d->deleteParameterChangedCallback(selfId);
        d->deleteParameterChangedCallback(1);
        d->addParameterChangedCallback(seen.record("added"));
    });
    device.addParameterChangedCallback(seen.record("deleted"));
    device.addParameterChangedCallback(seen.record("third"));
    device.addFloatParam("intensity", 0, 0);
    // The added callback takes over id 1, which has just been freed. It must still not run in this
    // round, so looking up the old ids again while notifying would not be enough.
    EXPECT_EQ(seen.take(), (std::vector<std::string>{"first", "third"}));
    device.setIntensity(1);
    // In the next round the added callback runs first, since its id 1 comes before the 2 of the
    // third.
    EXPECT_EQ(seen.take(), (std::vector<std::string>{"added", "third"}));
}

TEST(DeviceCallbacks, MayDeleteTheDeviceWhileNotified) {
    // Declared outside the device, so the record survives the deletion and can be read afterwards.
    Notifications seen;
    auto *device = new Device("d", 1, "par");
    device->addParameterChangedCallback([&](Device *d) {
        // The event is recorded before the delete, because destroying the device may also destroy
        // this callback and the reference it captured.
        seen.events.push_back("deleting");
        delete d;
    });
    device->addParameterChangedCallback(seen.record("after"));
    device->addMetadataChangedCallback(seen.record("metadata"));
    // Once the first callback has deleted the device, reset must not touch it again: neither the
    // second parameter callback nor the metadata list may be reached.
    device->reset(); // would notify both lists
    EXPECT_EQ(seen.take(), std::vector<std::string>{"deleting"});
}

// ---- copies, comparison ----------------------------------------------------------------------

TEST(DeviceCopies, AreDeepAndStartWithoutCallbacks) {
    auto original = fullDevice();
    Notifications seen;
    seen.watch(*original);
    Device copy(*original);
    EXPECT_TRUE(copy.isIdentical(*original));
    for (const std::string &name : original->getParamNames()) {
        SCOPED_TRACE(name);
        // Different pointers show that each value was cloned; the matching type names show that
        // the clone kept its real type and not just the base.
        EXPECT_NE(copy.getParam(name), original->getParam(name));
        EXPECT_EQ(copy.getParam(name)->getTypeName(), original->getParam(name)->getTypeName());
    }
    // Changing the copy must not reach the original's values, nor its listeners, since callbacks
    // are not copied along.
    copy.setIntensity(0.9f);
    copy.setMetadata("gel", "L201");
    EXPECT_FLOAT_EQ(original->getFloat("intensity")->getVal(), 0.25f);
    EXPECT_TRUE(seen.take().empty());

    Device renamed("other", original.get());
    EXPECT_EQ(renamed.getId(), "other");
    EXPECT_EQ(renamed.getChannel(), 7u);
    EXPECT_EQ(renamed.getType(), "moving head");
    // Only the id differs, and in JSON the id is the name of the node. Renaming the original's
    // node must therefore give the same text.
    EXPECT_EQ(renamed.toJSON().write(), [&] {
        JSONNode node = original->toJSON();
        node.setName("other");
        return node.write();
    }());

    // A null source is allowed and gives a device with the new id, channel 0, no type and nothing
    // in its tables.
    Device fromNothing("n", nullptr);
    EXPECT_EQ(fromNothing.getChannel(), 0u);
    EXPECT_EQ(fromNothing.getType(), "");
    EXPECT_EQ(fromNothing.numParams(), 0u);
    EXPECT_EQ(fromNothing.numMetadataKeys(), 0u);
}

TEST(DeviceCopies, AreIdenticalUntilAnyPartDiffers) {
    // Each entry changes one aspect of a copy. The comparison has to notice it from both sides,
    // which matters for the entries where one device has more than the other.
    struct Difference {
        const char *what;
        std::function<void(Device &)> change;
    };
    const std::vector<Difference> differences = {
        {"channel", [](Device &d) { d.setChannel(8); }},
        {"type", [](Device &d) { d.setType("par"); }},
        {"one parameter more", [](Device &d) { d.addFloatParam("zoom", 0, 0); }},
        {"one parameter less", [](Device &d) { d.deleteParameter("pan"); }},
        {"a float value", [](Device &d) { d.setIntensity(0.3f); }},
        {"an enum tweak", [](Device &d) { d.getEnum("shutter")->setTweak(0.1f); }},
        {"a colour channel", [](Device &d) { d.setColorChannel("color", "Red", 0.9); }},
        {"an orientation", [](Device &d) { d.setParam("pan", 0.5f); }},
        {"a parameter of another type", [](Device &d) { d.setParam("pan", new CorvantisFloat(1.5f, 0, 3)); }},
        {"a renamed parameter",
         [](Device &d) {
             // Cloning the value before "pan" is removed leaves the same number of parameters with
             // equal contents, so only a comparison of names can find the difference.
             d.setParam("tilt", copy(d.getParam("pan")));
             d.deleteParameter("pan");
         }},
        {"one metadata key more", [](Device &d) { d.setMetadata("extra", ""); }},
        {"a metadata value", [](Device &d) { d.setMetadata("gel", "R19"); }},
        {"a renamed metadata key",
         [](Device &d) {
             // The number of keys and their values stay the same; only the case of one letter in
             // the key changes, and that must count.
             d.deleteMetadata("gel");
             d.setMetadata("Gel", "R02");
         }},
    };
    auto original = fullDevice();
    for (const Difference &difference : differences) {
        SCOPED_TRACE(difference.what);
        Device changed(*original);
        EXPECT_TRUE(changed.isIdentical(*original));
        difference.change(changed);
        EXPECT_FALSE(changed.isIdentical(*original));
        EXPECT_FALSE(original->isIdentical(changed));
    }
    // The id is part of the comparison, so a complete copy under another name is not identical.
    EXPECT_FALSE(Device("other", original.get()).isIdentical(*original));
    EXPECT_TRUE(original->isIdentical(*original));
}

// ---- JSON ------------------------------------------------------------------------------------

TEST(DeviceJSON, WritesItsFourMembersInOrder) {
    Device device("front 1", 3, "par");
    device.setParam("intensity", new CorvantisFloat(0.5f));
    // Set before "gel" but written after it: metadata appears in the order of its keys, not in the
    // order it was set.
    device.setMetadata("position", "FOH");
    device.setMetadata("gel", "R02");
    const JSONNode node = device.toJSON();
    // The id is the name of the node and not one of its members, so whoever loads the data has to
    // supply it.
    EXPECT_EQ(node.name(), "front 1");
    // The whole text is compared, so the tabs, the spaces around the colon and the order of the
    // members are fixed as well.
    EXPECT_EQ(node.write(), "{\n"
                            "\t\"channel\" : 3,\n"
                            "\t\"type\" : \"par\",\n"
                            "\t\"parameters\" : {\n"
                            "\t\t\"intensity\" : {\n"
                            "\t\t\t\"type\" : \"float\",\n"
                            "\t\t\t\"val\" : 0.5,\n"
                            "\t\t\t\"default\" : 0,\n"
                            "\t\t\t\"max\" : 1,\n"
                            "\t\t\t\"min\" : 0\n"
                            "\t\t}\n"
                            "\t},\n"
                            "\t\"metadata\" : {\n"
                            "\t\t\"gel\" : \"R02\",\n"
                            "\t\t\"position\" : \"FOH\"\n"
                            "\t}\n"
                            "}");
    EXPECT_EQ(device.toString(), node.write());
}

TEST(DeviceJSON, RoundTripsEveryParameterType) {
    LogCapture log;
    auto original = fullDevice();
    const JSONNode written = original->toJSON();
    Device loaded(original->getId(), written);
    EXPECT_TRUE(loaded.isIdentical(*original));
    // Writing the loaded device again must give the same text, which would also reveal a loss that
    // isIdentical does not look at.
    EXPECT_EQ(loaded.toJSON().write(), written.write());
    EXPECT_EQ(loaded.getColor()->getBasisVectors().size(), 2u);
    EXPECT_EQ(loaded.getOri("pan")->getUnit(), RADIAN);
    EXPECT_EQ(loaded.getEnum("shutter")->getVal(), "Strobe");
    EXPECT_TRUE(log.contains(LogLevel::INFO, "Loaded moving head Device spot (Channel 7)"));

    // A second round trip with a weight of 0.75, so that a loader that ignored the weight would be
    // caught.
    original->setColorWeight("color", 0.75);
    const JSONNode weighted = original->toJSON();
    EXPECT_EQ(Device("spot", weighted).toJSON().write(), weighted.write());
    EXPECT_DOUBLE_EQ(Device("spot", weighted).getColor()->getWeight(), 0.75);
}

TEST(DeviceJSON, LoadsKnownMembersInDocumentOrderAndWarnsOfOthers) {
    LogCapture log;
    // Members that occur twice are handled one after the other. The later channel wins, so 14
    // replaces 12, while parameters and metadata add up and a repeated key such as "gel" takes the
    // later value.
    JSONNode data = JSONNode::parse(R"({
        "channel": 12, "type": "wash", "foo": 1,
        "parameters": {"intensity": {"type": "float", "val": 0.5, "default": 0},
                       "bad": {"type": "mystery"}, "untyped": {"val": 1}},
        "metadata": {"gel": "R02"},
        "channel": 14,
        "metadata": {"area": "left", "gel": "L201"},
        "parameters": {"zoom": {"type": "float", "val": 0.1, "default": 0}}
    })");
    Device device("wash 3", data);
    EXPECT_EQ(device.getChannel(), 14u);
    EXPECT_EQ(device.getType(), "wash");
    // "bad" is dropped with a message about its type, "untyped" without one, and the valid
    // parameters around them are still loaded.
    EXPECT_EQ(device.getParamNames(), (std::vector<std::string>{"intensity", "zoom"}));
    EXPECT_EQ(device.getMetadata("gel"), "L201");
    EXPECT_EQ(device.getMetadata("area"), "left");
    // The summary comes last and shows the final channel 14, so it is written only after the
    // members have been read.
    EXPECT_EQ(log.messages(), (std::vector<std::string>{"Unknown child foo found in wash 3",
                                                        "Unsupported type mystery found when trying to load data.",
                                                        "Loaded wash Device wash 3 (Channel 14)"}));
}

// ---- gel colour ------------------------------------------------------------------------------

TEST(DeviceGelColor, FollowsTheGelAndTheIntensity) {
    Device device("d", 1, "par");
    // Without an intensity the result is this reference white, whether or not a gel is set.
    EXPECT_EQ(device.getGelColor(), refWhites.at(A));
    device.setMetadata("gel", "R02");
    EXPECT_EQ(device.getGelColor(), refWhites.at(A)); // a gel without an intensity
    device.addFloatParam("intensity", 0.5f, 0);
    EXPECT_EQ(device.getGelColor(), getScaledColor("R02", 0.5f));
    device.deleteMetadata("gel");
    // With an intensity but no gel the colour is looked up under the name "N/C" and scaled in the
    // same way as a named gel.
    EXPECT_EQ(device.getGelColor(), getScaledColor("N/C", 0.5f));
}
