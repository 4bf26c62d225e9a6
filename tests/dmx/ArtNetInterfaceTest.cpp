/*
 * Runs the Art-Net interface against real UDP sockets on the loopback network and compares the
 * datagrams byte by byte. The fixture binds a listener to the loopback broadcast address, and the
 * interfaces it makes use the listener's port, so their broadcasts arrive there. A test drives an
 * interface from init through sendDMX, and endPass where sync or discovery matters, to closeInt,
 * then looks at packets, log messages and counters. The listener hears polls as well, so it has to
 * be emptied before a test can claim that nothing was sent.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dmx/ArtNetInterface.h"
#include "dmx/platform/SharedReceiver.h"
#include "support/JsonMembers.h"
#include "support/LogCapture.h"
#include "support/PacketBytes.h"
#include "support/UdpReceiver.h"
#include "support/Waiting.h"

namespace Corvantis {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Testing::artDmx;
using Testing::artPoll;
using Testing::LogCapture;
using Testing::patternSlots;
using Testing::UdpReceiver;

Bytes asBytes(const std::array<unsigned char, 512> &slots) { return Bytes(slots.begin(), slots.end()); }

// Interfaces on 127.0.0.1 whose nodes use a UDP port of this test's own, with a listener for the
// ArtDmx broadcasts.
class ArtNetInterfaceTest : public ::testing::Test {
protected:
    // A failed bind ends the test before its body runs, since no expectation about packets would
    // mean anything without a listener.
    void SetUp() override { ASSERT_TRUE(listener.ok()); }

    // Returns the interface configured but not started, so a test can change more settings before
    // it calls init. Passing another address provokes a start that fails.
    std::unique_ptr<ArtNetInterface> make(const std::string &ip = "127.0.0.1") {
        auto art = std::make_unique<ArtNetInterface>("art", ip, "127.255.255.255", false);
        art->setUdpPort(listener.port());
        return art;
    }

    // Every ArtPollReply that a broadcast poll brings back. Call it when the listener has nothing
    // else waiting.
    std::vector<Bytes> poll() {
        UdpReceiver controller("127.0.0.1", 0);
        EXPECT_TRUE(controller.sendTo("127.255.255.255", listener.port(), artPoll()));
        std::vector<Bytes> replies;
        // The first reply is fetched on its own and drain then collects those of further nodes.
        // With no reply at all the result is an empty vector.
        if (auto first = controller.receive())
            replies.push_back(std::move(first->data));
        for (auto &datagram : controller.drain())
            replies.push_back(std::move(datagram.data));
        listener.drain(); // the listener heard the broadcast poll too
        return replies;
    }

    // Port 0 lets the system choose a port. make and poll read the choice through port(), so no
    // fixed number is shared between test runs.
    UdpReceiver listener{"127.255.255.255", 0};
    LogCapture log;
};

TEST_F(ArtNetInterfaceTest, InitStartsANodeNamedAfterTheInterface) {
    auto art = make();
    art->init();
    ASSERT_TRUE(art->isStarted());
    EXPECT_TRUE(log.empty());
    auto replies = poll();
    ASSERT_EQ(replies.size(), 1u);
    const Bytes &reply = replies[0];
    // The indexes below reach up to byte 200, so the size is asserted before they are read.
    ASSERT_EQ(reply.size(), 239u);
    // The short name starts at byte 26 and the long one at byte 44. Building a string from the
    // pointer stops at the terminating zero, so the padding behind it is not compared.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(&reply[26])), "art");
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(&reply[44])), "Corvantis ArtNet Node art");
    EXPECT_EQ(reply[19], 0);  // subnet 0
    EXPECT_EQ(reply[173], 0); // no port configured before the first send
    EXPECT_EQ(reply[200], 0); // style: node
    art->closeInt();
}

TEST_F(ArtNetInterfaceTest, UniversesZeroToThreeGetAPortOnFirstUseAndAPacketPerCall) {
    auto art = make();
    art->init();
    for (unsigned universe = 0; universe < 4; ++universe) {
        SCOPED_TRACE(universe);
        // The second send shows that the port is reused: the sequence goes from 1 to 2, and it
        // starts at 1 again for the next universe because it is counted per port.
        for (std::uint8_t sequence = 1; sequence <= 2; ++sequence) {
            auto slots = patternSlots(universe * 10 + sequence);
            art->sendDMX(slots.data(), universe);
            auto datagram = listener.receive();
            ASSERT_TRUE(datagram);
            const auto u = static_cast<std::uint8_t>(universe);
            EXPECT_EQ(datagram->data, artDmx(sequence, u, u, 0, asBytes(slots)));
        }
    }
    EXPECT_TRUE(listener.drain().empty());
    auto replies = poll();
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0][173], 4);
    // Bytes 174 to 177 hold one port type each, with 0x80 marking an output. Bytes 190 to 193 hold
    // the low part of each output's address, here equal to the port number.
    EXPECT_EQ(Bytes(replies[0].begin() + 174, replies[0].begin() + 178), (Bytes{0x80, 0x80, 0x80, 0x80}));
    EXPECT_EQ(Bytes(replies[0].begin() + 190, replies[0].begin() + 194), (Bytes{0, 1, 2, 3}));
    EXPECT_TRUE(log.empty());
    art->closeInt();
}

TEST_F(ArtNetInterfaceTest, EveryUniverseUpTo32767GoesOutAsItsPortAddress) {
    auto art = make();
    art->init();
    // Universe u is port-address u: physical port u & 3, SubUni u & 0xFF, Net u >> 8.
    const std::vector<unsigned> universes = {4, 16, 17, 0x0123, 0x1234, 32767};
    // For 0x1234 this gives physical port 0, SubUni 0x34 and Net 0x12; for 32767 it gives port 3,
    // SubUni 0xFF and Net 0x7F. Each universe is sent once, so each packet carries sequence 1.
    for (unsigned universe : universes) {
        SCOPED_TRACE(universe);
        auto slots = patternSlots(universe);
        art->sendDMX(slots.data(), universe);
        auto datagram = listener.receive();
        ASSERT_TRUE(datagram);
        EXPECT_EQ(datagram->data,
                  artDmx(1, static_cast<std::uint8_t>(universe & 3), static_cast<std::uint8_t>(universe & 0xFF),
                         static_cast<std::uint8_t>(universe >> 8), asBytes(slots)));
    }
    EXPECT_TRUE(log.empty());
    // The universes were sent in ascending order, so this comparison does not tell a sorted list
    // from one in order of first use.
    EXPECT_EQ(art->destinations().portAddresses, (std::vector<std::uint16_t>(universes.begin(), universes.end())));

    // Beyond 15 bits: reported once per universe, counted as failed, never sent.
    for (unsigned universe : {32768u, 65535u, 32768u}) {
        auto slots = patternSlots(1);
        art->sendDMX(slots.data(), universe);
    }
    EXPECT_EQ(log.messages(),
              (std::vector<std::string>{"ArtNet interface art: universe 32768 is above 32767, the last Art-Net "
                                        "port-address; it is not sent",
                                        "ArtNet interface art: universe 65535 is above 32767, the last Art-Net "
                                        "port-address; it is not sent"}));
    EXPECT_EQ(log.lines().at(0).level, LogLevel::WARN);
    EXPECT_TRUE(listener.drain().empty());
    const auto status = art->sendStatus();
    // The repeated 32768 counts as a failure each time although it is logged once, which makes
    // three failures but two messages. lastError holds the bare reason without the interface
    // prefix of the log line.
    EXPECT_EQ(status.sent, universes.size());
    EXPECT_EQ(status.failed, 3u);
    EXPECT_EQ(status.lastError, "universe 32768 is above 32767, the last Art-Net port-address");
    art->closeInt();
}

TEST_F(ArtNetInterfaceTest, ANewNodeConfiguresItsUniversesAgain) {
    auto art = make();
    auto slots = patternSlots(7);
    // Sequence 1, physical port 1, SubUni 1, Net 0. A node that outlived a restart would send
    // sequence 2 and fail the comparison.
    const Bytes firstPacket = artDmx(1, 1, 1, 0, asBytes(slots));
    art->init();
    art->sendDMX(slots.data(), 1);
    auto before = listener.receive();
    ASSERT_TRUE(before);
    EXPECT_EQ(before->data, firstPacket);

    // reset, closeInt + init, and init on a running node each start a fresh node: universe 1 is
    // configured on it again (its sequence starts over) and exactly one node answers polls.
    auto viaClose = [&] {
        art->closeInt();
        art->init();
    };
    auto viaReset = [&] { art->reset(); };
    auto viaInit = [&] { art->init(); };
    for (const auto &restart : std::vector<std::function<void()>>{viaReset, viaClose, viaInit}) {
        restart();
        ASSERT_TRUE(art->isStarted());
        art->sendDMX(slots.data(), 1);
        auto after = listener.receive();
        ASSERT_TRUE(after);
        EXPECT_EQ(after->data, firstPacket);
        // A node left behind by the restart would answer too and make this two. The poll also
        // empties the listener for the next round.
        EXPECT_EQ(poll().size(), 1u);
    }
    EXPECT_TRUE(log.empty());

    // Destruction stops the node and frees its port.
    art.reset();
    // With false as third argument the socket does not share its address, so it can bind only once
    // the node has let go of it. The listener is no obstacle because it holds the broadcast
    // address. Note that art.reset() destroys the interface, while art->reset() restarts its node.
    EXPECT_TRUE(UdpReceiver("127.0.0.1", listener.port(), false).ok());
}

TEST_F(ArtNetInterfaceTest, FailedInitLeavesTheInterfaceClosed) {
    struct Case {
        std::string ip;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"not-an-ip",
         "Could not start ArtNet node for address not-an-ip. ArtNet error: 'not-an-ip' is not an IPv4 address"},
        {"127.0.0.2", "Could not start ArtNet node for address 127.0.0.2. ArtNet error: no network interface has "
                      "the address 127.0.0.2"},
    };
    for (const Case &c : cases) {
        log.clear();
        auto art = make(c.ip);
        art->init();
        EXPECT_FALSE(art->isStarted());
        EXPECT_EQ(log.messages(), std::vector<std::string>{c.message});
        EXPECT_EQ(log.lines().at(0).level, LogLevel::ERROR);
        // After a failed start, sendDMX and closeInt do nothing and stay silent, so the failure is
        // reported once by init and not again for each frame.
        log.clear();
        auto slots = patternSlots(0);
        art->sendDMX(slots.data(), 0);
        art->closeInt();
        EXPECT_TRUE(log.empty());
    }

    // The node's address and port are held by a socket that does not share them.
    UdpReceiver occupier("127.0.0.1", listener.port(), false);
    ASSERT_TRUE(occupier.ok());
    log.clear();
    auto art = make();
    art->init();
    EXPECT_FALSE(art->isStarted());
    // The end of this message is the system's own text for an address in use, so the expectation
    // depends on the platform's wording.
    EXPECT_EQ(log.messages(), std::vector<std::string>{"Failed to start ArtNet node. ArtNet error: cannot bind "
                                                       "127.0.0.1:" +
                                                       std::to_string(listener.port()) + ": Address already in use"});
    log.clear();
    auto slots = patternSlots(0);
    art->sendDMX(slots.data(), 0);
    art->closeInt();
    EXPECT_TRUE(log.empty());
    EXPECT_TRUE(listener.drain().empty());
}

TEST(ArtNetInterface, ToJsonWritesTheValuesAsGiven) {
    struct Case {
        std::string id, ip, broadcast;
        bool verbose;
        std::optional<bool> receiveUnicast; // set, or never named
    };
    const std::vector<Case> cases = {
        {"front", "127.0.0.5", "127.255.255.255", true, std::nullopt},
        {"", "127.0.0.1", "", false, std::nullopt},
        {"owner", "127.0.0.1", "127.255.255.255", false, true},
        {"sharer", "127.0.0.1", "127.255.255.255", false, false},
    };
    for (const Case &c : cases) {
        ArtNetInterface art(c.id, c.ip, c.broadcast, c.verbose);
        // The getter says false both before a choice is made and after an explicit false. The JSON
        // tells the two apart by whether the member is present.
        EXPECT_FALSE(art.receivesUnicast());
        if (c.receiveUnicast)
            art.setReceiveUnicast(*c.receiveUnicast);
        JSONNode json = art.toJSON();
        EXPECT_EQ(json.name(), c.id);
        using Kind = JSONNode::Kind;
        std::vector<Testing::JsonMember> expected = {
            {"type", Kind::String, "ArtNetInterface"},
            {"ip", Kind::String, c.ip},
            {"broadcast", Kind::String, c.broadcast},
            {"verbose", Kind::Boolean, c.verbose ? "true" : "false"},
        };
        // An interface that never named the choice is written as before the choice existed.
        if (c.receiveUnicast)
            expected.push_back({"receiveUnicast", Kind::Boolean, *c.receiveUnicast ? "true" : "false"});
        EXPECT_EQ(Testing::membersOf(json), expected);
        EXPECT_EQ(art.getInterfaceType(), "ArtNetInterface");
        EXPECT_EQ(art.getInterfaceId(), c.id);
        EXPECT_EQ(art.getInterfaceName(), "");
    }
}

TEST_F(ArtNetInterfaceTest, AnswersUnicastPollsOnlyWhenAskedToReceiveUnicast) {
    auto art = make();
    // The return to false shows that the setting can be withdrawn: the third node again ignores a
    // poll sent straight to its address.
    for (bool unicast : {false, true, false}) {
        SCOPED_TRACE(unicast);
        art->setReceiveUnicast(unicast);
        art->init(); // the choice takes effect with a new node
        ASSERT_TRUE(art->isStarted());
        UdpReceiver controller("127.0.0.1", 0);
        ASSERT_TRUE(controller.sendTo("127.0.0.1", listener.port(), artPoll()));
        EXPECT_EQ(controller.drain().size(), unicast ? 1u : 0u);
        EXPECT_EQ(poll().size(), 1u); // broadcast polls either way
    }
    art->closeInt();
    EXPECT_TRUE(log.empty());
}

TEST_F(ArtNetInterfaceTest, FindsANodeThatBroadcastsItsReplyAndSendsItsUniversesToItByUnicast) {
    // A receiving node on 127.0.0.5 that outputs port-addresses 16 and 17 and answers polls by
    // broadcast, as OLA does; the interface receives broadcast only (the default).
    UdpReceiver receiver("127.0.0.5", listener.port());
    ASSERT_TRUE(receiver.ok());
    auto art = make();
    art->setSync(true);
    art->init();
    auto slots = patternSlots(3);
    for (unsigned universe : {0u, 16u})
        art->sendDMX(slots.data(), universe);
    art->endPass(); // announces the outputs, polls, sends the ArtSync
    // The opcode stands in bytes 8 and 9, low byte first, so 0x00 0x50 reads as 0x5000.
    std::vector<std::uint16_t> opcodes;
    for (const auto &datagram : listener.drain())
        opcodes.push_back(static_cast<std::uint16_t>(datagram.data.at(8) | (datagram.data.at(9) << 8)));
    // Two ArtDmx, the ArtSync, two ArtPollReplies (the root and the block of 16), the ArtPoll.
    EXPECT_EQ(opcodes, (std::vector<std::uint16_t>{0x5000, 0x5000, 0x5200, 0x2100, 0x2100, 0x2000}));
    ASSERT_TRUE(
        receiver.sendTo("127.255.255.255", listener.port(), Testing::artPollReply(0x7F000005, 0, 1, 1, {0, 1})));
    // The reply arrives at a moment the test cannot fix, so passes are ended again and again until
    // the node is listed or the wait gives up.
    ASSERT_TRUE(Testing::waitUntil([&] {
        art->endPass();
        return !art->destinations().unicastTargets.empty();
    }));
    const auto destinations = art->destinations();
    EXPECT_EQ(destinations.portAddresses, (std::vector<std::uint16_t>{0, 16}));
    EXPECT_EQ(destinations.broadcastAddress, "127.255.255.255");
    ASSERT_EQ(destinations.unicastTargets.size(), 1u);
    EXPECT_EQ(destinations.unicastTargets[0].address, "127.0.0.5");
    EXPECT_EQ(destinations.unicastTargets[0].portAddresses, std::vector<std::uint16_t>{16});
    // What the tool lists: the node found, 16 going to it, 0 (and 40000, which is not sent) not.
    const std::string broadcastText = "broadcast 127.255.255.255 port " + std::to_string(listener.port());
    const auto description = art->describe({0, 16, 40000});
    EXPECT_EQ(description.destination, "from 127.0.0.1: " + broadcastText +
                                           ", unicast to 1 node found: 127.0.0.5 (16), ArtSync after each pass");
    ASSERT_EQ(description.universes.size(), 3u);
    EXPECT_EQ(description.universes[0].sentAs + " -> " + description.universes[0].to,
              "Art-Net 0 (0:0:0) -> " + broadcastText);
    EXPECT_EQ(description.universes[1].sentAs + " -> " + description.universes[1].to,
              "Art-Net 16 (0:1:0) -> 127.0.0.5");
    EXPECT_EQ(description.universes[2].to, "not sent: above 32767, the last port-address");

    // Passes ended during the wait may have broadcast more packets, which must be gone before the
    // next ones are compared.
    listener.drain();
    art->sendDMX(slots.data(), 16);
    art->sendDMX(slots.data(), 0);
    auto unicast = receiver.receive();
    ASSERT_TRUE(unicast);
    // Both universes were sent once before, hence sequence 2: changing from broadcast to unicast
    // does not restart the count.
    EXPECT_EQ(unicast->data, artDmx(2, 0, 0x10, 0, asBytes(slots)));
    auto broadcast = listener.receive();
    ASSERT_TRUE(broadcast);
    EXPECT_EQ(broadcast->data, artDmx(2, 0, 0, 0, asBytes(slots)));
    EXPECT_TRUE(listener.drain().empty()) << "16 went by unicast only";
    EXPECT_TRUE(receiver.drain().empty());
    EXPECT_EQ(art->sendStatus().failed, 0u);
    art->closeInt();
    EXPECT_TRUE(art->destinations().portAddresses.empty());
}

TEST_F(ArtNetInterfaceTest, InterfacesOnOneAddressShareOneReceiver) {
    // The count covers the whole process, so the test compares with what was running before
    // instead of assuming zero.
    const std::size_t before = Platform::SharedReceiver::running();
    std::vector<std::unique_ptr<ArtNetInterface>> interfaces;
    for (int i = 0; i < 4; ++i) {
        interfaces.push_back(make());
        interfaces.back()->init();
        ASSERT_TRUE(interfaces.back()->isStarted());
    }
    EXPECT_EQ(Platform::SharedReceiver::running(), before + 1);
    // Four replies to one datagram read show that the shared receiver hands the same poll to each
    // node.
    const std::uint64_t read = Platform::SharedReceiver::datagramsRead();
    EXPECT_EQ(poll().size(), 4u) << "every node answers";
    EXPECT_EQ(Platform::SharedReceiver::datagramsRead() - read, 1u) << "the poll was read once";
    interfaces.clear();
    EXPECT_EQ(Platform::SharedReceiver::running(), before);
}

TEST(ArtNetInterface, UsesTheArtNetPortByDefault) {
    LogCapture log;
    ArtNetInterface art("art", "127.0.0.1", "127.255.255.255", false);
    EXPECT_EQ(art.getUdpPort(), 6454);
    // The fixture is not used because its make would replace the port. This start depends on the
    // machine letting the node bind 6454, and the first log message is printed if it does not.
    art.init();
    EXPECT_TRUE(art.isStarted()) << (log.empty() ? "" : log.messages().front());
    art.closeInt();
    EXPECT_FALSE(art.isStarted());
}

} // namespace
} // namespace Corvantis
