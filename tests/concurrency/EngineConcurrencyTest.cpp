// A show plays in the rig's update loop while caller threads load playback snapshots into it,
// save snapshots of it and issue cue commands. Run under ThreadSanitizer, this must report
// nothing; everywhere it must neither crash nor deadlock.

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/Logger.h"
#include "showcontrol/Snapshot.h"
#include "support/EngineFixtures.h"

using namespace Corvantis;
using namespace Corvantis::ShowControl;
using Corvantis::Testing::EngineShow;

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
                targets.emplace_back(idOf(d) + ":intensity", new CorvantisFloat(scale * q / 3.0f, 0, 1, 0));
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
