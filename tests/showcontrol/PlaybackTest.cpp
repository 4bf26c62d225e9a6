/*
 * Checks that a Playback turns a JSON show into layers, timelines, cue lists, groups and a
 * programmer, and writes them back as text or as a file. The larger tests parse the show text from
 * fullShow, load it into a Playback over the fixture's rig, and compare written JSON as strings.
 * Small inline documents cover versions, absent sections and merging. Log messages are part of the
 * expected behaviour, so a LogCapture has to exist before the call it observes and is cleared
 * before its whole content is compared. The last two tests save and load real files, including
 * through links and with a save killed midway.
 */
#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include <csignal>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/Device.h"
#include "core/Rig.h"
#include "showcontrol/Cue.h"
#include "showcontrol/Playback.h"
#include "showcontrol/SineWave.h"
#include "support/FileFaults.h"
#include "support/LogCapture.h"
#include "support/ShowFixtures.h"
#include "support/TempDir.h"

using namespace Corvantis;
using namespace Corvantis::ShowControl;
using Corvantis::Testing::LogCapture;
using Corvantis::Testing::memberNames;

namespace {

// These stand in for F0 and F1 in the show text. Their member order and spacing need not match
// what toJSON writes, because tests compare written text only with other written text.
const char *const kFloat0 = R"({"type": "float", "val": 0, "default": 0, "max": 1, "min": 0})";
const char *const kFloat1 = R"({"type": "float", "val": 1, "default": 0, "max": 1, "min": 0})";

// The search resumes behind the inserted text, so a replacement containing the searched word is
// not scanned again: "a" to "aa" in "ba" is found at 1, resumes at 3 and ends with "baa". An empty
// word to search for would be found again at each step and the loop would not end.
std::string replaceAll(std::string text, const std::string &from, const std::string &to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// A show holding every object kind: nested and looping timelines with events, a sine wave, cues
// with delays, a cue list with fractional numbers, layers with state, groups and dynamic groups.
std::string fullShow() {
    // The layers come before the cue list they name, and the cue numbers are out of order (10, 1,
    // 1.5), so loading cannot lean on document order. The second keyframe of "outer" has no value
    // of its own and refers to "inner" instead.
    std::string show = R"({"playback": {
        "version": "2.3",
        "grandmaster": 0.8,
        "layers": {
            "front": {"name": "front", "priority": 2, "active": false, "mode": "MAX", "opacity": 0.75,
                      "lastPlayedTimeline": "cue1", "currentCue": 1.5, "cueList": "main",
                      "state": {"d1": {"intensity": F0}, "d2": {"intensity": F1}}},
            "back": {"name": "back", "priority": 1, "active": true, "mode": "ALPHA", "opacity": 1,
                     "lastPlayedTimeline": "", "currentCue": -1, "cueList": "null", "state": {}}
        },
        "cueLists": {"main": {"cues": {"10": "wave", "1": "cue1", "1.5": "cue15"}}},
        "timelines": {
            "inner": {"type": "timeline", "loops": -1,
                      "keyframes": {"d1:intensity": {"0": {"t": 0, "val": F0, "useCurrentState": false},
                                                     "1000": {"t": 1000, "val": F1, "useCurrentState": false}}},
                      "events": {"tick": {"type": "event", "t": 500}, "tock": {"type": "event", "t": 500}},
                      "endEvents": {"done": {"type": "event"}}},
            "outer": {"type": "timeline", "loops": 2,
                      "keyframes": {"d1:intensity": {"0": {"t": 0, "val": F0, "useCurrentState": true},
                                                     "2000": {"t": 2000, "useCurrentState": false,
                                                              "timelineID": "inner", "timelineOffset": 250}}},
                      "events": {}, "endEvents": {}},
            "wave": {"type": "sinewave", "period": 2, "magnitude": 0.25, "phase": 0.5, "offset": 0.5, "mode": 1},
            "cue1": {"upfade": 1.5, "downfade": 3, "delay": 0.5, "type": "cue",
                     "cueData": {"type": "cue", "loops": 1,
                                 "keyframes": {"d1:intensity": {"0": {"t": 0, "useCurrentState": true},
                                                                "3000": {"t": 3000, "val": F1, "useCurrentState": false}}},
                                 "events": {}, "endEvents": {}}},
            "cue15": {"upfade": 0.25, "downfade": 0.25, "delay": 0, "type": "cue",
                      "cueData": {"type": "cue", "loops": 1,
                                  "keyframes": {"d2:intensity": {"0": {"t": 0, "useCurrentState": true},
                                                                 "250": {"t": 250, "val": F0, "useCurrentState": false}}},
                                  "events": {}, "endEvents": {}}}
        },
        "groups": {"pair": {"d1": "d1", "d2": "d2"}},
        "dynamic_groups": {"firstTwo": "#1-2"}
    }})";
    // The markers are matched as bare text, so no name or key in the show may contain F0 or F1.
    // Neither float text contains a marker, so the order of the two passes does not matter.
    return replaceAll(replaceAll(show, "F0", kFloat0), "F1", kFloat1);
}

// Supplies a rig with d1, d2 and d3, numbered 1 to 3. The show's groups rely on these: "pair"
// names d1 and d2 by id, and "#1-2" is expected to give two devices.
class PlaybackTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (int i = 1; i <= 3; ++i) {
            auto *device = new Device("d" + std::to_string(i), i, "par");
            device->addFloatParam("intensity", 0.5f, 0.0f);
            // A fatal failure inside SetUp makes GoogleTest skip the test body, so no test runs on
            // a half-filled rig.
            ASSERT_TRUE(rig.addDevice(device));
        }
    }

    // A file name in the temporary folder unique to this process and call.
    std::string tempPath(const std::string &stem) {
        // The process id separates test programs running side by side; the counter separates calls
        // with the same stem, such as the three bad.json files made by one test.
        static std::atomic<int> counter{0};
        auto path = std::filesystem::temp_directory_path() /
                    ("corvantis_show_" + std::to_string(::getpid()) + "_" + std::to_string(counter++) + "_" + stem);
        // The path is recorded before anything exists there. A test may never create it, and
        // removing an absent path is not an error.
        created.push_back(path);
        return path.string();
    }
    void TearDown() override {
        // With an error code argument, remove_all reports file system errors there instead of
        // throwing out of TearDown.
        std::error_code ignored;
        for (const auto &path : created)
            std::filesystem::remove_all(path, ignored);
    }

    // Reads in binary so that comparisons are byte for byte. A file that cannot be opened yields
    // an empty string, not an error, so a caller should compare with text that is not empty.
    static std::string readFile(const std::string &path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // A fixture member, so it outlives the Playback objects, which are locals of the test bodies
    // and are given its address.
    Rig rig;
    std::vector<std::filesystem::path> created;
};

} // namespace

TEST_F(PlaybackTest, AWholeShowSavesAndReloadsUnchanged) {
    Playback playback(&rig);
    ASSERT_TRUE(playback.loadJSON(JSONNode::parse(fullShow())));
    // The show text has no programmer section, so one is filled by hand. The id p1 is not in the
    // rig, which makes it the programmer's own device, while d2 below is captured from the rig.
    Device *programmed = new Device("p1", 7, "spot");
    programmed->addFloatParam("intensity", 0.25f, 0.0f);
    programmed->setMetadata("area", "stage left");
    playback.getProgrammer().addDevice(programmed);
    playback.getProgrammer().setCaptured(rig.select("d2"));

    // What loaded.
    EXPECT_FLOAT_EQ(playback.getGrandmaster(), 0.8f);
    // The document lists inner, outer, wave, cue1, cue15; they are written sorted by id.
    EXPECT_EQ(memberNames(*playback.toJSON().find("playback")->find("timelines")),
              (std::vector<std::string>{"cue1", "cue15", "inner", "outer", "wave"}));
    // A cast that gives null would mean the type word had produced some other timeline class.
    EXPECT_NE(dynamic_cast<Cue *>(playback.getTimeline("cue1").get()), nullptr);
    EXPECT_NE(dynamic_cast<SineWave *>(playback.getTimeline("wave").get()), nullptr);
    // Both events sit at t 500, so storage that kept one event per time would give 1 here.
    EXPECT_EQ(playback.getTimeline("inner")->getEvents().size(), 2u);
    EXPECT_EQ(playback.getLayer("front")->getCueList(), playback.getCueList("main"));
    // This layer's cue list is the text "null", which has to load as no list.
    EXPECT_EQ(playback.getLayer("back")->getCueList(), nullptr);
    EXPECT_EQ(playback.getCueList("main")->getPlayback(), &playback);
    EXPECT_EQ(playback.getGroups().at("pair").size(), 2u);
    EXPECT_EQ(playback.getDynamicGroups().at("firstTwo").size(), 2u);

    const std::string written = playback.toJSON().write();
    Playback reloaded(&rig);
    ASSERT_TRUE(reloaded.loadJSON(JSONNode::parse(written)));
    // Equal text covers members that are not asserted one by one. It cannot reveal something
    // already lost in the first load, which is why loaded values are checked directly above.
    EXPECT_EQ(reloaded.toJSON().write(), written);
    EXPECT_FALSE(reloaded.getLayer("front")->isActive());
    EXPECT_EQ(reloaded.getLayer("front")->getLastPlayedTimeline(), "cue1");
    ASSERT_NE(reloaded.getProgrammer().getDevice("p1"), nullptr);
    EXPECT_EQ(reloaded.getProgrammer().getDevice("p1")->getMetadata("area"), "stage left");
    EXPECT_TRUE(reloaded.getProgrammer().getCaptured().contains("d2"));

    // The root shape.
    JSONNode root = playback.toJSON();
    EXPECT_EQ(root.name(), "");
    EXPECT_EQ(memberNames(root), (std::vector<std::string>{"playback"}));
    // The order of the members is part of the expectation, since two vectors are compared.
    EXPECT_EQ(memberNames(*root.find("playback")),
              (std::vector<std::string>{"version", "grandmaster", "cueLists", "timelines", "layers", "groups",
                                        "dynamic_groups", "programmer"}));
    // The version is written as a string, though loading also accepts a bare number.
    EXPECT_EQ(root.find("playback")->find("version")->kind(), JSONNode::Kind::String);
    EXPECT_EQ(root.find("playback")->find("version")->asString(), "2.3");

    // A started cue is saved retimed, and that too reloads unchanged.
    auto cue = reloaded.getTimeline("cue1");
    // The cue in the reloaded show is changed, not the one in the first Playback. The result is
    // compared with its own reload and not with the earlier text.
    cue->setCurrentState(reloaded.getLayer("front")->getState(), reloaded.getTimeline("outer"), 700);
    const std::string retimed = reloaded.toJSON().write();
    Playback again(&rig);
    ASSERT_TRUE(again.loadJSON(JSONNode::parse(retimed)));
    EXPECT_EQ(again.toJSON().write(), retimed);
}

TEST_F(PlaybackTest, VersionsOlderThanTheSupportedOnesAreRefused) {
    // The version is pasted into the document as it stands, so the quotes belong to the case:
    // "2.3" with them is a JSON string, without them a number, and both load. Text that is no
    // number is refused with the same message as an old version, while a missing version loads
    // with a warning.
    struct Case {
        const char *version; // null: no "version" member
        bool loads;
    } cases[] = {{nullptr, true}, {"\"2.1\"", false}, {"\"2.2\"", true},  {"\"2.3\"", true},
                 {"\"3\"", true}, {"2.3", true},      {"\"1.0\"", false}, {"\"abc\"", false}};
    for (const Case &c : cases) {
        Playback playback(&rig);
        // Old content is put in first, so that the empty checks below prove that loading removed
        // it.
        playback.getLayers()["old"] = std::make_shared<Layer>(&playback, "old");
        playback.getTimelines()["old"] = std::make_shared<Timeline>();
        std::string doc = c.version ? std::string(R"({"playback": {"version": )") + c.version + "}}"
                                    : std::string(R"({"playback": {}})");
        // One capture per case keeps messages of an earlier case from satisfying these checks.
        LogCapture log;
        EXPECT_EQ(playback.loadJSON(JSONNode::parse(doc)), c.loads) << doc;
        EXPECT_TRUE(playback.getLayers().empty()) << doc; // removed whether or not it loads
        EXPECT_TRUE(playback.getTimelines().empty()) << doc;
        // Comparing with the negated flag tests both directions: the error must appear when a case
        // is refused and must be absent when it loads.
        EXPECT_EQ(log.contains(LogLevel::ERROR, "Playbacks older than version 2.2 cannot be loaded."), !c.loads) << doc;
        EXPECT_EQ(log.contains(LogLevel::WARN,
                               "Loading data from unknown version of Corvantis. Load may not complete correctly."),
                  c.version == nullptr);
    }
}

TEST_F(PlaybackTest, AbsentSectionsAreReportedAndAMissingRootRefused) {
    Playback playback(&rig);
    LogCapture log;
    EXPECT_TRUE(playback.loadJSON(JSONNode::parse(R"({"playback": {"version": "2.3"}})")));
    const std::vector<std::pair<LogLevel, std::string>> expected = {
        {LogLevel::INFO, "No Grandmaster value found, defaulting to 1."},
        {LogLevel::INFO, "No timelines found for Playback."},
        {LogLevel::INFO, "No layers found for Playback."},
        {LogLevel::INFO, "No groups found for Playback."},
        {LogLevel::INFO, "No dynamic groups found for Playback."},
        {LogLevel::WARN, "No programmer data found"},
    };
    // Each line only has to be present; further log lines would not fail the test. The refused
    // document below is held to exactly one message.
    for (const auto &line : expected)
        EXPECT_TRUE(log.contains(line.first, line.second)) << line.second;
    EXPECT_FLOAT_EQ(playback.getGrandmaster(), 1.0f);

    log.clear();
    // The version sits at the top level here, so there is no "playback" member to load from.
    EXPECT_FALSE(playback.loadJSON(JSONNode::parse(R"({"version": "2.3"})")));
    EXPECT_EQ(log.messages(), std::vector<std::string>{"No Playback data found"});
}

TEST_F(PlaybackTest, TimelinesAreBuiltByTypeWordAndEachChildIsReported) {
    Playback playback(&rig);
    LogCapture log;
    // "d" has an unknown type word and "e" has none. Neither becomes a timeline, yet the load as a
    // whole succeeds.
    ASSERT_TRUE(playback.loadJSON(JSONNode::parse(R"({"playback": {"version": "2.3", "timelines": {
        "a": {"type": "timeline", "keyframes": {}},
        "b": {"type": "sinewave"},
        "c": {"type": "cue", "cueData": {"type": "cue", "keyframes": {}}},
        "d": {"type": "spline"},
        "e": {"loops": 2}}}})")));
    EXPECT_EQ(playback.getTimelines().size(), 3u);
    EXPECT_EQ(playback.getTimeline("a")->getTimelineTypeName(), "timeline");
    EXPECT_EQ(playback.getTimeline("b")->getTimelineTypeName(), "sinewave");
    EXPECT_EQ(playback.getTimeline("c")->getTimelineTypeName(), "cue");
    EXPECT_EQ(playback.getTimeline("d"), nullptr);
    // The message is expected once for each child, including the two that were dropped, so it does
    // not prove that a timeline exists.
    for (const char *id : {"a", "b", "c", "d", "e"})
        EXPECT_EQ(log.count(LogLevel::INFO, std::string("Loaded timeline ") + id), 1u) << id;
}

TEST_F(PlaybackTest, ASecondDocumentReplacesLayersAndTimelinesAndMergesTheRest) {
    Playback playback(&rig);
    ASSERT_TRUE(playback.loadJSON(JSONNode::parse(fullShow())));
    // This document has no layers or timelines, and both end up empty. Cue lists and groups are
    // merged by name: "main" stays beside "other", and "pair" shrinks from two devices to one
    // while "solo" joins it.
    ASSERT_TRUE(playback.loadJSON(JSONNode::parse(R"({"playback": {"version": "2.3",
        "cueLists": {"other": {"cues": {"1": "x"}}},
        "groups": {"solo": {"d3": "d3"}, "pair": {"d1": "d1"}},
        "dynamic_groups": {"third": "#3"}}})")));
    EXPECT_TRUE(playback.getLayers().empty());
    EXPECT_TRUE(playback.getTimelines().empty());
    EXPECT_EQ(memberNames(*playback.toJSON().find("playback")->find("cueLists")),
              (std::vector<std::string>{"main", "other"}));
    EXPECT_EQ(playback.getGroups().size(), 2u);
    EXPECT_EQ(playback.getGroups().at("pair").size(), 1u); // replaced by name
    EXPECT_EQ(playback.getDynamicGroups().size(), 2u);
}

TEST_F(PlaybackTest, CueListsAttachToLayersByName) {
    Playback playback(&rig);
    ASSERT_TRUE(playback.loadJSON(JSONNode::parse(fullShow())));
    // An unknown cue list and an unknown layer are each refused, and the layer stays without a
    // list.
    EXPECT_FALSE(playback.addCueListToLayer("missing", "back", true));
    EXPECT_FALSE(playback.addCueListToLayer("main", "missing", true));
    EXPECT_EQ(playback.getLayer("back")->getCueList(), nullptr);
    // The list holds cues 1, 1.5 and 10, so 4 is none of them. With false as the last argument,
    // attaching the list leaves the layer's current cue at 4 all the same.
    playback.getLayer("back")->setCurrentCue(4);
    EXPECT_TRUE(playback.addCueListToLayer("main", "back", false));
    EXPECT_EQ(playback.getLayer("back")->getCueList(), playback.getCueList("main"));
    EXPECT_FLOAT_EQ(playback.getLayer("back")->getCurrentCue(), 4.0f);
}

TEST_F(PlaybackTest, StartAndStopKeepTheRunningFlag) {
    Playback playback(&rig);
    LogCapture log;
    // Stopping a playback that was never started logs nothing.
    playback.stop();
    EXPECT_TRUE(log.empty());
    playback.start();
    playback.start();
    EXPECT_TRUE(playback.isRunning());
    // start logs on each call, even when already running, whereas stop logs only when it ends a
    // run: two starts give two lines, two stops give one.
    EXPECT_EQ(log.count(LogLevel::INFO, "Started playback update loop"), 2u);
    playback.stop();
    playback.stop();
    EXPECT_FALSE(playback.isRunning());
    EXPECT_EQ(log.count(LogLevel::INFO, "Stopped playback update loop"), 1u);
}

TEST_F(PlaybackTest, FilesRoundTripAndFailuresAreReported) {
    Playback playback(&rig);
    ASSERT_TRUE(playback.loadJSON(JSONNode::parse(fullShow())));
    const std::string path = tempPath("show.json");
    ASSERT_TRUE(playback.saveFile(path));
    EXPECT_EQ(readFile(path), playback.toJSON().write());

    Playback loaded(&rig);
    ASSERT_TRUE(loaded.loadFile(path));
    EXPECT_EQ(loaded.toJSON().write(), playback.toJSON().write());

    LogCapture log;
    // An existing file is kept unless overwriting is asked for.
    playback.setGrandmaster(0.5f);
    EXPECT_FALSE(playback.saveFile(path));
    EXPECT_TRUE(log.contains(LogLevel::ERROR, "File " + path + " already exists. Playback not saved."));
    EXPECT_EQ(readFile(path), loaded.toJSON().write());
    EXPECT_TRUE(playback.saveFile(path, true));
    EXPECT_EQ(readFile(path), playback.toJSON().write());

    // Only a name is reserved for the folder; it is never created, so the file cannot be written.
    const std::string missingFolder = tempPath("nofolder") + "/show.json";
    EXPECT_FALSE(playback.saveFile(missingFolder));
    EXPECT_TRUE(log.contains(LogLevel::ERROR, "Error writing " + missingFolder));

    // A file that cannot be read gives two messages, first the path and then the reason. Reading
    // /dev/zero never reaches an end, so it has to be turned away by its file type before any
    // reading.
    struct Case {
        std::string path;
        std::string message;
        std::string reason;
    } failures[] = {
        {tempPath("absent.json"), "Error opening ", "it does not exist"},
        {std::filesystem::temp_directory_path().string(), "Error opening ", "it is a directory"},
        {"/dev/zero", "Error opening ", "it is a character device, not a regular file"},
    };
    for (const Case &c : failures) {
        log.clear();
        EXPECT_FALSE(loaded.loadFile(c.path)) << c.path;
        EXPECT_EQ(log.messages(),
                  (std::vector<std::string>{c.message + c.path, "Cannot read " + c.path + ": " + c.reason}));
    }

    // Empty text, a document cut short and a bare number all count as no JSON document, although
    // 42 alone is a valid JSON value.
    for (const char *text : {"", "{\"playback\": {", "42"}) {
        const std::string bad = tempPath("bad.json");
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before loadFile reads it.
        std::ofstream(bad, std::ios::binary) << text;
        log.clear();
        EXPECT_FALSE(loaded.loadFile(bad)) << text;
        ASSERT_EQ(log.lines().size(), 1u) << text;
        EXPECT_EQ(log.lines()[0].level, LogLevel::ERROR);
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. The parser's own words after the colon are left open.
        EXPECT_EQ(log.lines()[0].message.rfind("Playback file " + bad + " is not a JSON document: ", 0), 0u);
    }
    // This differs from a refused version, which does clear layers and timelines: here the load
    // fails before the show is touched.
    EXPECT_EQ(loaded.getTimelines().size(), 5u); // failed loads changed nothing
}

TEST_F(PlaybackTest, SavingKeepsLinksAndModesAndNeverLeavesAHalfFile) {
    Playback playback(&rig);
    ASSERT_TRUE(playback.loadJSON(JSONNode::parse(fullShow())));
    const std::string text = playback.toJSON().write();
    Testing::TempDir dir;
    const std::string real = dir.write("real.json", "old");
    chmod(real.c_str(), 0600);
    const std::string show = dir.file("show.json");
    // The target is relative, so it is resolved against the link's folder and not the working
    // directory.
    symlink("real.json", show.c_str());
    // lstat examines the link itself; stat would follow it and report the file behind it.
    auto isLink = [](const std::string &path) {
        struct stat status;
        return lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
    };

    // A replaced file keeps its mode.
    const std::string plain = dir.write("plain.json", "old");
    chmod(plain.c_str(), 0600);
    ASSERT_TRUE(playback.saveFile(plain, true));
    EXPECT_EQ(readFile(plain), text);
    EXPECT_EQ(Testing::permissions(plain), 0600);

    // Through the link: the file it names takes the show and keeps its mode; the link stays.
    ASSERT_TRUE(playback.saveFile(show, true));
    EXPECT_TRUE(isLink(show));
    EXPECT_EQ(readFile(real), text);
    EXPECT_EQ(Testing::permissions(real), 0600);

    // A save killed part-way leaves the old file whole; the next save removes its temporary.
    ASSERT_GT(text.size(), 2048u);
    // The show is longer than 2048 bytes and the limit below is 1024, so the save is cut off in
    // the middle of writing.
    const std::string old = readFile(real);
    // SIGXFSZ is raised when a process writes past its file size limit, and 128 plus the signal
    // number is how shells report such a death. A save that returned would give 0 or 1 instead.
    EXPECT_EQ(Testing::killedPastFileSize(1024, [&] { return playback.saveFile(show, true) ? 0 : 1; }), 128 + SIGXFSZ);
    EXPECT_EQ(readFile(real), old);
    // Three known entries and the temporary left by the killed save, which therefore lies in the
    // same folder.
    EXPECT_EQ(Testing::folderEntries(dir.path()).size(), 4u);
    ASSERT_TRUE(playback.saveFile(show, true));
    EXPECT_EQ(Testing::folderEntries(dir.path()), (std::vector<std::string>{"plain.json", "real.json", "show.json"}));

    // A loop of links is a failure, not a success that replaced the link.
    symlink("loop-b", dir.file("loop-a").c_str());
    // Each link names the other, so following them never arrives at a file.
    symlink("loop-a", dir.file("loop-b").c_str());
    LogCapture log;
    EXPECT_FALSE(playback.saveFile(dir.file("loop-a"), true));
    EXPECT_EQ(log.messages(),
              (std::vector<std::string>{"Error writing " + dir.file("loop-a"),
                                        "Cannot write " + dir.file("loop-a") + ": too many levels of symbolic links"}));
    EXPECT_TRUE(isLink(dir.file("loop-a")));
}
