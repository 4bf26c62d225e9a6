// Art-Net as OLA meets it: Corvantis on side A of a namespace pair of the test's own, OLA's olad
// on side B with Art-Net input ports on port-addresses 16 and 17. OLA receives the universes,
// lists the node, and once OLA has answered a poll the ArtDmx of its port-addresses go to it by
// unicast.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "dmx/ArtNetInterface.h"
#include "dmx/DMXPatch.h"
#include "support/NetNamespacePair.h"
#include "support/OlaDaemon.h"
#include "support/PacketBytes.h"
#include "support/UdpReceiver.h"
#include "support/Waiting.h"

namespace Corvantis {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using Testing::NetNamespacePair;
using Testing::OlaDaemon;

Bytes pattern(unsigned seed) {
    const auto slots = Testing::patternSlots(seed);
    return Bytes(slots.begin(), slots.end());
}

// olad's Art-Net device on side B, sub-net 1: input ports 0 and 1 on OLA universes 16 and 17
// (port-addresses 16 and 17), and an output port on OLA universe 48 (port-address 16 as well),
// whose node list `ola_artnet -u 48` prints. RPC on OLA's default port, which `ola_artnet` uses.
OlaDaemon::Options artNetOlad(const NetNamespacePair &pair) {
    OlaDaemon::Options options;
    options.commandPrefix = pair.execB();
    options.plugins = {"artnet"};
    options.patches = {{"2-1-I-0", 16}, {"2-1-I-1", 17}, {"2-1-O-0", 48}};
    options.configLines = {{"ola-artnet.conf", std::string("ip = ") + NetNamespacePair::addressB + "\nsubnet = 1\n"}};
    options.httpAddress = NetNamespacePair::addressB;
    options.rpcPort = 9010;
    return options;
}

TEST(ArtNetOlaPeer, OlaReceivesPortAddressesBeyondThreeListsTheNodeAndGetsThemByUnicast) {
    NetNamespacePair pair;
    const auto created = pair.create();
    if (created == NetNamespacePair::Status::CannotCreate)
        GTEST_SKIP() << "cannot create network namespaces here: " << pair.error();
    ASSERT_EQ(created, NetNamespacePair::Status::Ready) << pair.error();
    NetNamespacePair::Entered onA(pair, 'a');
    ASSERT_TRUE(onA.ok());

    OlaDaemon olad(artNetOlad(pair));
    const auto started = olad.start();
    if (started == OlaDaemon::Status::CannotRun)
        GTEST_SKIP() << "olad cannot run here: " << olad.error();
    ASSERT_EQ(started, OlaDaemon::Status::Running) << olad.error();

    // What side A broadcasts comes back to a listener there; unicast to side B does not.
    Testing::UdpReceiver broadcastOnA("10.231.0.255", 6454);
    ASSERT_TRUE(broadcastOnA.ok());
    // One interface for universes 0, 16 and 17: port-address 0 in the root block, 16 and 17 in a
    // block of their own (bind index 2), which OLA has to read to list the node.
    auto *art = new ArtNetInterface("art", NetNamespacePair::addressA, "10.231.0.255", false);
    DMXPatch patch;
    for (unsigned universe : {0u, 16u, 17u})
        patch.assignInterface(art, universe);
    patch.init();
    ASSERT_TRUE(art->isStarted());

    // The first pass announces the node (OLA lists it from that reply) and polls; OLA broadcasts
    // its answer. Passes run until the node has taken OLA as the target of 16 and 17.
    const std::vector<ArtNetInterface::UnicastTarget> ola = {{NetNamespacePair::addressB, {16, 17}}};
    ASSERT_TRUE(Testing::waitUntil([&] {
        patch.setRawData(0, pattern(1));
        std::this_thread::sleep_for(20ms);
        const auto targets = art->destinations().unicastTargets;
        return targets.size() == 1 && targets[0].address == ola[0].address &&
               targets[0].portAddresses == ola[0].portAddresses;
    })) << olad.log();
    patch.setRawData(0, pattern(1)); // a pass that sends by the new targets
    broadcastOnA.drain(50ms);

    ASSERT_TRUE(patch.setRawData(16, pattern(16)));
    ASSERT_TRUE(patch.setRawData(17, pattern(17)));
    EXPECT_EQ(olad.waitForUniverse(16, pattern(16)), pattern(16)) << olad.log();
    EXPECT_EQ(olad.waitForUniverse(17, pattern(17)), pattern(17)) << olad.log();
    // Two passes sent 0, 16 and 17 each: only port-address 0 (and any poll) was broadcast.
    std::vector<std::uint16_t> broadcastPortAddresses;
    for (const auto &datagram : broadcastOnA.drain(50ms))
        if (datagram.data.size() > 18 && datagram.data[9] == 0x50)
            broadcastPortAddresses.push_back(static_cast<std::uint16_t>(datagram.data[14] | (datagram.data[15] << 8)));
    EXPECT_EQ(broadcastPortAddresses, (std::vector<std::uint16_t>{0, 0}));

    // OLA lists the node among those that output port-address 16 (its universe 48).
    std::string listed;
    const bool listedNode = Testing::waitUntil([&] {
        std::vector<std::string> command = pair.execB();
        for (const char *arg : {"ola_artnet", "-d", "1", "-u", "48"})
            command.push_back(arg);
        Testing::runProgram(command, listed);
        if (listed.find(NetNamespacePair::addressA) != std::string::npos)
            return true;
        patch.setRawData(0, pattern(1));
        std::this_thread::sleep_for(200ms);
        return false;
    });
    EXPECT_TRUE(listedNode) << listed << olad.log();
    const auto status = art->sendStatus();
    EXPECT_EQ(status.failed, 0u) << status.lastError;
    patch.close();
}

} // namespace
} // namespace Corvantis
