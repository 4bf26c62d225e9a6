/*
 * Checks that a device set described by a query string follows its rig while devices come and go
 * and while their metadata and values change. Tests that need devices get them from frontLight,
 * add them to a Rig on the stack, then compare ids, sizes and values read back through the sets. A
 * Rig is declared before the sets that point to it, so the sets are destroyed first. Sets are
 * built both before and after devices are added.
 */
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/Device.h"
#include "core/DynamicDeviceSet.h"
#include "core/Rig.h"
#include "support/LogCapture.h"

using namespace Corvantis;
using Corvantis::Testing::LogCapture;

namespace {

// The callers hand the raw pointer to rig.addDevice and never delete it themselves. Intensity
// starts at 0, below the 0.5 threshold used in a query later on.
Device *frontLight(const std::string &id, unsigned int channel) {
    auto *device = new Device(id, channel, "Dimmer");
    device->addFloatParam("intensity", 0, 0);
    device->setMetadata("area", "front");
    return device;
}

float intensityOf(Device *device) {
    // Starts at -1 so that a parameter that was not found cannot pass for a real 0.
    float value = -1;
    device->getParam("intensity", value);
    return value;
}

} // namespace

TEST(DynamicDeviceSet, FollowsDevicesAddedToTheRig) {
    Rig rig;
    DynamicDeviceSet set(&rig, "#1");
    EXPECT_EQ(set.size(), 0u);
    Device *device = frontLight("a", 1);
    rig.addDevice(device);
    EXPECT_EQ(set.size(), 1u);
    EXPECT_TRUE(set.contains(device));
    EXPECT_TRUE(set.contains("a"));
    EXPECT_EQ(set.getIds(), (std::vector<std::string>{"a"}));
    rig.deleteDevice("a");
    EXPECT_EQ(set.size(), 0u);
    EXPECT_TRUE(set.getDevices().empty());
}

TEST(DynamicDeviceSet, FollowsMetadataAndValueChanges) {
    Rig rig;
    Device *a = frontLight("a", 1);
    Device *b = frontLight("b", 2);
    rig.addDevice(a);
    rig.addDevice(b);
    DynamicDeviceSet front(&rig, "$area=front");
    DynamicDeviceSet bright(&rig, "@intensity>0.5f");
    EXPECT_EQ(front.size(), 2u);
    // From here on only b matches the front query, which decides who receives the value set
    // through that set below.
    a->setMetadata("area", "back");
    EXPECT_FALSE(front.contains(a));
    EXPECT_EQ(front.getDeviceSet().getIds(), (std::vector<std::string>{"b"}));

    EXPECT_EQ(bright.size(), 0u);
    // Reaches b alone: 0.9 is above 0.5, so b enters bright, while a keeps 0.
    front.setParam("intensity", 0.9f);
    EXPECT_EQ(bright.getIds(), (std::vector<std::string>{"b"}));
    EXPECT_FLOAT_EQ(intensityOf(a), 0.0f);
    bright.reset();
    EXPECT_FLOAT_EQ(intensityOf(b), 0.0f);
}

TEST(DynamicDeviceSet, QueryAccessAndJson) {
    Rig rig;
    EXPECT_TRUE(DynamicDeviceSet().isQueryNull());
    DynamicDeviceSet set(&rig, "#1-4");
    EXPECT_FALSE(set.isQueryNull());
    JSONNode node = set.toJSON("sel");
    EXPECT_EQ(node.name(), "sel");
    EXPECT_EQ(node.kind(), JSONNode::Kind::String);
    EXPECT_EQ(node.asString(), "#1-4");
    // The JSON holds just the query text, so the rig has to be supplied again.
    DynamicDeviceSet restored(&rig, node);
    EXPECT_EQ(restored.getQuery(), "#1-4");
    EXPECT_EQ(restored.getRig(), &rig);
    set.setQuery("");
    EXPECT_TRUE(set.isQueryNull());
    EXPECT_EQ(set.size(), 0u);
}

TEST(DynamicDeviceSet, InfoAndComparisons) {
    Rig rig;
    rig.addDevice(frontLight("a", 1));
    rig.addDevice(frontLight("b", 2));
    DynamicDeviceSet set(&rig, "#1-2");
    std::vector<std::string> ids = set.getIds();
    // Stops the test here on a wrong count, because ids[0] and ids[1] are read next. The ids come
    // from the set itself, so no particular order is assumed.
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_EQ(set.info(), "Device set contains 2 devices.\nQuery string: #1-2\nIDs: " + ids[0] + ", " + ids[1]);

    // A different query that selects the same two devices: the comparisons go by members, not by
    // query text.
    DynamicDeviceSet same(&rig, "$area=front");
    DynamicDeviceSet fewer(&rig, "#2");
    EXPECT_TRUE(set.hasSameDevices(same));
    EXPECT_TRUE(set.hasSameIds(same));
    EXPECT_FALSE(set.hasSameDevices(fewer));
    EXPECT_FALSE(set.hasSameIds(fewer));
    EXPECT_EQ(set.getAllParams(), (std::set<std::string>{"intensity"}));
    EXPECT_EQ(set.getAllMetadata(), (std::set<std::string>{"area"}));
    EXPECT_EQ(set.getAllMetadataForKey("area"), (std::set<std::string>{"front"}));
}

TEST(DynamicDeviceSet, WithoutARigEverythingIsEmpty) {
    LogCapture log;
    DynamicDeviceSet set(nullptr, "*");
    EXPECT_EQ(set.size(), 0u);
    EXPECT_EQ(set.getDeviceSet().getRig(), nullptr);
    EXPECT_FALSE(set.contains("a"));
    EXPECT_EQ(set.info(), "Device set contains 0 devices.\nQuery string: *\nIDs: ");
    // With no rig these calls have nothing to act on, and they must also stay silent: the log
    // capture, started before the set was built, is still empty at the end.
    set.setParam("intensity", 1.0f);
    set.setColorRGB("color", 1, 1, 1);
    set.reset();
    DynamicDeviceSet other;
    EXPECT_TRUE(set.hasSameDevices(other));
    EXPECT_TRUE(log.empty());
}
