/*
 * Checks saving and restoring of a rig's devices, alone or together with the show held by a
 * playback. Each test starts from a rig of three devices, takes a snapshot, changes the rig or the
 * playback, then loads the snapshot and looks at what came back. A snapshot holds its own device
 * copies and its playback part as a JSON document, so much of the checking is about independence
 * from the originals. Log messages show how null arguments are met and in which order a running
 * playback is stopped, loaded and started.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/Device.h"
#include "core/Rig.h"
#include "showcontrol/Playback.h"
#include "showcontrol/Snapshot.h"
#include "support/LogCapture.h"

using namespace Corvantis;
using namespace Corvantis::ShowControl;
using Corvantis::Testing::LogCapture;

namespace {

class SnapshotTest : public ::testing::Test {
protected:
    // The devices a, b and c start at intensity 0.5, which the tests rely on as the untouched
    // value. A failed ASSERT here keeps the test body from running on a half-filled rig.
    void SetUp() override {
        for (const char *id : {"a", "b", "c"}) {
            auto *device = new Device(id, 1, "par");
            device->addFloatParam("intensity", 0.5f, 0.0f);
            ASSERT_TRUE(rig.addDevice(device));
        }
    }
    // The device is dereferenced unchecked, so the id must still be in the rig. After
    // deleteDevice("c") this may be asked for a and b only.
    float intensity(const std::string &id) { return rig.getDevice(id)->getIntensity()->getVal(); }

    Rig rig;
};

// The name is pasted into the JSON text unescaped, as both key and name of the layer, so it must
// hold no quotes or backslashes. The layer is what differs between two shows, which tells the
// tests which one is loaded.
std::string showWithLayer(const std::string &layer) {
    return R"({"playback": {"version": "2.3", "timelines": {"t": {"type": "sinewave"}},
        "layers": {")" +
           layer + R"(": {"name": ")" + layer + R"("}}}})";
}

} // namespace

TEST_F(SnapshotTest, RestoresSavedValuesAndOwnsIndependentCopies) {
    Snapshot empty;
    rig.getDevice("a")->setIntensity(0.9f);
    empty.loadSnapshot(&rig);
    EXPECT_FLOAT_EQ(intensity("a"), 0.9f); // nothing to restore

    // Taken with a at 0.9 and b and c at 0.5. Those are the values that the later loads must bring
    // back.
    Snapshot snapshot(&rig);
    rig.getDevice("a")->setIntensity(0.1f);
    rig.getDevice("b")->setIntensity(0.2f);
    snapshot.loadSnapshot(&rig);
    EXPECT_FLOAT_EQ(intensity("a"), 0.9f);
    EXPECT_FLOAT_EQ(intensity("b"), 0.5f);
    rig.getDevice("a")->setIntensity(0.3f);
    snapshot.loadRig(&rig); // loading leaves the snapshot as it was
    EXPECT_FLOAT_EQ(intensity("a"), 0.9f);

    std::set<Device *> copies = snapshot.getDevices();
    EXPECT_EQ(copies.size(), 3u);
    for (Device *copy : copies) {
        // The copies share ids with the rig's devices but no pointers, and getRigData files each
        // one under its own id.
        EXPECT_EQ(rig.getDeviceRaw().count(copy), 0u);
        EXPECT_EQ(snapshot.getRigData().at(copy->getId()), copy);
    }

    // A copy outlives the original, and the rig's devices may go too.
    auto original = std::make_unique<Snapshot>(&rig);
    Snapshot copy(*original);
    // Had the copy constructor shared device pointers, the reads below would touch memory freed
    // with the original.
    original.reset();
    rig.deleteDevice("c");
    EXPECT_EQ(copy.getRigData().size(), 3u);
    EXPECT_FLOAT_EQ(copy.getRigData().at("c")->getIntensity()->getVal(), 0.5f);

    // Ids the rig lacks are reported; the others are still set.
    rig.getDevice("a")->setIntensity(0.0f);
    LogCapture log;
    copy.loadSnapshot(&rig);
    EXPECT_TRUE(log.contains(LogLevel::WARN, "Rig does not contain a device with id: c"));
    EXPECT_FLOAT_EQ(intensity("a"), 0.9f);

    // Saving again replaces the held copies.
    copy.saveSnapshot(&rig);
    // Device c is gone from the rig by now, so a save that merged into the old copies would still
    // hold 3.
    EXPECT_EQ(copy.getRigData().size(), 2u);
}

TEST_F(SnapshotTest, AMissingRigOrPlaybackIsHandled) {
    Snapshot none(nullptr);
    EXPECT_TRUE(none.getRigData().empty());

    Snapshot snapshot(&rig);
    LogCapture log;
    // A save without a rig must leave the earlier copies in place instead of clearing them first.
    snapshot.saveSnapshot(nullptr);
    snapshot.loadSnapshot(nullptr);
    EXPECT_EQ(snapshot.getRigData().size(), 3u); // kept
    EXPECT_EQ(log.messages(), (std::vector<std::string>{"Can't save a snapshot without a rig.",
                                                        "Can't load a snapshot without a rig."}));

    PlaybackSnapshot withoutPlayback(&rig, nullptr);
    // Without a playback the document is an empty object rather than a null node.
    EXPECT_EQ(withoutPlayback.getPlaybackData().kind(), JSONNode::Kind::Object);
    EXPECT_TRUE(withoutPlayback.getPlaybackData().empty());
    withoutPlayback.loadPlayback(nullptr);
    withoutPlayback.loadSnapshot(&rig, nullptr);

    // Loading the empty document into a playback empties its layers and timelines.
    Playback playback(&rig);
    ASSERT_TRUE(playback.loadJSON(JSONNode::parse(showWithLayer("front"))));
    // Drops whatever loading the show logged, so that the comparison below sees only the messages
    // of loadPlayback.
    log.clear();
    withoutPlayback.loadPlayback(&playback);
    EXPECT_EQ(log.messages(), std::vector<std::string>{"No Playback data found"});
    EXPECT_TRUE(playback.getLayers().empty());

    PlaybackSnapshot saved(&rig, &playback);
    ASSERT_TRUE(playback.loadJSON(JSONNode::parse(showWithLayer("front"))));
    // A null playback clears the stored document, whereas a null rig in the plain snapshot above
    // keeps the stored devices.
    saved.saveSnapshot(&rig, nullptr);
    EXPECT_TRUE(saved.getPlaybackData().empty());
}

TEST_F(SnapshotTest, PlaybackSnapshotsRestoreDevicesAndTheShow) {
    Playback playback(&rig);
    ASSERT_TRUE(playback.loadJSON(JSONNode::parse(showWithLayer("front"))));
    PlaybackSnapshot snapshot(&rig, &playback);
    PlaybackSnapshot copy(snapshot);
    EXPECT_EQ(copy.getPlaybackData(), snapshot.getPlaybackData());
    Snapshot *base = &copy; // the base part at the same address
    EXPECT_EQ(static_cast<void *>(base), static_cast<void *>(&copy));

    ASSERT_TRUE(playback.loadJSON(JSONNode::parse(showWithLayer("back"))));
    rig.getDevice("b")->setIntensity(0.0f);
    copy.loadSnapshot(&rig, &playback);
    EXPECT_FLOAT_EQ(intensity("b"), 0.5f);
    EXPECT_NE(playback.getLayer("front"), nullptr);
    // Loading replaces the show instead of merging into it, so the layer back must be gone once
    // front returns.
    EXPECT_EQ(playback.getLayer("back"), nullptr);

    // A running playback is stopped around the load and started again; a stopped one is not.
    ASSERT_TRUE(playback.loadJSON(JSONNode::parse(showWithLayer("back"))));
    {
        // The inner scope ends this capture before the running case begins its own.
        LogCapture log;
        copy.loadPlayback(&playback);
        EXPECT_EQ(log.count(LogLevel::INFO, "Stopped playback update loop"), 0u);
        EXPECT_EQ(log.count(LogLevel::INFO, "Started playback update loop"), 0u);
        EXPECT_FALSE(playback.isRunning());
    }
    ASSERT_TRUE(playback.loadJSON(JSONNode::parse(showWithLayer("back"))));
    playback.start();
    // Created after start(), so the one start message it sees comes from the restart inside
    // loadPlayback.
    LogCapture log;
    copy.loadPlayback(&playback);
    EXPECT_EQ(log.messages(), (std::vector<std::string>{"Stopped playback update loop", "Loaded timeline t",
                                                        "Started playback update loop"}));
    EXPECT_TRUE(playback.isRunning());
    EXPECT_NE(playback.getLayer("front"), nullptr);
}
