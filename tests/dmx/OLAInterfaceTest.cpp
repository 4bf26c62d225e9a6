// The OLAInterface against a real olad that each test starts itself (support/OlaDaemon.h): only
// OLA's dummy plugin, its output port patched to one OLA universe so that the universe exists,
// ports chosen free on loopback, and the universe read back through olad's HTTP /get_dmx.

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "core/Rig.h"
#include "dmx/DMXPatch.h"
#include "dmx/OLAInterface.h"
#include "support/LogCapture.h"
#include "support/LogSearch.h"
#include "support/OlaDaemon.h"
#include "support/PacketBytes.h"

namespace Corvantis {
namespace {

using namespace std::chrono_literals;
using Testing::LogCapture;
using Testing::OlaDaemon;
using Bytes = std::vector<std::uint8_t>;

// The OLA universe that exists in every olad of these tests.
constexpr unsigned int olaUniverse = 7;

// The default rpcPort of 0 leaves the port open, and tests read the real one back through
// rpcPort(). Only the test that needs the port before olad runs passes one in.
OlaDaemon::Options oladOptions(std::uint16_t rpcPort = 0) {
    OlaDaemon::Options options;
    options.patches = {{OlaDaemon::dummyOutputPort, olaUniverse}};
    options.rpcPort = rpcPort;
    return options;
}

// Starts the daemon; skips the test where olad cannot run on this machine.
#define START_OLAD(daemon)                                                                                             \
    do {                                                                                                               \
        const OlaDaemon::Status status_ = (daemon).start();                                                            \
        if (status_ == OlaDaemon::Status::CannotRun)                                                                   \
            GTEST_SKIP() << "olad cannot run here: " << (daemon).error();                                              \
        ASSERT_EQ(status_, OlaDaemon::Status::Running) << (daemon).error();                                            \
    } while (0)

// Turns the fixed array that sendDMX takes into the vector type that setRawData takes and the
// daemon's universes are compared with.
Bytes bytes(const std::array<unsigned char, 512> &slots) { return Bytes(slots.begin(), slots.end()); }

// Null when the patch has no interface "ola" or has one of another class, so callers assert on the
// result before they use it.
OLAInterface *olaInterfaceOf(DMXPatch &patch) { return dynamic_cast<OLAInterface *>(patch.getInterface("ola")); }

// The limit is spelled out in digits here, so this text has to change together with
// OLAInterface::highestUniverseOffset.
const std::string refusal = "OLA Interface \"ola\": universeOffset must be a whole number from 0 to 2147418112. "
                            "Skipping it.";

std::string connectedLine(std::uint16_t port) {
    return "OLA Interface \"ola\" connected to olad on 127.0.0.1:" + std::to_string(port);
}

// ---- the rig-file object -------------------------------------------------------------------

TEST(OLAInterfaceJSON, OffsetIsOptionalAndWrittenBackAsRead) {
    // members is pasted straight after the type's value, so a non-empty one brings its own leading
    // comma.
    struct Case {
        std::string members; // after "type"
        std::uint32_t offset;
        std::string written;
        std::string logged;
    };
    // A missing offset and an explicit 0 both read as 0 but are written back differently, so the
    // interface has to remember whether the offset was named. 3.0 counts as whole and comes back
    // as 3, and the unknown "note" is dropped.
    const Case cases[] = {
        {"", 0, R"({"type":"OLAInterface"})", "Added OLA Interface \"ola\""},
        {R"(, "universeOffset": 0)", 0, R"({"type":"OLAInterface","universeOffset":0})", "Added OLA Interface \"ola\""},
        {R"(, "universeOffset": 5)", 5, R"({"type":"OLAInterface","universeOffset":5})",
         "Added OLA Interface \"ola\" with universe offset 5"},
        {R"(, "universeOffset": 2147418112)", OLAInterface::highestUniverseOffset,
         R"({"type":"OLAInterface","universeOffset":2147418112})",
         "Added OLA Interface \"ola\" with universe offset 2147418112"},
        {R"(, "universeOffset": 3.0, "note": "kept out")", 3, R"({"type":"OLAInterface","universeOffset":3})",
         "Added OLA Interface \"ola\" with universe offset 3"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.members);
        // Has to exist before the patch, because the constructor is what logs the line checked
        // below.
        LogCapture log;
        DMXPatch patch(JSONNode::parse(R"({"interfaces": {"ola": {"type": "OLAInterface")" + c.members +
                                       R"(}}, "universes": {"ola": 1}, "devicePatch": {}})"));
        OLAInterface *ola = olaInterfaceOf(patch);
        ASSERT_NE(ola, nullptr);
        EXPECT_EQ(ola->getUniverseOffset(), c.offset);
        // Loading only configures the interface; it stays closed until init().
        EXPECT_FALSE(ola->isOpen());
        // Comparing the whole list also shows that the unknown member and the universe assignment
        // log nothing.
        EXPECT_EQ(log.messages(), std::vector<std::string>{c.logged});
        const JSONNode written = patch.toJSON();
        ASSERT_NE(written.find("interfaces"), nullptr);
        EXPECT_EQ(written.find("interfaces")->find("ola")->writeCompact(), c.written);
        // What was written must load again and produce the same document, so saving repeatedly
        // changes nothing.
        EXPECT_EQ(DMXPatch(written).toJSON(), written);
    }
}

TEST(OLAInterfaceJSON, BadOffsetsAreRefusedNamingTheInterface) {
    // 2147418113 is one above the limit, and "\"5\"" is a JSON string rather than a number. A null
    // counts as a bad value, not as an absent offset.
    for (const char *value : {"-1", "1.5", "2147418113", "1e12", "\"5\"", "true", "null", "[]", "{}"}) {
        SCOPED_TRACE(value);
        LogCapture log;
        DMXPatch patch(JSONNode::parse(std::string(R"({"interfaces": {"ola": {"type": "OLAInterface", )") +
                                       R"("universeOffset": )" + value +
                                       R"(}}, "universes": {"ola": 1}, "devicePatch": {}})"));
        // A bad offset costs the whole interface rather than falling back to 0, so the universes
        // entry then finds nothing to attach to and logs the second error.
        EXPECT_EQ(patch.getInterface("ola"), nullptr);
        EXPECT_TRUE(log.contains(LogLevel::ERROR, refusal)) << Testing::capturedMessages(log);
        EXPECT_TRUE(
            log.contains(LogLevel::ERROR, "Can't add universe 1 to interface ola because interface does not exist."));
    }
    // The setter keeps to the same limit as the rig file. A refused value leaves the object as if
    // no offset had been named, so none is written.
    OLAInterface ola("ola");
    EXPECT_FALSE(ola.setUniverseOffset(OLAInterface::highestUniverseOffset + 1));
    EXPECT_FALSE(ola.namesUniverseOffset());
    EXPECT_EQ(ola.toJSON().writeCompact(), R"({"type":"OLAInterface"})");
}

// ---- against olad --------------------------------------------------------------------------

TEST(OLAInterfaceOlad, ValuesArriveInPatchUniversePlusOffset) {
    OlaDaemon olad(oladOptions());
    // The macro has to stand in the test body itself, since both its skip and its assertion work
    // by returning from the enclosing function.
    START_OLAD(olad);
    struct Case {
        std::uint32_t offset;
        unsigned int universe; // the one that lands on OLA universe 7
    };
    // Each case also sends the neighbouring universes, after the right one: data that went to
    // the wrong OLA universe, or always to one, would show.
    for (const Case c : {Case{5, 2}, Case{0, 7}, Case{7, 0}}) {
        SCOPED_TRACE(c.offset);
        LogCapture log;
        DMXPatch patch;
        auto *ola = new OLAInterface("ola");
        // Offset and port are set before patch.init(), which makes the connection with them.
        ola->setUniverseOffset(c.offset);
        ola->setRpcPort(olad.rpcPort());
        // The first call hands over the object; the later ones refer to it by its name.
        patch.assignInterface(ola, c.universe);
        patch.assignInterface("ola", c.universe + 1);
        // Universe 0 has no lower neighbour, and the unsigned subtraction would wrap around to a
        // huge number.
        if (c.universe > 0)
            patch.assignInterface("ola", c.universe - 1);
        patch.init();
        ASSERT_TRUE(ola->isConnected());
        EXPECT_TRUE(log.contains(LogLevel::INFO, connectedLine(olad.rpcPort())));

        // The daemon outlives each case, so the seed differs per case (17, 7 and 21); data left in
        // universe 7 by the case before cannot pass for this one's.
        const auto expected = Testing::patternSlots(c.offset * 3 + c.universe);
        for (unsigned int u = 0; u < patch.getNumUniverses(); ++u)
            patch.setRawData(u, bytes(Testing::patternSlots(100 + u)));
        // The loop above gave this universe a different pattern as well, so olad has to end up
        // with the later write.
        patch.setRawData(c.universe, bytes(expected));
        EXPECT_EQ(olad.waitForUniverse(olaUniverse, bytes(expected)), bytes(expected));
        const auto status = ola->sendStatus();
        EXPECT_TRUE(status.reported);
        EXPECT_EQ(status.failed, 0u);
        EXPECT_GE(status.sent, 2u * patch.getInterfaceInfo().size());
    }
}

// A rig file with a dimmer on patch universe 2 and an OLAInterface with offset 5.
const char *const rigDocument = R"({"version": "2.3",
    "devices": {"d1": {"channel": 1, "type": "Dimmer",
        "parameters": {"intensity": {"type": "float", "val": 0.5, "default": 0, "max": 1, "min": 0}}}},
    "patches": {"dmx": {"type": "DMXPatch",
        "interfaces": {"ola": {"type": "OLAInterface", "universeOffset": 5}},
        "universes": {"ola": 2},
        "deviceMaps": {"dimmer": {"intensity": {"start": 0, "ctype": "FLOAT_TO_SINGLE"}}},
        "devicePatch": {"d1": {"mapType": "dimmer", "addr": 10, "universe": 2}}}}})";

TEST(OLAInterfaceOlad, RigRunsOnWithoutOladAndResetReconnectsOnceItIsThere) {
    // The port is picked in advance because the interface must be pointed at it while nothing
    // listens there yet; the daemon starts much further down.
    OlaDaemon olad(oladOptions(OlaDaemon::freeTcpPort()));
    Rig rig;
    ASSERT_TRUE(rig.loadJSON(JSONNode::parse(rigDocument)));
    DMXPatch *patch = rig.getPatchAsDMXPatch("dmx");
    ASSERT_NE(patch, nullptr);
    OLAInterface *ola = olaInterfaceOf(*patch);
    ASSERT_NE(ola, nullptr);
    // The rig document names no port, so it is set between loading and init().
    ola->setRpcPort(olad.rpcPort());

    // Closed: sends are ignored.
    auto slots = Testing::patternSlots(1);
    ola->sendDMX(slots.data(), 2);
    // The ignored send is not counted as a failure either.
    EXPECT_FALSE(ola->sendStatus().reported);

    // Starts after loading, so the "Added" line is not among the messages compared below.
    LogCapture log;
    rig.init();
    const std::string endpoint = "127.0.0.1:" + std::to_string(olad.rpcPort());
    EXPECT_EQ(log.messages(),
              std::vector<std::string>{"OLA Interface \"ola\" cannot connect to olad on " + endpoint +
                                       " (is olad running?); its universes are dropped until olad answers "
                                       "(tried again every 1000 ms, and at reset)"});
    EXPECT_EQ(log.lines().at(0).level, LogLevel::ERROR);
    // Open and connected are separate states: after init() the interface is open even without
    // olad, and so goes on trying.
    EXPECT_TRUE(ola->isOpen());
    EXPECT_FALSE(ola->isConnected());
    log.clear();
    for (int pass = 0; pass < 5; ++pass)
        rig.updateOnce();
    EXPECT_TRUE(log.empty()) << Testing::capturedMessages(log); // no line per pass
    auto status = ola->sendStatus();
    EXPECT_EQ(status.sent, 0u);
    // One failure per pass, since the rig has a single universe on this interface.
    EXPECT_EQ(status.failed, 5u);
    EXPECT_EQ(status.lastError, "not connected to olad on " + endpoint);
    // 0.5 of the range 0 to 1 is 127.5 of 255, cut down to 127. It sits at index 10, from addr 10
    // plus start 0.
    ASSERT_EQ(patch->getUniverseData(2).at(10), 127); // the dimmer's value, written all the same

    START_OLAD(olad);
    // Reset connects at once, without waiting for the 1000 ms interval to run out.
    ola->reset();
    EXPECT_TRUE(ola->isConnected());
    EXPECT_EQ(log.messages(), std::vector<std::string>{connectedLine(olad.rpcPort())});
    rig.updateOnce();
    const Bytes universe = patch->getUniverseData(2);
    // Patch universe 2 plus offset 5 is OLA universe 7.
    EXPECT_EQ(olad.waitForUniverse(olaUniverse, universe), universe);
    status = ola->sendStatus();
    EXPECT_EQ(status.sent, 1u);
    EXPECT_EQ(status.lastError, "");

    // A universe that would land beyond OLA's highest is not sent.
    ola->setUniverseOffset(OLAInterface::highestUniverseOffset);
    // The offset is valid by itself; it is the sum with the universe that is refused, and this is
    // checked at the send.
    ola->sendDMX(slots.data(), OLAInterface::highestPatchUniverse + 1);
    EXPECT_EQ(ola->sendStatus().lastError, "the universe lies beyond OLA's highest universe");
}

TEST(OLAInterfaceOlad, LostConnectionIsLoggedOnceAndRetriedAtTheReconnectInterval) {
    OlaDaemon olad(oladOptions());
    START_OLAD(olad);
    OLAInterface ola("ola");
    ola.setRpcPort(olad.rpcPort());
    // An hour, so that no retry falls due while the test runs; it appears as 3600000 ms in the
    // message below.
    ola.setReconnectInterval(1h);
    ola.init();
    ASSERT_TRUE(ola.isConnected());
    // Two patterns tell data sent before the loss from data sent after it.
    auto first = Testing::patternSlots(1), second = Testing::patternSlots(2);
    ola.sendDMX(first.data(), olaUniverse);
    ASSERT_EQ(olad.waitForUniverse(olaUniverse, bytes(first)), bytes(first));

    LogCapture log;
    olad.stop();
    // The client library notices the closed connection at the next send.
    for (int send = 0; send < 10 && ola.isConnected(); ++send)
        ola.sendDMX(first.data(), olaUniverse);
    ASSERT_FALSE(ola.isConnected());
    // The interface keeps the port it was given, so the daemon has to come back on the same one.
    START_OLAD(olad);
    for (int send = 0; send < 5; ++send)
        ola.sendDMX(second.data(), olaUniverse);
    EXPECT_FALSE(ola.isConnected()); // not before the interval has passed
    // One line in all: the five dropped sends add none.
    EXPECT_EQ(log.messages(),
              std::vector<std::string>{
                  "OLA Interface \"ola\" lost its connection to olad on 127.0.0.1:" + std::to_string(olad.rpcPort()) +
                  "; its universes are dropped until olad answers (tried again "
                  "every 3600000 ms, and at reset)"});
    EXPECT_EQ(log.lines().at(0).level, LogLevel::WARN);
    // The restarted olad holds no data, so none of the dropped sends reached it.
    EXPECT_EQ(olad.universe(olaUniverse), Bytes{});

    // Once the interval has passed, the next send connects again by itself.
    log.clear();
    // The shorter interval applies to the wait already under way, which makes a retry due
    // immediately.
    ola.setReconnectInterval(0ms);
    // This single send both reconnects and delivers its data; nothing is sent again before the
    // universe is read.
    ola.sendDMX(second.data(), olaUniverse);
    EXPECT_TRUE(ola.isConnected());
    EXPECT_EQ(log.messages(), std::vector<std::string>{connectedLine(olad.rpcPort())});
    EXPECT_EQ(olad.waitForUniverse(olaUniverse, bytes(second)), bytes(second));
    EXPECT_EQ(ola.sendStatus().lastError, "");
}

TEST(OLAInterfaceOlad, ResetWhileAnotherThreadSends) {
    OlaDaemon olad(oladOptions());
    START_OLAD(olad);
    OLAInterface ola("ola");
    ola.setRpcPort(olad.rpcPort());
    ola.init();
    std::atomic<bool> done{false};
    // Uses ola and done by reference, so it has to be joined before either goes out of scope.
    std::thread sender([&] {
        auto slots = Testing::patternSlots(3);
        // Paced well below what olad takes in, so that olad keeps the connection.
        while (!done.load()) {
            ola.sendDMX(slots.data(), olaUniverse);
            std::this_thread::sleep_for(100us);
        }
    });
    // No ASSERT may stand between here and the join: it would return with the thread still
    // joinable, and its destructor would end the program.
    for (int round = 0; round < 50; ++round) {
        ola.reset();
        std::this_thread::sleep_for(1ms);
    }
    done = true;
    // With the sender finished, the checks below see a state that no longer changes.
    sender.join();
    EXPECT_TRUE(ola.isConnected());
    const Bytes expected = bytes(Testing::patternSlots(3));
    EXPECT_EQ(olad.waitForUniverse(olaUniverse, expected), expected);
}

} // namespace
} // namespace Corvantis
