// sACN as real peers meet it: datagrams on a loopback socket and Wireshark's dissector reading
// them; OLA's olad receiving by multicast and by unicast in a namespace pair of the test's own;
// a primary and a backup rig in processes of their own, merged by OLA by priority.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "core/Rig.h"
#include "dmx/DMXPatch.h"
#include "dmx/E131Interface.h"
#include "dmx/protocol/E131Sender.h"
#include "support/E131Packets.h"
#include "support/NetNamespacePair.h"
#include "support/OlaDaemon.h"
#include "support/PacketBytes.h"
#include "support/Pcap.h"
#include "support/UdpReceiver.h"
#include "support/Waiting.h"

namespace Corvantis {
namespace {

using namespace std::chrono_literals;
using Protocol::E131Sender;
using Testing::Bytes;
using Testing::NetNamespacePair;
using Testing::OlaDaemon;

Bytes pattern(unsigned seed) {
    const auto slots = Testing::patternSlots(seed);
    return Bytes(slots.begin(), slots.end());
}

// ---- a loopback socket and tshark ------------------------------------------------------------

TEST(E131Wire, LoopbackCarriesEveryPacketKindAndWiresharkDecodesThemWithoutWarnings) {
    Testing::UdpReceiver receiver("127.0.0.1", 0);
    ASSERT_TRUE(receiver.ok());
    E131Interface::Settings settings;
    settings.ip = "127.0.0.1";
    settings.unicast = {"127.0.0.1"};
    settings.sourceName = "Corvantis wire";
    settings.priority = 120;
    settings.sync = 9;
    settings.cid = "00010203-0405-0607-0809-0a0b0c0d0e0f";
    auto *iface = new E131Interface("sacn", settings);
    iface->setUdpPort(receiver.port());
    DMXPatch patch;
    patch.assignInterface(iface, 0);
    patch.assignInterface(iface, 41);
    patch.init();
    ASSERT_TRUE(iface->isOpen());
    ASSERT_TRUE(patch.setRawData(0, pattern(1)));
    ASSERT_TRUE(patch.setRawData(41, pattern(2)));
    patch.close();

    // Two passes (two data packets and a sync each, discovery after the first), then the
    // terminations of both universes.
    const auto datagrams = receiver.drain();
    std::vector<std::size_t> lengths;
    for (const auto &datagram : datagrams)
        lengths.push_back(datagram.data.size());
    EXPECT_EQ(lengths, (std::vector<std::size_t>{638, 638, 49, 124, 638, 638, 49, 638, 638, 638, 638, 638, 638}));
    ASSERT_EQ(datagrams.size(), 13u);
    EXPECT_EQ(Bytes(datagrams[4].data.begin() + 126, datagrams[4].data.end()), pattern(1));
    EXPECT_EQ(Bytes(datagrams[5].data.begin() + 126, datagrams[5].data.end()), pattern(2));
    EXPECT_EQ(iface->sendStatus().sent, 13u);

    if (Testing::runShell("command -v tshark").empty())
        GTEST_SKIP() << "tshark is not installed (Debian package tshark); the sACN dissector check needs it";
    // tshark 4.0 decodes neither synchronisation nor discovery packets (it leaves them as plain
    // UDP); the golden tests check their layout and every flags-and-length field.
    std::vector<std::pair<std::uint32_t, Bytes>> capture;
    for (const auto &datagram : datagrams)
        if (datagram.data.size() == E131Sender::dataPacketLength)
            capture.push_back({E131Sender::multicastGroup(1), datagram.data});
    const std::string path = ::testing::TempDir() + "corvantis-sacn-" + std::to_string(getpid()) + ".pcap";
    ASSERT_TRUE(Testing::writePcap(path, capture, E131Sender::defaultPort));
    const std::string output = Testing::runShell(
        "tshark -n -r '" + path +
        "' --enable-heuristic acn -o acn.dmx_enable:TRUE -T fields -E separator='|' "
        "-e acn.pdu.length -e acn.cid -e acn.dmx.source_name -e acn.dmx.priority -e acn.dmx.seq_number "
        "-e acn.dmx.reserved -e acn.dmx.option_s -e acn.dmx.universe -e acn.dmx.count -e acn.dmx.start_code2 "
        "-e _ws.malformed -e _ws.expert.severity 2>/dev/null");
    std::remove(path.c_str());
    // One line per packet: the three layers' lengths, the CID, name, priority, sequence, the sync
    // address (which this dissector calls "reserved"), the terminated option, universe, value count
    // and start code; the last two fields (malformed, expert notes) stay empty when nothing is wrong.
    auto data = [&](int sequence, bool terminated, int universe) {
        return "622,600,523|00010203-0405-0607-0809-0a0b0c0d0e0f|Corvantis wire|120|" + std::to_string(sequence) +
               "|9|" + (terminated ? "1" : "0") + "|" + std::to_string(universe) + "|513|0||\n";
    };
    EXPECT_EQ(output, data(0, false, 1) + data(0, false, 42) + data(1, false, 1) + data(1, false, 42) +
                          data(2, true, 1) + data(3, true, 1) + data(4, true, 1) + data(2, true, 42) +
                          data(3, true, 42) + data(4, true, 42));
}

// ---- OLA as the receiver ---------------------------------------------------------------------

// olad's E1.31 input ports 0 and 1 patched to OLA universes 1 and 2, which receive sACN universes
// 1 and 2 on side B's veth address.
OlaDaemon::Options e131Olad(const NetNamespacePair &pair) {
    OlaDaemon::Options options;
    options.commandPrefix = pair.execB();
    options.plugins = {"e131"};
    options.patches = {{"11-1-I-0", 1}, {"11-1-I-1", 2}};
    options.configLines = {{"ola-e131.conf", std::string("ip = ") + NetNamespacePair::addressB + "\n"}};
    options.httpAddress = NetNamespacePair::addressB;
    return options;
}

// A namespace pair and an olad on side B; the test's thread works on side A. Skips where the
// machine cannot create namespaces or run olad.
struct OlaPeer : ::testing::Test {
    NetNamespacePair pair;
    std::unique_ptr<NetNamespacePair::Entered> onA;
    std::unique_ptr<OlaDaemon> olad;

    void SetUp() override {
        const auto created = pair.create();
        if (created == NetNamespacePair::Status::CannotCreate)
            GTEST_SKIP() << "cannot create network namespaces here: " << pair.error();
        ASSERT_EQ(created, NetNamespacePair::Status::Ready) << pair.error();
        onA = std::make_unique<NetNamespacePair::Entered>(pair, 'a');
        ASSERT_TRUE(onA->ok());
        olad = std::make_unique<OlaDaemon>(e131Olad(pair));
        const auto started = olad->start();
        if (started == OlaDaemon::Status::CannotRun)
            GTEST_SKIP() << "olad cannot run here: " << olad->error();
        ASSERT_EQ(started, OlaDaemon::Status::Running) << olad->error();
    }
    void TearDown() override {
        olad.reset();
        onA.reset();
    }
};

TEST_F(OlaPeer, OlaHoldsWhatThePatchSentByMulticastAndByUnicast) {
    JSONNode document = JSONNode::parse(std::string(R"({"interfaces": {
        "multicast": {"type": "E131Interface", "ip": ")") +
                                        NetNamespacePair::addressA + R"("},
        "unicast": {"type": "E131Interface", "ip": ")" +
                                        NetNamespacePair::addressA + R"(", "universeOffset": 0,
                    "unicast": [")" + NetNamespacePair::addressB +
                                        R"("]}},
        "universes": {"multicast": 0, "unicast": 2}, "deviceMaps": {}, "devicePatch": {}})");
    DMXPatch patch(document);
    patch.init();
    ASSERT_TRUE(patch.setRawData(0, pattern(3)));
    ASSERT_TRUE(patch.setRawData(2, pattern(4)));
    EXPECT_EQ(olad->waitForUniverse(1, patch.getUniverseData(0)), patch.getUniverseData(0)) << olad->log();
    EXPECT_EQ(olad->waitForUniverse(2, patch.getUniverseData(2)), patch.getUniverseData(2)) << olad->log();
    for (const char *id : {"multicast", "unicast"})
        EXPECT_EQ(patch.getInterface(id)->sendStatus().failed, 0u) << patch.getInterface(id)->sendStatus().lastError;
}

// One rig in a process of its own: an E131Interface on side A sending patch universe 0 (sACN 1)
// filled with `value`, at the rig's rate, until it is killed; SIGTERM stops the rig and closes its
// interfaces (terminating the stream) first.
pid_t startRig(int priority, const char *cid, std::uint8_t value) {
    const pid_t child = fork();
    if (child != 0)
        return child;
    static volatile sig_atomic_t stopping = 0;
    signal(SIGTERM, [](int) { stopping = 1; });
    {
        Rig rig;
        const std::string document = std::string(R"({"version": "2.3", "refreshRate": 40, "patches": {"dmx": {
            "type": "DMXPatch", "interfaces": {"sacn": {"type": "E131Interface", "ip": ")") +
                                     NetNamespacePair::addressA + R"(", "priority": )" + std::to_string(priority) +
                                     R"(, "cid": ")" + cid + R"("}},
            "universes": {"sacn": 0}, "deviceMaps": {}, "devicePatch": {}}}})";
        if (!rig.loadJSON(JSONNode::parse(document)))
            _exit(2);
        rig.init();
        rig.getPatchAsDMXPatch("dmx")->setRawData(0, std::vector<unsigned char>(512, value));
        rig.run();
        while (!stopping)
            std::this_thread::sleep_for(5ms);
        rig.stop();
    }
    _exit(0);
}

void stopRig(pid_t &pid, int signal) {
    if (pid <= 0)
        return;
    kill(pid, signal);
    waitpid(pid, nullptr, 0);
    pid = -1;
}

struct Rigs {
    pid_t primary = -1;
    pid_t backup = -1;
    ~Rigs() {
        stopRig(primary, SIGKILL);
        stopRig(backup, SIGKILL);
    }
};

TEST_F(OlaPeer, TheBackupTakesOverWhenThePrimaryDiesAndHandsBackWhenItReturns) {
    const Bytes primaryValues(512, 200), backupValues(512, 90);
    const char *primaryCid = "5a1e0001-0000-4000-8000-000000000001";
    const char *backupCid = "5a1e0001-0000-4000-8000-000000000002";
    auto shows = [&](const Bytes &values) { return olad->waitForUniverse(1, values) == values; };
    using Clock = std::chrono::steady_clock;
    auto seconds = [](Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); };

    Rigs rigs;
    rigs.backup = startRig(90, backupCid, 90);
    ASSERT_TRUE(shows(backupValues)) << olad->log();
    rigs.primary = startRig(100, primaryCid, 200);
    ASSERT_TRUE(shows(primaryValues)) << olad->log();

    // Killed, the primary sends nothing more: OLA drops it after the source timeout (2.5 s).
    auto killed = Clock::now();
    stopRig(rigs.primary, SIGKILL);
    ASSERT_TRUE(shows(backupValues)) << olad->log();
    std::printf("backup shown %.2f s after the primary was killed\n", seconds(killed));

    auto restarted = Clock::now();
    rigs.primary = startRig(100, primaryCid, 200);
    ASSERT_TRUE(shows(primaryValues)) << olad->log();
    std::printf("primary shown %.2f s after its restart\n", seconds(restarted));

    // Stopped in order, the primary terminates its stream and OLA need not wait for the timeout.
    auto stopped = Clock::now();
    stopRig(rigs.primary, SIGTERM);
    ASSERT_TRUE(shows(backupValues)) << olad->log();
    std::printf("backup shown %.2f s after the primary stopped\n", seconds(stopped));
}

} // namespace
} // namespace Corvantis
