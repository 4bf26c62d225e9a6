// The web console's HTTP API, against the server on loopback: each request and its effect on the
// rig, the show and the files.

#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "core/CorvantisColor.h"
#include "core/CorvantisFloat.h"
#include "core/Device.h"
#include "showcontrol/Programmer.h"

#include "tools/console/ConsoleFixture.h"

namespace Corvantis::Testing {
namespace {

std::string encoded(const std::string &text) {
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.')
            out += static_cast<char>(c);
        else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

float intensityOf(Rig &rig, const std::string &id) {
    float value = -1;
    rig.getDevice(id)->getParam("intensity", value);
    return value;
}

const JSONNode &layerOf(const JSONNode &status, const std::string &name) {
    for (const JSONNode &layer : *status.find("layers"))
        if (text(layer, "name") == name)
            return layer;
    throw std::runtime_error("no layer " + name);
}

TEST(ConsoleApi, UniverseStatusAndDevicesReportWhatTheRigSends) {
    ConsoleFixture console;
    // The universe holds the bytes being sent: the interface's last frame.
    std::vector<int> slots = console.slots();
    ASSERT_EQ(slots.size(), 512u);
    std::vector<unsigned char> sent = console.output->lastFrame();
    ASSERT_EQ(sent.size(), 512u);
    EXPECT_EQ(slots[0], 127); // dim-1 at 0.5
    for (int slot : {0, 10, 11, 12, 13, 14, 20})
        EXPECT_EQ(slots[slot], sent[slot]) << "slot " << slot;
    EXPECT_EQ(console.get("/api/universe/0").body.find("universe")->asInt(), 0);

    ConsoleFixture::Answer status = console.get("/api/status");
    ASSERT_EQ(status.status, 200);
    EXPECT_EQ(status.body.find("refreshRate")->asInt(), 100);
    EXPECT_GT(status.body.find("passes")->asInt(), 0);
    const JSONNode &out = status.body.find("interfaces")->at(0);
    EXPECT_EQ(text(out, "id"), "out");
    EXPECT_TRUE(out.find("reported")->asBool());
    EXPECT_GT(out.find("sent")->asInt(), 0);
    const JSONNode &main = layerOf(status.body, "main");
    EXPECT_EQ(main.find("currentCue")->asInt(), 1);
    EXPECT_EQ(main.find("nextCue")->asInt(), 2);
    EXPECT_EQ(main.find("cues")->size(), 2u);
    EXPECT_EQ(text(main.find("cues")->at(1), "timeline"), "half");

    // The universe's layout: which device writes which slots (written slots counted once).
    ConsoleFixture::Answer universes = console.get("/api/universes");
    const JSONNode &universe = universes.body.find("universes")->at(0);
    EXPECT_EQ(universe.find("slotsWritten")->asInt(), 1 + 1 + 5 + 6);
    const JSONNode &spot = universe.find("devices")->at(3);
    EXPECT_EQ(text(spot, "id"), "spot-1");
    EXPECT_EQ(spot.find("address")->asInt(), 21);
    EXPECT_EQ(spot.find("slots")->asInt(), 6);
    EXPECT_EQ(text(spot.find("parameters")->at(1), "name"), "pan");
    EXPECT_EQ(spot.find("parameters")->at(1).find("slots")->asInt(), 2);

    // Selections list the devices by channel with their patch and parameters.
    ConsoleFixture::Answer front = console.get("/api/devices?select=" + encoded("$area=front|$area=cyc"));
    ASSERT_EQ(front.status, 200);
    ASSERT_EQ(front.body.find("devices")->size(), 2u);
    EXPECT_EQ(text(front.body.find("devices")->at(0), "id"), "dim-1");
    const JSONNode &led = front.body.find("devices")->at(1);
    EXPECT_EQ(led.find("patch")->at(0).find("address")->asInt(), 11);
    const JSONNode *colour = led.find("parameters")->find("color");
    EXPECT_EQ(colour->find("gamut")->size(), 3u); // the white emitter lies inside the RGB triangle
    EXPECT_EQ(colour->find("emitters")->size(), 4u);
    EXPECT_GT(colour->find("xy")->at(0).asDouble(), 0.1);
    ConsoleFixture::Answer none = console.get("/api/devices?select=" + encoded("#99"));
    EXPECT_EQ(none.status, 200);
    EXPECT_EQ(none.body.find("count")->asInt(), 0);
    EXPECT_EQ(text(none.body, "message"), "the selector selects no device");
    ConsoleFixture::Answer spotDevice = console.get("/api/device/spot-1");
    EXPECT_EQ(spotDevice.body.find("parameters")->find("gobo")->find("options")->size(), 2u);
    EXPECT_EQ(spotDevice.body.find("parameters")->find("pan")->find("max")->asInt(), 540);
}

TEST(ConsoleApi, SetChangesTheSelectedDevicesAndTheirBytes) {
    ConsoleFixture console(ConsoleFixture::Options{false, ""});
    struct Case {
        const char *body;
        int slot;
        int expected;
    };
    const Case cases[] = {
        {R"({"select": "$area=front", "parameter": "intensity", "value": 0.25})", 0, 63},
        {R"({"device": "dim-2", "parameter": "intensity", "value": 1})", 1, 255},
        {R"({"select": "spot-1", "parameter": "gobo", "value": "Stars"})", 20, 100},
        {R"({"select": "spot-1", "parameter": "pan", "value": 270})", 21, 127},
        {R"({"select": "spot-1", "parameter": "color", "rgb": [0, 0.5, 1]})", 23, 0},
        {R"({"select": "spot-1", "parameter": "color", "hsv": [0, 1, 1]})", 23, 255},
        {R"({"select": "led-1", "parameter": "color", "channel": "White", "value": 1})", 14, 255},
    };
    for (const Case &c : cases) {
        ConsoleFixture::Answer answer = console.post("/api/set", c.body);
        EXPECT_EQ(answer.status, 200) << c.body << " " << answer.body.writeCompact();
        console.waitForPasses(2);
        EXPECT_EQ(console.slots()[static_cast<std::size_t>(c.slot)], c.expected) << c.body;
    }
    EXPECT_FLOAT_EQ(intensityOf(console.rig, "dim-1"), 0.25f);

    // Chromaticity: the emitters' drives change so that the colour sits at the point.
    const std::vector<int> before = console.slots();
    ConsoleFixture::Answer xy =
        console.post("/api/set", R"({"select": "led-1", "parameter": "color", "xy": [0.45, 0.35]})");
    ASSERT_EQ(xy.status, 200) << xy.body.writeCompact();
    CorvantisColor *colour = console.rig.getDevice("led-1")->getColor();
    EXPECT_NEAR(colour->getx(), 0.45, 1e-3);
    EXPECT_NEAR(colour->gety(), 0.35, 1e-3);
    console.waitForPasses(2);
    const std::vector<int> after = console.slots();
    EXPECT_NE(std::vector<int>(before.begin() + 11, before.begin() + 15),
              std::vector<int>(after.begin() + 11, after.begin() + 15));
}

TEST(ConsoleApi, RefusedRequestsAnswerWhyAndChangeNothing) {
    ConsoleFixture console;
    const std::string state = console.everything();
    const std::vector<int> slots = console.slots();
    struct Case {
        const char *path;
        std::string body;
        int status;
        const char *says;
    };
    const std::vector<Case> cases = {
        {"/api/set", R"({"select": "$area=(", "parameter": "intensity", "value": 1})", 400, "bad selector"},
        {"/api/set", R"({"select": "#99", "parameter": "intensity", "value": 1})", 404, "selects no device"},
        {"/api/set", R"({"device": "nobody", "parameter": "intensity", "value": 1})", 404, "no device nobody"},
        {"/api/set", R"({"select": "*", "parameter": "intensity", "value": 1.5})", 400, "outside the range [0, 1]"},
        {"/api/set", R"({"select": "*", "parameter": "intensity", "value": -0.1})", 400, "outside the range"},
        {"/api/set", R"({"select": "*", "parameter": "intensity", "value": "bright"})", 400, "of type float"},
        {"/api/set", R"({"select": "*", "parameter": "intensity"})", 400, "needs a value"},
        {"/api/set", R"({"select": "*", "parameter": "shutter", "value": 1})", 400,
         "no selected device has a parameter shutter"},
        {"/api/set", R"({"select": "spot-1", "parameter": "gobo", "value": "Flames"})", 400, "not an option"},
        {"/api/set", R"({"select": "spot-1", "parameter": "pan", "value": 600})", 400, "degrees is outside"},
        {"/api/set", R"({"select": "led-1", "parameter": "color", "xy": [0.1, 0.8]})", 400, "outside the gamut"},
        {"/api/set", R"({"select": "spot-1", "parameter": "color", "xy": [0.3, 0.3]})", 400, "has no emitters"},
        {"/api/set", R"({"select": "led-1", "parameter": "color", "rgb": [1, 0]})", 400, "three numbers"},
        {"/api/set", R"({"select": "led-1", "parameter": "color", "hsv": [400, 1, 1]})", 400, "hue in [0, 360]"},
        {"/api/set", R"({"select": "led-1", "parameter": "color", "channel": "Amber", "value": 1})", 400,
         "no channel Amber"},
        // One device out of range refuses the change for all of them.
        {"/api/set", R"({"select": "dim-1,spot-1", "parameter": "pan", "value": 1000})", 400, "outside"},
        {"/api/set", "{\"select\": \"" + std::string(5000, '#') + "\", \"parameter\": \"intensity\", \"value\": 1}",
         400, "longer than 4096"},
        {"/api/set", "[1, 2]", 400, "must be a JSON object"},
        {"/api/set", "{\"select\": ", 400, "not JSON"},
        {"/api/set", R"({"parameter": "intensity", "value": 1})", 400, "needs \"select\""},
        {"/api/show/go", R"({"layer": "nowhere"})", 404, "no layer nowhere"},
        {"/api/show/goto", R"({"layer": "main", "cue": 7})", 404, "no cue 7"},
        {"/api/show/dance", R"({"layer": "main"})", 404, "unknown show command"},
        {"/api/show/opacity", R"({"layer": "main", "value": 2})", 400, "[0, 1]"},
        {"/api/grandmaster", R"({"value": -1})", 400, "[0, 1]"},
        {"/api/programmer/capture", R"({"select": "$area=("})", 400, "bad selector"},
        {"/api/save", R"({"file": "/etc/passwd"})", 400, "\"rig\" or \"show\""},
        {"/api/nothing", "{}", 404, "no such resource"},
    };
    for (const Case &c : cases) {
        ConsoleFixture::Answer answer = console.post(c.path, c.body);
        EXPECT_EQ(answer.status, c.status) << c.path << " " << c.body.substr(0, 100);
        EXPECT_NE(text(answer.body, "error").find(c.says), std::string::npos)
            << c.path << " " << c.body.substr(0, 100) << " -> " << text(answer.body, "error");
    }
    // Requests that bypass the rules of the policy.
    EXPECT_EQ(
        console.post("/api/set", R"({"select": "*", "parameter": "intensity", "value": 1})", {}, "text/plain").status,
        415);
    EXPECT_EQ(console
                  .post("/api/set", R"({"select": "*", "parameter": "intensity", "value": 1})",
                        {{"Origin", "http://evil.example"}})
                  .status,
              403);
    EXPECT_EQ(console.get("/api/status", {{"Host", "evil.example:80"}}).status, 403);
    EXPECT_EQ(console.get("/api/universe/9").status, 404);
    EXPECT_EQ(console.get("/api/universe/x1").status, 400);
    EXPECT_EQ(console.post("/api/set", std::string(70 * 1024, ' ')).status, 413);

    console.waitForPasses(2);
    EXPECT_EQ(console.everything(), state);
    EXPECT_EQ(console.slots()[0], slots[0]);
    // Request errors are answered, not kept for every operator's status panel.
    EXPECT_TRUE(console.tail->lines().empty());
}

TEST(ConsoleApi, CueCommandsOpacityAndGrandmasterDriveTheShow) {
    ConsoleFixture console;
    auto main = [&] { return layerOf(console.get("/api/status").body, "main"); };
    EXPECT_EQ(main().find("currentCue")->asInt(), 1);
    console.waitForPasses(3);
    EXPECT_EQ(console.slots()[1], 255); // cue 1: dim-2 full

    ConsoleFixture::Answer go = console.post("/api/show/go", R"({"layer": "main"})");
    ASSERT_EQ(go.status, 200);
    EXPECT_EQ(go.body.find("layer")->find("currentCue")->asInt(), 2);
    EXPECT_TRUE(go.body.find("layer")->find("nextCue")->isNull());
    console.waitForPasses(3);
    EXPECT_EQ(console.slots()[1], 127);

    // On the last cue, go stays there and says so.
    ConsoleFixture::Answer last = console.post("/api/show/go", R"({"layer": "main"})");
    EXPECT_EQ(last.status, 409);
    EXPECT_NE(text(last.body, "error").find("did nothing"), std::string::npos);

    EXPECT_EQ(console.post("/api/show/back", R"({"layer": "main"})").body.find("layer")->find("currentCue")->asInt(),
              1);
    EXPECT_EQ(console.post("/api/show/goto", R"({"layer": "main", "cue": 2})")
                  .body.find("layer")
                  ->find("currentCue")
                  ->asInt(),
              2);
    ConsoleFixture::Answer stop = console.post("/api/show/stop", R"({"layer": "main"})");
    EXPECT_EQ(text(*stop.body.find("layer"), "state"), "stopped");

    // Released, the layer leaves the show: dim-2 returns to its home value; go starts over.
    ConsoleFixture::Answer release = console.post("/api/show/release", R"({"layer": "main"})");
    EXPECT_EQ(text(*release.body.find("layer"), "state"), "released");
    EXPECT_TRUE(release.body.find("layer")->find("released")->asBool());
    EXPECT_TRUE(release.body.find("layer")->find("currentCue")->isNull());
    console.waitForPasses(3);
    EXPECT_EQ(console.slots()[1], 0);
    ConsoleFixture::Answer again = console.post("/api/show/go", R"({"layer": "main"})");
    EXPECT_EQ(again.body.find("layer")->find("currentCue")->asInt(), 1);
    EXPECT_FALSE(again.body.find("layer")->find("released")->asBool());
    console.waitForPasses(3);
    EXPECT_EQ(console.slots()[1], 255);

    EXPECT_EQ(console.post("/api/show/opacity", R"({"layer": "main", "value": 0.25})").status, 200);
    EXPECT_DOUBLE_EQ(main().find("opacity")->asDouble(), 0.25);
    EXPECT_FLOAT_EQ(console.show->playback().getLayer("main")->getOpacity(), 0.25f);

    EXPECT_EQ(console.post("/api/grandmaster", R"({"value": 0.5})").status, 200);
    EXPECT_FLOAT_EQ(console.show->playback().getGrandmaster(), 0.5f);
    EXPECT_DOUBLE_EQ(console.get("/api/status").body.find("grandmaster")->asDouble(), 0.5);
}

TEST(ConsoleApi, WithoutAShowTheShowRequestsAreRefused) {
    ConsoleFixture console(ConsoleFixture::Options{false, ""});
    EXPECT_TRUE(console.get("/api/status").body.find("grandmaster")->isNull());
    for (const char *path : {"/api/show/go", "/api/grandmaster", "/api/programmer/capture"})
        EXPECT_EQ(console.post(path, R"({"layer": "main", "value": 1, "select": "*"})").status, 409) << path;
    EXPECT_EQ(console.post("/api/save", R"({"file": "show"})").status, 409);
}

TEST(ConsoleApi, CapturedDevicesAreSetInTheProgrammerOverTheShow) {
    ConsoleFixture console;
    console.waitForPasses(3);
    ASSERT_EQ(console.slots()[1], 255); // the show holds dim-2 at full
    // Set on the rig, the show's next pass writes its own value again.
    EXPECT_EQ(console.post("/api/set", R"({"device": "dim-2", "parameter": "intensity", "value": 0.2})").status, 200);
    console.waitForPasses(3);
    EXPECT_EQ(console.slots()[1], 255);

    ConsoleFixture::Answer captured = console.post("/api/programmer/capture", R"({"select": "dim-2"})");
    ASSERT_EQ(captured.status, 200);
    EXPECT_EQ(captured.body.find("captured")->at(0).asString(), "dim-2");
    ConsoleFixture::Answer set =
        console.post("/api/set", R"({"device": "dim-2", "parameter": "intensity", "value": 0.2})");
    EXPECT_EQ(set.body.find("programmer")->asInt(), 1);
    console.waitForPasses(3);
    EXPECT_EQ(console.slots()[1], 51);
    EXPECT_DOUBLE_EQ(
        console.get("/api/device/dim-2").body.find("parameters")->find("intensity")->find("value")->asDouble(), 0.2);

    EXPECT_EQ(console.post("/api/programmer/clear", "{}").body.find("captured")->size(), 0u);
    console.waitForPasses(3);
    EXPECT_EQ(console.slots()[1], 255);
}

TEST(ConsoleApi, SaveReplacesOnlyTheFilesItWasStartedWithWhole) {
    ConsoleFixture console;
    ::chmod(console.rigFile.c_str(), 0640);
    ASSERT_EQ(console.post("/api/set", R"({"device": "dim-1", "parameter": "intensity", "value": 0.75})").status, 200);
    ConsoleFixture::Answer saved = console.post("/api/save", R"({"file": "rig"})");
    ASSERT_EQ(saved.status, 200) << saved.body.writeCompact();
    Rig reloaded;
    ASSERT_TRUE(reloaded.load(console.rigFile));
    EXPECT_FLOAT_EQ(intensityOf(reloaded, "dim-1"), 0.75f);
    struct stat info {};
    ::stat(console.rigFile.c_str(), &info);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    EXPECT_EQ(console.post("/api/save", R"({"file": "show"})").status, 200);
    EXPECT_NE(TempDir::read(console.showFile).find("\"playback\""), std::string::npos);
    // Nothing else was written into the folder.
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(std::filesystem::path(console.rigFile).parent_path()))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"rig.json", "show.json"}));
}

TEST(ConsoleApi, ATokenGuardsTheApiButNotThePage) {
    ConsoleFixture console(ConsoleFixture::Options{true, "0123456789abcdef0123456789abcdef"});
    EXPECT_EQ(console.get("/api/status").status, 401);
    EXPECT_EQ(console.get("/api/status", {{"Authorization", "Bearer 0123456789abcdef0123456789abcdee"}}).status, 403);
    EXPECT_EQ(console.get("/api/status", {{"Authorization", "Bearer 0123456789abcdef0123456789abcdef"}}).status, 200);
    EXPECT_EQ(console.get("/api/status?token=0123456789abcdef0123456789abcdef").status, 200);
    EXPECT_EQ(console.post("/api/show/go", R"({"layer": "main"})").status, 401);
    httplib::Result page = console.client->Get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("Corvantis console"), std::string::npos);
    EXPECT_NE(page->get_header_value("Content-Security-Policy").find("default-src 'none'"), std::string::npos);
    EXPECT_EQ(console.client->Get("/console.js")->status, 200);
    EXPECT_EQ(console.client->Get("/../rig.json")->status, 404);
}

TEST(ConsoleApi, OffLoopbackTheServerRefusesToStartWithoutAToken) {
    Rig rig;
    Console::ConsoleApi api(rig, nullptr, nullptr, Console::ConsoleFiles{"rig.json", ""});
    Console::LiveFeed feed(api);
    Console::ConsoleServer::Options options;
    options.bind = "0.0.0.0";
    options.port = 0;
    Console::ConsoleServer server(api, feed, options);
    std::string error;
    EXPECT_FALSE(server.start(error)); // refused before anything is bound
    EXPECT_NE(error.find("needs a token"), std::string::npos) << error;
    options.bind = "localhost";
    Console::ConsoleServer named(api, feed, options);
    EXPECT_FALSE(named.start(error));
    EXPECT_NE(error.find("needs an IP address"), std::string::npos) << error;
}

TEST(ConsoleApi, ASecondConsoleCannotTakeAPortInUse) {
    ConsoleFixture console;
    Console::LiveFeed feed(*console.api);
    Console::ConsoleServer::Options options;
    options.port = console.server->port();
    Console::ConsoleServer second(*console.api, feed, options);
    std::string error;
    EXPECT_FALSE(second.start(error)); // it would share the port and answer half the requests
    EXPECT_NE(error.find("in use"), std::string::npos) << error;
    EXPECT_EQ(console.get("/api/status").status, 200);
}

// Reads frames of one event stream on a thread of its own until told to stop.
class EventReader {
public:
    EventReader(int port, const std::string &path) {
        thread_ = std::thread([this, port, path] {
            httplib::Client client("127.0.0.1", port);
            client.set_read_timeout(5, 0);
            client.Get(path.c_str(), [this](const char *data, std::size_t length) {
                std::lock_guard<std::mutex> lock(mutex_);
                buffer_.append(data, length);
                for (std::size_t end; (end = buffer_.find("\n\n")) != std::string::npos;) {
                    const std::string event = buffer_.substr(0, end);
                    buffer_.erase(0, end + 2);
                    const std::size_t data = event.find("data: ");
                    if (data != std::string::npos)
                        frames_.push_back(JSONNode::parse(event.substr(data + 6)));
                }
                return !stop_.load();
            });
        });
    }
    ~EventReader() {
        stop_.store(true);
        thread_.join();
    }
    /// Waits (bounded) for a frame that `match` accepts.
    bool waitFor(const std::function<bool(const JSONNode &)> &match) {
        for (int i = 0; i < 300; ++i) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                for (const JSONNode &frame : frames_)
                    if (match(frame))
                        return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

private:
    std::thread thread_;
    std::mutex mutex_;
    std::string buffer_;
    std::vector<JSONNode> frames_;
    std::atomic<bool> stop_{false};
};

bool changesSlot(const JSONNode &frame, int slot, int value) {
    const JSONNode *universe = frame.find("universe");
    const JSONNode *changes = universe ? universe->find("changes") : nullptr;
    if (!changes)
        return false;
    for (const JSONNode &run : *changes) {
        const int first = static_cast<int>(run.at(0).asInt());
        if (slot >= first && slot < first + static_cast<int>(run.size()) - 1 &&
            run.at(static_cast<std::size_t>(slot - first) + 1).asInt() == value)
            return true;
    }
    return false;
}

TEST(ConsoleApi, EveryStreamGetsTheWholeStateThenOnlyWhatChanged) {
    ConsoleFixture console;
    const std::string path = "/api/events?universe=0&select=dim-1";
    EventReader first(console.server->port(), path), second(console.server->port(), path);
    auto full = [](const JSONNode &frame) {
        const JSONNode *universe = frame.find("universe");
        return frame.find("full")->asBool() && universe && universe->find("slots") &&
               universe->find("slots")->size() == 512 && frame.find("status") && frame.find("layers") &&
               frame.find("devices")->find("dim-1");
    };
    ASSERT_TRUE(first.waitFor(full));
    ASSERT_TRUE(second.waitFor(full));

    // A change made by one client reaches both streams as the changed slot and device value.
    ASSERT_EQ(console.post("/api/set", R"({"device": "dim-1", "parameter": "intensity", "value": 0.2})").status, 200);
    for (EventReader *reader : {&first, &second}) {
        EXPECT_TRUE(reader->waitFor([](const JSONNode &frame) { return changesSlot(frame, 0, 51); }));
        EXPECT_TRUE(reader->waitFor([](const JSONNode &frame) {
            const JSONNode *devices = frame.find("devices");
            const JSONNode *dim = devices ? devices->find("dim-1") : nullptr;
            return !frame.find("full")->asBool() && dim &&
                   std::fabs(dim->find("intensity")->find("value")->asDouble() - 0.2) < 1e-6;
        }));
    }
    // A cue command reaches the streams as the layer that changed, alone.
    ASSERT_EQ(console.post("/api/show/go", R"({"layer": "main"})").status, 200);
    EXPECT_TRUE(first.waitFor([](const JSONNode &frame) {
        const JSONNode *layers = frame.find("layers");
        const JSONNode *main = layers ? layers->find("main") : nullptr;
        return main && main->find("currentCue")->asInt() == 2;
    }));
    // A warning logged by the library reaches the streams' log.
    Logger::log(LogLevel::WARN, "a warning for the status panel");
    EXPECT_TRUE(second.waitFor([](const JSONNode &frame) {
        const JSONNode *log = frame.find("log");
        return log && log->size() == 1 &&
               log->at(0).asString().find("a warning for the status panel") != std::string::npos;
    }));
}

TEST(ConsoleApi, StreamsBeyondTheLimitAreRefusedAndFreedOnesReused) {
    ConsoleFixture console;
    std::vector<std::shared_ptr<Console::LiveFeed::Subscription>> held;
    for (std::size_t i = 0; i < Console::LiveFeed::maxSubscribers; ++i)
        held.push_back(console.feed->subscribe(Console::Watch{}));
    EXPECT_EQ(console.get("/api/events").status, 503);
    held.pop_back();
    EXPECT_NE(console.feed->subscribe(Console::Watch{}), nullptr);
    EXPECT_EQ(console.get("/api/events?universe=7").status, 404);
    EXPECT_EQ(console.get("/api/events?select=" + encoded("$area=(")).status, 400);
}

} // namespace
} // namespace Corvantis::Testing
