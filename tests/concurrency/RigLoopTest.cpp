// Caller threads write parameter values while the rig's update thread reads them for output;
// caller threads start and stop the loop and change the rig at once; a rig is destroyed from
// inside its own pass. Run under ThreadSanitizer, this must report nothing; everywhere it must
// neither crash nor deadlock.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/CorvantisColor.h"
#include "core/CorvantisEnum.h"
#include "core/Device.h"
#include "core/Rig.h"
#include "core/JSONNode.h"
#include "core/Logger.h"
#include "dmx/DMXPatch.h"
#include "fakes/DiscardingInterface.h"
#include "support/LogCapture.h"
#include "support/RigFixtures.h"
#include "support/Waiting.h"

using namespace Corvantis;
using Corvantis::Testing::LogCapture;
using Corvantis::Fakes::DiscardingInterface;
using Corvantis::Testing::RecordingPatch;
using Corvantis::Testing::waitUntil;

namespace {

constexpr int deviceCount = 1000;
constexpr int devicesPerUniverse = 100; // 5 channels each
constexpr auto writeDuration = std::chrono::seconds(5);

std::string idOf(int i) { return "d" + std::to_string(i); }

// 1000 devices with intensity, gobo and colour, patched into ten universes whose interfaces
// discard the data.
void buildRig(Rig &rig, std::vector<DiscardingInterface *> &interfaces) {
    auto *patch = new DMXPatch();
    patch->addParameter("fixture", "intensity", 0, FLOAT_TO_SINGLE);
    patch->addParameter("fixture", "gobo", 1, ENUM);
    patch->addParameter("fixture", "color", 2, COLOR_RGB);
    for (int u = 0; u < deviceCount / devicesPerUniverse; ++u) {
        auto *iface = new DiscardingInterface("null" + std::to_string(u));
        interfaces.push_back(iface);
        patch->assignInterface(iface, static_cast<unsigned int>(u));
    }
    for (int i = 0; i < deviceCount; ++i) {
        auto *device = new Device(idOf(i), static_cast<unsigned int>(i + 1), "Fixture");
        device->addFloatParam("intensity", 0, 0);
        device->setParam("gobo",
                         new CorvantisEnum(std::map<std::string, int>{{"Open", 0}, {"Stars", 64}, {"Dots", 128}}));
        device->addColorParam("color", BASIC_RGB);
        rig.addDevice(device);
        patch->patchDevice(idOf(i),
                           new DMXDevicePatch("fixture", static_cast<unsigned int>((i % devicesPerUniverse) * 5),
                                              static_cast<unsigned int>(i / devicesPerUniverse)));
    }
    rig.addPatch("dmx", patch);
}

} // namespace

TEST(RigLoopConcurrency, CallersWriteValuesWhileTheLoopReadsThem) {
    Rig rig;
    std::vector<DiscardingInterface *> interfaces;
    buildRig(rig, interfaces);
    std::vector<Device *> devices;
    for (int i = 0; i < deviceCount; ++i)
        devices.push_back(rig.getDevice(idOf(i)));

    std::atomic<unsigned> passes{0};
    rig.addFunction(1, [&] { passes.fetch_add(1, std::memory_order_relaxed); });
    rig.setRefreshRate(200);
    rig.init();
    rig.run();

    const auto deadline = std::chrono::steady_clock::now() + writeDuration;
    auto until = [&] { return std::chrono::steady_clock::now() < deadline; };
    std::vector<std::thread> writers;
    writers.emplace_back([&] { // floats
        for (unsigned n = 0; until(); ++n) {
            for (Device *device : devices)
                device->setParam("intensity", static_cast<float>(n % 100) / 100.0f);
            rig.getAllDevices().setIntensity(0.5f);
        }
    });
    writers.emplace_back([&] { // enumerations by name and by value
        const char *names[] = {"Open", "Stars", "Dots"};
        for (unsigned n = 0; until(); ++n) {
            for (Device *device : devices) {
                device->setParam("gobo", std::string(names[n % 3]), 0.25f);
                device->getEnum("gobo")->setVal(static_cast<float>((n * 7) % 256));
            }
        }
    });
    writers.emplace_back([&] { // colour channels
        const char *channels[] = {"Red", "Green", "Blue"};
        for (unsigned n = 0; until(); ++n) {
            for (Device *device : devices)
                device->setParam("color", std::string(channels[n % 3]), static_cast<double>(n % 10) / 10.0);
        }
    });
    writers.emplace_back([&] { // RGB values
        for (unsigned n = 0; until(); ++n) {
            double v = static_cast<double>(n % 5) / 4.0;
            for (Device *device : devices)
                device->setColorRGB("color", v, 1.0 - v, 0.5);
            rig.select("#1-500").setColorRGBRaw("color", v, v, v);
        }
    });
    for (std::thread &writer : writers)
        writer.join();
    rig.stop();

    EXPECT_GT(passes.load(), 0u);
    for (DiscardingInterface *iface : interfaces)
        EXPECT_GT(iface->sends(), 0u);

    // With the writers gone, one more pass carries the last values out.
    rig.getAllDevices().setIntensity(1.0f);
    rig.updateOnce();
    EXPECT_EQ(interfaces[0]->lastFirstByte(), 255);
}

TEST(RigLoopConcurrency, CallerThreadsStartStopAndChangeTheRigAtOnce) {
    // Before run and stop were serialised, two threads doing this ended in std::terminate (a
    // thread object replaced or joined while another thread joined it).
    Logger::setMinimumLevel(LogLevel::ERROR);
    Rig rig;
    std::vector<DiscardingInterface *> interfaces;
    buildRig(rig, interfaces);
    rig.setRefreshRate(1000);
    std::atomic<unsigned> passes{0};
    std::atomic<unsigned> loopPasses{0};
    // The loop stops itself now and then, and sometimes starts itself again in the same pass.
    rig.addFunction(1, [&] {
        const unsigned n = passes.fetch_add(1);
        if (n % 7 == 3)
            rig.stop();
        if (n % 14 == 3)
            rig.run();
        ++loopPasses;
    });

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    auto until = [&] { return std::chrono::steady_clock::now() < deadline; };
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&, t] {
            for (unsigned n = 0; until(); ++n) {
                if ((n + t) % 2)
                    rig.run();
                else
                    rig.stop();
                std::this_thread::sleep_for(std::chrono::microseconds(200 * (t + 1)));
            }
        });
    }
    threads.emplace_back([&] { // functions come and go, restarting a running loop
        for (unsigned n = 0; until(); ++n) {
            rig.addFunction(2, [] {});
            rig.removeFunction(2);
        }
    });
    std::atomic<int> added{0};
    threads.emplace_back([&] { // structural changes: accepted only while the loop is stopped
        for (unsigned n = 0; until(); ++n) {
            auto *device = new Device("extra" + std::to_string(n), 5000 + n, "Fixture");
            if (rig.addDevice(device)) {
                ++added;
                if (n % 2) {
                    rig.deleteDevice(device->getId()); // may be refused: the loop may run by now
                    if (!rig.getDevice("extra" + std::to_string(n)))
                        --added;
                }
            } else {
                delete device;
            }
            std::this_thread::yield();
        }
    });
    for (std::thread &thread : threads)
        thread.join();

    rig.stop();
    EXPECT_FALSE(rig.isRunning());
    EXPECT_GT(loopPasses.load(), 0u);
    EXPECT_EQ(rig.getNumDevices(), static_cast<unsigned>(deviceCount + added.load()));
    // The rig still runs and stops as usual.
    const unsigned before = loopPasses.load();
    rig.run();
    EXPECT_TRUE(waitUntil([&] { return loopPasses.load() > before; }));
    rig.stop();
    EXPECT_FALSE(rig.isRunning());
    Logger::setMinimumLevel(LogLevel::DEBUG);
}

TEST(RigLoopConcurrency, ALoadWhileOtherThreadsStartAndStopTheLoop) {
    // A load stops the loop and rebuilds the rig's tables; a caller starting the loop meanwhile
    // must wait for it (ThreadSanitizer reported the loop reading the device table while the
    // load rebuilt it).
    Logger::setMinimumLevel(LogLevel::ERROR);
    Rig rig;
    std::atomic<unsigned> passes{0};
    rig.addFunction(1, [&] { ++passes; });
    rig.setRefreshRate(1000);
    const JSONNode document = JSONNode::parse(R"({"version": "2.3", "devices": {
        "a": {"channel": 1, "type": "Dimmer", "parameters": {}},
        "b": {"channel": 2, "type": "Dimmer", "parameters": {}}}})");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(800);
    auto until = [&] { return std::chrono::steady_clock::now() < deadline; };
    std::thread starter([&] {
        for (unsigned n = 0; until(); ++n) {
            if (n % 2)
                rig.run();
            else
                rig.stop();
            std::this_thread::yield();
        }
    });
    unsigned loads = 0;
    while (until()) {
        EXPECT_TRUE(rig.loadJSON(document));
        ++loads;
    }
    starter.join();
    rig.stop();
    EXPECT_GT(loads, 0u);
    EXPECT_EQ(rig.getNumDevices(), 2u);
    Logger::setMinimumLevel(LogLevel::DEBUG);
}

TEST(RigLoopConcurrency, ARigDestroyedInsideItsOwnPassEndsThatPassAndItsLoop) {
    // Before the destruction was deferred, the update thread went on in the freed rig (SIGSEGV,
    // AddressSanitizer: heap-use-after-free).
    using Destroyed = std::function<void(const std::string &)>;
    struct Case {
        const char *what;
        bool onLoop; // the rig's update thread (else one pass on the test's thread)
        // Arranges for `rig` to be destroyed in its next pass; `destroyed` is called right after.
        std::function<void(Rig *&rig, RecordingPatch &patch, Destroyed destroyed)> arrange;
        std::vector<std::string> journal; // of that pass
    };
    const std::vector<std::string> afterwards = {"destroyed a", "destroyed z"};
    const std::vector<Case> cases = {
        {"by an additional function",
         true,
         [](Rig *&rig, RecordingPatch &, const Destroyed &destroyed) {
             Device *device = rig->getDevice("d");
             rig->addFunction(5, [&rig, device, destroyed] {
                 delete rig;
                 destroyed(device->getId()); // the device lives until the call returns
             });
         },
         {"destroyed the rig, then read d"}},
        {"by a change callback of a device the pass changes",
         true,
         [](Rig *&rig, RecordingPatch &, const Destroyed &destroyed) {
             Device *device = rig->getDevice("d");
             device->addParameterChangedCallback([&rig, destroyed](Device *d) {
                 delete rig;
                 destroyed(d->getId());
             });
             rig->addFunction(5, [device] { device->setIntensity(0.5f); });
         },
         {"destroyed the rig, then read d"}},
        {"by a patch's update",
         true,
         [](Rig *&rig, RecordingPatch &patch, const Destroyed &destroyed) {
             patch.onUpdate = [&rig, destroyed](const std::set<Device *> &devices) {
                 delete rig;
                 destroyed((*devices.begin())->getId());
             };
         },
         {"later function", "update a", "destroyed the rig, then read d"}},
        {"by an additional function in a pass the caller runs",
         false,
         [](Rig *&rig, RecordingPatch &, const Destroyed &destroyed) {
             rig->addFunction(5, [&rig, destroyed] {
                 delete rig;
                 destroyed("nothing");
             });
         },
         {"destroyed the rig, then read nothing"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RecordingPatch::Journal journal;
        LogCapture log;
        Rig *rig = new Rig();
        auto *device = new Device("d", 1, "Dimmer");
        device->addFloatParam("intensity", 0, 0);
        rig->addDevice(device);
        auto *patch = new RecordingPatch("a", journal);
        rig->addPatch("a", patch);
        // After pid 5 and patch a: they never run in that pass. The function's copy of `token`
        // goes last of all that the rig owned.
        std::atomic<bool> ownedGone{false};
        std::shared_ptr<void> token(nullptr, [&ownedGone](void *) { ownedGone = true; });
        rig->addFunction(9, [&journal, token] { journal.add("later function"); });
        token.reset();
        rig->addPatch("z", new RecordingPatch("z", journal));
        rig->setRefreshRate(1000);
        c.arrange(rig, *patch,
                  [&journal](const std::string &id) { journal.add("destroyed the rig, then read " + id); });
        journal.take();

        if (c.onLoop)
            rig->run();
        else
            rig->updateOnce();
        // The update thread ends on its own, touching nothing of the test's once `token` is gone.
        ASSERT_TRUE(waitUntil([&] { return ownedGone.load(); }));
        // The patches go only once the destroying call has returned; nothing else of the pass runs.
        std::vector<std::string> expected = c.journal;
        expected.insert(expected.end(), afterwards.begin(), afterwards.end());
        EXPECT_EQ(journal.take(), expected);
        EXPECT_TRUE(log.contains(LogLevel::WARN, "Rig destroyed from inside its own update pass: the pass ends there, "
                                                 "and the rig's devices and patches are deleted once the call that "
                                                 "destroyed it returns"));
    }
}
