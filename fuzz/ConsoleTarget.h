/*
 * Turns raw bytes into calls on the console API and the access policy, and requires the stated
 * properties of what comes back. One `World` per process, built from the embedded rig and show
 * texts at the first non-empty input, serves all inputs, so a change accepted from one is still
 * there for the next. `consoleRequest` picks a branch by the first byte, and an input that does
 * not return early ends with an engine pass and a rig update.
 */
#pragma once

// The fuzz target of the web console's request handling (fuzz/console.cpp), shared with the
// console's test suite, which replays its corpus. It links the tool's parts, so it lives apart
// from Targets.h.
//
// An input is one request: its first byte picks the operation, the rest is the request body (or
// the query text). Properties: every answer is a JSON object with a status the API documents, a
// refusal carries an "error", and a refused change leaves every device as it was.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <unistd.h>

#include "core/JSONNode.h"
#include "core/Logger.h"
#include "core/Rig.h"
#include "fuzz/Targets.h"
#include "tools/ShowMode.h"
#include "tools/console/AccessPolicy.h"
#include "tools/console/ConsoleApi.h"
#include "tools/console/LogTail.h"

namespace Corvantis::Fuzz {

namespace ConsoleDetail {

// The devices cover float, color, enum and orientation parameters. Only `dim` and `led` are
// patched, at addresses 0 and 5 of universe 0; `spot` has no patch entry, so requests meet both
// cases.
inline const char *rigText() {
    return R"({"version": "2.3", "devices": {
  "dim": {"channel": 1, "type": "Dimmer", "parameters": {
     "intensity": {"type": "float", "val": 0.5, "default": 0, "max": 1, "min": 0}}, "metadata": {"area": "front"}},
  "led": {"channel": 2, "type": "RGBW", "parameters": {
     "intensity": {"type": "float", "val": 1, "default": 0, "max": 1, "min": 0},
     "color": {"type": "color", "channels": {"Red": 0.2, "Green": 0.4, "Blue": 1, "White": 0},
               "basis": {"Red": {"X": 41.24, "Y": 21.26, "Z": 1.93}, "Green": {"X": 35.76, "Y": 71.52, "Z": 11.92},
                         "Blue": {"X": 18.05, "Y": 7.22, "Z": 95.05}, "White": {"X": 95.05, "Y": 100, "Z": 108.9}},
               "weight": 1, "mode": "ADDITIVE"}}},
  "spot": {"channel": 3, "type": "Spot", "parameters": {
     "gobo": {"type": "enum", "active": "Open", "tweak": 0, "mode": "FIRST", "default": "Open", "rangeMax": 255,
              "interpMode": "SNAP", "keys": {"Open": 0, "Stars": 100}},
     "pan": {"type": "orientation", "unit": "radian", "val": 1, "default": 1, "max": 6, "min": 0},
     "color": {"type": "color", "channels": {"Red": 1, "Green": 1, "Blue": 1}, "basis": {}, "weight": 1,
               "mode": "BASIC_RGB"}}}},
 "patches": {"dmx": {"type": "DMXPatch", "interfaces": {}, "universes": {},
   "deviceMaps": {"all": {"intensity": {"start": 0, "ctype": "FLOAT_TO_SINGLE"}, "color": {"start": 1, "ctype": "COLOR_RGBW"}}},
   "devicePatch": {"dim": {"mapType": "all", "addr": 0, "universe": 0}, "led": {"mapType": "all", "addr": 5, "universe": 0}}}}})";
}

// The cue list names timelines `a` and `b`, whose keyframes address `dim:intensity` and
// `led:intensity`; these ids must match the devices in `rigText`.
inline const char *showText() {
    return R"({"playback": {"version": "2.3", "cueLists": {"main": {"cues": {"1": "a", "2": "b"}}},
 "timelines": {
  "a": {"upfade": 0.5, "downfade": 0, "delay": 0, "type": "cue", "cueData": {"type": "cue", "loops": 1, "keyframes": {
     "dim:intensity": {"0": {"t": 0, "val": {"type": "float", "val": 1, "default": 0, "max": 1, "min": 0}}}}}},
  "b": {"upfade": 0, "downfade": 1, "delay": 0, "type": "cue", "cueData": {"type": "cue", "loops": 1, "keyframes": {
     "led:intensity": {"0": {"t": 0, "val": {"type": "float", "val": 0.5, "default": 0, "max": 1, "min": 0}}}}}}},
 "layers": {"main": {"name": "main", "priority": 0, "mode": "ALPHA", "opacity": 1, "cueList": "main", "state": {}}},
 "groups": {}, "dynamic_groups": {}, "programmer": {"devices": {}, "captured": {}}}})";
}

// Stands behind the `LogTail` as its destination and drops each line it is handed.
class DiscardLines : public LogDestination {
public:
    void write(const std::string &) override {}
};

/// The rig, show and API every input runs against (made once per process).
struct World {
    // The order matters: the log tail is installed before anything loads, the files must be
    // written before the rig and the show session read them, and the API comes last because it
    // takes the rig, the show and the tail.
    World() {
        tail = std::make_shared<Console::LogTail>(std::make_shared<DiscardLines>());
        Logger::setDestination(tail);
        // `access` returns 0 when the folder is writable. The process id in the names below keeps
        // fuzzers running side by side from overwriting each other's files.
        const char *folder = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        const std::string base = std::string(folder) + "/corvantis-fuzz-console-" + std::to_string(getpid());
        rigFile = base + "-rig.json";
        showFile = base + "-show.json";
        write(rigFile, rigText());
        write(showFile, showText());
        rig.load(rigFile);
        rig.getPatchAsDMXPatch("dmx")->assignInterface(std::string("none"), 0);
        show = std::make_unique<Tool::ShowSession>(rig, showFile, 0);
        show->playback().start();
        api = std::make_unique<Console::ConsoleApi>(rig, show.get(), tail.get(),
                                                    Console::ConsoleFiles{rigFile, showFile});
        std::remove(rigFile.c_str());
        std::remove(showFile.c_str());
    }
    static void write(const std::string &path, const char *text) {
        if (FILE *file = std::fopen(path.c_str(), "wb")) {
            std::fputs(text, file);
            std::fclose(file);
        }
    }
    // Serves as a snapshot: two equal strings mean that nothing the full device listing shows has
    // changed.
    std::string devices() { return api->devices("*").body.writeCompact(); }

    std::shared_ptr<Console::LogTail> tail;
    std::string rigFile, showFile;
    Rig rig;
    std::unique_ptr<Tool::ShowSession> show;
    std::unique_ptr<Console::ConsoleApi> api;
};

inline World &world() {
    static World *instance = new World; // never destroyed: the logger keeps its tail
    return *instance;
}

// Holds every API answer to the same rules, whichever operation gave it. The parse at the end has
// no handler around it, so an exception from it leaves `consoleRequest` too.
inline void check(const Console::ApiResponse &response) {
    const int status = response.status;
    require(status == 200 || status == 400 || status == 404 || status == 409, "a documented status");
    require(response.body.kind() == JSONNode::Kind::Object, "an object answer");
    if (status != 200) {
        const JSONNode *error = response.body.find("error");
        require(error && !error->asString().empty(), "a refusal says why");
    }
    // Every answer can be sent: its compact text parses again.
    JSONNode::parse(response.body.writeCompact());
}

} // namespace ConsoleDetail

/// One console request from arbitrary bytes.
inline void consoleRequest(const std::uint8_t *data, std::size_t size) {
    // Without a first byte there is no operation, and `size - 1` below would wrap around.
    if (size == 0)
        return;
    ConsoleDetail::World &w = ConsoleDetail::world();
    const std::uint8_t operation = data[0];
    const std::string rest(reinterpret_cast<const char *>(data + 1), size - 1);
    // The text is parsed before the operation is known. Operations 0 to 3 need an object; the
    // others work on the raw text or ignore it, so a failed parse does not end the input here.
    JSONNode body = JSONNode::object();
    bool parsed = true;
    try {
        body = JSONNode::parse(rest);
    } catch (const std::invalid_argument &) {
        parsed = false;
    }
    static const char *const commands[] = {"go", "back", "stop", "release", "goto", "opacity", "dance"};
    // The remainder picks the operation and the quotient its variant: byte 37 gives 37 % 9 = 1, a
    // show command, and 37 / 9 = 4, which is "goto".
    switch (operation % 9) {
    case 0: {
        if (!parsed || body.kind() != JSONNode::Kind::Object)
            return;
        // Must be taken before `set`, since the comparison after a refusal needs the state from
        // before the request.
        const std::string before = w.devices();
        const Console::ApiResponse response = w.api->set(body);
        ConsoleDetail::check(response);
        if (!response.ok())
            require(w.devices() == before, "a refused change changes nothing");
        break;
    }
    case 1:
        if (parsed && body.kind() == JSONNode::Kind::Object)
            ConsoleDetail::check(w.api->showCommand(commands[(operation / 9) % 7], body));
        break;
    case 2:
        if (parsed && body.kind() == JSONNode::Kind::Object)
            ConsoleDetail::check(w.api->grandmaster(body));
        break;
    case 3:
        // An odd quotient captures and an even one clears: byte 12 gives 12 / 9 = 1, "capture",
        // and byte 3 gives 0, "clear".
        if (parsed && body.kind() == JSONNode::Kind::Object)
            ConsoleDetail::check(w.api->programmer((operation / 9) % 2 ? "capture" : "clear", body));
        break;
    case 4: ConsoleDetail::check(w.api->devices(rest)); break;
    case 5: {
        // Splits at the first slash only: "dmx/0" becomes "dmx" and "0". Without a slash the whole
        // text is the first argument and the second is empty.
        const std::size_t slash = rest.find('/');
        ConsoleDetail::check(
            w.api->universe(rest.substr(0, slash), slash == std::string::npos ? "" : rest.substr(slash + 1)));
        break;
    }
    case 6: ConsoleDetail::check(w.api->device(rest)); break;
    case 7: {
        // The access rules on a request whose fields are the lines of the input.
        Console::AccessPolicy::Request request;
        // The order decides which input line fills which field, so changing it would give the
        // stored corpus another meaning.
        std::string *fields[] = {&request.method,      &request.path,          &request.host,      &request.origin,
                                 &request.contentType, &request.authorization, &request.queryToken};
        std::size_t start = 0;
        for (std::string *field : fields) {
            const std::size_t end = rest.find('\n', start);
            *field = rest.substr(start, end == std::string::npos ? std::string::npos : end - start);
            // The last line has been stored by now; fields without a line keep their initial
            // value.
            if (end == std::string::npos)
                break;
            start = end + 1;
        }
        // The quotient's two lowest bits set the two arguments, so bytes 7, 16, 25 and 34 reach
        // the four combinations: 7 gives true and no token, 16 false and no token, 25 true and
        // "token", 34 false and "token".
        const Console::AccessPolicy policy((operation / 9) % 2 == 0, (operation / 18) % 2 ? "token" : "");
        const auto verdict = policy.check(request);
        // An allowed request is not judged further; only the status belonging to a refusal is
        // checked.
        if (verdict != Console::AccessPolicy::Verdict::Allowed)
            require(Console::AccessPolicy::statusOf(verdict) >= 400, "a refusal has an error status");
        break;
    }
    case 8: ConsoleDetail::check(w.api->status()); break;
    }
    // What the requests left must still play and send.
    w.show->engine().pass();
    w.rig.updateOnce();
}

} // namespace Corvantis::Fuzz
