/*
 * Drives a rig and checks who owns devices and patches, in what order they are called and how the
 * update thread starts and ends. Tests that need no thread call updateOnce(), which has finished
 * its pass when it returns; threaded ones call run() and, where the result depends on a pass, wait
 * for it with waitUntil. Patches write into a Journal that the test reads with take(), so an order
 * of calls is compared as a list of strings; LogCapture does the same for log lines. A device or
 * patch belongs to the rig once accepted and stays with the test when refused.
 */
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/CorvantisFloat.h"
#include "core/Device.h"
#include "core/Rig.h"
#include "dmx/DMXPatch.h"
#include "support/LogCapture.h"
#include "support/RigFixtures.h"
#include "support/Waiting.h"

using namespace Corvantis;
using Corvantis::Testing::LogCapture;
using Corvantis::Testing::RecordingPatch;
using Corvantis::Testing::waitUntil;

namespace {

// Sorted so that an expectation can be a fixed list whatever order getIds() gives. Duplicates are
// kept, so a device listed twice would fail the comparison.
std::vector<std::string> sortedIds(const DeviceSet &set) {
    std::vector<std::string> ids = set.getIds();
    std::sort(ids.begin(), ids.end());
    return ids;
}

// The caller owns the returned device until a rig accepts it. Tests that expect success pass it
// straight to addDevice; where a refusal is expected it goes into a unique_ptr first.
Device *dimmer(const std::string &id, unsigned int channel, float intensity = 0) {
    auto *device = new Device(id, channel, "Dimmer");
    device->addFloatParam("intensity", intensity, 0);
    return device;
}

} // namespace

TEST(Rig, StartsEmptyAtFortyPassesPerSecond) {
    Rig rig;
    EXPECT_EQ(rig.getRefreshRate(), 40u);
    // The loop time is the reciprocal of the rate in seconds: 1 / 40 = 0.025.
    EXPECT_FLOAT_EQ(rig.getLoopTime(), 0.025f);
    EXPECT_FALSE(rig.isSlow());
    EXPECT_FALSE(rig.isRunning());
    EXPECT_EQ(rig.getNumDevices(), 0u);
    EXPECT_TRUE(rig.getPatches().empty());
    EXPECT_EQ(rig.getDevice("missing"), nullptr);
    EXPECT_EQ(rig.getPatch("missing"), nullptr);
}

TEST(Rig, RefreshRateSetsTheLoopTimeInSinglePrecision) {
    struct Case {
        unsigned int rate;
        float loopTime;
    } cases[] = {{50, 0.02f}, {25, 0.04f}, {1, 1.0f}, {3, 1.0f / 3.0f}, {4294967295u, 1.0f / 4294967295.0f}};
    for (const Case &c : cases) {
        Rig rig;
        rig.setRefreshRate(c.rate);
        EXPECT_EQ(rig.getRefreshRate(), c.rate);
        // Compared with EXPECT_EQ, not EXPECT_FLOAT_EQ, so the stored value must be exactly the
        // single-precision quotient. As a float, 4294967295 rounds to 2^32, which makes the last
        // loop time 2^-32 and not zero.
        EXPECT_EQ(rig.getLoopTime(), c.loopTime) << c.rate;
    }
}

TEST(Rig, RefreshRateZeroIsRefusedAndTheRateKept) {
    LogCapture log;
    Rig rig;
    // Moving away from the default first tells a kept rate from a reset one: after the refused 0
    // the loop time must be 1 / 50 = 0.02, not 0.025.
    rig.setRefreshRate(50);
    rig.setRefreshRate(0);
    EXPECT_EQ(rig.getRefreshRate(), 50u);
    EXPECT_FLOAT_EQ(rig.getLoopTime(), 0.02f);
    EXPECT_TRUE(log.contains(LogLevel::ERROR, "Refresh rate 0 refused; the rig keeps its rate of 50"));
}

TEST(Rig, AddDeviceRefusesDuplicateIdsAndNullAndLeavesOwnershipWithTheCaller) {
    LogCapture log;
    Rig rig;
    Device *first = dimmer("d1", 1);
    // Held by a unique_ptr because a refused device stays with the caller; if the rig took it as
    // well, it would be deleted twice. It sits on channel 2 so that the empty channel 2 below
    // shows the refusal left no entry there.
    auto second = std::unique_ptr<Device>(dimmer("d1", 2));
    EXPECT_TRUE(rig.addDevice(first));
    EXPECT_FALSE(rig.addDevice(second.get()));
    EXPECT_FALSE(rig.addDevice(nullptr));
    EXPECT_EQ(rig.getNumDevices(), 1u);
    EXPECT_EQ(rig.getDevice("d1"), first);
    EXPECT_EQ(rig.getChannel(2).size(), 0u);
    EXPECT_EQ(log.count(LogLevel::ERROR, "Failed to add device with ID d1 to rig because ID already exists"), 1u);
}

TEST(Rig, DevicesStayFiledUnderTheChannelTheyWereAddedWith) {
    Rig rig;
    Device *a = dimmer("a", 5);
    Device *b = dimmer("b", 5);
    rig.addDevice(a);
    rig.addDevice(b);
    // Changing the channel does not move the entry: a is still found under 5 and not under 9. The
    // deletion below therefore cannot look under the device's current channel; it has to remove
    // a's entry from 5 and leave b's.
    a->setChannel(9);
    EXPECT_EQ(sortedIds(rig.getChannel(5)), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(rig.getChannel(9).size(), 0u);

    // Deleting removes the device's own entry, not another device's entry on the same channel.
    rig.deleteDevice("a");
    EXPECT_EQ(sortedIds(rig.getChannel(5)), (std::vector<std::string>{"b"}));
    EXPECT_EQ(rig.getDevice("a"), nullptr);
    EXPECT_EQ(rig.getNumDevices(), 1u);
    EXPECT_EQ(rig.getAllDevices().size(), 1u);
}

TEST(Rig, DeleteDeviceTellsEveryPatchInIdOrderAndIgnoresUnknownIds) {
    RecordingPatch::Journal journal;
    Rig rig;
    // Added in the order b, a, so the expected a, b can come only from the ids and not from
    // insertion.
    rig.addPatch("b", new RecordingPatch("b", journal));
    rig.addPatch("a", new RecordingPatch("a", journal));
    rig.addDevice(dimmer("d", 1));
    {
        LogCapture log;
        rig.deleteDevice("unknown");
        EXPECT_TRUE(log.empty());
    }
    EXPECT_TRUE(journal.take().empty());
    rig.deleteDevice("d");
    EXPECT_EQ(journal.take(), (std::vector<std::string>{"deleteDevice a d", "deleteDevice b d"}));
}

TEST(Rig, StructuralChangesAreRefusedWhileRunning) {
    RecordingPatch::Journal journal;
    Rig rig;
    rig.addDevice(dimmer("kept", 1));
    rig.addPatch("kept", new RecordingPatch("kept", journal));
    rig.run();
    ASSERT_TRUE(rig.isRunning());

    LogCapture log;
    // Both stay in unique_ptrs through the refusals. release() is called only after stop(), when
    // the rig accepts them and takes over their deletion.
    auto device = std::unique_ptr<Device>(dimmer("new", 2));
    auto patch = std::make_unique<RecordingPatch>("new", journal);
    EXPECT_FALSE(rig.addDevice(device.get()));
    EXPECT_FALSE(rig.addPatch("new", patch.get()));
    rig.deleteDevice("kept");
    rig.deletePatch("kept");
    EXPECT_EQ(log.messages(), (std::vector<std::string>{"Can't add Devices to the Rig while the Rig is running.",
                                                        "Can't add patches while Rig is running.",
                                                        "Can't delete devices while Rig is running.",
                                                        "Can't remove patches while Rig is running."}));
    EXPECT_EQ(rig.getNumDevices(), 1u);
    EXPECT_EQ(rig.getPatches().size(), 1u);

    rig.stop();
    EXPECT_FALSE(rig.isRunning());
    EXPECT_TRUE(rig.addDevice(device.release()));
    EXPECT_TRUE(rig.addPatch("new", patch.release()));
    EXPECT_EQ(rig.getNumDevices(), 2u);
}

TEST(Rig, AddPatchKeepsTheFirstPatchOfAnId) {
    RecordingPatch::Journal journal;
    Rig rig;
    auto *first = new RecordingPatch("p", journal);
    // On the stack, so the rig must neither keep nor delete it. It is still alive when the journal
    // is read at the end, which is why "destroyed p" is the single entry there.
    RecordingPatch second("p2", journal);
    EXPECT_TRUE(rig.addPatch("p", first));
    LogCapture log;
    EXPECT_FALSE(rig.addPatch("p", &second));
    // A duplicate patch id is refused without a log line, unlike a duplicate device id.
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(rig.getPatch("p"), first);
    rig.deletePatch("p");
    EXPECT_EQ(rig.getPatch("p"), nullptr);
    EXPECT_EQ(journal.take(), (std::vector<std::string>{"destroyed p"}));
}

TEST(Rig, SimulationPatchIsFoundOnlyForTheSimulationKinds) {
    RecordingPatch::Journal journal;
    Rig rig;
    rig.addPatch("dmx", new DMXPatch());
    rig.addPatch("b-photo", new RecordingPatch("b", journal, "PhotoPatch"));
    rig.addPatch("a-photo", new RecordingPatch("a", journal, "PhotoPatch"));
    rig.addPatch("custom", new RecordingPatch("c", journal, "CustomPatch"));
    // Two patches have this kind; the one whose id comes first is returned, although b-photo was
    // added before a-photo.
    EXPECT_EQ(rig.getSimulationPatch("PhotoPatch"), rig.getPatch("a-photo"));
    EXPECT_EQ(rig.getSimulationPatch("ArnoldPatch"), nullptr);
    // Patches of these two kinds are in the rig and still give null, whereas the null above is for
    // a kind that no patch here has.
    EXPECT_EQ(rig.getSimulationPatch("DMXPatch"), nullptr);
    EXPECT_EQ(rig.getSimulationPatch("CustomPatch"), nullptr);
    EXPECT_EQ(rig.getPatchAsDMXPatch("dmx")->getType(), "DMXPatch");
}

TEST(Rig, FunctionsRunByPidBeforePatchesById) {
    RecordingPatch::Journal journal;
    Rig rig;
    rig.addPatch("zeta", new RecordingPatch("zeta", journal));
    rig.addPatch("alpha", new RecordingPatch("alpha", journal));
    // Added as 7, -2, 4 and run as -2, 4, 7: pids are ordered as signed numbers, so a negative one
    // goes first. The lambda copies pid because the loop variable is gone by the time it runs.
    for (int pid : {7, -2, 4})
        EXPECT_TRUE(rig.addFunction(pid, [&journal, pid] { journal.add("function " + std::to_string(pid)); }));
    rig.updateOnce();
    EXPECT_EQ(journal.take(),
              (std::vector<std::string>{"function -2", "function 4", "function 7", "update alpha", "update zeta"}));
}

TEST(Rig, EachPatchSeesTheDevicesPresentAtItsCall) {
    RecordingPatch::Journal journal;
    Rig rig;
    rig.addDevice(dimmer("a", 1));
    rig.addDevice(dimmer("b", 2));
    auto *patch = new RecordingPatch("p", journal);
    std::set<Device *> seen;
    patch->onUpdate = [&](const std::set<Device *> &devices) { seen = devices; };
    rig.addPatch("p", patch);
    rig.updateOnce();
    EXPECT_EQ(seen, rig.getDeviceRaw());
    EXPECT_NE(&seen, &rig.getDeviceRaw());
}

TEST(Rig, AddAndRemoveFunctionReportTheirOutcome) {
    LogCapture log;
    Rig rig;
    EXPECT_TRUE(rig.addFunction(3, [] {}));
    EXPECT_FALSE(rig.addFunction(3, [] {}));
    // Calling an empty std::function throws std::bad_function_call, so it is refused when added
    // and not left to fail in each pass.
    EXPECT_FALSE(rig.addFunction(5, std::function<void()>()));
    EXPECT_TRUE(rig.removeFunction(3));
    EXPECT_FALSE(rig.removeFunction(3));
    EXPECT_EQ(log.messages(),
              (std::vector<std::string>{"Adding additional function to update loop with pid 3",
                                        "Function with pid 3 already exists in update loop. Cannot add new function",
                                        "Function with pid 5 is empty. Cannot add new function",
                                        "Removed additional function from update loop with pid 3",
                                        std::string("Failed to remove additional function from update loop "
                                                    "with pid 3 (function does not exist)")}));
    auto lines = log.lines();
    // The lines follow the order of the calls: [1] is the duplicate add, an error, and [4] the
    // second removal, just a warning.
    EXPECT_EQ(lines[1].level, LogLevel::ERROR);
    EXPECT_EQ(lines[4].level, LogLevel::WARN);
}

TEST(Rig, ChangingFunctionsRestartsARunningLoopAndLeavesAStoppedOneStopped) {
    Rig rig;
    std::atomic<int> calls{0};
    rig.addFunction(1, [&] { ++calls; });
    EXPECT_FALSE(rig.isRunning());

    rig.run();
    std::atomic<int> later{0};
    EXPECT_TRUE(rig.addFunction(2, [&] { ++later; }));
    EXPECT_TRUE(rig.isRunning());
    // isRunning() alone would not show that the restarted loop knows the new function; this waits
    // until a pass has called it.
    EXPECT_TRUE(waitUntil([&] { return later.load() > 0; }));
    EXPECT_TRUE(rig.removeFunction(2));
    EXPECT_TRUE(rig.isRunning());
    // The counters are declared after the rig and so are destroyed before it. The loop has to be
    // stopped here, or a pass could still increment one that is gone.
    rig.stop();
    EXPECT_FALSE(rig.isRunning());
    EXPECT_GT(calls.load(), 0);
}

TEST(Rig, RunOnARunningRigKeepsOneLoop) {
    Rig rig;
    std::mutex mutex;
    std::set<std::thread::id> threads;
    std::atomic<int> passes{0};
    // A second loop started by the second run() would show up as a second thread id. The lock is
    // needed because the set is filled on the update thread and read by the test.
    rig.addFunction(1, [&] {
        std::lock_guard<std::mutex> lock(mutex);
        threads.insert(std::this_thread::get_id());
        ++passes;
    });
    rig.setRefreshRate(1000);
    rig.run();
    rig.run();
    ASSERT_TRUE(waitUntil([&] { return passes.load() >= 5; }));
    {
        // A caller running the loop body directly while the thread runs it returns at once.
        LogCapture log;
        rig.update();
        EXPECT_TRUE(log.contains(LogLevel::WARN, "The update loop already runs on another thread"));
    }
    rig.stop();
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(threads.size(), 1u);
    // The test's own thread must be absent: neither run() nor the direct update() call may have
    // made a pass on it.
    EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
}

TEST(Rig, UpdateOnAStoppedRigReturnsAtOnce) {
    Rig rig;
    std::atomic<int> calls{0};
    rig.addFunction(1, [&] { ++calls; });
    // The loop body checks whether the rig is running before it makes a pass, so on a stopped rig
    // it neither blocks nor calls the function once.
    rig.update();
    EXPECT_EQ(calls.load(), 0);
}

TEST(Rig, ThrowingFunctionsAndPatchesAreLoggedAndThePassGoesOn) {
    RecordingPatch::Journal journal;
    Rig rig;
    auto *failing = new RecordingPatch("a", journal);
    // An int has no what(), so the log says "unknown exception"; the runtime_error below is logged
    // with its text.
    failing->onUpdate = [](const std::set<Device *> &) { throw 42; };
    rig.addPatch("a", failing);
    rig.addPatch("b", new RecordingPatch("b", journal));
    rig.addFunction(1, [] { throw std::runtime_error("boom"); });
    rig.addFunction(2, [&journal] { journal.add("function 2"); });
    journal.take();

    LogCapture log;
    rig.updateOnce();
    // "update a" is there although that patch throws, and function 2 and patch b still run: an
    // exception ends just the call it came from.
    EXPECT_EQ(journal.take(), (std::vector<std::string>{"function 2", "update a", "update b"}));
    EXPECT_EQ(log.messages(), (std::vector<std::string>{"Error in additional function with pid 1: boom",
                                                        "Error in update of patch a: unknown exception"}));

    // The update thread survives them too.
    log.clear();
    rig.setRefreshRate(1000);
    rig.run();
    // An exception that leaves a std::thread's function ends the program through std::terminate.
    // Patch a throws once a pass, so three reports mean three passes survived.
    EXPECT_TRUE(
        waitUntil([&] { return log.count(LogLevel::ERROR, "Error in update of patch a: unknown exception") >= 3; }));
    EXPECT_TRUE(rig.isRunning());
    rig.stop();
}

TEST(Rig, TheLoopCanStopItselfButNotChangeItsFunctions) {
    Rig rig;
    LogCapture log;
    std::atomic<int> passes{0};
    std::atomic<bool> refused{false};
    rig.addFunction(1, [&] {
        // The && chain stops at the first call that is not refused, so refused becomes true only
        // if all four are. Changing the functions means stopping the loop first, and the loop's
        // own thread cannot join itself.
        refused = !rig.addFunction(9, [] {}) && !rig.removeFunction(1) && !rig.addDevice(nullptr) &&
                  !rig.load("/nonexistent");
        ++passes;
        rig.stop();
    });
    rig.run();
    ASSERT_TRUE(waitUntil([&] { return !rig.isRunning(); }));
    rig.stop(); // joins the finished thread
    EXPECT_EQ(passes.load(), 1);
    EXPECT_TRUE(refused.load());
    EXPECT_TRUE(log.contains(LogLevel::ERROR, "Can't change the update loop's functions from inside the loop. "
                                              "Cannot add function with pid 9"));

    // And it can be started again afterwards.
    rig.run();
    // The function stops the rig in each pass it runs in, so the second run adds exactly one pass:
    // 1 + 1 = 2.
    EXPECT_TRUE(waitUntil([&] { return passes.load() == 2 && !rig.isRunning(); }));
    rig.stop();
}

TEST(Rig, RunFromInsideTheLoopDoesNotUndoACallersStop) {
    // Before, the caller's stop was undone and the loop went on (three more passes, until it
    // stopped itself; without that, the caller would have waited for ever).
    Rig rig;
    std::atomic<int> phase{0};
    std::atomic<int> afterwards{0};
    // phase is 0 before the first pass, 1 while that pass waits, and 2 once its run() has
    // returned. The caller's stop() ends the wait and then joins the thread, so run() is called
    // while that join is pending and must not set the loop going again.
    rig.addFunction(1, [&] {
        if (phase == 0) {
            phase = 1;
            waitUntil([&] { return !rig.isRunning(); }); // the caller is stopping the loop
            rig.run();
            phase = 2;
        } else if (++afterwards >= 3) {
            rig.stop();
        }
    });
    rig.setRefreshRate(1000);
    rig.run();
    ASSERT_TRUE(waitUntil([&] { return phase.load() == 1; }));
    rig.stop();
    // 2 here shows that stop() waited for the pass in progress to finish before it returned.
    EXPECT_EQ(phase.load(), 2);
    EXPECT_EQ(afterwards.load(), 0);
    EXPECT_FALSE(rig.isRunning());
}

TEST(Rig, SlowFlagFollowsThePassDuration) {
    RecordingPatch::Journal journal;
    Rig rig;
    auto *patch = new RecordingPatch("p", journal);
    std::atomic<bool> heavy{true};
    // The default rate leaves 25 ms for a pass, so a sleep of 30 ms always overruns it. heavy is
    // atomic because the test clears it while the update thread reads it.
    patch->onUpdate = [&](const std::set<Device *> &) {
        if (heavy)
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
    };
    rig.addPatch("p", patch);
    rig.run();
    ASSERT_TRUE(waitUntil([&] { return patch->passes.load() >= 2; }));
    EXPECT_TRUE(rig.isSlow());

    heavy = false;
    unsigned seen = patch->passes.load();
    // The pass in progress when heavy was cleared may still have slept, so two more are awaited
    // before the flag is read.
    ASSERT_TRUE(waitUntil([&] { return patch->passes.load() >= seen + 2; }));
    EXPECT_FALSE(rig.isSlow());
    rig.stop();
    EXPECT_FALSE(rig.isSlow()); // kept while stopped
}

TEST(Rig, DestructionStopsTheLoopAndDeletesWhatTheRigOwns) {
    // Both are declared outside the block because the patch and the function use them until the
    // rig's destructor has ended the loop.
    RecordingPatch::Journal journal;
    std::atomic<int> passes{0};
    {
        Rig rig;
        rig.addPatch("p", new RecordingPatch("p", journal));
        rig.addDevice(dimmer("d", 1));
        rig.addFunction(1, [&] { ++passes; });
        rig.setRefreshRate(1000);
        rig.run();
        ASSERT_TRUE(waitUntil([&] { return passes.load() > 2; }));
    }
    std::vector<std::string> entries = journal.take();
    ASSERT_FALSE(entries.empty());
    // An update recorded after this entry would mean that the thread had outlived the patch it was
    // calling.
    EXPECT_EQ(entries.back(), "destroyed p");
}

TEST(Rig, SetAllDevicesCopiesValuesIntoTheRigsDevices) {
    Rig rig;
    rig.addDevice(dimmer("a", 1, 0.1f));
    rig.addDevice(dimmer("b", 2, 0.2f));
    Device copyA("a", 1, "Dimmer");
    copyA.addFloatParam("intensity", 0.7f, 0);
    Device stranger("zz", 3, "Dimmer");
    stranger.addFloatParam("intensity", 0.9f, 0);

    LogCapture log;
    // b is not in the map and keeps its 0.2; zz is not in the rig, so it is logged and skipped,
    // not added.
    rig.setAllDevices({{"a", &copyA}, {"zz", &stranger}});
    float value = 0;
    ASSERT_TRUE(rig.getDevice("a")->getParam("intensity", value));
    EXPECT_FLOAT_EQ(value, 0.7f);
    ASSERT_TRUE(rig.getDevice("b")->getParam("intensity", value));
    EXPECT_FLOAT_EQ(value, 0.2f);
    EXPECT_EQ(rig.getNumDevices(), 2u);
    EXPECT_EQ(log.messages(), (std::vector<std::string>{"Rig does not contain a device with id: zz"}));
    // The given device is untouched and still the caller's.
    EXPECT_NE(rig.getDevice("a"), &copyA);
    ASSERT_TRUE(copyA.getParam("intensity", value));
    EXPECT_FLOAT_EQ(value, 0.7f);
}

TEST(Rig, ParameterAndMetadataSummaries) {
    Rig rig;
    Device *a = dimmer("a", 1);
    a->setMetadata("area", "front");
    Device *b = new Device("b", 2, "Wash");
    b->addColorParam("color", BASIC_RGB);
    b->setMetadata("area", "back");
    b->setMetadata("gel", "R02");
    Device *c = dimmer("c", 3);
    c->setMetadata("area", "front");
    rig.addDevice(a);
    rig.addDevice(b);
    rig.addDevice(c);
    EXPECT_EQ(rig.getAllUsedParams(), (std::set<std::string>{"color", "intensity"}));
    EXPECT_EQ(rig.getMetadataValues("area"), (std::set<std::string>{"back", "front"}));
    EXPECT_EQ(rig.getMetadataValues("gel"), (std::set<std::string>{"R02"}));
    EXPECT_TRUE(rig.getMetadataValues("none").empty());
}

TEST(Rig, ResetDevicesResetsEveryParameter) {
    Rig rig;
    rig.addDevice(dimmer("a", 1, 0.5f));
    rig.resetDevices();
    // Starts at 1 so that the 0 checked below must have been written by getParam.
    float value = 1;
    ASSERT_TRUE(rig.getDevice("a")->getParam("intensity", value));
    EXPECT_FLOAT_EQ(value, 0.0f);
}

TEST(Rig, InitInitialisesEveryPatchInIdOrder) {
    RecordingPatch::Journal journal;
    Rig rig;
    rig.addPatch("2", new RecordingPatch("2", journal));
    rig.addPatch("1", new RecordingPatch("1", journal));
    rig.init();
    EXPECT_EQ(journal.take(), (std::vector<std::string>{"init 1", "init 2"}));
}
