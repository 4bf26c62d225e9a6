// The Art-Net node's packets and rules through the recording socket (no network): blocks of
// ports and their ArtPollReplies, ArtDmx of any port-address, discovery and unicast, polls,
// ArtSync, retries, and what it listens on.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "dmx/protocol/ArtNetNode.h"
#include "fakes/RecordingSocket.h"
#include "support/PacketBytes.h"
#include "support/Pcap.h"

namespace Corvantis {
namespace Protocol {
// A found node as a failing expectation prints it: "10.231.0.2 bind 1 outputs {16, 17}".
void PrintTo(const ArtNetNode::FoundNode &node, std::ostream *out) {
    *out << (node.address >> 24) << '.' << ((node.address >> 16) & 0xFF) << '.' << ((node.address >> 8) & 0xFF) << '.'
         << (node.address & 0xFF) << " bind " << unsigned{node.bindIndex} << " outputs {";
    for (std::size_t i = 0; i < node.outputs.size(); ++i)
        *out << (i ? ", " : "") << node.outputs[i];
    *out << '}';
}
} // namespace Protocol

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using Protocol::ArtNetNode;
using Testing::artDmx;
using Testing::artPoll;
using Testing::artPollReply;

// Addresses of the fake's own; nothing is sent anywhere.
constexpr std::uint32_t nodeIp = 0x0AE70001;      // 10.231.0.1
constexpr std::uint32_t broadcastIp = 0x0AE700FF; // 10.231.0.255
constexpr std::uint32_t olaIp = 0x0AE70002;       // 10.231.0.2
constexpr std::uint32_t otherIp = 0x0AE70003;     // 10.231.0.3
const std::string broadcast = "10.231.0.255:6454";

const Bytes artSync = {'A', 'r', 't', '-', 'N', 'e', 't', 0x00, 0x00, 0x52, 0x00, 0x0E, 0x00, 0x00};

Bytes slots(std::size_t count, std::uint8_t first) {
    Bytes data(count);
    for (std::size_t i = 0; i < count; ++i)
        data[i] = static_cast<std::uint8_t>(first + i);
    return data;
}

struct ArtNetNodeSeam : ::testing::Test {
    Fakes::RecordingSocket *dmx = nullptr;
    Fakes::RecordingSocket *reply = nullptr;
    std::unique_ptr<ArtNetNode> node;
    const ArtNetNode::Clock::time_point t0 = ArtNetNode::Clock::time_point{} + 1h;

    void SetUp() override { make(); }

    void make(ArtNetNode::Listen listen = {}) {
        auto dmxSocket = std::make_unique<Fakes::RecordingSocket>();
        auto replySocket = std::make_unique<Fakes::RecordingSocket>();
        dmx = dmxSocket.get();
        reply = replySocket.get();
        Platform::Ipv4Interface local;
        local.address = nodeIp;
        local.broadcast = broadcastIp;
        local.mac = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
        local.name = "veth0";
        node = std::make_unique<ArtNetNode>(local, false, ArtNetNode::defaultUdpPort,
                                            ArtNetNode::Sockets{std::move(dmxSocket), std::move(replySocket)},
                                            std::move(listen));
    }

    void start(std::initializer_list<unsigned> outputs) {
        for (unsigned a : outputs)
            ASSERT_TRUE(node->addOutput(a)) << node->lastError();
        ASSERT_TRUE(node->start()) << node->lastError();
    }

    // Where the datagrams sent since the last call went, and forgets them.
    std::vector<std::string> destinations() {
        std::vector<std::string> peers;
        for (const auto &datagram : dmx->sent())
            peers.push_back(datagram.peer);
        dmx->clearSent();
        return peers;
    }

    void hear(const Bytes &datagram, std::uint32_t from, ArtNetNode::Clock::time_point at) {
        node->receive(datagram.data(), datagram.size(), Platform::ipv4Address(from, 6454), at);
    }

    Bytes send(unsigned portAddress, std::uint8_t first = 1) {
        Bytes data = slots(512, first);
        const auto outcome = node->send(portAddress, data.size(), data.data());
        EXPECT_EQ(outcome.failed, 0u) << outcome.error;
        return data;
    }
};

TEST_F(ArtNetNodeSeam, StartBindsBothSocketsToTheAddressConnectedToTheBroadcast) {
    start({});
    for (const auto *socket : {dmx, reply}) {
        EXPECT_TRUE(socket->isOpen());
        EXPECT_EQ(socket->boundTo(), "10.231.0.1:6454");
        EXPECT_EQ(socket->connectedTo(), broadcast); // receives nothing: leaves unicast to others
        EXPECT_TRUE(socket->reuses());
        EXPECT_TRUE(socket->broadcasts());
        EXPECT_FALSE(socket->blocking());
    }
    node.reset();
}

TEST_F(ArtNetNodeSeam, PortAddressesFillBlocksOfFourAnnouncedByBindIndex) {
    // 0 and 3 are ports of the root; 16 and 17 share net and sub-net; 20 wants port 0 of that
    // block, taken by 16, so it opens a block of its own.
    start({16, 0, 17, 3, 0x1235, 32767, 20});
    EXPECT_EQ(node->outputs(), (std::vector<std::uint16_t>{0, 3, 16, 17, 20, 0x1235, 32767}));
    struct Block {
        std::uint8_t bind, net, subnet, ports;
        Bytes types, swout;
    };
    const std::vector<Block> expected = {
        {1, 0x00, 0x0, 4, {0x80, 0x00, 0x00, 0x80}, {0x00, 0x00, 0x00, 0x03}},
        {2, 0x00, 0x1, 2, {0x80, 0x80, 0x00, 0x00}, {0x10, 0x11, 0x10, 0x10}},
        {3, 0x12, 0x3, 2, {0x00, 0x80, 0x00, 0x00}, {0x30, 0x35, 0x30, 0x30}},
        {4, 0x7F, 0xF, 4, {0x00, 0x00, 0x00, 0x80}, {0xF0, 0xF0, 0xF0, 0xFF}},
        {5, 0x00, 0x1, 1, {0x80, 0x00, 0x00, 0x00}, {0x14, 0x10, 0x10, 0x10}},
    };
    const auto replies = node->pollReplies();
    ASSERT_EQ(replies.size(), expected.size());
    const auto root = node->pollReply();
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        const auto &r = replies[i];
        const Block &b = expected[i];
        EXPECT_EQ(r[211], b.bind);
        EXPECT_EQ(r[18], b.net);
        EXPECT_EQ(r[19], b.subnet);
        EXPECT_EQ(r[173], b.ports);
        EXPECT_EQ(Bytes(r.begin() + 174, r.begin() + 178), b.types);
        EXPECT_EQ(Bytes(r.begin() + 190, r.begin() + 194), b.swout);
        EXPECT_EQ(Bytes(r.begin() + 178, r.begin() + 182), Bytes(4, 0x08)); // no inputs
        // Everything else is the root's: address, names, report, style, MAC, status.
        Bytes rest(r.begin(), r.end()), rootRest(root.begin(), root.end());
        for (std::size_t at : {18, 19, 173, 211})
            rest[at] = rootRest[at] = 0;
        for (std::size_t at = 174; at < 194; ++at)
            rest[at] = rootRest[at] = 0;
        EXPECT_EQ(rest, rootRest);
    }
    // A port-address already placed stays where it is; out of range is refused.
    EXPECT_TRUE(node->addOutput(17));
    EXPECT_EQ(node->pollReplies().size(), expected.size());
    EXPECT_FALSE(node->addOutput(32768));
    EXPECT_EQ(node->lastError(), "port-address 32768 outside 0 to 32767");
}

TEST_F(ArtNetNodeSeam, BindIndexesStopAt255) {
    // Port-addresses 16 apart each need a block of their own.
    for (unsigned block = 0; block < 300; ++block)
        ASSERT_TRUE(node->addOutput(16 * block + 16));
    const auto replies = node->pollReplies();
    ASSERT_EQ(replies.size(), 301u); // the root (without ports) and 300 blocks
    EXPECT_EQ(replies[0][173], 0);
    EXPECT_EQ(replies[253][211], 254);
    EXPECT_EQ(replies[254][211], 255);
    EXPECT_EQ(replies[300][211], 255);
    EXPECT_EQ(replies[300][18], 0x12); // port-address 4800 = net 0x12, sub-net 12
    EXPECT_EQ(replies[300][190], 0xC0);
}

TEST_F(ArtNetNodeSeam, ArtDmxOfAPortAddressGoldenBytesAndRefusals) {
    const std::uint8_t three[3] = {0xA0, 0xA1, 0xA2};
    auto refused = node->send(0x1235, 3, three);
    EXPECT_EQ(refused.failed, 1u);
    EXPECT_EQ(refused.error, "send DMX: node not started");
    start({0x1235, 32767});
    struct Case {
        unsigned portAddress;
        std::uint8_t sequence, physical, subUni, net;
    };
    for (const Case &c :
         {Case{0x1235, 1, 1, 0x35, 0x12}, Case{32767, 1, 3, 0xFF, 0x7F}, Case{0x1235, 2, 1, 0x35, 0x12}}) {
        SCOPED_TRACE(c.portAddress);
        const auto outcome = node->send(c.portAddress, 3, three);
        EXPECT_EQ(outcome.sent, 1u);
        ASSERT_EQ(dmx->sent().size(), 1u);
        EXPECT_EQ(dmx->sent()[0].bytes, artDmx(c.sequence, c.physical, c.subUni, c.net, {0xA0, 0xA1, 0xA2, 0x00}));
        EXPECT_EQ(dmx->sent()[0].peer, broadcast);
        dmx->clearSent();
    }
    const Bytes big(513, 1);
    for (const auto &c : std::vector<std::tuple<unsigned, std::size_t, const std::uint8_t *, std::string>>{
             {5, 3, three, "send DMX: port-address 5 is not an output"},
             {40000, 3, three, "send DMX: port-address 40000 is not an output"},
             {0x1235, 0, three, "send DMX: length 0 outside 1 to 512"},
             {0x1235, 513, big.data(), "send DMX: length 513 outside 1 to 512"},
             {0x1235, 3, nullptr, "send DMX: length 3 outside 1 to 512"}}) {
        const auto outcome = node->send(std::get<0>(c), std::get<1>(c), std::get<2>(c));
        EXPECT_EQ(outcome.sent, 0u);
        EXPECT_EQ(outcome.failed, 1u);
        EXPECT_EQ(outcome.error, std::get<3>(c));
        EXPECT_EQ(node->lastError(), std::get<3>(c));
    }
    EXPECT_TRUE(dmx->sent().empty());
    // The port has transmitted: its reply says so.
    EXPECT_EQ(node->pollReplies().at(1)[183], 0x80);
}

TEST_F(ArtNetNodeSeam, PollsFromTheFirstPassOnEveryIntervalAndAnnouncesNewOutputs) {
    EXPECT_EQ(node->endPass(t0).sent, 0u); // not started
    start({0, 16});
    // The first pass announces the outputs (the root's reply and its block's, broadcast unasked),
    // then polls.
    const auto replies = node->pollReplies();
    auto outcome = node->endPass(t0);
    EXPECT_EQ(outcome.sent, 3u);
    ASSERT_EQ(dmx->sent().size(), 3u);
    for (std::size_t i = 0; i < 2; ++i) {
        Bytes expected(replies[i].begin(), replies[i].end());
        const std::string report = "#0001 [000" + std::to_string(i + 1) + "]";
        std::copy(report.begin(), report.end(), expected.begin() + 108);
        EXPECT_EQ(dmx->sent()[i].bytes, expected) << i;
    }
    EXPECT_EQ(dmx->sent()[2].bytes, artPoll());
    EXPECT_EQ(destinations(), (std::vector<std::string>{broadcast, broadcast, broadcast}));
    struct Step {
        std::chrono::milliseconds at;
        bool polls;
    };
    for (const Step &step :
         {Step{1000ms, false}, Step{2999ms, false}, Step{3000ms, true}, Step{3001ms, false}, Step{9000ms, true}}) {
        SCOPED_TRACE(step.at.count());
        outcome = node->endPass(t0 + step.at);
        EXPECT_EQ(outcome.sent, step.polls ? 1u : 0u);
        if (step.polls) {
            ASSERT_EQ(dmx->sent().size(), 1u);
            EXPECT_EQ(dmx->sent()[0].bytes, artPoll());
            EXPECT_EQ(dmx->sent()[0].peer, broadcast);
        }
        dmx->clearSent();
    }
    // A new output is announced at the end of the next pass, with every block in use.
    ASSERT_TRUE(node->addOutput(0x1235));
    ASSERT_TRUE(node->addOutput(0x1235));
    EXPECT_EQ(node->endPass(t0 + 9001ms).sent, 3u);
    EXPECT_EQ(node->endPass(t0 + 9002ms).sent, 0u);
    EXPECT_EQ(node->receiveCounts().replies, 5u);
}

TEST_F(ArtNetNodeSeam, NodesThatOutputAPortAddressGetItByUnicastFromTheNextPass) {
    start({0, 16, 17});
    node->endPass(t0); // the announcement and the first poll
    destinations();
    // OLA's reply: net 0, sub-net 1, ports 0 and 1 output 16 and 17, bind index 0.
    hear(artPollReply(olaIp, 0, 1, 0, {0, 1}), olaIp, t0);
    send(16);
    EXPECT_EQ(destinations(), std::vector<std::string>{broadcast}) << "targets change at the end of a pass";
    node->endPass(t0 + 10ms);
    for (unsigned a : {16u, 17u}) {
        send(a);
        EXPECT_EQ(destinations(), std::vector<std::string>{"10.231.0.2:6454"}) << a;
    }
    send(0);
    EXPECT_EQ(destinations(), std::vector<std::string>{broadcast}) << "no node outputs 0";

    // A second node outputting 16, a node with input ports only, and another Corvantis node (which
    // lists what it sends as outputs) are heard; only the second node counts.
    hear(artPollReply(otherIp, 0, 1, 1, {0}), otherIp, t0 + 1s);
    Bytes inputsOnly = artPollReply(0x0AE70005, 0, 1, 1, {0, 1});
    inputsOnly[174] = inputsOnly[175] = 0x40;
    hear(inputsOnly, 0x0AE70005, t0 + 1s);
    hear(artPollReply(0x0AE70004, 0, 0, 1, {0}, "#0001 [0007] Corvantis node running"), 0x0AE70004, t0 + 1s);
    EXPECT_EQ(node->receiveCounts().pollReplies, 4u);
    node->endPass(t0 + 1s);
    send(16);
    EXPECT_EQ(destinations(), (std::vector<std::string>{"10.231.0.2:6454", "10.231.0.3:6454"}));
    EXPECT_EQ(node->unicastTargets(16), (std::vector<std::uint32_t>{olaIp, otherIp}));
    EXPECT_EQ(node->unicastTargets(0), std::vector<std::uint32_t>{});
    EXPECT_EQ(node->foundNodes(), (std::vector<ArtNetNode::FoundNode>{{olaIp, 0, {16, 17}}, {otherIp, 1, {16}}}));

    // Always broadcast: discovery goes on, the ArtDmx does not follow it.
    node->setAlwaysBroadcast(true);
    send(16);
    EXPECT_EQ(destinations(), std::vector<std::string>{broadcast});
    EXPECT_TRUE(node->unicastTargets(16).empty());
    node->setAlwaysBroadcast(false);

    // OLA answers again at 5 s; the other node does not and is forgotten after 10 s of silence.
    hear(artPollReply(olaIp, 0, 1, 0, {0, 1}), olaIp, t0 + 5s);
    node->endPass(t0 + 11s + 1ms);
    destinations();
    send(16);
    EXPECT_EQ(destinations(), std::vector<std::string>{"10.231.0.2:6454"});
    EXPECT_EQ(node->foundNodes().size(), 1u);
    node->endPass(t0 + 15s + 1ms);
    destinations();
    send(17);
    EXPECT_EQ(destinations(), std::vector<std::string>{broadcast}) << "every node forgotten: broadcast again";
    EXPECT_TRUE(node->foundNodes().empty());
}

TEST_F(ArtNetNodeSeam, RepliesThatChangeTheirPortsMoveTheTargets) {
    start({16, 17});
    hear(artPollReply(olaIp, 0, 1, 1, {0}), olaIp, t0);
    node->endPass(t0);
    destinations();
    send(16);
    send(17);
    EXPECT_EQ(destinations(), (std::vector<std::string>{"10.231.0.2:6454", broadcast}));
    hear(artPollReply(olaIp, 0, 1, 1, {1}), olaIp, t0 + 1s); // now it outputs 17, not 16
    node->endPass(t0 + 1s);
    send(16);
    send(17);
    EXPECT_EQ(destinations(), (std::vector<std::string>{broadcast, "10.231.0.2:6454"}));
    // Short or foreign replies are not read; an address of 0 in the reply means its sender.
    Bytes shortReply = artPollReply(otherIp, 0, 1, 1, {0});
    shortReply.resize(ArtNetNode::shortestPollReply - 1);
    hear(shortReply, otherIp, t0 + 2s);
    Bytes anonymous = artPollReply(0, 0, 1, 2, {0});
    hear(anonymous, 0x0AE70009, t0 + 2s);
    EXPECT_EQ(node->foundNodes(), (std::vector<ArtNetNode::FoundNode>{{olaIp, 1, {17}}, {0x0AE70009, 2, {16}}}));
    // A node that answers with no outputs any more is dropped at once.
    hear(artPollReply(olaIp, 0, 1, 1, {}), olaIp, t0 + 3s);
    EXPECT_EQ(node->foundNodes(), (std::vector<ArtNetNode::FoundNode>{{0x0AE70009, 2, {16}}}));
    node->endPass(t0 + 3s);
    destinations();
    send(17);
    EXPECT_EQ(destinations(), std::vector<std::string>{broadcast});
}

TEST_F(ArtNetNodeSeam, SyncFollowsEveryPassThatSentDmx) {
    node->setSync(true);
    start({0, 16});
    hear(artPollReply(olaIp, 0, 1, 0, {0}), olaIp, t0);
    node->endPass(t0); // the announcement and the poll (no DMX yet: no sync)
    EXPECT_EQ(destinations(), (std::vector<std::string>{broadcast, broadcast, broadcast}));
    send(0);
    send(16);
    const auto outcome = node->endPass(t0 + 25ms);
    EXPECT_EQ(outcome.sent, 1u);
    ASSERT_EQ(dmx->sent().size(), 3u);
    EXPECT_EQ(dmx->sent()[2].bytes, artSync);
    // ArtDmx by broadcast and by unicast; the ArtSync is broadcast either way.
    EXPECT_EQ(destinations(), (std::vector<std::string>{broadcast, "10.231.0.2:6454", broadcast}));
    node->endPass(t0 + 50ms);
    EXPECT_TRUE(destinations().empty()) << "a pass without ArtDmx has no ArtSync";
    node->setSync(false);
    send(0);
    node->endPass(t0 + 75ms);
    EXPECT_EQ(destinations(), std::vector<std::string>{broadcast});
}

TEST_F(ArtNetNodeSeam, PollsAreAnsweredWithOneReplyPerBlockInUse) {
    start({0, 16, 0x1235});
    const auto from = Platform::ipv4Address(0x0AE70009, 6454);
    auto answer = [&](const Bytes &poll) {
        reply->clearSent();
        node->receive(poll.data(), poll.size(), from, t0);
        std::vector<int> binds;
        for (const auto &datagram : reply->sent()) {
            EXPECT_EQ(datagram.peer, "10.231.0.9:6454");
            EXPECT_EQ(datagram.bytes.size(), ArtNetNode::pollReplyLength);
            binds.push_back(datagram.bytes.at(211));
        }
        return binds;
    };
    auto targeted = [](std::uint16_t top, std::uint16_t bottom) {
        Bytes poll = artPoll();
        poll[12] = 0x20;
        for (std::uint16_t value : {top, bottom}) {
            poll.push_back(static_cast<std::uint8_t>(value >> 8));
            poll.push_back(static_cast<std::uint8_t>(value));
        }
        return poll;
    };
    EXPECT_EQ(answer(artPoll()), (std::vector<int>{1, 2, 3}));
    // Each reply counts in the report.
    EXPECT_EQ(std::string(reply->sent()[2].bytes.begin() + 108, reply->sent()[2].bytes.begin() + 120), "#0001 [0003]");
    EXPECT_EQ(answer(targeted(16, 16)), std::vector<int>{2});
    EXPECT_EQ(answer(targeted(0x7FFF, 16)), (std::vector<int>{2, 3}));
    EXPECT_EQ(answer(targeted(0x7FFF, 0x1236)), std::vector<int>{});
    EXPECT_EQ(node->receiveCounts().polls, 3u);
    EXPECT_EQ(node->receiveCounts().replies, 6u);
}

TEST_F(ArtNetNodeSeam, ASendRefusedForAnEarlierDatagramIsTriedOnceMore) {
    start({0});
    // A connected socket reports an earlier datagram's ICMP error on the next send
    // (ECONNREFUSED): that send did not leave and is tried again.
    dmx->failSends("Connection refused", 1, ECONNREFUSED);
    auto outcome = node->send(0, 2, slots(2, 1).data());
    EXPECT_EQ(outcome.sent, 1u);
    EXPECT_EQ(outcome.failed, 0u);
    EXPECT_EQ(dmx->sent().size(), 1u);
    // Any other refusal is this datagram's own: counted, not repeated.
    dmx->failSends("Network is unreachable", 1, ENETUNREACH);
    outcome = node->send(0, 2, slots(2, 1).data());
    EXPECT_EQ(outcome.sent, 0u);
    EXPECT_EQ(outcome.failed, 1u);
    EXPECT_EQ(outcome.error, "cannot send ArtDmx to 10.231.0.255:6454: Network is unreachable");
    EXPECT_EQ(node->lastError(), outcome.error);
    EXPECT_EQ(dmx->sent().size(), 1u);
    EXPECT_EQ(node->send(0, 2, slots(2, 1).data()).sent, 1u);
    dmx->failSends("Network is unreachable", 0, ENETUNREACH);
    EXPECT_FALSE(node->sendDmx(0, 2, slots(2, 1).data()));
    outcome = node->endPass(t0);
    EXPECT_EQ(outcome.failed, 2u); // the announcement and the poll
    EXPECT_EQ(outcome.error, "cannot send ArtPoll to 10.231.0.255:6454: Network is unreachable");
    EXPECT_EQ(node->receiveCounts().replies, 0u);
}

TEST_F(ArtNetNodeSeam, ListensOnTheBroadcastAddressAndOnItsOwnOnlyWhenAsked) {
    struct Case {
        ArtNetNode::Receive receive;
        std::vector<std::string> listened;
    };
    for (const Case &c : {Case{ArtNetNode::Receive::Broadcast, {broadcast}},
                          Case{ArtNetNode::Receive::BroadcastAndUnicast, {broadcast, "10.231.0.1:6454"}}}) {
        std::vector<std::string> listened;
        make([&](std::uint32_t address, std::uint16_t port, Platform::SharedReceiver::Handler,
                 std::string &) -> std::unique_ptr<Platform::SharedReceiver::Subscription> {
            listened.push_back(Platform::ipv4Address(address, port).toString());
            return std::make_unique<Platform::SharedReceiver::Subscription>();
        });
        ASSERT_TRUE(node->setReceive(c.receive));
        ASSERT_TRUE(node->start());
        EXPECT_EQ(listened, c.listened);
        EXPECT_FALSE(node->setReceive(c.receive));
        EXPECT_EQ(node->lastError(), "set receive: node already started");
    }
    // A listening failure fails the start and closes the sockets.
    make([](std::uint32_t, std::uint16_t, Platform::SharedReceiver::Handler, std::string &error) {
        error = "cannot bind 10.231.0.255:6454: Address already in use";
        return std::unique_ptr<Platform::SharedReceiver::Subscription>();
    });
    EXPECT_FALSE(node->start());
    EXPECT_EQ(node->lastError(), "cannot bind 10.231.0.255:6454: Address already in use");
    EXPECT_FALSE(node->isStarted());
    EXPECT_FALSE(dmx->isOpen());
    EXPECT_FALSE(reply->isOpen());
}

TEST_F(ArtNetNodeSeam, WiresharkReadsTheAnnouncementThePollTheSyncAndArtDmxBeyondThree) {
    if (Testing::runShell("command -v tshark").empty())
        GTEST_SKIP() << "tshark is not installed (Debian package tshark); the Art-Net dissector check needs it";
    node->setSync(true);
    ASSERT_TRUE(node->setShortName("seam"));
    start({0, 0x1235});
    send(0x1235);
    node->endPass(t0); // ArtSync, the two replies of the announcement, ArtPoll
    ASSERT_EQ(dmx->sent().size(), 5u);
    std::vector<std::pair<std::uint32_t, Bytes>> capture;
    for (const auto &datagram : dmx->sent())
        capture.push_back({0x7FFFFFFF, datagram.bytes});
    const std::string path = ::testing::TempDir() + "corvantis-artnet-seam-" + std::to_string(getpid()) + ".pcap";
    ASSERT_TRUE(Testing::writePcap(path, capture, 6454));
    const std::string output = Testing::runShell(
        "tshark -n -r '" + path +
        "' -d udp.port==6454,artnet -T fields -E separator='|' "
        "-e artnet.header.opcode -e artnet.output.physical -e artnet.output.universe -e artnet.poll_reply.short_name "
        "-e artnet.poll_reply.subswitch -e artnet.poll_reply.num_ports -e artnet.poll_reply.swout_2 "
        "-e artnet.poll_reply.bind_index -e _ws.malformed -e _ws.expert.severity 2>/dev/null");
    std::remove(path.c_str());
    // ArtDmx of port-address 0x1235 (its 15 bits as one universe field), the ArtSync, the root's
    // reply and the reply of the block of 0x1235 (bind index 2: sub-net 3, port 1 outputs 0x35),
    // the ArtPoll; the last two fields stay empty when nothing is wrong.
    EXPECT_EQ(output, "0x5000|1|4661|||||||\n"
                      "0x5200|||||||||\n"
                      "0x2100|||seam|0x00|1|0x00|0x01||\n"
                      "0x2100|||seam|0x03|2|0x35|0x02||\n"
                      "0x2000|||||||||\n");
}

} // namespace
} // namespace Corvantis
