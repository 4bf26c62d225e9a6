// The rig's pass of a DMX patch (DMXPatch::updateRig: the devices without a copy of the set)
// against `update` with a copy, and the pass cache's binding of devices to device patches.

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/CorvantisColor.h"
#include "core/CorvantisFloat.h"
#include "core/Device.h"
#include "core/Rig.h"
#include "dmx/DMXConversions.h"
#include "dmx/DMXPatch.h"
#include "fakes/DiscardingInterface.h"
#include "fakes/RecordingInterface.h"
#include "support/LogCapture.h"

using namespace Corvantis;
using Corvantis::Testing::LogCapture;

namespace {

typedef std::vector<unsigned char> Bytes;

Bytes withBytes(std::vector<std::pair<std::size_t, unsigned char>> bytes) {
    Bytes data(512, 0);
    for (const auto &byte : bytes)
        data[byte.first] = byte.second;
    return data;
}

// A device with "intensity" and a BASIC_RGB "color".
Device *parDevice(const std::string &id, float intensity, double red, double green, double blue) {
    auto *device = new Device(id, 1, "par");
    device->addFloatParam("intensity", intensity, 0);
    device->addColorParam("color", BASIC_RGB);
    device->getColor()->setRGBRaw(red, green, blue);
    return device;
}

// A subclass with an update of its own: the rig hands it a copy of the set, and it passes it on.
class CopyingPatch : public DMXPatch {
public:
    void update(std::set<Device *> devices) override {
        ++updates;
        DMXPatch::update(std::move(devices));
    }
    int updates = 0;
};

// A rig with two patches made alike: "native" gets the rig's pass, "copy" `update` with a copy.
struct TwoPatches : ::testing::Test {
    void SetUp() override {
        for (DMXPatch *patch : {static_cast<DMXPatch *>(native), static_cast<DMXPatch *>(copy)}) {
            patch->assignInterface(new Fakes::DiscardingInterface("out"), 0);
            patch->assignInterface("out", 1);
            // "par": colour at 0..2, intensity at 3.
            patch->addParameter("par", "color", 0, COLOR_RGB);
            patch->addParameter("par", "intensity", 3, FLOAT_TO_SINGLE);
            patch->patchDevice("a", new DMXDevicePatch("par", 0, 0));
            patch->patchDevice("b", new DMXDevicePatch("par", 8, 0));
            patch->patchDevice("absent", new DMXDevicePatch("par", 16, 0));
        }
        rig.addPatch("native", native);
        rig.addPatch("copy", copy);
        rig.addDevice(parDevice("a", 1.0f, 1, 0, 0));
        rig.addDevice(parDevice("b", 0.0f, 0, 1, 0));
        rig.addDevice(parDevice("unpatched", 1.0f, 1, 1, 1));
    }
    // Both patches, zeroed.
    void zero() {
        for (DMXPatch *patch : {static_cast<DMXPatch *>(native), static_cast<DMXPatch *>(copy)})
            patch->setRawData(0, Bytes(512, 0));
    }
    void both(const std::function<void(DMXPatch &)> &change) {
        change(*native);
        change(*copy);
    }

    Rig rig;
    DMXPatch *native = new DMXPatch();
    CopyingPatch *copy = new CopyingPatch();
};

} // namespace

TEST_F(TwoPatches, TheRigsPassWritesWhatUpdateWithACopyWrites) {
    EXPECT_TRUE(native->updateIsOwn());
    EXPECT_FALSE(copy->updateIsOwn());
    struct Change {
        const char *what;
        std::function<void(TwoPatches &)> apply;
        Bytes expected; // universe 0 after the change
    };
    const std::vector<Change> changes = {
        {"nothing", [](TwoPatches &) {}, withBytes({{0, 255}, {3, 255}, {9, 255}})},
        {"a new value", [](TwoPatches &t) { t.rig.getDevice("a")->setIntensity(0.5f); },
         withBytes({{0, 255}, {3, 127}, {9, 255}})},
        {"the device of a device patch joins",
         [](TwoPatches &t) { t.rig.addDevice(parDevice("absent", 1.0f, 0, 0, 1)); },
         withBytes({{0, 255}, {3, 127}, {9, 255}, {18, 255}, {19, 255}})},
        {"a device leaves", [](TwoPatches &t) { t.rig.deleteDevice("b"); },
         withBytes({{0, 255}, {3, 127}, {18, 255}, {19, 255}})},
        {"another device object under a patched id",
         [](TwoPatches &t) {
             t.rig.deleteDevice("a"); // the patches forget its device patch
             t.rig.addDevice(parDevice("a", 0.0f, 0, 1, 0));
             t.both([](DMXPatch &p) { p.patchDevice("a", new DMXDevicePatch("par", 0, 0)); });
         },
         withBytes({{1, 255}, {18, 255}, {19, 255}})},
        {"a device patch for a device that was not patched",
         [](TwoPatches &t) {
             t.both([](DMXPatch &p) { p.patchDevice("unpatched", new DMXDevicePatch("par", 24, 0)); });
         },
         withBytes({{1, 255}, {18, 255}, {19, 255}, {24, 255}, {25, 255}, {26, 255}, {27, 255}})},
        {"a device patch removed", [](TwoPatches &t) { t.both([](DMXPatch &p) { p.deleteDevice("absent"); }); },
         withBytes({{1, 255}, {24, 255}, {25, 255}, {26, 255}, {27, 255}})},
        {"a moved device patch",
         [](TwoPatches &t) { t.both([](DMXPatch &p) { p.getDevicePatch("a")->setBaseAddress(4); }); },
         withBytes({{5, 255}, {24, 255}, {25, 255}, {26, 255}, {27, 255}})},
        {"a replaced map",
         [](TwoPatches &t) {
             t.both([](DMXPatch &p) { p.addDeviceMap("par", {{"intensity", patchData(0, FLOAT_TO_SINGLE)}}); });
         },
         withBytes({{24, 255}})},
        {"a replaced parameter",
         [](TwoPatches &t) { t.rig.getDevice("a")->setParam("intensity", new CorvantisFloat(1.0f)); },
         withBytes({{4, 255}, {24, 255}})},
        {"two device patches on the same slots",
         [](TwoPatches &t) { t.both([](DMXPatch &p) { p.getDevicePatch("unpatched")->setBaseAddress(4); }); },
         withBytes({{4, 255}})},
    };
    for (const Change &change : changes) {
        SCOPED_TRACE(change.what);
        change.apply(*this);
        zero();
        const int updates = copy->updates;
        rig.updateOnce();
        EXPECT_EQ(copy->updates, updates + 1);
        EXPECT_EQ(native->getUniverseData(0), change.expected);
        EXPECT_EQ(copy->getUniverseData(0), native->getUniverseData(0));
        EXPECT_EQ(copy->getUniverseData(1), native->getUniverseData(1));
    }
}

TEST_F(TwoPatches, OverlappingDevicesWriteInTheOrderOfTheSet) {
    // "b" on the slots of "a": the device later in the set (higher address) wins, in both passes.
    both([](DMXPatch &p) { p.getDevicePatch("b")->setBaseAddress(0); });
    Device *a = rig.getDevice("a"), *b = rig.getDevice("b");
    const Bytes last = std::less<Device *>()(a, b) ? withBytes({{1, 255}}) : withBytes({{0, 255}, {3, 255}});
    rig.updateOnce();
    EXPECT_EQ(native->getUniverseData(0), last);
    EXPECT_EQ(copy->getUniverseData(0), last);
}

// A device object made where another one was, under another id: the pass must not take it for
// the earlier device.
TEST(DMXPatchPass, ADeviceMadeWhereAnotherWasIsLookedUpAgain) {
    DMXPatch patch;
    patch.assignInterface(new Fakes::DiscardingInterface("out"), 0);
    patch.addParameter("dimmer", "intensity", 0, FLOAT_TO_SINGLE);
    patch.patchDevice("first", new DMXDevicePatch("dimmer", 5, 0));
    patch.patchDevice("second", new DMXDevicePatch("dimmer", 7, 0));
    alignas(Device) unsigned char storage[sizeof(Device)];
    struct Case {
        const char *id;
        Bytes expected;
    };
    for (const Case &c : {Case{"first", withBytes({{5, 255}})}, Case{"second", withBytes({{7, 255}})},
                          Case{"unpatched", Bytes(512, 0)}, Case{"first", withBytes({{5, 255}})}}) {
        SCOPED_TRACE(c.id);
        auto *device = new (storage) Device(c.id, 1, "dimmer");
        device->addFloatParam("intensity", 1.0f, 0);
        patch.setRawData(0, Bytes(512, 0));
        patch.update({device});
        EXPECT_EQ(patch.getUniverseData(0), c.expected);
        device->~Device();
    }
}

// A colour channel made after the pass took the colour's slots: the rig's pass sees it at once.
TEST(DMXPatchPass, TheRigsPassSeesAColourChannelMadeSinceItResolved) {
    Rig rig;
    auto *patch = new DMXPatch();
    patch->assignInterface(new Fakes::DiscardingInterface("out"), 0);
    patch->addParameter("rgbw", "color", 0, COLOR_RGBW);
    patch->patchDevice("d", new DMXDevicePatch("rgbw", 0, 0));
    rig.addPatch("dmx", patch);
    rig.addDevice(parDevice("d", 1.0f, 0, 0, 1));
    rig.updateOnce();
    EXPECT_EQ(patch->getUniverseData(0), withBytes({{2, 255}}));
    CorvantisColor *colour = rig.getDevice("d")->getColor();
    colour->addColorChannel("White");
    colour->setColorChannel("White", 1.0);
    rig.updateOnce();
    EXPECT_EQ(patch->getUniverseData(0), withBytes({{2, 255}, {3, 255}}));
}

// Universes below the assigned ones hold bytes only once something writes or reads them; until
// then every way of reading them gives 512 zeros, and a device patched there is written as before.
TEST(DMXPatchPass, UniversesNoInterfaceIsAssignedReadAsZerosAndAreWritten) {
    Rig rig;
    auto *patch = new DMXPatch();
    auto *out = new Fakes::RecordingInterface("out");
    patch->assignInterface(out, 3);
    patch->addParameter("dimmer", "intensity", 0, FLOAT_TO_SINGLE);
    patch->patchDevice("d", new DMXDevicePatch("dimmer", 9, 1));
    patch->patchDevice("e", new DMXDevicePatch("dimmer", 4, 3));
    rig.addPatch("dmx", patch);
    EXPECT_EQ(patch->getNumUniverses(), 4u);
    Bytes copy;
    for (unsigned universe : {0u, 1u, 2u}) {
        EXPECT_TRUE(patch->copyUniverse(universe, copy));
        EXPECT_EQ(copy, Bytes(512, 0)) << universe;
    }
    // A reference taken before a pass is the universe's own buffer: it shows what the pass writes.
    const Bytes &second = patch->getUniverseData(1);
    EXPECT_EQ(second, Bytes(512, 0));
    rig.addDevice(parDevice("d", 1.0f, 0, 0, 0));
    rig.addDevice(parDevice("e", 1.0f, 0, 0, 0));
    rig.updateOnce();
    EXPECT_EQ(second, withBytes({{9, 255}}));
    EXPECT_TRUE(patch->copyUniverse(1, copy));
    EXPECT_EQ(copy, withBytes({{9, 255}}));
    EXPECT_EQ(patch->getUniverseData(2), Bytes(512, 0));
    EXPECT_EQ(out->lastFrame(), withBytes({{4, 255}}));
    // Raw data replaces an unwritten universe's bytes too.
    EXPECT_TRUE(patch->setRawData(0, withBytes({{0, 7}})));
    EXPECT_EQ(patch->getUniverseData(0), withBytes({{0, 7}}));
}

// The byte of a value: the low byte of the value truncated toward zero, 0 for a value with no
// integer meaning, for the values where a fast conversion could differ.
TEST(DMXPatchPass, ByteOfAValueAtTheEdgesOfItsRange) {
    const double inf = std::numeric_limits<double>::infinity();
    // clang-format off
    const double values[] = {0.0, -0.0, 0.999, 1.0, 255.999, 256.0, 257.5, -1.0, -0.5, -256.5, 1e10 + 3,
                             9007199254740993.0, 2305843009213693952.0, 2305843009213694464.0, 8.99e18, 9.0e18, 9.1e18,
                             9.3e18, -9.1e18, -9.3e18, std::numeric_limits<double>::max(),
                             std::numeric_limits<double>::denorm_min(), inf, -inf,
                             // clang-format on
                             std::numeric_limits<double>::quiet_NaN()};
    for (double value : values) {
        const unsigned char expected = std::isfinite(value) && value > -9.0e18 && value < 9.0e18
                                           ? static_cast<unsigned char>(static_cast<std::int64_t>(value))
                                           : 0;
        EXPECT_EQ(ConversionBytes::byteOf(value), expected) << value;
    }
}
