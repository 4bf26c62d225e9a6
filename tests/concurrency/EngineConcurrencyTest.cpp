// A show plays in the rig's update loop while caller threads load playback snapshots into it,
// save snapshots of it and issue cue commands; and while caller threads replace, delete and
// re-add the parameters (and devices) the engine writes and the DMX patch sends, and register
// callbacks on them. Run under ThreadSanitizer, this must report nothing; everywhere it must
// neither crash nor deadlock.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/Logger.h"
#include "dmx/DMXPatch.h"
#include "fakes/DiscardingInterface.h"
#include "showcontrol/Snapshot.h"
#include "support/EngineFixtures.h"
#include "support/Waiting.h"

using namespace Corvantis;
using namespace Corvantis::ShowControl;
using Corvantis::Testing::EngineShow;
using Corvantis::Fakes::DiscardingInterface;
using Corvantis::Testing::waitUntil;

namespace {

constexpr int deviceCount = 60;
constexpr int loads = 12;

std::string idOf(int i) { return "d" + std::to_string(i); }

// Two layers, each with a cue list of three cues over every device's intensity and colour.
void buildShow(EngineShow &show, float scale) {
    for (const char *layer : {"main", "fx"}) {
        std::vector<std::pair<float, std::string>> cues;
        for (int q = 1; q <= 3; ++q) {
            std::vector<std::pair<std::string, CorvantisType *>> targets;
            for (int d = 0; d < deviceCount; ++d) {
                targets.emplace_back(idOf(d) + ":intensity",
                                     new CorvantisFloat(scale * static_cast<float>(q) / 3.0f, 0, 1, 0));
                targets.emplace_back(idOf(d) + ":color", Testing::rgbValue(q / 3.0, 0.5, 1 - q / 3.0));
            }
            const std::string id = std::string(layer) + std::to_string(q);
            show.addCue(id, 0.05f, 0.05f, 0.01f, targets);
            cues.emplace_back(static_cast<float>(q), id);
        }
        show.addCueList(layer, cues);
    }
    show.addLayer("main", 0, OVERWRITE, 1, "main");
    show.addLayer("fx", 1, ALPHA, 0.5f, "fx");
}

} // namespace

TEST(EngineConcurrency, SnapshotsLoadIntoAShowPlayingInTheRigLoop) {
    Logger::setMinimumLevel(LogLevel::WARN);
    EngineShow show({});
    for (int d = 0; d < deviceCount; ++d)
        show.rig.addDevice(Testing::fixture(idOf(d)));

    buildShow(show, 1.0f);
    PlaybackSnapshot bright(&show.rig, &show.playback);
    show.playback.getLayers().clear();
    show.playback.getTimelines().clear();
    buildShow(show, 0.5f);
    PlaybackSnapshot dim(&show.rig, &show.playback);

    // Real time from here on: the engine runs in the rig's loop.
    PlaybackEngine engine(show.playback);
    show.rig.setRefreshRate(200);
    ASSERT_TRUE(engine.attach());
    show.rig.run();
    ASSERT_TRUE(show.playback.isRunning());

    std::atomic<bool> done{false};
    std::thread commands([&] {
        int n = 0;
        while (!done.load()) {
            const char *layer = n % 2 ? "main" : "fx";
            if (n % 5 == 4)
                engine.back(layer);
            else if (n % 7 == 6)
                engine.stop(layer);
            else if (!engine.go(layer))
                engine.goTo(layer, 1);
            engine.status();
            ++n;
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
    });
    std::thread saver([&] {
        while (!done.load()) {
            PlaybackSnapshot saved(&show.rig, &show.playback);
            std::this_thread::sleep_for(std::chrono::milliseconds(7));
        }
    });

    for (int i = 0; i < loads; ++i) {
        (i % 2 ? bright : dim).loadPlayback(&show.playback);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    done.store(true);
    commands.join();
    saver.join();

    // A show loaded into the running loop plays: a cue started now reaches its target.
    bright.loadPlayback(&show.playback);
    EXPECT_TRUE(show.playback.isRunning());
    ASSERT_TRUE(engine.goTo("main", 3));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (show.intensity("d0") != 1.0f && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FLOAT_EQ(show.intensity("d0"), 1.0f);
    EXPECT_TRUE(engine.stop("main"));
    show.rig.stop();
    EXPECT_TRUE(engine.detach());
    Logger::setMinimumLevel(LogLevel::DEBUG);
}

namespace {

constexpr int busyDevices = 200;
constexpr int perUniverse = 100; // 5 channels each: intensity, red, green, blue, gobo

DMXDevicePatch *devicePatch(int d) {
    return new DMXDevicePatch("fixture", static_cast<unsigned>((d % perUniverse) * 5),
                              static_cast<unsigned>(d / perUniverse));
}

} // namespace

TEST(EngineConcurrency, CallersReplaceDeleteAndReAddWhatTheEngineWritesAndThePatchSends) {
    // Before the engine shared the values it writes, the first thread alone (replacing
    // intensities) made a pass write into freed memory (AddressSanitizer: heap-use-after-free in
    // copyByVal via PlaybackEngine::writeValue).
    Logger::setMinimumLevel(LogLevel::CRITICAL); // the patch reports every parameter it misses
    EngineShow show({});
    auto *patch = new DMXPatch();
    patch->addParameter("fixture", "intensity", 0, FLOAT_TO_SINGLE);
    patch->addParameter("fixture", "color", 1, COLOR_RGB);
    patch->addParameter("fixture", "gobo", 4, ENUM);
    std::vector<DiscardingInterface *> interfaces;
    for (int u = 0; u < busyDevices / perUniverse; ++u) {
        interfaces.push_back(new DiscardingInterface("null" + std::to_string(u)));
        patch->assignInterface(interfaces.back(), static_cast<unsigned>(u));
    }
    std::vector<Device *> devices;
    for (int d = 0; d < busyDevices; ++d) {
        devices.push_back(Testing::fixture(idOf(d)));
        show.rig.addDevice(devices.back());
        patch->patchDevice(idOf(d), devicePatch(d));
    }
    show.rig.addPatch("dmx", patch);

    // A long fade on every intensity and colour, an ALPHA layer over the intensities (mixed with
    // home values) and the programmer holding the first devices.
    std::vector<std::pair<std::string, CorvantisType *>> fade, full;
    for (int d = 0; d < busyDevices; ++d) {
        fade.emplace_back(idOf(d) + ":intensity", Testing::level(0.8f));
        fade.emplace_back(idOf(d) + ":color", Testing::rgbValue(1, 0.5, 0));
        full.emplace_back(idOf(d) + ":intensity", Testing::level(1.0f));
    }
    show.addCue("fade", 30, 30, 0, fade);
    show.addCue("full", 0, 0, 0, full);
    show.addCueList("main", {{1, "fade"}, {2, "full"}});
    show.addLayer("main", 0, OVERWRITE, 1, "main");
    auto wash = show.addLayer("wash", 1, ALPHA, 0.5f);
    for (int d = 100; d < busyDevices; ++d)
        wash->setStateValue(idOf(d), "intensity", Testing::level(0.4f));
    Programmer &programmer = show.playback.getProgrammer();
    DeviceSet captured = programmer.getCaptured();
    for (int d = 190; d < busyDevices; ++d) {
        auto *own = new Device(idOf(d), 1, "Fixture");
        own->addFloatParam("intensity", 0.3f, 0.0f);
        programmer.addDevice(own);
        captured = captured.add(devices[d]);
    }
    programmer.setCaptured(captured);

    PlaybackEngine engine(show.playback); // real time
    std::atomic<unsigned> cuesHeard{0};
    engine.addCueListener([&](const std::string &, float) { cuesHeard.fetch_add(1); });
    show.rig.setRefreshRate(1000);
    ASSERT_TRUE(engine.attach());
    show.rig.init();
    show.rig.run();
    ASSERT_TRUE(engine.go("main"));

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    auto until = [&] { return std::chrono::steady_clock::now() < deadline; };
    std::vector<std::thread> threads;
    threads.emplace_back([&] { // replaces values, d0-d99 and the programmer's devices' rig values
        for (unsigned n = 0; until(); ++n) {
            for (int d = 0; d < 100; ++d)
                devices[d]->setParam("intensity", new CorvantisFloat(static_cast<float>(n % 10) / 10.0f, 0, 1, 0));
            for (int d = 190; d < busyDevices; ++d)
                devices[d]->setParam("intensity", new CorvantisFloat(0.5f, 0, 1, 0));
            devices[n % 100]->setParam("color", Testing::rgbValue(0, 0, 1));
        }
    });
    threads.emplace_back([&] { // deletes and re-adds, d100-d149
        for (unsigned n = 0; until(); ++n) {
            Device *device = devices[100 + n % 50];
            device->deleteParameter(n % 2 ? "gobo" : "intensity");
            device->setParam("gobo", Testing::goboValue("Stars"));
            device->addFloatParam("intensity", 0.2f, 0.0f);
        }
    });
    threads.emplace_back([&] { // callbacks come and go on the devices being changed
        std::atomic<unsigned> calls{0};
        for (unsigned n = 0; until(); ++n) {
            Device *device = devices[n % 150];
            const int id = device->addParameterChangedCallback([&calls](Device *) { calls.fetch_add(1); });
            std::this_thread::yield();
            device->deleteParameterChangedCallback(id);
        }
    });
    threads.emplace_back([&] { // cue commands, status, releases and listeners
        for (unsigned n = 0; until(); ++n) {
            if (n % 11 == 10)
                engine.release("wash");
            else if (!engine.go("main"))
                engine.goTo("main", 1);
            const int listener = engine.addCueListener([](const std::string &, float) {});
            engine.status();
            engine.removeCueListener(listener);
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
    });
    threads.emplace_back([&] { // devices go and come back (only while the loop is stopped)
        for (unsigned n = 0; until(); ++n) {
            const int d = 150 + static_cast<int>(n % 40);
            show.rig.stop();
            show.rig.deleteDevice(idOf(d));
            Device *fresh = Testing::fixture(idOf(d));
            ASSERT_TRUE(show.rig.addDevice(fresh));
            patch->patchDevice(idOf(d), devicePatch(d));
            show.rig.run();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    for (std::thread &thread : threads)
        thread.join();

    EXPECT_GT(cuesHeard.load(), 0u);
    for (DiscardingInterface *iface : interfaces)
        EXPECT_GT(iface->sends(), 0u);
    // With the callers gone, the show reaches the devices' present values and the DMX output.
    ASSERT_TRUE(engine.release("wash"));
    ASSERT_TRUE(engine.goTo("main", 2));
    EXPECT_TRUE(waitUntil([&] { return show.intensity("d0") == 1.0f && interfaces[0]->lastFirstByte() == 255; }));
    EXPECT_TRUE(waitUntil([&] { return show.intensity("d120") == 1.0f; }));
    show.rig.stop();
    EXPECT_TRUE(engine.detach());
    Logger::setMinimumLevel(LogLevel::DEBUG);
}
