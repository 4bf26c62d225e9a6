/*
 * Checks how a Rig is written as a JSON document and read back, and what remains of the rig and of
 * the file on disk when a load or save fails. Tests typically put a small document into a
 * temporary folder, load it into a new Rig and compare the rig's state and the captured log
 * messages with what is expected. Round trips start from a fuller rig and compare the serialized
 * text, sorted by member name where order may differ. Rig::patchParsers is static and shared
 * between rigs, so the test that registers parsers clears it at its end.
 */
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/CorvantisColor.h"
#include "core/CorvantisEnum.h"
#include "core/CorvantisOrientation.h"
#include "core/Device.h"
#include "core/Rig.h"
#include "dmx/ArtNetInterface.h"
#include "dmx/DMXPatch.h"
#include "dmx/KiNetInterface.h"
#include "support/FileFaults.h"
#include "support/LogCapture.h"
#include "support/RigFixtures.h"

using namespace Corvantis;
using Corvantis::Testing::LogCapture;
using Corvantis::Testing::RecordingPatch;
using Corvantis::Testing::TempDir;

namespace {

// A document with the given members between "version" and the end.
std::string document(const std::string &version, const std::string &members) {
    // The members are pasted in as raw JSON without escaping. An empty string adds no comma, so
    // document("2.3", "") gives {"version": "2.3"}.
    return "{\"version\": \"" + version + "\"" + (members.empty() ? "" : ", " + members) + "}";
}

// This is one member of a "devices" object without the enclosing braces, so a test can wrap it or
// append a second device after it.
const char *const dimmerDevice =
    R"("d1": {"channel": 3, "type": "Dimmer",
              "parameters": {"intensity": {"type": "float", "val": 0.5, "default": 0, "max": 1, "min": 0}},
              "metadata": {"area": "front"}})";

// A rig of every parameter kind with a DMX patch whose interfaces send to loopback (never
// opened here).
void buildShowRig(Rig &rig) {
    // The rate differs from the default of 40, so a load that ignored the member would be noticed.
    rig.setRefreshRate(44);
    auto *wash = new Device("wash", 10, "RGBWash");
    wash->addFloatParam("intensity", 0.75f, 0);
    wash->addColorParam("color", BASIC_RGB);
    // Three different channel values make swapped or dropped colour channels visible after a round
    // trip.
    wash->setColorRGBRaw("color", 1, 0.5, 0.25);
    wash->setMetadata("area", "front");
    wash->setMetadata("gel", "R02");
    rig.addDevice(wash);
    auto *mover = new Device("mover", 20, "Spot");
    mover->addFloatParam("intensity", 1, 0);
    mover->setParam("pan", new CorvantisOrientation(90, DEGREE, 0, 540, 0));
    mover->setParam("gobo", new CorvantisEnum(std::map<std::string, int>{{"Open", 0}, {"Stars", 64}, {"Dots", 128}}));
    // The enum parameter has to exist before one of its options can be picked by name, and "Stars"
    // must be among the names given above.
    mover->setParam("gobo", std::string("Stars"), 0.25f);
    rig.addDevice(mover);

    auto *patch = new DMXPatch();
    patch->assignInterface(new ArtNetInterface("art", "127.0.0.1", "127.255.255.255", false), 0);
    patch->assignInterface(new KiNetInterface("kinet", "127.0.0.1", 6038, 0), 1);
    // Parameters are listed under a map id, not a device id. The wash uses the same word for both,
    // while the mover refers to the map "spot", so a mix-up of the two ids would show in the
    // second case.
    patch->addParameter("wash", "intensity", 0, FLOAT_TO_SINGLE);
    patch->addParameter("wash", "color", 1, COLOR_RGB);
    patch->addParameter("spot", "pan", 0, ORI_TO_FINE);
    patch->addParameter("spot", "gobo", 2, ENUM);
    patch->patchDevice(std::string("wash"), new DMXDevicePatch("wash", 0, 0));
    patch->patchDevice(std::string("mover"), new DMXDevicePatch("spot", 10, 1));
    rig.addPatch("dmx", patch);
}

// The document with the members of every object sorted by name: parameter values may list
// their own members (colour channels) in an order of their choosing.
JSONNode canonical(JSONNode node) {
    // Works from the innermost level outwards: the children are copied and made canonical first,
    // then ordered, then put into a new node. {"r": 1, "g": 0} and {"g": 0, "r": 1} therefore end
    // up as the same text.
    std::vector<JSONNode> children(node.begin(), node.end());
    for (JSONNode &child : children)
        child = canonical(child);
    // Only objects are sorted, because the order of an array is part of its value. The stable sort
    // keeps members with equal names in their original order.
    if (node.kind() == JSONNode::Kind::Object)
        std::stable_sort(children.begin(), children.end(),
                         [](const JSONNode &a, const JSONNode &b) { return a.name() < b.name(); });
    JSONNode result(node.kind(), node.name());
    // A plain value is returned as it is; a node rebuilt from kind and name alone would lose it.
    if (!node.isContainer())
        return node;
    for (JSONNode &child : children)
        result.push_back(std::move(child));
    return result;
}

// Parsing and writing again also evens out whitespace, so only the content is compared.
std::string canonicalText(const std::string &text) { return canonical(JSONNode::parse(text)).write(); }

} // namespace

TEST(RigFile, DocumentIsWrittenByteForByte) {
    Rig rig;
    rig.setRefreshRate(30);
    auto *device = new Device("d1", 3, "Dimmer");
    device->addFloatParam("intensity", 0.5f, 0);
    device->setMetadata("area", "front");
    rig.addDevice(device);
    rig.addPatch("dmx", new DMXPatch());

    // Pins the layout that saved files have: tabs for indentation, a space on both sides of the
    // colon, a fixed member order, empty objects as {} and no newline at the end. The range 0 to 1
    // is not set by this test; it comes from addFloatParam.
    const std::string expected = "{\n"
                                 "\t\"version\" : \"2.3\",\n"
                                 "\t\"refreshRate\" : 30,\n"
                                 "\t\"devices\" : {\n"
                                 "\t\t\"d1\" : {\n"
                                 "\t\t\t\"channel\" : 3,\n"
                                 "\t\t\t\"type\" : \"Dimmer\",\n"
                                 "\t\t\t\"parameters\" : {\n"
                                 "\t\t\t\t\"intensity\" : {\n"
                                 "\t\t\t\t\t\"type\" : \"float\",\n"
                                 "\t\t\t\t\t\"val\" : 0.5,\n"
                                 "\t\t\t\t\t\"default\" : 0,\n"
                                 "\t\t\t\t\t\"max\" : 1,\n"
                                 "\t\t\t\t\t\"min\" : 0\n"
                                 "\t\t\t\t}\n"
                                 "\t\t\t},\n"
                                 "\t\t\t\"metadata\" : {\n"
                                 "\t\t\t\t\"area\" : \"front\"\n"
                                 "\t\t\t}\n"
                                 "\t\t}\n"
                                 "\t},\n"
                                 "\t\"patches\" : {\n"
                                 "\t\t\"dmx\" : {\n"
                                 "\t\t\t\"type\" : \"DMXPatch\",\n"
                                 "\t\t\t\"interfaces\" : {},\n"
                                 "\t\t\t\"universes\" : {},\n"
                                 "\t\t\t\"deviceMaps\" : {},\n"
                                 "\t\t\t\"devicePatch\" : {}\n"
                                 "\t\t}\n"
                                 "\t}\n"
                                 "}";
    EXPECT_EQ(rig.toJSON().write(), expected);

    // The file must hold exactly the text of toJSON, with nothing added on the way to disk.
    TempDir dir;
    ASSERT_TRUE(rig.save(dir.file("rig.json")));
    EXPECT_EQ(TempDir::read(dir.file("rig.json")), expected);
}

TEST(RigFile, SavedRigLoadsBackToTheSameText) {
    TempDir dir;
    Rig original;
    buildShowRig(original);
    ASSERT_TRUE(original.save(dir.file("first.json")));

    // The capture begins after the first save, so the counts below belong to the load.
    LogCapture log;
    Rig loaded;
    ASSERT_TRUE(loaded.load(dir.file("first.json")));
    EXPECT_EQ(loaded.getRefreshRate(), 44u);
    EXPECT_EQ(loaded.getNumDevices(), 2u);
    ASSERT_NE(loaded.getPatchAsDMXPatch("dmx"), nullptr);
    EXPECT_EQ(loaded.getPatchAsDMXPatch("dmx")->getInterfaceIDs(), (std::vector<std::string>{"art", "kinet"}));
    EXPECT_TRUE(loaded.getDevice("mover")->isIdentical(*original.getDevice("mover")));
    EXPECT_TRUE(loaded.getDevice("wash")->isIdentical(*original.getDevice("wash")));
    // The lookup by channel has to be rebuilt during the load; the mover was created on channel
    // 20.
    EXPECT_EQ(loaded.getChannel(20).getIds(), (std::vector<std::string>{"mover"}));
    EXPECT_EQ(log.count(LogLevel::INFO, "Device load complete"), 1u);
    EXPECT_EQ(log.count(LogLevel::INFO, "Patch load complete"), 1u);
    EXPECT_EQ(log.count(LogLevel::INFO, "Loading patch dmx"), 1u);
    EXPECT_EQ(log.count(LogLevel::WARN,
                        "File created against earlier version of Corvantis. Check logs for any load problems."),
              0u);

    // The second file is a new name, so the save needs no permission to overwrite.
    ASSERT_TRUE(loaded.save(dir.file("second.json")));
    EXPECT_EQ(canonicalText(TempDir::read(dir.file("second.json"))),
              canonicalText(TempDir::read(dir.file("first.json"))));
    // "version" is a string, not a number.
    EXPECT_NE(TempDir::read(dir.file("first.json")).find("\"version\" : \"2.3\""), std::string::npos);
}

TEST(RigFile, VersionsCompareAsSinglePrecisionNumbers) {
    const std::string earlier = "File created against earlier version of Corvantis. Check logs for any load problems.";
    const std::string newer = "File created against newer version of Corvantis. Check logs for any load problems.";
    // The leading number counts and the rest is ignored, so "2.3beta" equals 2.3. "2.10" is read
    // as 2.1 and is therefore earlier than 2.3, while "2.30" is equal. Text without a number, an
    // empty string and "nan" all count as earlier, and a JSON number is accepted like a string.
    struct Case {
        std::string versionMember;
        std::string message; // empty: none
    } cases[] = {
        {"\"version\": \"3.0\"", newer},    {"\"version\": \"1.0\"", earlier}, {"\"version\": \"2.30\"", ""},
        {"\"version\": \"2.10\"", earlier}, {"\"version\": \" 2.3\"", ""},     {"\"version\": \"2.3beta\"", ""},
        {"\"version\": 2.3", ""},           {"\"version\": 2.4", newer},       {"\"version\": \"abc\"", earlier},
        {"\"version\": \"\"", earlier},     {"\"version\": \"nan\"", earlier},
    };
    TempDir dir;
    for (const Case &c : cases) {
        std::string path = dir.write("v.json", "{" + c.versionMember + ", \"devices\": {" + dimmerDevice + "}}");
        LogCapture log;
        Rig rig;
        // A different version leads to a warning at most; the device is loaded all the same.
        EXPECT_TRUE(rig.load(path));
        EXPECT_EQ(rig.getNumDevices(), 1u) << c.versionMember;
        // Both warnings are added up, so a message of the wrong kind fails the case as well as a
        // missing one.
        EXPECT_EQ(log.count(LogLevel::WARN, earlier) + log.count(LogLevel::WARN, newer), c.message.empty() ? 0u : 1u)
            << c.versionMember;
        if (!c.message.empty()) {
            EXPECT_TRUE(log.contains(LogLevel::WARN, c.message)) << c.versionMember;
        }
    }
}

TEST(RigFile, MissingVersionAbortsTheLoadButOpensTheFile) {
    TempDir dir;
    LogCapture log;
    Rig rig;
    // The old device shows that the rig is emptied even though nothing from the document is taken
    // over.
    rig.addDevice(new Device("old", 1, "Dimmer"));
    // True here means that the file could be opened and parsed, not that its content was loaded;
    // the error in the log tells the two apart.
    EXPECT_TRUE(rig.load(dir.write("r.json", std::string("{\"devices\": {") + dimmerDevice + "}}")));
    EXPECT_EQ(rig.getNumDevices(), 0u);
    EXPECT_TRUE(log.contains(LogLevel::ERROR, "No version specified for input file. Aborting load."));
}

TEST(RigFile, RefreshRateAppliesWhereverItStands) {
    TempDir dir;
    // The loop time is one divided by the rate, so 25 gives 0.04. A fraction is cut off, so 50.9
    // becomes 50 and gives 0.02. Zero and negative rates are not taken, which leaves the default
    // of 40 and 0.025.
    struct Case {
        std::string members;
        unsigned int rate;
        float loopTime;
    } cases[] = {
        {std::string("\"refreshRate\": 25, \"devices\": {") + dimmerDevice + "}", 25, 0.04f},
        {std::string("\"devices\": {") + dimmerDevice + "}, \"refreshRate\": 25", 25, 0.04f},
        {"\"refreshRate\": 50.9", 50, 0.02f},
        {"\"refreshRate\": 0", 40, 0.025f},
        {"\"refreshRate\": -5", 40, 0.025f},
    };
    for (const Case &c : cases) {
        LogCapture log;
        Rig rig;
        ASSERT_TRUE(rig.load(dir.write("r.json", document("2.3", c.members))));
        EXPECT_EQ(rig.getRefreshRate(), c.rate) << c.members;
        EXPECT_FLOAT_EQ(rig.getLoopTime(), c.loopTime) << c.members;
    }
}

TEST(RigFile, PatchesOfUnknownOrMissingTypeAreSkipped) {
    TempDir dir;
    // Two entries cannot be built, and the second "dmx" repeats an id that is already taken, so
    // one patch remains. None of this makes the load fail.
    std::string path = dir.write("r.json", document("2.3", R"("patches": {
        "photo": {"type": "PhotoPatch"},
        "untyped": {"interfaces": {}},
        "dmx": {"type": "DMXPatch", "interfaces": {}, "universes": {}, "deviceMaps": {}, "devicePatch": {}},
        "dmx": {"type": "DMXPatch"}
    })"));
    LogCapture log;
    Rig rig;
    ASSERT_TRUE(rig.load(path));
    EXPECT_EQ(rig.getPatches().size(), 1u);
    ASSERT_NE(rig.getPatch("dmx"), nullptr);
    EXPECT_EQ(rig.getPatch("dmx")->getType(), "DMXPatch");
    // The message puts the id directly before the word "Patch", so the id "photo" appears as
    // "photoPatch".
    EXPECT_TRUE(log.contains(LogLevel::WARN, "Unknown Patch type PhotoPatch in Patch ID photoPatch not loaded."));
    EXPECT_TRUE(log.contains(LogLevel::WARN, "Unable to determine Patch type for untyped. Patch not loaded."));
    EXPECT_EQ(log.count(LogLevel::INFO, "Loading patch jsonPath"), 0u);
}

TEST(RigFile, RegisteredPatchParsersBuildOtherTypes) {
    // The registered parsers refer to this journal and to the list of ids, both local, so they
    // must be unregistered before the test returns.
    RecordingPatch::Journal journal;
    std::vector<std::string> seenIds;
    Rig::patchParsers["PhotoPatch"] = [&](const JSONNode &node) -> Patch * {
        seenIds.push_back(node.name());
        return new RecordingPatch(node.name(), journal, "PhotoPatch");
    };
    // A parser that throws and one that returns null are handled alike: the patch is reported as
    // an unknown type and the load goes on to the next entry.
    Rig::patchParsers["Broken"] = [](const JSONNode &) -> Patch * { throw std::runtime_error("no"); };
    Rig::patchParsers["Empty"] = [](const JSONNode &) -> Patch * { return nullptr; };
    TempDir dir;
    std::string path = dir.write("r.json", document("2.3", R"("patches": {
        "p1": {"type": "PhotoPatch"}, "b": {"type": "Broken"}, "e": {"type": "Empty"}, "p1": {"type": "PhotoPatch"}
    })"));
    {
        LogCapture log;
        Rig rig;
        ASSERT_TRUE(rig.load(path));
        // The parser runs for both entries named "p1", so a duplicate is built first and refused
        // afterwards. That is why there is an object to destroy.
        EXPECT_EQ(seenIds, (std::vector<std::string>{"p1", "p1"}));
        EXPECT_EQ(rig.getSimulationPatch("PhotoPatch"), rig.getPatch("p1"));
        EXPECT_EQ(rig.getPatches().size(), 1u);
        EXPECT_TRUE(log.contains(LogLevel::WARN, "Unknown Patch type Broken in Patch ID bPatch not loaded."));
        EXPECT_TRUE(log.contains(LogLevel::WARN, "Unknown Patch type Empty in Patch ID ePatch not loaded."));
        // The refused duplicate was deleted by the loader.
        EXPECT_EQ(journal.take(), (std::vector<std::string>{"destroyed p1"}));
    }
    // Reading the journal inside the block emptied it, so this second entry belongs to the patch
    // the rig kept, which is destroyed together with the rig.
    EXPECT_EQ(journal.take(), (std::vector<std::string>{"destroyed p1"}));
    Rig::patchParsers.clear();
}

TEST(RigFile, DuplicateDeviceIdsKeepTheFirst) {
    TempDir dir;
    std::string path = dir.write("r.json", document("2.3", std::string("\"devices\": {") + dimmerDevice +
                                                               R"(, "d1": {"channel": 9, "type": "Other"}})"));
    LogCapture log;
    Rig rig;
    ASSERT_TRUE(rig.load(path));
    EXPECT_EQ(rig.getNumDevices(), 1u);
    // The two entries have different channels, 3 and 9, which tells which of them survived.
    EXPECT_EQ(rig.getDevice("d1")->getChannel(), 3u);
    EXPECT_TRUE(log.contains(LogLevel::ERROR, "Failed to add device with ID d1 to rig because ID already exists"));
}

TEST(RigFile, UnreadableFileLeavesTheRigAsItWas) {
    LogCapture log;
    Rig rig;
    // A file that cannot be read is noticed before the rig is emptied, so this device stays. Text
    // that can be read but not parsed has a different outcome, covered by the next test.
    rig.addDevice(new Device("kept", 1, "Dimmer"));
    EXPECT_FALSE(rig.load("/nonexistent/rig.json"));
    EXPECT_EQ(rig.getNumDevices(), 1u);
    const std::vector<std::string> failed = {"Error opening /nonexistent/rig.json",
                                             "Cannot read /nonexistent/rig.json: it does not exist"};
    EXPECT_EQ(log.messages(), failed);

    // Clearing the log separates the constructor's messages from those of the failed load; it
    // reports the same two and then carries on with the defaults.
    log.clear();
    Rig fromFile("/nonexistent/rig.json");
    EXPECT_EQ(log.messages(),
              (std::vector<std::string>{failed[0], failed[1], "Proceeding with default rig initialization"}));
    EXPECT_EQ(fromFile.getRefreshRate(), 40u);
}

TEST(RigFile, TextThatIsNotJsonIsReportedAndLeavesTheRigCleared) {
    TempDir dir;
    // The texts stand for four kinds of failure: no JSON at all, an empty file, valid JSON that is
    // not an object, and a document cut off in the middle.
    for (const char *text : {"not json", "", "42", "{\"version\": \"2.3\", "}) {
        std::string path = dir.write("bad.json", text);
        LogCapture log;
        Rig rig;
        rig.addDevice(new Device("old", 1, "Dimmer"));
        EXPECT_FALSE(rig.load(path)) << text;
        // The rig is emptied although parsing fails, so a caller that wants to keep the old
        // contents must check the text before it loads.
        EXPECT_EQ(rig.getNumDevices(), 0u) << text;
        std::vector<LogCapture::Line> errors;
        // Lines of other levels are allowed here, such as the one that reports the number of
        // bytes; exactly one error is expected.
        for (const auto &line : log.lines())
            if (line.level == LogLevel::ERROR)
                errors.push_back(line);
        ASSERT_EQ(errors.size(), 1u) << text;
        EXPECT_EQ(errors[0].message.rfind("Error parsing " + path + ": ", 0), 0u) << errors[0].message;
        // Something has to follow the prefix, so the parser's own explanation reaches the log.
        EXPECT_GT(errors[0].message.size(), ("Error parsing " + path + ": ").size());

        log.clear();
        Rig fromFile(path);
        EXPECT_TRUE(log.contains(LogLevel::WARN, "Proceeding with default rig initialization"));
    }
}

TEST(RigFile, LoadReadsUpToTheFirstZeroByteAndReportsTheSize) {
    TempDir dir;
    std::string text = document("2.3", std::string("\"devices\": {") + dimmerDevice + "}");
    // The explicit length is needed because the string would otherwise end at the zero byte. One
    // zero and the seven letters of "garbage" make the 8 bytes that the reported size includes,
    // though they are not parsed.
    std::string path = dir.write("r.json", text + std::string("\0garbage", 8));
    LogCapture log;
    Rig rig;
    ASSERT_TRUE(rig.load(path));
    EXPECT_EQ(rig.getNumDevices(), 1u);
    EXPECT_TRUE(log.contains(LogLevel::INFO, "Loading " + std::to_string(text.size() + 8) + " bytes from " + path));
}

TEST(RigFile, LoadStopsARunningRigAndLeavesItStopped) {
    TempDir dir;
    Rig rig;
    // The function gives the running loop some work and later shows whether the load removed it.
    rig.addFunction(1, [] {});
    rig.run();
    ASSERT_TRUE(rig.load(dir.write("r.json", document("2.3", ""))));
    EXPECT_FALSE(rig.isRunning());
    // The additional functions went with the old contents.
    LogCapture log;
    // False means that the id is no longer registered.
    EXPECT_FALSE(rig.removeFunction(1));
}

TEST(RigFile, SaveNeverOverwritesUnlessAsked) {
    TempDir dir;
    std::string path = dir.write("r.json", "precious");
    Rig rig;
    LogCapture log;
    // Leaving out the second argument must behave like passing false.
    EXPECT_FALSE(rig.save(path));
    EXPECT_FALSE(rig.save(path, false));
    EXPECT_EQ(TempDir::read(path), "precious");
    // The refusal is not logged, so the return value is the only sign a caller gets.
    EXPECT_TRUE(log.empty());
    EXPECT_TRUE(rig.save(path, true));
    EXPECT_EQ(TempDir::read(path), rig.toJSON().write());
}

TEST(RigFile, SaveReportsAFileItCannotWrite) {
    TempDir dir;
    LogCapture log;
    Rig rig;
    std::string path = dir.file("missing-folder/r.json");
    EXPECT_FALSE(rig.save(path));
    // The first message names the operation that failed and the second one the cause.
    EXPECT_EQ(log.messages(), (std::vector<std::string>{"Error opening " + path + " for writing",
                                                        "Cannot write " + path + ": its directory does not exist"}));
}

TEST(RigFile, ASaveThatFailsOrIsKilledLeavesTheOldFileWhole) {
    TempDir dir;
    Rig rig;
    buildShowRig(rig);
    // Forty more devices make the document long enough for the size limit below to strike in the
    // middle of a save.
    for (int i = 0; i < 40; ++i) {
        auto *device = new Device("dim-" + std::to_string(i), static_cast<unsigned>(100 + i), "Dimmer");
        device->addFloatParam("intensity", 0.5f, 0);
        rig.addDevice(device);
    }
    // Guards the setup: with more than 8192 bytes to write, a limit of 4096 is certain to be hit.
    // A shorter document might be saved whole and prove nothing.
    ASSERT_GT(rig.toJSON().write().size(), 8192u);
    const std::string old = document("2.3", std::string("\"devices\": {") + dimmerDevice + "}");
    const std::string path = dir.write("rig.json", old);
    {
        // The limit lasts until the end of this block; the later saves need more than 4096 bytes
        // and could not succeed under it.
        Testing::FileSizeLimit limit(4096); // the disk fills up during the save
        LogCapture log;
        EXPECT_FALSE(rig.save(path, true));
        EXPECT_EQ(log.messages(),
                  (std::vector<std::string>{"Error writing " + path,
                                            "Cannot write " + path + ": it would exceed the file size limit"}));
    }
    EXPECT_EQ(TempDir::read(path), old);
    // A failed save also has to clean up after itself, so no partial file may remain beside the
    // old one.
    EXPECT_EQ(Testing::folderEntries(dir.path()), (std::vector<std::string>{"rig.json"}));

    // Killed in the middle of writing, as by SIGKILL.
    EXPECT_EQ(Testing::killedPastFileSize(4096, [&] { return rig.save(path, true) ? 0 : 1; }), 128 + SIGXFSZ);
    // A process killed while writing cannot tidy up, so what counts is that the old file is
    // untouched.
    EXPECT_EQ(TempDir::read(path), old);
    // Whatever the killed save left behind must not block the next one, and the folder listing
    // below shows that it is gone afterwards.
    EXPECT_TRUE(rig.save(path, true));
    EXPECT_EQ(TempDir::read(path), rig.toJSON().write());
    EXPECT_EQ(Testing::folderEntries(dir.path()), (std::vector<std::string>{"rig.json"}));
}

TEST(RigFile, SaveWithoutOverwriteKeepsAFileItCannotRead) {
    TempDir dir;
    const std::string path = dir.write("rig.json", "precious");
    Testing::writableButNotReadable(dir.path(), path);
    // Permission bits do not hold back a superuser, so the save runs as an ordinary user. The
    // function returns 0 when the save is refused, the expected result: a file that cannot be read
    // still counts as existing.
    EXPECT_EQ(Testing::asUnprivilegedUser([&] {
                  Rig rig;
                  return rig.save(path) ? 1 : 0;
              }),
              0);
    // The test itself needs read permission again to check the contents.
    chmod(path.c_str(), 0600);
    EXPECT_EQ(TempDir::read(path), "precious");
}

TEST(RigFile, SaveWritesThroughASymbolicLinkAndKeepsTheMode) {
    TempDir dir;
    const std::string real = dir.write("real.json", "old");
    // The mode is set explicitly so that a replacement file created with default permissions would
    // be likely to differ from it.
    chmod(real.c_str(), 0600);
    // The target is relative and is resolved from the folder that holds the link, not from the
    // working directory.
    symlink("real.json", dir.file("rig.json").c_str());
    Rig rig;
    buildShowRig(rig);
    ASSERT_TRUE(rig.save(dir.file("rig.json"), true));
    EXPECT_EQ(TempDir::read(real), rig.toJSON().write());
    EXPECT_EQ(Testing::permissions(real), 0600);
    struct stat link;
    // lstat examines the link itself, where stat would follow it. A save that put a new file in
    // place of the link would fail the check after this.
    ASSERT_EQ(lstat(dir.file("rig.json").c_str(), &link), 0);
    EXPECT_TRUE(S_ISLNK(link.st_mode));
}

TEST(RigFile, APatchNamedJsonPathIsAPatchLikeAnyOther) {
    // The name once held the loader's own note of the file name, and such a patch was dropped.
    TempDir dir;
    // The name appears both as a member of the document and as the id of a patch, so the test
    // covers either use; the first must not disturb the second.
    const std::string path = dir.write("r.json", document("2.3", R"("jsonPath": "elsewhere.json", "patches": {
        "jsonPath": {"type": "DMXPatch", "interfaces": {}, "universes": {}, "deviceMaps": {}, "devicePatch": {}},
        "dmx": {"type": "DMXPatch", "interfaces": {}, "universes": {}, "deviceMaps": {}, "devicePatch": {}}
    })"));
    LogCapture log;
    Rig rig;
    ASSERT_TRUE(rig.load(path));
    ASSERT_NE(rig.getPatch("jsonPath"), nullptr);
    EXPECT_EQ(rig.getPatches().size(), 2u);
    EXPECT_EQ(log.count(LogLevel::INFO, "Loading patch jsonPath"), 1u);

    ASSERT_TRUE(rig.save(dir.file("saved.json")));
    Rig reloaded;
    ASSERT_TRUE(reloaded.load(dir.file("saved.json")));
    // Saving and loading once more must keep both patches, including the one with the special
    // name.
    EXPECT_EQ(reloaded.toJSON().write(), rig.toJSON().write());
}

TEST(RigFile, LoadJSONLoadsADocumentReadElsewhereAsLoadDoes) {
    TempDir dir;
    Rig original;
    buildShowRig(original);
    ASSERT_TRUE(original.save(dir.file("rig.json")));
    Rig fromFile;
    ASSERT_TRUE(fromFile.load(dir.file("rig.json")));

    Rig fromDocument;
    // The rig starts out filled and running, so the load has to stop the loop and drop the old
    // device and function before it takes the document.
    fromDocument.addDevice(new Device("old", 1, "Dimmer"));
    fromDocument.addFunction(1, [] {});
    fromDocument.run();
    ASSERT_TRUE(fromDocument.loadJSON(JSONNode::parse(TempDir::read(dir.file("rig.json")))));
    EXPECT_FALSE(fromDocument.isRunning());
    EXPECT_EQ(fromDocument.getDevice("old"), nullptr);
    // Both rigs were built from the same document, so their texts are compared directly, without
    // sorting.
    EXPECT_EQ(fromDocument.toJSON().write(), fromFile.toJSON().write());

    // From the update loop itself it is refused (it would have to join its own thread).
    LogCapture log;
    const JSONNode empty = JSONNode::parse(document("2.3", ""));
    // The value -1 means that no attempt has been made; the function then stores 1 for a load that
    // was accepted or 0 for a refusal. It is atomic because the update thread writes it while this
    // thread reads.
    std::atomic<int> result{-1};
    fromDocument.addFunction(1, [&] {
        if (result.load() == -1)
            result.store(fromDocument.loadJSON(empty) ? 1 : 0);
    });
    fromDocument.run();
    // Waits for at most 500 times 10 milliseconds, about five seconds, so a loop that never calls
    // the function fails the test instead of hanging it.
    for (int i = 0; i < 500 && result.load() == -1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The loop must end before the locals that the function refers to go out of scope.
    fromDocument.stop();
    EXPECT_EQ(result.load(), 0);
    EXPECT_TRUE(log.contains(LogLevel::ERROR, "Can't load a rig document from inside the update loop."));
    // Both devices are still there, so a refused load leaves the contents alone.
    EXPECT_EQ(fromDocument.getNumDevices(), 2u);
}
