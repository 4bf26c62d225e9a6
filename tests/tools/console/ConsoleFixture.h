/*
 * Brings up a whole console for a test and takes it down again: rig and show JSON go to a
 * temporary folder, are loaded, and are handed to the API, the live feed and the HTTP server, in
 * that order, because each is built on the one before. Tests talk to it through get and post,
 * which turn an HTTP result into a status and a parsed body. The rig runs in the background from
 * the constructor on, so a test that changes something calls waitForPasses before it looks at the
 * output.
 */
#pragma once

// A console on a small rig and show, served on a free loopback port, and a client for it.
//
// The rig: dim-1 and dim-2 (dimmers, $area=front and back), led-1 (an RGBW colour with emitters)
// and spot-1 (a gobo wheel, pan, an RGB colour), patched into universe 0 of "dmx", which a
// recording interface sends. The show: layer "main" (OVERWRITE) with cues 1 (dim-2 to full) and 2
// (dim-2 to half), both without fades.

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/JSONNode.h"
#include "core/Logger.h"
#include "core/Rig.h"
#include "dmx/DMXPatch.h"
#include "fakes/RecordingInterface.h"
#include "support/RigFixtures.h"
#include "tools/ShowMode.h"
#include "tools/console/ConsoleApi.h"
#include "tools/console/ConsoleServer.h"
#include "tools/console/LiveFeed.h"
#include "tools/console/LogTail.h"

// Last: it brings <resolv.h>, whose macro _res would clash with names in Eigen's headers.
#include <httplib.h>

namespace Corvantis::Testing {

// Addresses in devicePatch count from 0 and a map's "start" is added to them. led-1 at 10
// therefore has its intensity at index 10 and its four colours at 11 to 14; spot-1 at 20 has the
// gobo at 20, pan on the two slots 21 and 22, and its colour at 23 to 25. Tests that compare slots
// depend on these places.
inline const char *consoleRig() {
    return R"({"version": "2.3", "refreshRate": 100, "devices": {
  "dim-1": {"channel": 1, "type": "Dimmer", "parameters": {
     "intensity": {"type": "float", "val": 0.5, "default": 0, "max": 1, "min": 0}}, "metadata": {"area": "front"}},
  "dim-2": {"channel": 2, "type": "Dimmer", "parameters": {
     "intensity": {"type": "float", "val": 0, "default": 0, "max": 1, "min": 0}}, "metadata": {"area": "back"}},
  "led-1": {"channel": 3, "type": "RGBW", "parameters": {
     "intensity": {"type": "float", "val": 1, "default": 0, "max": 1, "min": 0},
     "color": {"type": "color", "channels": {"Red": 0.2, "Green": 0.4, "Blue": 1, "White": 0},
               "basis": {"Red": {"X": 41.24, "Y": 21.26, "Z": 1.93}, "Green": {"X": 35.76, "Y": 71.52, "Z": 11.92},
                         "Blue": {"X": 18.05, "Y": 7.22, "Z": 95.05}, "White": {"X": 95.05, "Y": 100, "Z": 108.9}},
               "weight": 1, "mode": "ADDITIVE"}}, "metadata": {"area": "cyc"}},
  "spot-1": {"channel": 4, "type": "Spot", "parameters": {
     "gobo": {"type": "enum", "active": "Open", "tweak": 0, "mode": "FIRST", "default": "Open", "rangeMax": 255,
              "interpMode": "SNAP", "keys": {"Open": 0, "Stars": 100}},
     "pan": {"type": "orientation", "unit": "degree", "val": 90, "default": 90, "max": 540, "min": 0},
     "color": {"type": "color", "channels": {"Red": 1, "Green": 1, "Blue": 1}, "basis": {}, "weight": 1,
               "mode": "BASIC_RGB"}}, "metadata": {"area": "over"}}},
 "patches": {"dmx": {"type": "DMXPatch", "interfaces": {}, "universes": {},
   "deviceMaps": {
     "dimmer": {"intensity": {"start": 0, "ctype": "FLOAT_TO_SINGLE"}},
     "rgbw": {"intensity": {"start": 0, "ctype": "FLOAT_TO_SINGLE"}, "color": {"start": 1, "ctype": "COLOR_RGBW"}},
     "spot": {"gobo": {"start": 0, "ctype": "ENUM"}, "pan": {"start": 1, "ctype": "ORI_TO_FINE"},
              "color": {"start": 3, "ctype": "COLOR_RGB"}}},
   "devicePatch": {
     "dim-1": {"mapType": "dimmer", "addr": 0, "universe": 0},
     "dim-2": {"mapType": "dimmer", "addr": 1, "universe": 0},
     "led-1": {"mapType": "rgbw", "addr": 10, "universe": 0},
     "spot-1": {"mapType": "spot", "addr": 20, "universe": 0}}}}})";
}

// The cue list maps cue numbers to timelines by name, and the layer names its cue list, so "main",
// "full" and "half" must stay the same wherever they appear. Each timeline has one keyframe at
// time 0, and a key such as "dim-2:intensity" joins the device id and the parameter.
inline const char *consoleShow() {
    return R"({"playback": {"version": "2.3", "grandmaster": 1,
 "cueLists": {"main": {"cues": {"1": "full", "2": "half"}}},
 "timelines": {
  "full": {"upfade": 0, "downfade": 0, "delay": 0, "type": "cue", "cueData": {"type": "cue", "loops": 1, "keyframes": {
     "dim-2:intensity": {"0": {"t": 0, "val": {"type": "float", "val": 1, "default": 0, "max": 1, "min": 0}}}}}},
  "half": {"upfade": 0, "downfade": 0, "delay": 0, "type": "cue", "cueData": {"type": "cue", "loops": 1, "keyframes": {
     "dim-2:intensity": {"0": {"t": 0, "val": {"type": "float", "val": 0.5, "default": 0, "max": 1, "min": 0}}}}}}},
 "layers": {"main": {"name": "main", "priority": 0, "mode": "OVERWRITE", "opacity": 1, "cueList": "main", "state": {}}},
 "groups": {}, "dynamic_groups": {}, "programmer": {"devices": {}, "captured": {}}}})";
}

/// The console, started in the constructor and stopped in the destructor.
class ConsoleFixture {
public:
    struct Options {
        // When false, no show session is made: the API gets a null show and an empty show path.
        bool show = true;
        std::string token;
    };

    ConsoleFixture() : ConsoleFixture(Options{}) {}
    // A failure throws, which fails the test with a message instead of leaving it to run against
    // half a console.
    explicit ConsoleFixture(Options options) {
        tail = std::make_shared<Console::LogTail>(nullptr);
        // The log destination is global to the process, so only one fixture can collect log lines
        // at a time; the destructor sets it back to null.
        Logger::setDestination(tail);
        rigFile = folder.write("rig.json", consoleRig());
        showFile = folder.write("show.json", consoleShow());
        if (!rig.load(rigFile))
            throw std::runtime_error("the console test rig does not load");
        patch = rig.getPatchAsDMXPatch("dmx");
        // Kept as a raw pointer so that tests can look at what was sent; the fixture itself never
        // deletes it.
        output = new Fakes::RecordingInterface("out");
        patch->assignInterface(output, 0);
        if (options.show) {
            show = std::make_unique<Tool::ShowSession>(rig, showFile, 0);
            if (!show->ok())
                throw std::runtime_error("the console test show does not load");
        }
        api = std::make_unique<Console::ConsoleApi>(rig, show.get(), tail.get(),
                                                    Console::ConsoleFiles{rigFile, options.show ? showFile : ""});
        feed = std::make_unique<Console::LiveFeed>(*api, 25);
        Console::ConsoleServer::Options serving;
        // Port 0 lets the system pick a free port, so the real number is known only after start
        // and is read back for the client below.
        serving.port = 0;
        serving.token = options.token;
        server = std::make_unique<Console::ConsoleServer>(*api, *feed, serving);
        std::string error;
        if (!server->start(error))
            throw std::runtime_error(error);
        rig.init();
        if (show)
            show->start();
        rig.run();
        feed->start();
        client = std::make_unique<httplib::Client>("127.0.0.1", server->port());
        // Five seconds and no microseconds: a request that hangs ends as a failed result instead
        // of blocking the test run.
        client->set_read_timeout(5, 0);
        // Lets the rig complete a few passes first, so a test does not begin before the first
        // output is there.
        waitForPasses(3);
    }
    // Works from the outside in: the client closes, then the server stops taking requests, and
    // only then do the rig and the show behind it stop. The log destination is reset last, so
    // lines logged during the shutdown still reach the tail.
    ~ConsoleFixture() {
        client.reset();
        server->stop();
        rig.stop();
        if (show)
            show->stop();
        Logger::setDestination(nullptr);
    }

    /// Waits (bounded) until the rig has completed `count` more passes, so a change is sent.
    void waitForPasses(std::uint64_t count) {
        // Counted from the moment of the call. The loop gives up after 500 sleeps of 2 ms, about a
        // second, and returns without reporting it, so a stalled rig shows in the test's own
        // expectations.
        const std::uint64_t target = rig.passCount() + count;
        for (int i = 0; i < 500 && rig.passCount() < target; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }

    struct Answer {
        // Stays 0 when there was no HTTP response at all, such as a refused connection or a
        // timeout.
        int status = 0;
        JSONNode body;
    };
    static Answer answerOf(const httplib::Result &result) {
        Answer answer;
        if (!result)
            return answer;
        answer.status = result->status;
        try {
            answer.body = JSONNode::parse(result->body);
        } catch (const std::exception &) {
            // A body that is not JSON becomes an empty object, so a test can still check the
            // status and look up members without a special case.
            answer.body = JSONNode::object();
        }
        return answer;
    }
    Answer get(const std::string &path, const httplib::Headers &headers = {}) {
        return answerOf(client->Get(path.c_str(), headers));
    }
    // The content type is a parameter so that a test can also send one the server has to refuse.
    Answer post(const std::string &path, const std::string &body, const httplib::Headers &headers = {},
                const std::string &type = "application/json") {
        return answerOf(client->Post(path.c_str(), headers, body, type.c_str()));
    }
    /// The slots of universe 0 as the API reports them.
    std::vector<int> slots() {
        // Stays empty when the answer has no "slots" member, so a failed request shows as a wrong
        // size.
        std::vector<int> values;
        Answer answer = get("/api/universe/0");
        if (const JSONNode *list = answer.body.find("slots"))
            for (const JSONNode &slot : *list)
                values.push_back(static_cast<int>(slot.asInt()));
        return values;
    }
    /// Every device's parameters, to compare before and after a refused request.
    std::string everything() { return get("/api/devices?select=*").body.writeCompact(); }

    // Members are destroyed in reverse order, so keep this one: the server goes before the feed,
    // the feed before the API, and these before the show and the rig they refer to. The folder
    // comes first here and is therefore removed last.
    TempDir folder;
    std::string rigFile, showFile;
    std::shared_ptr<Console::LogTail> tail;
    Rig rig;
    DMXPatch *patch = nullptr;
    Fakes::RecordingInterface *output = nullptr;
    std::unique_ptr<Tool::ShowSession> show;
    std::unique_ptr<Console::ConsoleApi> api;
    std::unique_ptr<Console::LiveFeed> feed;
    std::unique_ptr<Console::ConsoleServer> server;
    std::unique_ptr<httplib::Client> client;
};

/// `name` of `node` (an object) as text, "" when absent.
inline std::string text(const JSONNode &node, const char *name) {
    const JSONNode *member = node.find(name);
    return member ? member->asString() : std::string();
}

} // namespace Corvantis::Testing
