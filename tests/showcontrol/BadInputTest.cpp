// Malformed playback documents: for each class of bad input the line the loaders log and the show
// they leave, then what a show does with it (evaluation at extreme times, cue starts, engine
// passes, saving and reloading). Nothing may crash, hang or throw.

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/CorvantisFloat.h"
#include "core/Device.h"
#include "core/JSONNode.h"
#include "core/Rig.h"
#include "showcontrol/Cue.h"
#include "showcontrol/CueList.h"
#include "showcontrol/Layer.h"
#include "showcontrol/Playback.h"
#include "showcontrol/PlaybackEngine.h"
#include "showcontrol/SineWave.h"
#include "support/LogCapture.h"
#include "support/LogSearch.h"

using namespace Corvantis;
using namespace Corvantis::ShowControl;
using Corvantis::Testing::LogCapture;
using Corvantis::Testing::capturedMessages;
using Corvantis::Testing::loggedWithPrefix;

namespace {

// A sound float value at the top of its 0 to 1 range, pasted in as a keyframe's "val" so that the
// fault a case is about stays its only one. Beside string literals it is wrapped in std::string,
// because two char pointers cannot be joined with +.
const char *const F1 = R"({"type": "float", "val": 1, "default": 0, "max": 1, "min": 0})";

// A playback document holding `members` (text inside "playback").
std::string show(const std::string &members) { return R"({"playback": {"version": "2.3")" + members + "}}"; }

// A timeline member named "t" with the given keyframe and timeline members.
std::string timeline(const std::string &keyframes, const std::string &extra = "") {
    // The result opens with a comma because show() pastes it straight after the version, and
    // `extra` needs a leading comma of its own because it follows the type. The four closing
    // braces end the parameter, keyframes, "t" and timelines; show() closes the rest.
    return R"(, "timelines": {"t": {"type": "timeline")" + extra + R"(, "keyframes": {"d1:intensity": {)" + keyframes +
           "}}}}";
}

// Gives each test a fresh rig with two dimmers, d1 and d2. The ids matter: the timelines in the
// documents address "d1:intensity", so a renamed device would leave those keyframes without a
// target.
class BadPlayback : public ::testing::Test {
protected:
    void SetUp() override {
        for (int i = 1; i <= 2; ++i) {
            auto *device = new Device("d" + std::to_string(i), static_cast<unsigned>(i), "Dimmer");
            device->addFloatParam("intensity", 0.5f, 0.0f);
            // The rig gets the raw pointer and the fixture never deletes the device itself.
            rig.addDevice(device);
        }
    }

    // Everything a show does with what it loaded; must end normally whatever was loaded.
    void exercise(Playback &playback) {
        // Both ends of the 64-bit range and the largest 32-bit value. Adding to the last two wraps
        // round to a small number, and a narrowing to 32 bits would lose their upper half, so time
        // arithmetic in the timelines meets both here.
        const std::uint64_t times[] = {0,
                                       1,
                                       999,
                                       1000,
                                       std::numeric_limits<std::uint32_t>::max(),
                                       std::numeric_limits<std::uint64_t>::max() - 1,
                                       std::numeric_limits<std::uint64_t>::max()};
        // Current values by device id and parameter name, filled from the rig's own devices, for
        // the cues below to start from.
        ParameterState state;
        for (Device *device : rig.getDeviceRaw())
            state[device->getId()]["intensity"] = device->getParam("intensity");
        CorvantisFloat current(0.5f, 0, 1, 0);
        for (auto &entry : playback.getTimelines()) {
            Timeline &t = *entry.second;
            // Done before the first getValue, since a cue keyframe with useCurrentState (as in the
            // "cue times absurd" case) takes its value from this state. For a timeline that is not
            // a Cue the cast gives null and the step is skipped.
            if (auto *cue = dynamic_cast<Cue *>(&t))
                cue->setCurrentState(state, nullptr, 0);
            for (std::uint64_t time : times) {
                // The results are ignored; returning at all is the check. The whole timeline table
                // goes along because a keyframe can refer to another timeline by id, and in one
                // case to its own, where unbounded recursion would end the test run.
                t.getValue("d1", "intensity", &current, time, playback.getTimelines());
                t.isDone(time, playback.getTimelines());
                // The start never lies after the end: 0 gives 0 to 0, 999 gives 333 to 999. At the
                // largest time the span is about 1.2e19, so a loop that walked it one unit at a
                // time would not finish.
                t.eventsBetween(time / 3, time, true);
            }
        }
        // The engine reads this variable through the lambda's reference, so time moves without
        // sleeping. It is declared before the engine in order to outlive it.
        std::uint64_t now = 0;
        PlaybackEngine engine(playback, [&now] { return now; });
        playback.start();
        for (const auto &layer : playback.getLayers()) {
            engine.go(layer.first);
            // Each pass runs before the clock moves, so the first layer's passes fall at 0, 0, 1
            // and 5001. The clock is not set back between layers; a further layer would start from
            // where this one left it.
            for (std::uint64_t step : {0ull, 1ull, 5000ull, 1ull << 40})
                engine.pass(), now += step;
        }
        engine.status();
        playback.stop();
        // Saving goes through text and a new parse, so a NaN or infinity kept from the bad input
        // and written out as a bare number would show up here. A show whose load was refused comes
        // this way too, and what it saves must still load.
        Playback reloaded(&rig);
        EXPECT_TRUE(reloaded.loadJSON(JSONNode::parse(playback.toJSON().write())));
        // Compares the number of timelines, not their contents.
        EXPECT_EQ(reloaded.getTimelines().size(), playback.getTimelines().size());
    }

    // As a fixture member it outlives the Playback objects local to the test bodies, which hold
    // its address.
    Rig rig;
};

} // namespace

// Table-driven: each row is one malformed document with the load result, one log line and the
// counts expected of it, and every row then goes through exercise().
TEST_F(BadPlayback, WrongKindsAndAbsurdNumbersLoadAsDocumented) {
    struct Case {
        const char *what;
        std::string document;
        // What loadJSON returns. Damage inside a section still gives true; the rows expecting
        // false have no playback, or a version that is negative or no number.
        bool loaded;
        LogLevel level;
        std::string message; // prefix of a line that must be logged
        // Entries left after loading. A timeline with bad contents is kept and counts, while one
        // of unknown type does not, although "Loaded timeline x" is logged for it as well.
        std::size_t timelines;
        std::size_t layers;
    };
    // A valid keyframe at time 0 for the rows whose fault lies elsewhere, such as in the loops or
    // events.
    const std::string kf = std::string(R"("0": {"t": 0, "val": )") + F1 + "}";
    // The messages are the loaders' literal wording, so a change there has to be made here too.
    // Some belong to a later section than the faulty one: "timelines a number" expects the line
    // about missing layers, which shows that loading went on. NaN is written as the string "nan"
    // because JSON has no such number; it compares false with everything, so a plain "less than
    // 2.2" test would let it through. 1e300 fits a double but no 64-bit integer, and "1e999"
    // exceeds even a double.
    const Case cases[] = {
        // The document and its version.
        {"playback a string", R"({"playback": "show"})", true, LogLevel::WARN,
         "Loading data from unknown version of Corvantis.", 0, 0},
        {"playback an array", R"({"playback": [1, 2]})", true, LogLevel::WARN,
         "Loading data from unknown version of Corvantis.", 0, 0},
        {"no playback", R"({"show": {}})", false, LogLevel::ERROR, "No Playback data found", 0, 0},
        {"version an object", R"({"playback": {"version": {"major": 3}}})", false, LogLevel::ERROR,
         "Playbacks older than version 2.2 cannot be loaded.", 0, 0},
        {"version not a number", R"({"playback": {"version": "latest"}})", false, LogLevel::ERROR,
         "Playbacks older than version 2.2 cannot be loaded.", 0, 0},
        {"version NaN", R"({"playback": {"version": "nan"}})", false, LogLevel::ERROR,
         "Playbacks older than version 2.2 cannot be loaded.", 0, 0},
        {"version negative", R"({"playback": {"version": -3}})", false, LogLevel::ERROR,
         "Playbacks older than version 2.2 cannot be loaded.", 0, 0},
        {"version huge", R"({"playback": {"version": 1e300}})", true, LogLevel::INFO,
         "No Grandmaster value found, defaulting to 1.", 0, 0},
        // Tables of the wrong kind.
        {"timelines an array", show(R"(, "timelines": [{"type": "timeline"}])"), true, LogLevel::INFO,
         "Loaded timeline ", 1, 0},
        {"timelines a number", show(R"(, "timelines": 3)"), true, LogLevel::INFO, "No layers found for Playback.", 0,
         0},
        {"timeline type unknown", show(R"(, "timelines": {"x": {"type": "spline"}})"), true, LogLevel::INFO,
         "Loaded timeline x", 0, 0},
        {"timeline type an object", show(R"(, "timelines": {"x": {"type": {"timeline": 1}}})"), true, LogLevel::INFO,
         "Loaded timeline x", 0, 0},
        {"keyframes an array", show(R"(, "timelines": {"t": {"type": "timeline", "keyframes": [[{"t": 5}], 3]}})"),
         true, LogLevel::INFO, "Loaded timeline t", 1, 0},
        {"layers a string", show(R"(, "layers": "front")"), true, LogLevel::INFO, "No groups found for Playback.", 0,
         0},
        {"groups an array of numbers", show(R"(, "groups": [1, 2])"), true, LogLevel::INFO,
         "No dynamic groups found for Playback.", 0, 0},
        {"dynamic group an object", show(R"(, "dynamic_groups": {"g": {"q": "#1"}})"), true, LogLevel::WARN,
         "No programmer data found", 0, 0},
        {"programmer a number", show(R"(, "programmer": 5)"), true, LogLevel::ERROR, "No devices found in Programmer",
         0, 0},
        {"programmer devices of wrong kinds", show(R"(, "programmer": {"devices": [1, "x"], "captured": 3})"), true,
         LogLevel::INFO, "Loaded  Device  (Channel 0)", 0, 0},
        // Numbers: grandmaster, loops, times.
        {"grandmaster a word", show(R"(, "grandmaster": "full")"), true, LogLevel::INFO, "No timelines found", 0, 0},
        {"grandmaster NaN", show(R"(, "grandmaster": "nan")"), true, LogLevel::INFO, "No timelines found", 0, 0},
        {"loops huge", show(timeline(kf, R"(, "loops": 1e30)")), true, LogLevel::INFO, "Loaded timeline t", 1, 0},
        {"loops negative", show(timeline(kf, R"(, "loops": -7)")), true, LogLevel::INFO, "Loaded timeline t", 1, 0},
        {"loops NaN", show(timeline(kf, R"(, "loops": "nan")")), true, LogLevel::INFO, "Loaded timeline t", 1, 0},
        {"keyframe time negative", show(timeline(R"("0": {"t": -1, "val": )" + std::string(F1) + "}")), true,
         LogLevel::INFO, "Loaded timeline t", 1, 0},
        {"keyframe time huge", show(timeline(R"("0": {"t": 1e300, "val": )" + std::string(F1) + "}")), true,
         LogLevel::INFO, "Loaded timeline t", 1, 0},
        {"keyframe without time", show(timeline(R"("0": {"val": )" + std::string(F1) + "}")), true, LogLevel::ERROR,
         "Keyframe has no assigned time. Defaulting to 0.", 1, 0},
        {"keyframe a number", show(timeline(R"("0": 12)")), true, LogLevel::ERROR,
         "Keyframe has no assigned time. Defaulting to 0.", 1, 0},
        {"keyframe value of a wrong kind", show(timeline(R"("0": {"t": 0, "val": [1]}, "1": {"t": 1, "val": "x"})")),
         true, LogLevel::INFO, "Loaded timeline t", 1, 0},
        {"keyframe referring to itself", show(timeline(R"("0": {"t": 0, "timelineID": "t", "timelineOffset": -1})")),
         true, LogLevel::INFO, "Loaded timeline t", 1, 0},
        {"event time absurd",
         show(timeline(
             kf, R"(, "events": {"e": {"type": "event", "time": -1e300}, "f": {"type": "event", "time": "nan"}})")),
         true, LogLevel::INFO, "Loaded timeline t", 1, 0},
        {"event without time", show(timeline(kf, R"(, "events": {"e": {"type": "event"}})")), true, LogLevel::ERROR,
         "Unable to add event. Cannot determine type or time.", 1, 0},
        {"end event a number", show(timeline(kf, R"(, "endEvents": {"e": 4})")), true, LogLevel::ERROR,
         "Unable to add end event. Cannot determine type or time.", 1, 0},
        {"sine wave numbers absurd",
         show(
             R"(, "timelines": {"s": {"type": "sinewave", "period": 0, "magnitude": "nan", "phase": 1e300, "offset": -1e300, "mode": 1e20}})"),
         true, LogLevel::INFO, "Loaded timeline s", 1, 0},
        {"cue times absurd",
         show(
             R"(, "timelines": {"c": {"type": "cue", "upfade": "nan", "downfade": -5, "delay": 1e300, "cueData": {"type": "cue", "keyframes": {"d1:intensity": {"0": {"t": 0, "useCurrentState": true}, "1": {"t": 1, "val": )" +
             std::string(F1) + "}}}}}}"),
         true, LogLevel::INFO, "Loaded timeline c", 1, 0},
        {"cue data of the wrong type",
         show(R"(, "timelines": {"c": {"type": "cue", "cueData": {"type": "timeline"}}})"), true, LogLevel::ERROR,
         "Can't loat timeline. Type \"timeline\" is not a \"timeline\"", 1, 0},
        {"cue data a string", show(R"(, "timelines": {"c": {"type": "cue", "cueData": "x"}})"), true, LogLevel::ERROR,
         "Can't load timeline. Unknown type.", 1, 0},
        {"cue numbers not numbers",
         show(R"(, "cueLists": {"l": {"cues": {"one": "c", "": "c", "1e999": "c", "nan": "c"}}})"), true,
         LogLevel::WARN, "Cue number one is not a number. Cue not loaded.", 0, 0},
        {"cues an array", show(R"(, "cueLists": {"l": {"cues": ["c", "d"]}})"), true, LogLevel::WARN,
         "Cue number  is not a number. Cue not loaded.", 0, 0},
        {"layer members of wrong kinds",
         show(
             R"(, "layers": {"a": {"name": 5, "priority": "high", "active": [], "mode": {}, "opacity": "nan", "currentCue": 1e300, "cueList": 7, "state": [1]}})"),
         true, LogLevel::INFO, "No groups found", 0, 1},
        {"layer numbers absurd",
         show(R"(, "layers": {"a": {"name": "a", "priority": 1e300, "opacity": -1e300, "currentCue": -1e300}})"), true,
         LogLevel::INFO, "No groups found", 0, 1},
        {"layer state values of wrong kinds",
         show(
             R"(, "layers": {"a": {"name": "a", "state": {"d1": {"intensity": 3, "color": {"type": "color"}}, "d2": 4}}})"),
         true, LogLevel::INFO, "No groups found", 0, 1},
    };
    for (const Case &c : cases) {
        // Names the row in any failure below, including those raised inside exercise().
        SCOPED_TRACE(c.what);
        // A new capture and a new Playback for each row, so that a line logged for an earlier row
        // cannot satisfy this one. Only the rig is shared between rows.
        LogCapture log;
        Playback playback(&rig);
        EXPECT_EQ(playback.loadJSON(JSONNode::parse(c.document)), c.loaded);
        // The log and the counts are checked before exercise(), whose reload logs lines of its own
        // that could match the expected prefix.
        EXPECT_TRUE(loggedWithPrefix(log, c.level, c.message)) << c.message << capturedMessages(log);
        EXPECT_EQ(playback.getTimelines().size(), c.timelines);
        EXPECT_EQ(playback.getLayers().size(), c.layers);
        exercise(playback);
    }
}

TEST_F(BadPlayback, ARefusedDocumentKeepsWhatTheLoadersKeep) {
    // A refused load removes the layers and timelines (as every load does) and keeps the cue
    // lists, groups and programmer devices of the earlier document.
    Playback playback(&rig);
    // Fills every section the checks below look at: timeline "t", layer "a", cue list "l", group
    // "g" and programmer device "p". Without a successful first load the later checks would prove
    // nothing.
    ASSERT_TRUE(playback.loadJSON(JSONNode::parse(
        show(std::string(R"(, "timelines": {"t": {"type": "timeline"}}, "cueLists": {"l": {"cues": {"1": "t"}}},)"
                         R"( "layers": {"a": {"name": "a"}}, "groups": {"g": {"d1": "d1"}},)"
                         R"( "programmer": {"devices": {"p": {"channel": 1}}, "captured": {}})")))));
    // Created after the first load, so it holds only what the refused one logs.
    LogCapture log;
    // The empty cueLists table is there on purpose: had the loader read on past the version, it
    // could have replaced the list "l" checked below.
    EXPECT_FALSE(playback.loadJSON(JSONNode::parse(R"({"playback": {"version": "1.0", "cueLists": {}}})")));
    EXPECT_TRUE(log.contains(LogLevel::ERROR, "Playbacks older than version 2.2 cannot be loaded."));
    EXPECT_TRUE(playback.getTimelines().empty());
    EXPECT_TRUE(playback.getLayers().empty());
    EXPECT_NE(playback.getCueList("l"), nullptr);
    EXPECT_EQ(playback.getGroups().count("g"), 1u);
    EXPECT_NE(playback.getProgrammer().getDevice("p"), nullptr);
}

TEST_F(BadPlayback, DeepAndLongDocumentsLoadOrFailCleanly) {
    LogCapture log;
    Playback playback(&rig);
    // Nesting beyond the reader's bound fails the parse; just within it, the document loads.
    const std::string deep =
        R"({"playback": {"version": "2.3", "groups": )" + std::string(300, '[') + std::string(300, ']') + "}}";
    // The 300 arrays sit inside two objects, 302 levels in all. The reader has to answer with an
    // exception here, not by running out of stack.
    EXPECT_THROW(JSONNode::parse(deep), std::invalid_argument);
    const std::string within =
        R"({"playback": {"version": "2.3", "groups": {"g": )" + std::string(250, '[') + std::string(250, ']') + "}}}";
    // 250 arrays inside three objects make 253 levels, so the reader's bound must stay between 253
    // and 301 for both checks to hold. The group's value is of the wrong kind as well, and the
    // load still succeeds.
    EXPECT_TRUE(playback.loadJSON(JSONNode::parse(within)));
    // Names and values of 100,000 characters.
    const std::string longName(100000, 'n');
    // The long name serves as timeline id, cue list id, cue target, layer name and query value, so
    // the references between them only resolve if no loader shortens it. This load reuses the
    // Playback filled above.
    EXPECT_TRUE(playback.loadJSON(JSONNode::parse(
        show(R"(, "timelines": {")" + longName + R"(": {"type": "timeline"}}, "cueLists": {")" + longName +
             R"(": {"cues": {"1": ")" + longName + R"("}}}, "layers": {"a": {"name": ")" + longName +
             R"(", "cueList": ")" + longName + R"("}}, "dynamic_groups": {"q": "$k=)" + longName + R"("})"))));
    ASSERT_EQ(playback.getTimelines().count(longName), 1u);
    EXPECT_NE(playback.getLayer("a"), nullptr);
    // The query must be kept although it matches neither dimmer: at() throws if "q" is missing,
    // and the size is the number of devices found.
    EXPECT_EQ(playback.getDynamicGroups().at("q").size(), 0u);
    // Starts layer "a", whose cue list leads to the long-named timeline, and then writes and reads
    // back all the long names.
    exercise(playback);
}
