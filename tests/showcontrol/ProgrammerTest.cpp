/*
 * Checks the two things a Programmer holds: devices of its own, which a load merges by id, and a
 * captured set of rig devices, which a successful load replaces as a whole. The fixture's document
 * helper builds the input from real Device objects, so loading is fed what Device writes. The
 * "devices" member is required, and without it neither part changes; a missing "captured" member
 * only gives a warning and empties the set. Without a rig the set stays empty.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/Device.h"
#include "core/Rig.h"
#include "showcontrol/Programmer.h"
#include "support/LogCapture.h"
#include "support/ShowFixtures.h"

using namespace Corvantis;
using namespace Corvantis::ShowControl;
using Corvantis::Testing::LogCapture;
using Corvantis::Testing::memberNames;

namespace {

// The rig's ids r1 and r2 differ from the ids given to the programmer's devices, so a captured
// device cannot be mistaken for one it owns.
class ProgrammerTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char *id : {"r1", "r2"}) {
            auto *device = new Device(id, 1, "par");
            device->addFloatParam("intensity", 0.5f, 0.0f);
            ASSERT_TRUE(rig.addDevice(device));
        }
    }

    // A programmer document of devices (id, intensity) and, optionally, captured rig ids.
    static JSONNode document(const std::vector<std::pair<std::string, float>> &devices,
                             const std::vector<std::string> *captured) {
        // A null captured pointer leaves the member out altogether, whereas an empty vector writes
        // an empty set; loading warns only about the former.
        JSONNode node = JSONNode::object("programmer");
        JSONNode list = JSONNode::object("devices");
        for (const auto &entry : devices) {
            Device device(entry.first, 3, "spot");
            device.addFloatParam("intensity", entry.second, 0.0f);
            list.push_back(device.toJSON());
        }
        node.push_back(std::move(list));
        if (captured) {
            JSONNode set = JSONNode::object("captured");
            // The id serves as both member name and value, as in {"r1": "r1"}.
            for (const std::string &id : *captured)
                set.push_back(JSONNode::string(id, id));
            node.push_back(std::move(set));
        }
        return node;
    }

    // Returns -1 when the device or its intensity is missing. The tests use values from 0 to 1, so
    // an absent device fails the comparison and does not pass for a dark one.
    static float intensityOf(const Programmer &programmer, const std::string &id) {
        Device *device = programmer.getDevice(id);
        return device && device->getIntensity() ? device->getIntensity()->getVal() : -1.0f;
    }

    Rig rig;
};

} // namespace

TEST_F(ProgrammerTest, LoadingReplacesDevicesByIdAndKeepsTheOthers) {
    Programmer programmer(&rig);
    const std::vector<std::string> captured{"r1", "r2"};
    ASSERT_TRUE(programmer.loadJSON(document({{"A", 0.1f}, {"B", 0.2f}}, &captured)));
    EXPECT_EQ(programmer.getCaptured().size(), 2u);

    const std::vector<std::string> fewer{"r2"};
    // Names only A and r2: B has to survive, while r1 has to leave the captured set.
    ASSERT_TRUE(programmer.loadJSON(document({{"A", 0.9f}}, &fewer)));
    EXPECT_EQ(programmer.getDevices().size(), 2u);
    EXPECT_FLOAT_EQ(intensityOf(programmer, "A"), 0.9f); // replaced (the old one deleted)
    EXPECT_FLOAT_EQ(intensityOf(programmer, "B"), 0.2f); // kept
    EXPECT_EQ(programmer.getCaptured().getIds(), std::vector<std::string>{"r2"});

    LogCapture log;
    // An empty device list is still a device list, so this load succeeds and removes no device.
    ASSERT_TRUE(programmer.loadJSON(document({}, nullptr)));
    EXPECT_TRUE(log.contains(LogLevel::WARN, "No captured set found in Programmer"));
    EXPECT_EQ(programmer.getCaptured().size(), 0u);
    EXPECT_EQ(programmer.getDevices().size(), 2u);
}

TEST_F(ProgrammerTest, ADocumentWithoutDevicesChangesNothing) {
    Programmer programmer(&rig);
    const std::vector<std::string> captured{"r1"};
    ASSERT_TRUE(programmer.loadJSON(document({{"A", 0.1f}}, &captured)));
    LogCapture log;
    // The captured set is present but empty. Had it been applied before the devices were found
    // missing, the count of captured devices at the end would be 0 and not 1.
    JSONNode onlyCaptured = JSONNode::object("programmer");
    onlyCaptured.push_back(JSONNode::object("captured"));
    EXPECT_FALSE(programmer.loadJSON(onlyCaptured));
    EXPECT_EQ(log.messages(), std::vector<std::string>{"No devices found in Programmer"});
    EXPECT_EQ(log.lines()[0].level, LogLevel::ERROR);
    EXPECT_EQ(programmer.getDevices().size(), 1u);
    EXPECT_EQ(programmer.getCaptured().size(), 1u);
}

TEST_F(ProgrammerTest, WritesDevicesInIdOrderAndTheCapturedSet) {
    Programmer programmer(&rig);
    const std::vector<std::string> captured{"r2"};
    // zz is given before aa, so the order checked below comes from the programmer and not from the
    // document.
    ASSERT_TRUE(programmer.loadJSON(document({{"zz", 0.3f}, {"aa", 0.4f}}, &captured)));
    JSONNode written = programmer.toJSON();
    EXPECT_EQ(written.name(), "programmer");
    EXPECT_EQ(memberNames(written), (std::vector<std::string>{"devices", "captured"}));
    EXPECT_EQ(memberNames(*written.find("devices")), (std::vector<std::string>{"aa", "zz"}));
    EXPECT_EQ(memberNames(*written.find("captured")), std::vector<std::string>{"r2"});

    Programmer reloaded(&rig);
    ASSERT_TRUE(reloaded.loadJSON(JSONNode::parse(written.write())));
    EXPECT_EQ(reloaded.toJSON().write(), written.write());

    // Devices entering and leaving outside of loading.
    EXPECT_FALSE(reloaded.addDevice(nullptr));
    reloaded.deleteDevice("aa");
    // Deleting an unknown id does nothing, so of the two loaded devices only zz is left.
    reloaded.deleteDevice("none");
    EXPECT_EQ(reloaded.getDevices().size(), 1u);
}

// With a null rig there is nothing to look up "x" in, yet the load succeeds. Both members are
// written even when they are empty, so the output can be loaded again without the missing-member
// messages.
TEST(ProgrammerWithoutRig, LoadsDevicesAndAnEmptyCapturedSet) {
    Programmer programmer(nullptr);
    JSONNode node = JSONNode::parse(R"({"devices": {}, "captured": {"x": "x"}})");
    EXPECT_TRUE(programmer.loadJSON(node));
    EXPECT_EQ(programmer.getCaptured().size(), 0u);
    EXPECT_EQ(memberNames(programmer.toJSON()), (std::vector<std::string>{"devices", "captured"}));
}
