/*
 * Checks sets of devices drawn from a rig: how they are built up and cut down by device, channel,
 * range, metadata, parameter, selector or another set, how they are compared and written to JSON,
 * and how one setter call spreads over the members. The fixture fills a rig with four devices that
 * differ in channel, parameters and area, so each filter has something to match, to reject or to
 * find missing. Building operations return new sets, but the setters act on the rig's own devices,
 * which is why the tests read results back through the device pointers.
 */
#include <algorithm>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/CorvantisColor.h"
#include "core/CorvantisEnum.h"
#include "core/CorvantisFloat.h"
#include "core/Device.h"
#include "core/DeviceSet.h"
#include "core/Rig.h"
#include "support/LogCapture.h"

using namespace Corvantis;
using Corvantis::Testing::LogCapture;

namespace {

using Ids = std::vector<std::string>;

// The order of getIds is the set's own, so ids are sorted before they are compared with a fixed
// list.
Ids sortedIds(const DeviceSet &set) {
    Ids ids = set.getIds();
    std::sort(ids.begin(), ids.end());
    return ids;
}

// Passed to add and remove as the comparison; the device's parameter comes first and the reference
// second. A value that is not a float counts as no match. The test is strict, so gobo at 0.5 is
// not above 0.5.
bool above(CorvantisType *param, CorvantisType *reference) {
    auto *value = dynamic_cast<CorvantisFloat *>(param);
    auto *limit = dynamic_cast<CorvantisFloat *>(reference);
    return value && limit && value->getVal() > limit->getVal();
}

// dim1 (ch 1) and dim2 (ch 2): intensity, area front/back; rgb (ch 3): a BASIC_RGB "color" and
// no intensity, no area; gobo (ch 4): enumeration "gobo" and intensity, area front.
class Sets : public ::testing::Test {
protected:
    // The three intensities lie below, above and exactly at the 0.5 used as reference later. rgb
    // has neither intensity nor area, which shows how filters treat a device that lacks what they
    // ask for.
    Sets() {
        dim1 = add("dim1", 1, 0.25f, "front");
        dim2 = add("dim2", 2, 0.75f, "back");
        rgb = new Device("rgb", 3, "LED");
        rgb->addColorParam("color", BASIC_RGB);
        rig.addDevice(rgb);
        gobo = add("gobo", 4, 0.5f, "front");
        gobo->setParam("gobo", new CorvantisEnum(std::map<std::string, int>{{"Open", 0}, {"Stars", 64}}));
    }

    Device *add(const std::string &id, unsigned int channel, float intensity, const std::string &area) {
        auto *device = new Device(id, channel, "Dimmer");
        // The starting intensity differs from the default of 0, so a reset is visible in the
        // value.
        device->addFloatParam("intensity", intensity, 0);
        device->setMetadata("area", area);
        rig.addDevice(device);
        return device;
    }

    // getParam leaves its output alone when the parameter is missing, so -1 means that the device
    // has no intensity.
    float intensityOf(Device *device) {
        float value = -1;
        device->getParam("intensity", value);
        return value;
    }

    Rig rig;
    Device *dim1, *dim2, *rgb, *gobo;
};

} // namespace

TEST_F(Sets, BuildingOperationsReturnNewSetsAndLeaveTheirSourceAlone) {
    // The table is filled completely before the loop runs, with all add cases starting from this
    // one set. An operation that changed its source would therefore spoil later rows and the final
    // check that only dim1 is left.
    const DeviceSet start = rig.getChannel(1);
    // Only dim2 at 0.75 is above this. Asking for the opposite picks gobo at 0.5 but not rgb: a
    // device without the parameter is added in neither case.
    CorvantisFloat half(0.5f);
    struct Case {
        const char *what;
        DeviceSet result;
        Ids expected;
    } cases[] = {
        {"add device", start.add(rgb), {"dim1", "rgb"}},
        {"add null device", start.add(static_cast<Device *>(nullptr)), {"dim1"}},
        {"add channel", start.add(2u), {"dim1", "dim2"}},
        {"add range", start.add(2u, 3u), {"dim1", "dim2", "rgb"}},
        {"add empty range", start.add(3u, 2u), {"dim1"}},
        {"add metadata value", start.add("area", "front", true), {"dim1", "gobo"}},
        {"add metadata value, not equal", start.add("area", "front", false), {"dim1", "dim2"}},
        {"add metadata regex", start.add("area", std::regex("b.*"), true), {"dim1", "dim2"}},
        {"add parameter", start.add("intensity", &half, above, true), {"dim1", "dim2"}},
        {"add parameter, not equal", start.add("intensity", &half, above, false), {"dim1", "gobo"}},
        {"add selector", start.add(std::string("#3")), {"dim1", "rgb"}},
        {"add set", start.add(rig.getChannel(4)), {"dim1", "gobo"}},
        {"remove device", rig.getAllDevices().remove(rgb), {"dim1", "dim2", "gobo"}},
        {"remove channel", rig.getAllDevices().remove(1u), {"dim2", "gobo", "rgb"}},
        {"remove range", rig.getAllDevices().remove(2u, 4u), {"dim1"}},
        {"remove selector", rig.getAllDevices().remove(std::string("$area=front")), {"dim2", "rgb"}},
        {"remove set", rig.getAllDevices().remove(rig.getChannel(1, 2)), {"gobo", "rgb"}},
        // remove by metadata or parameter also drops every device that lacks the key or parameter
        {"remove metadata value", rig.getAllDevices().remove("area", "front", true), {"dim2"}},
        {"remove metadata value, not equal", rig.getAllDevices().remove("area", "front", false), {"dim1", "gobo"}},
        {"remove metadata regex", rig.getAllDevices().remove("area", std::regex("f.*"), true), {"dim2"}},
        {"remove parameter", rig.getAllDevices().remove("intensity", &half, above, true), {"dim1", "gobo"}},
        {"remove parameter, not equal", rig.getAllDevices().remove("intensity", &half, above, false), {"dim2"}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(sortedIds(c.result), c.expected) << c.what;
        // The result must keep the rig, since lookups by channel, metadata or selector in a
        // following call go through it.
        EXPECT_EQ(c.result.getRig(), &rig) << c.what;
    }
    EXPECT_EQ(sortedIds(start), (Ids{"dim1"}));
}

TEST_F(Sets, ReadingOperations) {
    // Both ends of a channel range belong to it, so 1 to 3 gives three devices and leaves out gobo
    // on channel 4.
    DeviceSet set = rig.getChannel(1, 3);
    EXPECT_EQ(set.size(), 3u);
    EXPECT_TRUE(set.contains(dim1));
    EXPECT_FALSE(set.contains(gobo));
    EXPECT_TRUE(set.contains("rgb"));
    EXPECT_FALSE(set.contains("gobo"));
    EXPECT_EQ(set.getAllParams(), (std::set<std::string>{"color", "intensity"}));
    EXPECT_EQ(set.getAllMetadata(), (std::set<std::string>{"area"}));
    EXPECT_EQ(set.getAllMetadataForKey("area"), (std::set<std::string>{"back", "front"}));
    EXPECT_TRUE(set.getAllMetadataForKey("gel").empty());
    // Clearing drops the members but keeps the rig, so the set can be filled again.
    set.clear();
    EXPECT_EQ(set.size(), 0u);
    EXPECT_EQ(set.getRig(), &rig);
}

TEST_F(Sets, InfoListsTheIdsInSetOrder) {
    DeviceSet two = rig.getChannel(1, 2);
    Ids ids = two.getIds();
    ASSERT_EQ(ids.size(), 2u);
    // The expected text is built from getIds because the order of the members is not fixed; info
    // has to use the same order.
    EXPECT_EQ(two.info(), "Device set contains 2 devices.\nIDs: " + ids[0] + ", " + ids[1]);
    EXPECT_EQ(DeviceSet().info(), "Device set contains 0 devices.\nIDs: ");
}

TEST_F(Sets, SameDevicesAndSameIdsCompareSizeAndMembers) {
    DeviceSet a = rig.getChannel(1, 2);
    // The same two devices collected in another way still compare equal.
    EXPECT_TRUE(a.hasSameDevices(rig.getChannel(1).add(2u)));
    EXPECT_FALSE(a.hasSameDevices(rig.getChannel(1, 3)));
    // Both sets hold two devices here, so comparing sizes alone would not tell them apart.
    EXPECT_FALSE(a.hasSameDevices(rig.getChannel(2, 3)));

    // Another rig's devices with the same ids are not the same devices, but have the same ids.
    Rig other;
    other.addDevice(new Device("dim1", 1, "Dimmer"));
    other.addDevice(new Device("dim2", 2, "Dimmer"));
    EXPECT_FALSE(a.hasSameDevices(other.getAllDevices()));
    EXPECT_TRUE(a.hasSameIds(other.getAllDevices()));
    EXPECT_FALSE(a.hasSameIds(other.getChannel(1)));
    EXPECT_FALSE(rig.getChannel(3, 4).hasSameIds(other.getAllDevices()));
}

TEST_F(Sets, JsonHoldsTheIdsAndReadsBack) {
    DeviceSet set = rig.getChannel(2, 3);
    JSONNode node = set.toJSON("group");
    EXPECT_EQ(node.name(), "group");
    ASSERT_EQ(node.size(), 2u);
    // Each member of the node is named after a device id and also holds that id as its value;
    // reading back looks the ids up in the rig.
    for (const JSONNode &member : node)
        EXPECT_EQ(member.name(), member.asString());
    EXPECT_TRUE(DeviceSet(&rig, node).hasSameDevices(set));

    // Ids the rig lacks are skipped; without a rig nothing is read.
    node.push_back(JSONNode::string("ghost", "ghost"));
    EXPECT_EQ(DeviceSet(&rig, node).size(), 2u);
    EXPECT_EQ(DeviceSet(nullptr, node).size(), 0u);
}

TEST_F(Sets, ParameterSettersOnlyReachDevicesThatHaveTheParameter) {
    // This includes devices without the parameter being set, such as rgb for intensity. The set
    // has to skip them before calling the device, or the device would log an error.
    DeviceSet everything = rig.getAllDevices();
    LogCapture log;
    everything.setIntensity(0.9f);
    EXPECT_FLOAT_EQ(intensityOf(dim1), 0.9f);
    EXPECT_FLOAT_EQ(intensityOf(gobo), 0.9f);
    everything.setParam("intensity", 0.4f);
    EXPECT_FLOAT_EQ(intensityOf(dim2), 0.4f);

    everything.setParam("gobo", std::string("Stars"));
    EXPECT_EQ(gobo->getEnum("gobo")->getVal(), "Stars");
    everything.setParam("gobo", std::string("Open"), 0.25f);
    EXPECT_FLOAT_EQ(gobo->getEnum("gobo")->getTweak(), 0.25f);
    everything.setParam("gobo", std::string("Stars"), 0.75f, LAST, SNAP);
    EXPECT_EQ(gobo->getEnum("gobo")->getMode(), LAST);

    everything.setColorRGBRaw("color", 1, 0.5, 0);
    EXPECT_DOUBLE_EQ(rgb->getColor()->getColorChannel("Green"), 0.5);
    // The type of the last number selects the overload: a double sets a colour channel, while the
    // float 0.25f above sets the tweak of an enumeration.
    everything.setParam("color", std::string("Red"), 0.25);
    EXPECT_DOUBLE_EQ(rgb->getColor()->getColorChannel("Red"), 0.25);
    everything.setColorRGB("color", 0, 0, 1);
    EXPECT_DOUBLE_EQ(rgb->getColor()->getColorChannel("Blue"), 1.0);
    // Devices without the parameter were never asked, so nothing complained.
    EXPECT_TRUE(log.empty()) << log.messages().front();
}

TEST_F(Sets, OtherSettersReachEveryDevice) {
    DeviceSet everything = rig.getAllDevices();
    int colourCallbacks = 0;
    // Only rgb is watched, so the counter shows which of the colour setters below notify the
    // device's listeners.
    rgb->addParameterChangedCallback([&](Device *) { ++colourCallbacks; });

    everything.setRGBRaw(0.1, 0.2, 0.3, 0.5);
    EXPECT_DOUBLE_EQ(rgb->getColor()->readChannel("Red"), 0.1);
    EXPECT_DOUBLE_EQ(rgb->getColor()->getWeight(), 0.5);
    everything.setColorWeight("color", 0.8);
    EXPECT_DOUBLE_EQ(rgb->getColor()->getWeight(), 0.8);
    // A hue of 120 at full saturation and value is pure green; the result comes out of a
    // conversion, hence the small tolerance.
    everything.setColorHSV("color", 120, 1, 1);
    EXPECT_NEAR(rgb->getColor()->readChannel("Green"), 1.0, 1e-9);
    EXPECT_EQ(colourCallbacks, 1); // only setRGBRaw notifies

    everything.setMetadata("gel", "L201");
    EXPECT_EQ(rig.getMetadataValues("gel"), (std::set<std::string>{"L201"}));
    // No device had this key before, so a count of 4 shows that the key is created where it was
    // missing, unlike parameters.
    EXPECT_EQ(rig.getDevices("gel", "L201", true).size(), 4u);

    // Raising the intensities first matters: reset then has to bring dim2 from 1 back to its
    // default of 0.
    everything.setIntensity(1);
    everything.reset();
    EXPECT_FLOAT_EQ(intensityOf(dim2), 0.0f);
}
