// Malformed input for the rig's loaders and the selector language, one table per loader: for
// each class of bad input the line it logs and the state it leaves. Nothing may crash, read out
// of bounds or throw; the sanitizer build runs these too.

#include <cmath>
#include <cstdint>
#include <limits>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "core/CorvantisFloat.h"
#include "core/Device.h"
#include "core/DeviceSet.h"
#include "core/FileIO.h"
#include "core/JSONNode.h"
#include "core/Rig.h"
#include "dmx/DMXDevicePatch.h"
#include "dmx/DMXPatch.h"
#include "fakes/DiscardingInterface.h"
#include "support/LogCapture.h"
#include "support/LogSearch.h"
#include "support/TempDir.h"

using namespace Corvantis;
using Corvantis::Testing::LogCapture;
using Corvantis::Testing::capturedMessages;
using Corvantis::Testing::loggedWithPrefix;
using Corvantis::Testing::TempDir;

namespace {

// One member of a "devices" object, without the braces around it, so each case must close the
// object and the document itself. A case that gets this far into loading ends up with exactly one
// device.
const char *const dimmer =
    R"("d1": {"channel": 3, "type": "Dimmer",
              "parameters": {"intensity": {"type": "float", "val": 0.5, "default": 0, "max": 1, "min": 0}},
              "metadata": {"area": "front"}})";

// The brackets always balance, as in [[]] for a depth of 2, so depth alone can make a parser
// refuse the text.
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

} // namespace

// ---- rig files ----------------------------------------------------------------------------------

TEST(BadRigFile, EveryMalformedFileLogsAndLeavesADefinedRig) {
    // Each row gives the text of one rig file and the complete outcome: the result of load, one
    // expected log line and the counts left in the rig.
    struct Case {
        const char *what;
        std::string text;
        // This says whether the text parsed, not whether the content was accepted: the row without
        // a version expects true together with an ERROR line and no devices.
        bool loaded; // result of load
        LogLevel level;
        std::string message; // prefix of the expected line ("F" stands for the file name)
        unsigned devices;
        unsigned refreshRate;
    };
    // The first closing brace ends "devices" and the second ends the document. This text is well
    // formed, so the rows built from it differ from a loadable file only by what they cut off or
    // append.
    const std::string full = std::string(R"({"version": "2.3", "devices": {)") + dimmer + "}}";
    // A negative, NaN, wordy or object refresh rate is read as 0 and refused, so the rate stays at
    // 40, while 1e300 is clamped to the largest unsigned value and accepted. The two rows that
    // append to the full text differ in one point: a visible tail makes parsing fail, but a tail
    // behind a NUL byte is not seen and the device loads.
    const Case cases[] = {
        {"empty file", "", false, LogLevel::ERROR, "Error parsing F: ", 0, 40},
        {"truncated", full.substr(0, full.size() / 2), false, LogLevel::ERROR, "Error parsing F: ", 0, 40},
        {"truncated string", R"({"version": "2.)", false, LogLevel::ERROR, "Error parsing F: ", 0, 40},
        {"not JSON", "version 2.3, devices none", false, LogLevel::ERROR, "Error parsing F: ", 0, 40},
        {"a scalar document", "42", false, LogLevel::ERROR, "Error parsing F: ", 0, 40},
        {"text after the document", full + " {}", false, LogLevel::ERROR, "Error parsing F: ", 0, 40},
        {"nested too deep", R"({"version": "2.3", "devices": )" + nested(300) + "}", false, LogLevel::ERROR,
         "Error parsing F: ", 0, 40},
        {"a NUL byte ends the text", full + std::string(1, '\0') + "garbage", true, LogLevel::INFO,
         "Device load complete", 1, 40},
        {"no version", std::string("{\"devices\": {") + dimmer + "}}", true, LogLevel::ERROR,
         "No version specified for input file. Aborting load.", 0, 40},
        {"version an object", std::string(R"({"version": {"major": 2}, "devices": {)") + dimmer + "}}", true,
         LogLevel::WARN, "File created against earlier version of Corvantis.", 1, 40},
        {"version not a number", std::string(R"({"version": "two", "devices": {)") + dimmer + "}}", true,
         LogLevel::WARN, "File created against earlier version of Corvantis.", 1, 40},
        {"version huge", std::string(R"({"version": "1e999", "devices": {)") + dimmer + "}}", true, LogLevel::WARN,
         "File created against earlier version of Corvantis.", 1, 40},
        {"refresh rate negative", R"({"version": "2.3", "refreshRate": -5})", true, LogLevel::ERROR,
         "Refresh rate 0 refused; the rig keeps its rate of 40", 0, 40},
        {"refresh rate NaN", R"({"version": "2.3", "refreshRate": "nan"})", true, LogLevel::ERROR,
         "Refresh rate 0 refused; the rig keeps its rate of 40", 0, 40},
        {"refresh rate a word", R"({"version": "2.3", "refreshRate": fast})", true, LogLevel::ERROR,
         "Refresh rate 0 refused; the rig keeps its rate of 40", 0, 40},
        {"refresh rate an object", R"({"version": "2.3", "refreshRate": {"hz": 44}})", true, LogLevel::ERROR,
         "Refresh rate 0 refused; the rig keeps its rate of 40", 0, 40},
        {"refresh rate huge", R"({"version": "2.3", "refreshRate": 1e300})", true, LogLevel::INFO, "Loading ", 0,
         std::numeric_limits<unsigned int>::max()},
        {"devices a string", R"({"version": "2.3", "devices": "d1"})", true, LogLevel::INFO, "Device load complete", 0,
         40},
        {"devices a number", R"({"version": "2.3", "devices": 7})", true, LogLevel::INFO, "Device load complete", 0,
         40},
        {"patches a number", R"({"version": "2.3", "patches": 7})", true, LogLevel::INFO, "Patch load complete", 0, 40},
        {"patch without type", R"({"version": "2.3", "patches": {"p": {"kind": "DMXPatch"}}})", true, LogLevel::WARN,
         "Unable to determine Patch type for p. Patch not loaded.", 0, 40},
        {"patch type an object", R"({"version": "2.3", "patches": {"p": {"type": {}}}})", true, LogLevel::WARN,
         "Unknown Patch type  in Patch ID pPatch not loaded.", 0, 40},
        {"patch a number", R"({"version": "2.3", "patches": {"p": 3}})", true, LogLevel::WARN,
         "Unable to determine Patch type for p. Patch not loaded.", 0, 40},
    };
    // The directory outlives the loop, and each case writes its text to the same file name in it.
    TempDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.write("rig.json", c.text);
        Rig rig;
        // This device is there to be lost. Even a text that fails to parse must clear the rig,
        // unlike a file that can't be read at all, which leaves the rig as it was.
        rig.addDevice(new Device("old", 1, "Dimmer"));
        // Capturing starts after the set-up, so a matching line can only come from load or from
        // what follows it.
        LogCapture log;
        EXPECT_EQ(rig.load(path), c.loaded);
        std::string message = c.message;
        // rfind with position 0 is a test for "starts with". "Error parsing " takes up indexes 0
        // to 13, so the placeholder F sits at index 14 and is swapped for the real path. Other
        // messages, including those that begin with "File", pass through unchanged.
        if (message.rfind("Error parsing F", 0) == 0)
            message.replace(14, 1, path);
        EXPECT_TRUE(loggedWithPrefix(log, c.level, message)) << message << capturedMessages(log);
        // The rig was cleared (the old device is gone) and holds what the file describes.
        EXPECT_EQ(rig.getDevice("old"), nullptr);
        EXPECT_EQ(rig.getNumDevices(), c.devices);
        EXPECT_EQ(rig.getRefreshRate(), c.refreshRate);
        // None of the rows describes a patch that can be built, so this holds for the rows with a
        // "patches" member too.
        EXPECT_TRUE(rig.getPatches().empty());
        // The state left behind must also be usable: one update and one serialization run on it,
        // even when the rig is empty.
        rig.updateOnce();
        EXPECT_FALSE(rig.toJSON().write().empty());
    }
}

// Lengths are kept through reading, lookup, selection and saving, with no buffer or limit cutting
// a string short on the way.
TEST(BadRigFile, VeryLongStringsLoadAndSaveWhole) {
    const std::string id(100000, 'i'), type(100000, 't'), value(100000, 'v'), param(10000, 'p');
    // The id, type, parameter name and metadata value are spliced in between raw string pieces
    // that end and begin with the JSON quotes. The last piece closes the value's quote and then
    // four objects: metadata, the device, devices and the document.
    const std::string text = R"({"version": "2.3", "devices": {")" + id + R"(": {"channel": 1, "type": ")" + type +
                             R"(", "parameters": {")" + param +
                             R"(": {"type": "float", "val": 0.5, "default": 0, "max": 1, "min": 0}},
                             "metadata": {"note": ")" +
                             value + R"("}}}})";
    TempDir dir;
    // The second round reads the file that the first one saved, so the rounds can't be swapped.
    // Each has its own Rig, which means nothing can survive from one to the other except through
    // the file.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "as written by hand" : "as saved by the rig");
        Rig rig;
        // These are ASSERTs because later lines dereference what they establish. A failure also
        // leaves the test before the second round looks for a file that was not saved.
        ASSERT_TRUE(rig.load(round == 0 ? dir.write("long.json", text) : dir.file("saved.json")));
        Device *device = rig.getDevice(id);
        ASSERT_NE(device, nullptr);
        EXPECT_EQ(device->getType(), type);
        EXPECT_EQ(device->getMetadata("note"), value);
        ASSERT_NE(device->getFloat(param), nullptr);
        EXPECT_FLOAT_EQ(device->getFloat(param)->getVal(), 0.5f);
        // The operator *= matches a part of the value, so three letters are enough to find the
        // device by its 100,000 character note.
        EXPECT_EQ(rig.select("$note*=vvv").size(), 1u);
        if (round == 0) {
            ASSERT_TRUE(rig.save(dir.file("saved.json")));
        }
    }
}

TEST(BadRigFile, AFileThatCannotBeReadKeepsTheRig) {
    TempDir dir;
    // A file far larger than any rig, made sparse so that it costs no disk space.
    const std::string huge = dir.write("huge.json", "");
    // truncate extends the file to one byte over the limit without writing data, which makes it
    // the smallest size that must be refused.
    ASSERT_EQ(truncate(huge.c_str(), static_cast<off_t>(maxReadSize + 1)), 0);
    Rig rig;
    rig.addDevice(new Device("old", 1, "Dimmer"));
    // Each path fails for a different reason. An empty name gives the directory itself, and
    // /dev/zero never reaches an end of file, so it has to be refused by its kind before any
    // reading starts.
    const std::pair<std::string, std::string> cases[] = {
        {dir.file("missing.json"), "it does not exist"},
        {dir.file(""), "it is a directory"},
        {"/dev/zero", "it is a character device, not a regular file"},
        {huge, "it is larger than the limit of 256 MiB"},
    };
    // The whole list of messages is compared, so both lines must appear in this order and nothing
    // else may be logged. The same rig goes through all the failing loads.
    for (const auto &[path, reason] : cases) {
        LogCapture log;
        EXPECT_FALSE(rig.load(path));
        EXPECT_EQ(log.messages(),
                  (std::vector<std::string>{"Error opening " + path, "Cannot read " + path + ": " + reason}));
    }
    // Checked once at the end, this covers all the attempts: had one of them cleared the rig, the
    // device would be gone.
    EXPECT_NE(rig.getDevice("old"), nullptr);
}

// ---- devices ------------------------------------------------------------------------------------

TEST(BadDevice, WrongKindsAndAbsurdNumbersLoadAsDocumented) {
    // A row is the JSON of one device with the channel, the type and the counts it should load
    // with. Devices have no failing result, so a bad member shows up just as a default, a missing
    // entry or a log line.
    struct Case {
        const char *what;
        const char *json;
        unsigned channel;
        const char *type;
        std::size_t params;
        std::size_t metadata;
        LogLevel level;
        const char *message; // prefix of a line that must be logged
    };
    const unsigned maxChannel = std::numeric_limits<unsigned int>::max();
    // Channels are clamped and truncated: -1 gives 0, 1e20 gives 4294967295, 7.9 gives 7 and
    // "12abc" gives 12. A type that is absent or an array reads as empty text, which is why some
    // expected lines have two spaces in a row. For a float parameter, presence counts more than
    // kind: val alone creates no parameter, but val, default, max and min together create one even
    // if all four are of the wrong kind.
    const Case cases[] = {
        {"channel negative", R"({"channel": -1, "type": "Dimmer"})", 0, "Dimmer", 0, 0, LogLevel::INFO,
         "Loaded Dimmer Device x (Channel 0)"},
        {"channel huge", R"({"channel": 1e20, "type": "Dimmer"})", maxChannel, "Dimmer", 0, 0, LogLevel::INFO,
         "Loaded Dimmer Device x (Channel 4294967295)"},
        {"channel NaN", R"({"channel": "nan"})", 0, "", 0, 0, LogLevel::INFO, "Loaded  Device x (Channel 0)"},
        {"channel a fraction", R"({"channel": 7.9})", 7, "", 0, 0, LogLevel::INFO, "Loaded  Device x (Channel 7)"},
        {"channel a numeric prefix", R"({"channel": "12abc"})", 12, "", 0, 0, LogLevel::INFO,
         "Loaded  Device x (Channel 12)"},
        {"channel an object", R"({"channel": {"n": 3}})", 0, "", 0, 0, LogLevel::INFO, "Loaded  Device x (Channel 0)"},
        {"type an array", R"({"type": ["Dimmer"]})", 0, "", 0, 0, LogLevel::INFO, "Loaded  Device x (Channel 0)"},
        {"type a number", R"({"type": 12.5})", 0, "12.5", 0, 0, LogLevel::INFO, "Loaded 12.5 Device x"},
        {"parameters a string", R"({"parameters": "intensity"})", 0, "", 0, 0, LogLevel::INFO, "Loaded "},
        {"parameters an array of numbers", R"({"parameters": [1, 2]})", 0, "", 0, 0, LogLevel::INFO, "Loaded "},
        {"parameter without type", R"({"parameters": {"intensity": {"val": 1}}})", 0, "", 0, 0, LogLevel::INFO,
         "Loaded "},
        {"parameter of an unknown type", R"({"parameters": {"p": {"type": "matrix"}}})", 0, "", 0, 0, LogLevel::WARN,
         "Unsupported type matrix found when trying to load data."},
        {"parameter type an object", R"({"parameters": {"p": {"type": {"float": 1}}}})", 0, "", 0, 0, LogLevel::WARN,
         "Unsupported type  found when trying to load data."},
        {"float without default", R"({"parameters": {"i": {"type": "float", "val": 1}}})", 0, "", 0, 0, LogLevel::INFO,
         "Loaded "},
        {"float members of wrong kinds",
         R"({"parameters": {"i": {"type": "float", "val": [], "default": {}, "max": "x", "min": null}}})", 0, "", 1, 0,
         LogLevel::INFO, "Loaded "},
        {"float members absurd",
         R"({"parameters": {"i": {"type": "float", "val": -1e30, "default": 1e30, "max": -5, "min": 5}}})", 0, "", 1, 0,
         LogLevel::INFO, "Loaded "},
        {"metadata values of every kind", R"({"metadata": {"a": 1, "b": [1], "c": {"d": 2}, "e": null, "f": true}})", 0,
         "", 0, 5, LogLevel::INFO, "Loaded "},
        {"metadata an array", R"({"metadata": ["front", "back"]})", 0, "", 0, 1, LogLevel::INFO, "Loaded "},
        {"unknown members", R"({"fixture": 1, "": 2})", 0, "", 0, 0, LogLevel::WARN,
         "Unknown child fixture found in x"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The constructor does the loading, so the capture has to exist before the device does.
        LogCapture log;
        Device device("x", JSONNode::parse(c.json));
        EXPECT_EQ(device.getChannel(), c.channel);
        EXPECT_EQ(device.getType(), c.type);
        EXPECT_EQ(device.numParams(), c.params);
        EXPECT_EQ(device.getAllMetadata().size(), c.metadata);
        EXPECT_TRUE(loggedWithPrefix(log, c.level, c.message)) << c.message << capturedMessages(log);
        // Whatever was loaded writes and loads again the same.
        EXPECT_EQ(Device("x", JSONNode::parse(device.toJSON().write())).toJSON().write(), device.toJSON().write());
    }
}

TEST(BadDevice, NonFiniteAndOutOfRangeFloatsReachTheUniverseAsBytes) {
    // Whatever a file puts into a float (NaN and infinities included, which load as they are and
    // are written back as null) is converted into the universe without undefined behaviour: a
    // value without an integer meaning gives 0, the fine conversion at 510 writes 510 and 511.
    const char *values[] = {"\"nan\"", "\"inf\"", "\"-inf\"", "1e308", "-1e308", "2", "-1"};
    // The values are JSON source text that is spliced in unquoted. NaN and the infinities
    // therefore carry their own quotes and arrive as strings, while the others arrive as numbers.
    for (const char *val : values) {
        // Every value meets four ranges: an ordinary one, one whose bounds are NaN, an unbounded
        // one, and one with the maximum below the minimum. Clamping or scaling by such bounds can
        // itself produce NaN or a division by zero.
        for (const char *limits : {R"("max": 1, "min": 0)", R"("max": "nan", "min": "nan")",
                                   R"("max": "inf", "min": "-inf")", R"("max": 0, "min": 1)"}) {
            SCOPED_TRACE(std::string(val) + " " + limits);
            LogCapture log;
            const std::string json =
                std::string(R"({"channel": 1, "parameters": {"intensity": {"type": "float", "val": )") + val +
                R"(, "default": 0, )" + limits + "}}}";
            Rig rig;
            // The pointer is kept after the device is handed to the rig, because the loop reads
            // the intensity back at the end.
            auto *device = new Device("d", JSONNode::parse(json));
            ASSERT_TRUE(rig.addDevice(device));
            auto *patch = new DMXPatch();
            auto *out = new Fakes::DiscardingInterface("out");
            patch->assignInterface(out, 0);
            // Both maps read the same parameter at offset 0 and differ only in the conversion, so
            // switching the map switches the conversion and nothing else.
            patch->addParameter("dimmer", "intensity", 0, FLOAT_TO_SINGLE);
            patch->addParameter("fine", "intensity", 0, FLOAT_TO_FINE);
            patch->patchDevice("d", new DMXDevicePatch("dimmer", 510, 0));
            rig.addPatch("dmx", patch);
            rig.updateOnce();
            // The device is patched again at the same address under the other map, so the second
            // update runs the fine conversion over bytes 510 and 511, the last two of the
            // universe.
            patch->patchDevice("d", new DMXDevicePatch("fine", 510, 0));
            rig.updateOnce();
            // One send for each update: a value that has no meaningful byte must not keep the
            // universe from going out.
            EXPECT_EQ(out->sends(), 2u);
            // Only NaN has a fixed expected result here. For the other combinations it is enough
            // that the conversion runs without undefined behaviour.
            if (std::isnan(device->getIntensity()->asPercent())) {
                EXPECT_EQ(patch->getUniverseData(0)[510], 0);
                EXPECT_EQ(patch->getUniverseData(0)[511], 0);
            }
        }
    }
}

// ---- DMX patches ----------------------------------------------------------------------------------

TEST(BadDMXPatch, MalformedMembersAreSkippedWithTheirMessages) {
    // A row is the JSON of one patch, the line it logs and how many interfaces and universes
    // remain. A bad member is skipped on its own and does not stop the patch from being built.
    struct Case {
        const char *what;
        const char *json;
        LogLevel level;
        const char *message; // prefix; null: nothing is logged
        std::size_t interfaces;
        std::size_t universes;
    };
    // An interface counts only once a universe is assigned to it: the rows with universe -1 and
    // 1e10 describe a well formed interface and still expect 0 of both. NaN reads as 0, which is a
    // valid universe, so that row expects 1. A device patch refuses negative numbers but clamps
    // huge ones, so universe 1e30 becomes 4294967295 and is accepted.
    const Case cases[] = {
        {"interfaces an array", R"({"interfaces": [{"type": "KiNetInterface"}], "universes": {}, "devicePatch": {}})",
         LogLevel::INFO, nullptr, 0, 0},
        {"interface of an unknown type", R"({"interfaces": {"x": {"type": 5}}, "universes": {"x": 0}})", LogLevel::WARN,
         "Unsupported Interface Type 5 in bad", 0, 0},
        {"interface missing members",
         R"({"interfaces": {"k": {"type": "KiNetInterface", "host": "127.0.0.1"}}, "universes": {"k": 0}})",
         LogLevel::ERROR, "Can't add universe 0 to interface k because interface does not exist.", 0, 0},
        {"KiNet port and protocol absurd",
         R"({"interfaces": {"k": {"type": "KiNetInterface", "host": "127.0.0.1", "port": -70000, "protocolType": 1e30}}, "universes": {"k": 0}})",
         LogLevel::INFO, "Added KiNet Interface \"k\" with host 127.0.0.1", 1, 1},
        {"ArtNet members of wrong kinds",
         R"({"interfaces": {"a": {"type": "ArtNetInterface", "ip": [], "broadcast": {}, "verbose": "yes"}}, "universes": {"a": 0}})",
         LogLevel::INFO, "Added ArtNet Interface \"a\" with ip ", 1, 1},
        {"USB widget numbers absurd",
         R"({"interfaces": {"u": {"type": "DMXPro2Interface", "proNum": -1, "out1": 1e12, "out2": "nan"}}, "universes": {"u": 0}})",
         LogLevel::INFO, "Added DMX USB Pro Mk 2 Interface", 1, 1},
        {"universe negative",
         R"({"interfaces": {"a": {"type": "ArtNetInterface", "ip": "127.0.0.1", "broadcast": "127.255.255.255", "verbose": false}}, "universes": {"a": -1}})",
         LogLevel::ERROR, "Universe -1 is out of range (0-65535).", 0, 0},
        {"universe huge",
         R"({"interfaces": {"a": {"type": "ArtNetInterface", "ip": "127.0.0.1", "broadcast": "127.255.255.255", "verbose": false}}, "universes": {"a": 1e10}})",
         LogLevel::ERROR, "Universe 10000000000 is out of range (0-65535).", 0, 0},
        {"universe NaN reads as 0",
         R"({"interfaces": {"a": {"type": "ArtNetInterface", "ip": "127.0.0.1", "broadcast": "127.255.255.255", "verbose": false}}, "universes": {"a": "nan"}})",
         LogLevel::INFO, "Added ArtNet Interface", 1, 1},
        {"universes a string", R"({"universes": "a", "devicePatch": {}})", LogLevel::INFO, nullptr, 0, 0},
        {"device map entry a number", R"({"deviceMaps": {"m": {"intensity": 3}}})", LogLevel::WARN,
         "Device map m entry intensity needs a start address and a conversion type. Skipping it.", 0, 0},
        {"device patch missing members", R"({"devicePatch": {"d1": {"mapType": "m"}}})", LogLevel::WARN,
         "Device patch of d1 needs mapType, addr and universe. Skipping it.", 0, 0},
        {"device patch numbers absurd", R"({"devicePatch": {"d1": {"mapType": [], "addr": 5, "universe": 1e30}}})",
         LogLevel::INFO, "Patched d1 to 4294967295/5 using profile ", 0, 0},
        {"device patch universe negative", R"({"devicePatch": {"d1": {"mapType": "m", "addr": 1, "universe": -1}}})",
         LogLevel::ERROR, "Device patch of d1 has a negative address or universe. Skipping it.", 0, 0},
        {"device patch address negative", R"({"devicePatch": {"d1": {"mapType": "m", "addr": -5, "universe": 0}}})",
         LogLevel::ERROR, "Device patch of d1 has a negative address or universe. Skipping it.", 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log;
        JSONNode node = JSONNode::parse(c.json);
        // The parsed text gives its root no name, so one is set here before the patch is built.
        // The message about the unsupported interface type ends with it.
        node.setName("bad");
        DMXPatch patch(node);
        // A row without a message is stricter than the others: it demands an entirely empty log,
        // not just the absence of one line.
        if (c.message)
            EXPECT_TRUE(loggedWithPrefix(log, c.level, c.message)) << c.message << capturedMessages(log);
        else
            EXPECT_TRUE(log.empty()) << capturedMessages(log);
        EXPECT_EQ(patch.getInterfaceIDs().size(), c.interfaces);
        EXPECT_EQ(patch.getNumUniverses(), c.universes);
        // The id matches the one used in the "devicePatch" rows, so an entry that was accepted
        // takes part in the update, including the one that points to a universe and a map the
        // patch does not have.
        Device device("d1", 1, "Dimmer");
        device.addFloatParam("intensity", 1, 0);
        patch.update({&device});
        // The comparison starts from the written form and not from the row's text, since skipped
        // members are not written back. Writing, loading and writing again must give the same
        // text.
        EXPECT_EQ(DMXPatch(JSONNode::parse(patch.toJSON().write())).toJSON().write(), patch.toJSON().write());
    }
}

TEST(BadDMXPatch, AddressesBeyondTheUniverseWriteNothing) {
    // Every conversion type at the last addresses of a universe and far beyond it: the bytes that
    // fit are written, nothing else (the sanitizer build catches a write past the 512 bytes).
    for (int type = 0; type <= COLOR_CHANNELS; ++type) {
        // Address 505 leaves 7 bytes, 511 leaves one and 512 is the first outside. 4294967295 is
        // there for the arithmetic: adding 1 to it wraps to 0, so a bounds check on the sum of
        // address and offset would let it through.
        for (unsigned address : {505u, 511u, 512u, 4294967295u}) {
            SCOPED_TRACE("type " + std::to_string(type) + " at " + std::to_string(address));
            DMXPatch patch;
            auto *out = new Fakes::DiscardingInterface("out");
            patch.assignInterface(out, 0);
            patch.addParameter("m", "p", 0, static_cast<conversionType>(type));
            patch.patchDevice("d", new DMXDevicePatch("m", address, 0));
            Device device("d", 1, "Fixture");
            // The parameter is a float for every conversion type, whatever kind of value that type
            // works on.
            device.addFloatParam("p", 1, 0);
            LogCapture log;
            patch.update({&device});
            // The universe is still sent once, even if the device could not write a single byte
            // into it.
            EXPECT_EQ(out->sends(), 1u);
        }
    }
}

// ---- selectors -----------------------------------------------------------------------------------

namespace {
// Each test gets a fresh rig with six devices whose ids tell their channels, apart from notes.
// They are laid out so that each kind of selector can tell some of them apart.
class BadSelector : public ::testing::Test {
protected:
    void SetUp() override {
        // Channel 4 is left out, and the last channel is the largest an unsigned can hold, so a
        // range that ends there has no next number to stop at.
        for (unsigned channel : {1u, 2u, 3u, 5u, 4294967295u}) {
            auto *device = new Device("c" + std::to_string(channel), channel, "Dimmer");
            device->addFloatParam("intensity", 0.5f, 0);
            device->setMetadata("area", channel < 3 ? "front" : "back");
            rig.addDevice(device);
        }
        auto *notes = new Device("notes", 9, "Dimmer");
        // The value has 200,001 characters with a single x in the middle. A pattern must get
        // through 100,000 letters before it can succeed, and no other area contains an x.
        notes->setMetadata("area", std::string(100000, 'a') + "x" + std::string(100000, 'b'));
        rig.addDevice(notes);
    }

    // Putting the ids into a set makes the comparisons independent of the order in which the
    // selection lists them.
    std::set<std::string> ids(const DeviceSet &set) {
        const std::vector<std::string> list = set.getIds();
        return std::set<std::string>(list.begin(), list.end());
    }

    Rig rig;
};

} // namespace

TEST_F(BadSelector, MalformedTextsLogTheirErrorAndSelectWhatIsLeft) {
    struct Case {
        std::string selector;
        // An error does not have to mean an empty result: the row for [#1 expects both the message
        // about the missing bracket and device c1.
        std::set<std::string> selected;
        std::string error; // prefix of the ERROR line; empty: nothing may be logged
    };
    // With 2001 characters this is over the limit of 1024 for one token, yet short enough for the
    // selector as a whole. The limit that rejects the 100,000 commas is a different one.
    const std::string longToken = "#" + std::string(2000, '1');
    const std::set<std::string> all = {"c1", "c2", "c3", "c5", "c4294967295", "notes"};
    // The number that ends a bracket error is the position of the bracket, 0 in [#1 and 1 in *[#1.
    // Channel 4294967295 is accepted and 4294967296, one more, is a format error. The repetition
    // (.?){120} is within the size a pattern may have and (.?){300} is beyond it. The selector
    // with a NUL byte is built with an explicit length of 5, as otherwise the text would end after
    // c1.
    const Case cases[] = {
        // Brackets.
        {"[#1", {"c1"}, "Selector parse error: no matching ] for [ in [#1 (0)"},
        {"*[#1", {"c2", "c3", "c5", "c4294967295", "notes"}, "Selector parse error: no matching ] for [ in *[#1 (1)"},
        {"#1]", {}, "Selector parse error: invalid channel selector format: #1]"},
        {"*]]", all, ""},
        {"[[#2]]", {}, ""},
        {"*[][]", all, ""},
        // Empty tokens and separators alone.
        {"", {}, ""},
        {",,,||,", {}, ""},
        {"#1,,|,#2", {"c1", "c2"}, ""},
        {"  \t\n", {}, ""},
        // Channel numbers.
        {"#4294967295", {"c4294967295"}, ""},
        {"!#4294967295", {"c1", "c2", "c3", "c5", "notes"}, ""},
        {"#0-4294967295", all, ""},
        {"#4294967296", {}, "Selector parse error: invalid channel selector format: #4294967296"},
        {"#99999999999999999999-1",
         {},
         "Selector parse error: invalid channel selector format: #99999999999999999999-1"},
        {"#-1", {}, "Selector parse error: invalid channel selector format: #-1"},
        {"#", {}, "Selector parse error: invalid channel selector format: #"},
        {longToken, {}, "Selector parse error: token longer than 1024 characters: #111"},
        // Metadata patterns that are not valid or not safe regular expressions.
        {"$area=(", {}, "Selector parse error: invalid regular expression in $area=( ("},
        {"$area=)", {}, "Selector parse error: invalid regular expression in $area=) ("},
        {"$area=*front", {}, "Selector parse error: invalid regular expression in $area=*front ("},
        {"$area=a{2}{", {}, "Selector parse error: invalid regular expression in $area=a{2}{ ("},
        {"$area=a{3", {}, "Selector parse error: invalid regular expression in $area=a{3 ("},
        {"$area=a{99999999999}",
         {},
         "Selector parse error: invalid regular expression in $area=a{99999999999} (repetition count or back-reference "
         "number too large)"},
        {"$area=(a)\\99999999999",
         {},
         "Selector parse error: invalid regular expression in $area=(a)\\99999999999 (repetition count or "
         "back-reference number too large)"},
        {"$area=(fr)\\1ont",
         {},
         "Selector parse error: invalid regular expression in $area=(fr)\\1ont (back-references are not supported)"},
        {"$area=", {}, "Selector parse error: invalid metadata selector format: $area="},
        {"$=front", {}, "Selector parse error: invalid metadata selector format: $=front"},
        // Nested repetitions and long values: bounded, no exponential time, no stack exhaustion.
        {"$area=(a*)*b", {}, ""},
        {"$area=((aa*)*)*x(b*)*", {"notes"}, ""},
        {"$area=.*x.*", {"notes"}, ""},
        {"$area*=x", {"notes"}, ""},
        {"$area=(.?){120}.*", all, ""},
        {"$area=(.?){300}.*",
         {},
         "Selector parse error: invalid regular expression in $area=(.?){300}.* (pattern too large"},
        {"$area=(?=f)front",
         {},
         "Selector parse error: invalid regular expression in $area=(?=f)front (lookahead assertions are not "
         "supported)"},
        {"*[$area=a+x?b+]", {"notes"}, ""},
        // Parameter comparisons.
        {"@intensity>f", {}, "Selector parse error: invalid parameter selector format: @intensity>f"},
        {"@intensity>.f", {}, "Selector parse error: invalid parameter selector format: @intensity>.f"},
        {"@intensity>1e5f", {}, "Selector parse error: invalid parameter selector format: @intensity>1e5f"},
        {"@intensity>-1f", {}, "Selector parse error: invalid parameter selector format: @intensity>-1f"},
        {"@intensity<" + std::string(60, '9') + "f",
         {},
         "Selector parse error: invalid parameter selector format: @intensity<999"},
        {"@intensity>0.5i", {}, "Selector parse error: invalid parameter selector format: @intensity>0.5i"},
        {"@=0f", {}, "Selector parse error: invalid parameter selector format: @=0f"},
        // Ids that look like nothing in particular.
        {"!", {}, ""},
        {std::string("c1\0c2", 5), {}, ""},
        {std::string(4000, ','), {}, ""},
        {std::string(100000, ','), {}, "Selector parse error: selector refused (longer than 65536 characters): ,,,"},
    };
    for (const Case &c : cases) {
        // Some selectors are up to 100,000 characters long, so the trace shows only the start.
        SCOPED_TRACE(c.selector.substr(0, 80));
        LogCapture log;
        EXPECT_EQ(ids(rig.select(c.selector)), c.selected);
        if (c.error.empty())
            EXPECT_TRUE(log.empty()) << capturedMessages(log);
        else
            EXPECT_TRUE(loggedWithPrefix(log, LogLevel::ERROR, c.error)) << c.error << capturedMessages(log);
        // The same text applied to a set works in place and never adds a device the rig lacks.
        DeviceSet set = rig.getAllDevices();
        // Only an upper bound is checked, because starting from all devices can give another
        // result than starting from none, as the select on the rig does.
        EXPECT_LE(set.select(c.selector).size(), rig.getNumDevices());
    }
}

TEST_F(BadSelector, InvalidPatternsNeverEscapeTheSetOperations) {
    LogCapture log;
    DeviceSet all = rig.getAllDevices();
    // The list mixes broken syntax, numbers that are too large, an oversized repetition and valid
    // constructs that are not supported. All of them must be reported as an error and not thrown
    // as std::regex_error.
    for (const std::string pattern : {"(", "[", "a{99999999999}", "(a)\\1", "+", "a{999}", "(?=a)a"}) {
        SCOPED_TRACE(pattern);
        // A full set shows that a bad pattern removes nothing, but it can't show a wrong addition.
        // The getDevices call does that, as it starts from nothing and must stay empty.
        EXPECT_EQ(all.add("area", pattern, true).size(), all.size());
        EXPECT_EQ(all.remove("area", pattern, true).size(), all.size());
        EXPECT_EQ(rig.getDevices("area", pattern, true).size(), 0u);
        EXPECT_EQ(all.add("$area=" + pattern).size(), all.size());
        EXPECT_EQ(all.remove("$area=" + pattern).size(), all.size());
        // The log is not cleared between patterns. That works because the prefix contains the
        // pattern followed by a space and a bracket, so the line of one pattern can't stand in for
        // another.
        EXPECT_TRUE(
            loggedWithPrefix(log, LogLevel::ERROR, "Invalid regular expression in metadata value " + pattern + " ("))
            << capturedMessages(log);
    }
    // Sets without a rig select nothing.
    EXPECT_EQ(DeviceSet().select("*,#1,$area=front,@intensity>0f,c1").size(), 0u);
    // The pattern is invalid as well, so this also covers a bad expression meeting a set that has
    // no rig to search.
    EXPECT_EQ(DeviceSet().add("area", "(", true).size(), 0u);
}

TEST_F(BadSelector, CompiledPatternsSkipValuesTooLongToBacktrack) {
    // A pattern compiled by the caller, against a value of 200,001 characters: a backtracking
    // match would exhaust the stack, so the device counts as lacking the key (warned)...
    LogCapture log;
    // The count at the start is the number of values skipped in one call, here 1 for notes.
    const std::string warning =
        "1 metadata values of area too long to match against a compiled pattern; those devices are skipped";
    // The set is empty but tied to the rig, which gives add a place to look for devices.
    DeviceSet none(&rig);
    // The pattern would match notes if it were tried, so the empty result shows that the value was
    // skipped.
    EXPECT_EQ(ids(none.add("area", std::regex(".*x.*"), true)), (std::set<std::string>{}));
    // With false, add takes the devices whose value does not match. Neither front nor back
    // consists only of a, b and x, so those five are selected.
    EXPECT_EQ(ids(none.add("area", std::regex("(a|b|x)*"), false)),
              (std::set<std::string>{"c1", "c2", "c3", "c5", "c4294967295"}));
    DeviceSet all = rig.getAllDevices();
    // The pattern has to match the whole value. A search would find "ba" in back and remove c3, c5
    // and c4294967295 as well.
    EXPECT_EQ(ids(all.remove("area", std::regex("[abx]+"), true)),
              (std::set<std::string>{"c1", "c2", "c3", "c5", "c4294967295"}));
    // The three calls above each warn once, and the text is the same whether they add or remove.
    EXPECT_EQ(log.count(LogLevel::WARN, warning), 3u);
    // ... unless it was compiled for the non-backtracking mode, which takes any length.
    log.clear();
    // __polynomial is an extension of libstdc++, so this test needs that library. Its matcher
    // follows all alternatives side by side and does not recurse once per character, which keeps
    // the stack small for long values.
    const std::regex polynomial(".*x.*", std::regex::ECMAScript | std::regex_constants::__polynomial);
    // The result holds notes alone, which also shows that add returns a new set: had the earlier
    // call changed this one, its five devices would be in here too.
    EXPECT_EQ(ids(none.add("area", polynomial, true)), (std::set<std::string>{"notes"}));
    EXPECT_TRUE(log.empty());
}
