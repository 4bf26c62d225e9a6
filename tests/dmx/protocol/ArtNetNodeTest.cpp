/*
 * Pins down an Art-Net node at two levels: the bytes of the packets it builds, and the datagrams
 * it sends and answers over real loopback sockets. The wire tests share a fixture in which a
 * listener on the loopback broadcast address gets a port number from the system and the node is
 * then created on that same number. They set addresses and ports, call startWithPort() to start
 * the node, and then send or poll. Silence is proved by order rather than by long waits: a
 * datagram that must be answered follows one that must not, and the replies are counted.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dmx/protocol/ArtNetNode.h"
#include "support/ArtNetNodes.h"
#include "support/LogCapture.h"
#include "support/PacketBytes.h"
#include "support/Pcap.h"
#include "support/UdpReceiver.h"

namespace Corvantis {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Protocol::ArtNetNode;
using Testing::artDmx;
using Testing::artPoll;
using Testing::LogCapture;
using Testing::makeNode;
using Testing::UdpReceiver;
using Testing::waitForDatagrams;

// A text field of a fixed size, zero-padded.
Bytes field(const std::string &text, std::size_t size) {
    // The text has to be shorter than the field for a terminator to remain: resize() cuts longer
    // text to `size` and adds no zero when it fits exactly.
    Bytes bytes(text.begin(), text.end());
    bytes.resize(size, 0);
    return bytes;
}

// Lets short byte lists, field() results and filled vectors stand side by side in one packet
// table. In such a table a braced {0x00} is one byte, while Bytes(26, 0x00) with parentheses is 26
// bytes.
Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes &part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// An Art-Net 4 ArtPoll of `length` bytes (22 whole): version, flags, and the target port-address
// range, top then bottom, big-endian.
Bytes artPoll4(std::uint16_t version, std::uint8_t flags, std::uint16_t top, std::uint16_t bottom,
               std::size_t length = 22) {
    // clang-format off
    Bytes poll = {'A', 'r', 't', '-', 'N', 'e', 't', 0x00, 0x00, 0x20,
                  static_cast<std::uint8_t>(version >> 8), static_cast<std::uint8_t>(version), flags, 0x00,
                  static_cast<std::uint8_t>(top >> 8), static_cast<std::uint8_t>(top),
                  static_cast<std::uint8_t>(bottom >> 8), static_cast<std::uint8_t>(bottom),
                  0x00, 0x00, 0x00, 0xFF};
    // clang-format on
    poll.resize(length, 0);
    return poll;
}

// The flag that brings the range of artPoll4() into play. Without it the range has no effect: the
// poll tests expect an answer to an unflagged 0x0001 to 0x0001 although no port has that address.
constexpr std::uint8_t targeted = 0x20;

// The node is never started here, so pollReply() must work from the configuration alone, with the
// report counter at 0000 and no output marked as having transmitted.
TEST(ArtNetNodePacket, PollReplyGoldenBytes) {
    auto node = makeNode();
    ASSERT_TRUE(node);
    ASSERT_TRUE(node->setShortName("stage-left"));
    ASSERT_TRUE(node->setLongName("Corvantis ArtNet Node stage-left"));
    ASSERT_TRUE(node->setNodeType(ArtNetNode::NodeType::Node));
    ASSERT_TRUE(node->setNetAddress(0x12));
    ASSERT_TRUE(node->setSubnetAddress(3));
    // Two neighbouring ports in opposite directions give each per-port array a value that would
    // show up at the wrong index if ports or directions were mixed. With sub-net 3, universe 5
    // becomes 0x35 and universe 7 becomes 0x37, while ports left alone show 0x30.
    ASSERT_TRUE(node->setPortType(1, ArtNetNode::enableOutput, ArtNetNode::PortData::Dmx));
    ASSERT_TRUE(node->setPortAddress(1, ArtNetNode::PortDirection::Output, 5));
    ASSERT_TRUE(node->setPortType(2, ArtNetNode::enableInput, ArtNetNode::PortData::Dmx));
    ASSERT_TRUE(node->setPortAddress(2, ArtNetNode::PortDirection::Input, 7));

    const Bytes expected = concat({
        {'A', 'r', 't', '-', 'N', 'e', 't', 0x00},
        {0x00, 0x21},            // OpCode 0x2100, little-endian
        {127, 0, 0, 1},          // IP address
        {0x36, 0x19},            // UDP port 6454, little-endian
        {0x00, 0x01},            // firmware version
        {0x12, 0x03},            // net, subnet
        {0x00, 0xFF},            // OEM code: unknown
        {0x00},                  // UBEA version
        {0xD0},                  // status 1
        {0x00, 0x00},            // ESTA manufacturer
        field("stage-left", 18), //
        field("Corvantis ArtNet Node stage-left", 64),
        field("#0001 [0000] Corvantis node running", 64),
        {0x00, 0x03},                         // ports 0 to 2 are in use
        {0x00, 0x80, 0x40, 0x00},             // port types: port 1 outputs, port 2 inputs DMX
        {0x08, 0x08, 0x00, 0x08},             // good input: disabled but on port 2
        {0x00, 0x00, 0x00, 0x00},             // good output: nothing sent yet
        {0x30, 0x30, 0x37, 0x30},             // input universes, the sub-net in the high nibble
        {0x30, 0x35, 0x30, 0x30},             // output universes, likewise (as OLA reads them)
        {0x00, 0x00, 0x00},                   // priority, macro, remote
        {0x00, 0x00, 0x00},                   // spare
        {0x00},                               // style: node
        {0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, // MAC of the loopback interface
        {127, 0, 0, 1},                       // bind IP
        {0x01},                               // bind index
        {0x08},                               // status 2: 15-bit port addresses
        Bytes(26, 0x00),                      // unused tail
    });
    // Checks the table itself first, so a miscounted field in it is not mistaken for a wrong
    // reply.
    ASSERT_EQ(expected.size(), 239u);
    const auto reply = node->pollReply();
    EXPECT_EQ(Bytes(reply.begin(), reply.end()), expected);
}

// The short name fills bytes 26 to 43 and the long name 44 to 107. Each keeps its last byte as a
// zero terminator, so 30 characters are cut to 17 and 100 to 63. The setters' results are
// deliberately not part of what is checked.
TEST(ArtNetNodePacket, NamesAreCutToTheirFields) {
    auto node = makeNode();
    ASSERT_TRUE(node);
    node->setShortName(std::string(30, 's'));
    node->setLongName(std::string(100, 'l'));
    const auto reply = node->pollReply();
    EXPECT_EQ(Bytes(reply.begin() + 26, reply.begin() + 44), field(std::string(17, 's'), 18));
    EXPECT_EQ(Bytes(reply.begin() + 44, reply.begin() + 108), field(std::string(63, 'l'), 64));
}

TEST(ArtNetNodeCreate, RefusesAddressesItCannotUse) {
    struct Case {
        std::string ip;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"not-an-ip", "'not-an-ip' is not an IPv4 address"},
        {"", "'' is not an IPv4 address"},
        {"127.0.0.1.5", "'127.0.0.1.5' is not an IPv4 address"},
        {"127.0.0.2", "no network interface has the address 127.0.0.2"},
    };
    for (const Case &c : cases) {
        // Fresh for each case, so a message left by the previous one cannot pass for this one's.
        std::string error;
        EXPECT_EQ(ArtNetNode::create(c.ip, false, error), nullptr) << c.ip;
        EXPECT_EQ(error, c.error);
    }
    std::string error;
    auto node = ArtNetNode::create("127.0.0.1", false, error);
    ASSERT_TRUE(node);
    EXPECT_EQ(node->broadcastAddress(), "127.255.255.255");
    EXPECT_EQ(node->udpPort(), 6454);
}

// A started node on a port of its own, with a listener for its broadcasts.
class ArtNetNodeWire : public ::testing::Test {
protected:
    // A fatal failure in SetUp() makes GoogleTest skip the test body, so the tests can use
    // `listener` and `node` without checking them again.
    void SetUp() override {
        ASSERT_TRUE(listener.ok());
        node = makeNode(listener.port());
        ASSERT_TRUE(node);
    }
    // Call this after the settings that must be in place when the node starts. It returns void
    // because the ASSERT macros need that, and they leave only this helper, not the test that
    // called it.
    void startWithPort(unsigned port, unsigned universe) {
        ASSERT_TRUE(node->setPortType(port, ArtNetNode::enableOutput, ArtNetNode::PortData::Dmx));
        ASSERT_TRUE(node->setPortAddress(port, ArtNetNode::PortDirection::Output, universe));
        ASSERT_TRUE(node->start()) << node->lastError();
    }

    // Port 0 lets the system choose a free port, which keeps tests off 6454 and apart from each
    // other. Being bound to the broadcast address, this socket hears what is broadcast to that
    // port but not unicast to 127.0.0.1.
    UdpReceiver listener{"127.255.255.255", 0};
    // Declared after the listener and so destroyed before it. Some tests replace it to get a node
    // with fresh counters.
    std::unique_ptr<ArtNetNode> node;
};

TEST_F(ArtNetNodeWire, ArtDmxGoldenBytesGoToTheDirectedBroadcast) {
    ASSERT_TRUE(node->setNetAddress(0x12));
    ASSERT_TRUE(node->setSubnetAddress(3));
    startWithPort(2, 5);

    struct Case {
        std::size_t length;
        std::size_t wireLength; // ArtDmx lengths are even
    };
    // Runs on across the cases because they all send on port 2 of one node: the four packets carry
    // 1, 2, 3 and 4.
    std::uint8_t sequence = 1;
    // The lengths cover the maximum, two odd ones and the smallest even one. Three slots A0 A1 A2
    // must arrive as A0 A1 A2 00 with a length of 4. At 512 slots the pattern wraps, slot 96 being
    // 0xA0 + 96 = 256, stored as 0.
    for (const Case &c : {Case{512, 512}, Case{3, 4}, Case{1, 2}, Case{2, 2}}) {
        SCOPED_TRACE(c.length);
        Bytes data(c.length);
        for (std::size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<std::uint8_t>(0xA0 + i);
        ASSERT_TRUE(node->sendDmx(2, data.size(), data.data())) << node->lastError();
        auto datagram = listener.receive();
        ASSERT_TRUE(datagram);
        Bytes wire = data;
        wire.resize(c.wireLength, 0);
        // Physical port 2; SubUni 0x35 (subnet 3, universe 5) then Net 0x12: the 15-bit address
        // little-endian.
        EXPECT_EQ(datagram->data, artDmx(sequence++, 2, 0x35, 0x12, wire));
        EXPECT_EQ(datagram->sourceAddress, "127.0.0.1");
        // The node sends from the port it listens on, not from one picked for sending.
        EXPECT_EQ(datagram->sourcePort, listener.port());
    }
}

TEST_F(ArtNetNodeWire, SequenceCountsOneTo255PerPort) {
    startWithPort(0, 0);
    // Enabled after the start: port types can be changed on a running node.
    ASSERT_TRUE(node->setPortType(1, ArtNetNode::enableOutput, ArtNetNode::PortData::Dmx));
    const std::uint8_t slot = 9;
    std::vector<unsigned> sequences;
    // One send more than there are sequence values, so the wrap is seen once. Reading each
    // datagram before the next send keeps them from piling up in the listener's buffer.
    for (int i = 0; i < 256; ++i) {
        ASSERT_TRUE(node->sendDmx(0, 1, &slot));
        auto datagram = listener.receive();
        ASSERT_TRUE(datagram);
        // The sequence follows the 8-byte id, the 2-byte opcode and the 2-byte version, hence
        // offset 12.
        sequences.push_back(datagram->data.at(12));
    }
    for (unsigned i = 0; i < 255; ++i)
        ASSERT_EQ(sequences[i], i + 1);
    EXPECT_EQ(sequences[255], 1u); // 0 would switch sequencing off

    // Port 1 has a count of its own.
    ASSERT_TRUE(node->sendDmx(1, 1, &slot));
    // The loop has read all of port 0's datagrams, so this one can only be port 1's. It starts at
    // 1 although port 0 has already sent 256.
    auto datagram = listener.receive();
    ASSERT_TRUE(datagram);
    EXPECT_EQ(datagram->data.at(12), 1u);
}

TEST_F(ArtNetNodeWire, RefusalsKeepTheirReasonAndLeaveTheNodeWorking) {
    const std::uint8_t data[2] = {1, 2};
    EXPECT_FALSE(node->sendDmx(0, 2, data));
    EXPECT_EQ(node->lastError(), "send DMX: node not started");

    startWithPort(0, 0);
    struct Case {
        std::function<bool()> operation;
        std::string error;
    };
    // The calls are wrapped in lambdas so that each runs just before its message is read;
    // lastError() holds one message, which the next refusal replaces. The limits follow from the
    // 15-bit port-address: 7 bits of net (0 to 127), then 4 each of sub-net and universe (0 to
    // 15). A null data pointer is reported with the length message.
    const std::vector<Case> cases = {
        {[&] { return node->sendDmx(4, 2, data); }, "send DMX: port index 4 outside 0 to 3"},
        {[&] { return node->sendDmx(3, 2, data); }, "send DMX: port 3 is not enabled for output"},
        {[&] { return node->sendDmx(0, 0, data); }, "send DMX: length 0 outside 1 to 512"},
        {[&] { return node->sendDmx(0, 513, data); }, "send DMX: length 513 outside 1 to 512"},
        {[&] { return node->sendDmx(0, 2, nullptr); }, "send DMX: length 2 outside 1 to 512"},
        {[&] { return node->setPortType(4, ArtNetNode::enableOutput, ArtNetNode::PortData::Dmx); },
         "set port type: port index 4 outside 0 to 3"},
        {[&] { return node->setPortAddress(4, ArtNetNode::PortDirection::Output, 4); },
         "set port address: port index 4 outside 0 to 3"},
        {[&] { return node->setPortAddress(0, ArtNetNode::PortDirection::Output, 16); },
         "port address 16 outside 0 to 15"},
        {[&] { return node->setSubnetAddress(16); }, "subnet 16 outside 0 to 15"},
        {[&] { return node->setNetAddress(128); }, "net 128 outside 0 to 127"},
        {[&] { return node->start(); }, "node already started"},
    };
    for (const Case &c : cases) {
        EXPECT_FALSE(c.operation()) << c.error;
        EXPECT_EQ(node->lastError(), c.error);
    }
    // None of the refused sends may have put anything on the wire. The send that follows shows
    // that the refused settings and the second start() left port 0 working.
    EXPECT_TRUE(listener.drain().empty());
    ASSERT_TRUE(node->sendDmx(0, 2, data));
    EXPECT_TRUE(listener.receive());
}

TEST_F(ArtNetNodeWire, AnswersPollsToTheSenderAndIgnoresOtherDatagrams) {
    // Broadcast polls are answered either way; unicast polls only by a node that owns its
    // address.
    struct Case {
        ArtNetNode::Receive receive;
        bool answersUnicast;
    };
    for (const Case &c :
         {Case{ArtNetNode::Receive::Broadcast, false}, Case{ArtNetNode::Receive::BroadcastAndUnicast, true}}) {
        SCOPED_TRACE(c.answersUnicast);
        // The assignment destroys the previous round's node, which is before the new one starts on
        // the same port. The new node counts its replies from 1 again.
        node = makeNode(listener.port());
        ASSERT_TRUE(node);
        ASSERT_TRUE(node->setShortName("wire"));
        ASSERT_TRUE(node->setReceive(c.receive));
        startWithPort(1, 1);
        const std::uint8_t slot = 1;
        // Sent first so that the replies below show port 1 as having transmitted. The packet is
        // read back at once to keep the listener empty.
        ASSERT_TRUE(node->sendDmx(1, 1, &slot));
        ASSERT_TRUE(listener.receive());

        UdpReceiver controller("127.0.0.1", 0);
        ASSERT_TRUE(controller.ok());
        // Not polls: an ArtDmx, a truncated poll, a foreign id.
        Bytes truncatedPoll = artPoll();
        // Eleven bytes hold the id, the opcode and only half of the version.
        truncatedPoll.resize(11);
        Bytes foreign = artPoll();
        foreign[0] = 'X';
        for (const char *destination : {"127.0.0.1", "127.255.255.255"})
            for (const Bytes &other : {artDmx(1, 0, 0, 0, {0, 0}), truncatedPoll, foreign})
                ASSERT_TRUE(controller.sendTo(destination, listener.port(), other));

        // An unanswered unicast poll is followed by the broadcast one: the first reply is then
        // the broadcast poll's.
        int replies = 0;
        for (const char *destination : {"127.0.0.1", "127.255.255.255"}) {
            SCOPED_TRACE(destination);
            // Only the unicast poll to a node set to Receive::Broadcast stays unanswered. That
            // round therefore expects one reply, numbered 1, and the other round two.
            const bool answered = std::string(destination) != "127.0.0.1" || c.answersUnicast;
            ASSERT_TRUE(controller.sendTo(destination, listener.port(), artPoll()));
            if (!answered)
                continue;
            auto reply = controller.receive();
            ASSERT_TRUE(reply);
            ++replies;
            // The node counts a reply once it has left, so the report field (108 to 171) of a
            // reply built now may not count this one yet; it is checked on its own below.
            const auto now = node->pollReply();
            ASSERT_EQ(reply->data.size(), now.size());
            // The 64-byte report is left out by comparing the bytes before 108 and those from 172
            // on.
            EXPECT_EQ(Bytes(reply->data.begin(), reply->data.begin() + 108), Bytes(now.begin(), now.begin() + 108));
            EXPECT_EQ(Bytes(reply->data.begin() + 172, reply->data.end()), Bytes(now.begin() + 172, now.end()));
            EXPECT_EQ(reply->sourceAddress, "127.0.0.1");
            EXPECT_EQ(reply->sourcePort, listener.port());
            // The number in the report includes the reply that carries it, so the first one reads
            // "#0001 [0001]". Those are 12 characters, and one digit is enough for the two replies
            // at most in a round.
            EXPECT_EQ(std::string(reply->data.begin() + 108, reply->data.begin() + 120),
                      "#0001 [000" + std::to_string(replies) + "]");
            // From 174 on there are four bytes, one per port, for each of port types, good input,
            // good output, input universes and output universes. They start at 174, 178, 182, 186
            // and 190, and the added 1 selects port 1.
            EXPECT_EQ(reply->data.at(174 + 1), 0x80); // port 1 outputs DMX
            EXPECT_EQ(reply->data.at(182 + 1), 0x80); // and has transmitted
            EXPECT_EQ(reply->data.at(190 + 1), 1);    // universe 1
        }
        // Every expected reply has been read, so one left over would answer a datagram that is not
        // a poll or a unicast poll the node should have ignored.
        EXPECT_TRUE(controller.drain().empty());
        // The broadcasts above reached the listener too. Left there, they would be read in the
        // next round in place of its ArtDmx.
        listener.drain();
    }
}

TEST_F(ArtNetNodeWire, AnswersOnlyWholeCurrentPollsAimedAtItsPorts) {
    // Port-addresses in use: 0x0125 (port 1 output, universe 5) and 0x0127 (port 2 input,
    // universe 7), on net 1, subnet 2. Port 0 and 3 are not in use.
    ASSERT_TRUE(node->setNetAddress(1));
    ASSERT_TRUE(node->setSubnetAddress(2));
    ASSERT_TRUE(node->setPortType(2, ArtNetNode::enableInput, ArtNetNode::PortData::Dmx));
    ASSERT_TRUE(node->setPortAddress(2, ArtNetNode::PortDirection::Input, 7));
    startWithPort(1, 5);

    struct Case {
        std::string what;
        Bytes poll;
        bool answered;
    };
    Bytes shortPoll = artPoll();
    shortPoll.resize(13);
    Bytes littleEndianOpCode = artPoll();
    // Turns the bytes 00 20 into 20 00, which read low byte first is 0x0020 instead of 0x2000.
    std::swap(littleEndianOpCode[8], littleEndianOpCode[9]);
    // A targeted poll is answered if bottom <= address <= top holds for a port in use. 0x0126 to
    // 0x0127 catches the input port, while 0x0126 alone falls between the two. 0x0000 to 0x0124
    // includes 0x0120, where a port of universe 0 would be, so silence there shows that unused
    // ports are skipped. With bottom 0x0130 above top 0x0120 no address fits. The 17-byte poll
    // lacks the low byte of its bottom address and is dropped, not read as a range from zero.
    const std::vector<Case> cases = {
        {"a 14-byte poll", artPoll(), true},
        {"an Art-Net 4 poll, not targeted", artPoll4(14, 0x00, 0x0000, 0x0000), true},
        {"a later protocol version", artPoll4(15, 0x00, 0, 0), true},
        {"one byte short", shortPoll, false},
        {"id, opcode and version only", artPoll4(14, 0x00, 0, 0, 12), false},
        {"protocol version 13", artPoll4(13, 0x00, 0, 0), false},
        {"protocol version 0", artPoll4(0, 0x00, 0, 0), false},
        {"the opcode's bytes swapped", littleEndianOpCode, false},
        {"targeted at the output port alone", artPoll4(14, targeted, 0x0125, 0x0125), true},
        {"targeted at a range ending on the input port", artPoll4(14, targeted, 0x0127, 0x0126), true},
        {"targeted at every port-address", artPoll4(14, targeted, 0x7FFF, 0x0000), true},
        {"targeted between the two ports", artPoll4(14, targeted, 0x0126, 0x0126), false},
        {"targeted below the ports (unused ports are not counted)", artPoll4(14, targeted, 0x0124, 0x0000), false},
        {"targeted above the ports", artPoll4(14, targeted, 0x7FFF, 0x0128), false},
        {"targeted, bottom above top", artPoll4(14, targeted, 0x0120, 0x0130), false},
        {"targeted, range cut off", artPoll4(14, targeted, 0x7FFF, 0x0000, 17), false},
        {"the range without the targeted flag", artPoll4(14, 0x00, 0x0001, 0x0001), true},
    };
    // Each case comes from an address of its own and is followed by a plain poll from another:
    // once that one's reply is back, any reply to the case has arrived (the node reads in order).
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.what);
        // New addresses for each case also keep the limit on replies per address from silencing a
        // poll that should be answered.
        UdpReceiver poller("127.0.1." + std::to_string(i + 1), 0);
        UdpReceiver follower("127.0.2." + std::to_string(i + 1), 0);
        ASSERT_TRUE(poller.ok() && follower.ok());
        ASSERT_TRUE(poller.sendTo("127.255.255.255", listener.port(), c.poll));
        ASSERT_TRUE(follower.sendTo("127.255.255.255", listener.port(), artPoll()));
        ASSERT_TRUE(follower.receive());
        // No waiting is needed: the follower's reply was sent after any reply to this case.
        auto reply = poller.receive(std::chrono::milliseconds(0));
        EXPECT_EQ(reply.has_value(), c.answered);
        if (reply) {
            const auto now = node->pollReply();
            // Stops at 108 because the report after it holds a count that changes with each reply.
            EXPECT_EQ(Bytes(reply->data.begin(), reply->data.begin() + 108), Bytes(now.begin(), now.begin() + 108));
        }
    }
}

TEST_F(ArtNetNodeWire, RepliesAreLimitedPerPollerAndInTotal) {
    startWithPort(0, 0);
    const auto start = std::chrono::steady_clock::now();
    // One poller asking 40 times, then 80 pollers asking once each.
    UdpReceiver flooder("127.0.3.1", 0);
    ASSERT_TRUE(flooder.ok());
    for (int i = 0; i < 40; ++i)
        ASSERT_TRUE(flooder.sendTo("127.255.255.255", listener.port(), artPoll()));
    // The wait is on the node's running total, which is why the second wait asks for 120 and not
    // 80.
    ASSERT_TRUE(waitForDatagrams(*node, 40)); // in two parts, so that the socket's buffer holds each
    std::vector<std::unique_ptr<UdpReceiver>> pollers;
    // Each of these addresses polls once, so they test the limit over all pollers, while the
    // flooder tests the one per address.
    for (int i = 0; i < 80; ++i) {
        pollers.push_back(std::make_unique<UdpReceiver>("127.0.4." + std::to_string(i + 1), 0));
        ASSERT_TRUE(pollers.back()->sendTo("127.255.255.255", listener.port(), artPoll()));
    }
    ASSERT_TRUE(waitForDatagrams(*node, 120));
    // Taken after the last poll has been handled, so it covers the whole time in which the
    // allowance could grow. A slow machine raises the bounds below instead of failing the test.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    auto repliesAt = [](UdpReceiver &receiver) {
        std::size_t count = 0;
        while (receiver.receive(std::chrono::milliseconds(0)))
            ++count;
        return count;
    };
    const std::size_t flooderReplies = repliesAt(flooder);
    std::size_t total = flooderReplies;
    for (auto &poller : pollers)
        total += repliesAt(*poller);
    EXPECT_GE(flooderReplies, 1u);
    // A limiter with a burst and a steady rate can let through at most the burst plus rate times
    // elapsed time; one more is tolerated. Only upper bounds depend on the time.
    EXPECT_LE(flooderReplies,
              ArtNetNode::repliesPerAddressBurst + ArtNetNode::repliesPerAddressPerSecond * seconds + 1);
    EXPECT_LE(total, ArtNetNode::repliesTotalBurst + ArtNetNode::repliesTotalPerSecond * seconds + 1);
    const auto counts = node->receiveCounts();
    EXPECT_EQ(counts.polls, 120u);
    // Ties the node's own counts to what arrived: each of the 40 + 80 polls is either answered or
    // counted as limited, and no reply is counted that its poller did not get.
    EXPECT_EQ(counts.replies, total);
    EXPECT_EQ(counts.limited, 120u - total);
}

TEST_F(ArtNetNodeWire, LeavesUnicastToAProgramBoundToEveryAddressUnlessAskedToOwnIt) {
    // Another Art-Net program on the host binds 0.0.0.0 on the same port (before or after the
    // node starts). Unicast to 127.0.0.1 reaches it unless the node owns its address; broadcast
    // polls are answered either way and reach both.
    struct Case {
        ArtNetNode::Receive receive;
        bool otherFirst;
    };
    for (const Case &c : {Case{ArtNetNode::Receive::Broadcast, true}, Case{ArtNetNode::Receive::Broadcast, false},
                          Case{ArtNetNode::Receive::BroadcastAndUnicast, true},
                          Case{ArtNetNode::Receive::BroadcastAndUnicast, false}}) {
        const bool owns = c.receive == ArtNetNode::Receive::BroadcastAndUnicast;
        SCOPED_TRACE(std::string(owns ? "owning" : "sharing") + (c.otherFirst ? ", other first" : ", node first"));
        // Closes the previous round's node before anything is bound, so the order of the two binds
        // is really the one the case asks for.
        node.reset();
        node = makeNode(listener.port());
        ASSERT_TRUE(node);
        ASSERT_TRUE(node->setReceive(c.receive));
        std::unique_ptr<UdpReceiver> other;
        if (c.otherFirst)
            other = std::make_unique<UdpReceiver>("0.0.0.0", listener.port());
        startWithPort(0, 0);
        if (!c.otherFirst)
            other = std::make_unique<UdpReceiver>("0.0.0.0", listener.port());
        ASSERT_TRUE(other->ok());

        // What another node and a controller send to the other program's host address.
        UdpReceiver peer("127.0.0.1", 0);
        // The least that passes for an ArtPollReply: the full length, the id, and opcode 0x2100
        // with its high byte at index 9. It must reach the other program but draw no answer from
        // the node.
        Bytes pollReply(239, 0);
        std::copy_n(artPoll().begin(), 8, pollReply.begin());
        pollReply[9] = 0x21;
        const std::vector<Bytes> unicast = {artDmx(1, 0, 0, 0, {1, 2}), pollReply, artPoll()};
        for (const Bytes &datagram : unicast)
            ASSERT_TRUE(peer.sendTo("127.0.0.1", listener.port(), datagram));
        // Then a broadcast poll, answered in both cases.
        ASSERT_TRUE(peer.sendTo("127.255.255.255", listener.port(), artPoll()));
        std::vector<Bytes> replies;
        // The first receive waits its default time, later ones 100 ms, and the loop ends at the
        // first silence.
        for (auto reply = peer.receive(); reply; reply = peer.receive(std::chrono::milliseconds(100)))
            replies.push_back(reply->data);
        // The other program is a plain socket that never answers, so the replies are all the
        // node's: unicast and broadcast poll when it owns the address, otherwise the broadcast
        // poll alone.
        EXPECT_EQ(replies.size(), owns ? 2u : 1u);

        std::vector<Bytes> otherGot;
        for (const auto &datagram : other->drain())
            otherGot.push_back(datagram.data);
        // An owning node takes all three unicast datagrams, including those it does not answer.
        // Otherwise the other program gets them unchanged and in order, ahead of the broadcast
        // poll.
        std::vector<Bytes> expected = owns ? std::vector<Bytes>{} : unicast;
        expected.push_back(artPoll()); // the broadcast poll reaches every program
        EXPECT_EQ(otherGot, expected);

        // ArtDmx is broadcast: the other program hears it too.
        const std::uint8_t slot = 7;
        ASSERT_TRUE(node->sendDmx(0, 1, &slot));
        auto dmx = other->receive();
        ASSERT_TRUE(dmx);
        // Sequence 1 because the node is new in each round; the single slot 7 is padded to two.
        EXPECT_EQ(dmx->data, artDmx(1, 0, 0, 0, {7, 0}));
        EXPECT_EQ(dmx->sourcePort, listener.port());
        listener.drain();
    }
}

TEST(ArtNetNodeVerbose, VerboseNodesReportStartAndEachNewErrorOnce) {
    for (bool verbose : {true, false}) {
        SCOPED_TRACE(verbose);
        UdpReceiver listener("127.255.255.255", 0);
        LogCapture log;
        auto node = makeNode(listener.port(), verbose);
        ASSERT_TRUE(node);
        ASSERT_TRUE(node->start());
        const std::uint8_t slot = 0;
        // Repeats of the latest error are logged once, so these three sends give one line. The
        // send on port 0 fails for another reason, and port 4 after it is logged again because the
        // latest error has changed in between: five refusals, three lines.
        for (int i = 0; i < 3; ++i)
            node->sendDmx(4, 1, &slot);
        node->sendDmx(0, 1, &slot);
        node->sendDmx(4, 1, &slot);
        const std::string prefix = "ArtNet node 127.0.0.1: ";
        const std::vector<std::string> expected =
            verbose ? std::vector<std::string>{prefix + "started on 127.0.0.1:" + std::to_string(listener.port()) +
                                                   ", ArtDmx to 127.255.255.255",
                                               prefix + "error: send DMX: port index 4 outside 0 to 3",
                                               prefix + "error: send DMX: port 0 is not enabled for output",
                                               prefix + "error: send DMX: port index 4 outside 0 to 3"}
                    : std::vector<std::string>{};
        // Without `verbose` the same refusals must leave the log empty.
        EXPECT_EQ(log.messages(), expected);
        for (const auto &line : log.lines())
            EXPECT_EQ(line.level, LogLevel::DEBUG);
    }
}

// ---- the packets as Wireshark's Art-Net dissector reads them ----

TEST_F(ArtNetNodeWire, WiresharkReadsArtDmxAndArtPollReply) {
    // The shell prints a path only if the tool is found, so no output means it is absent and the
    // test is skipped, not failed.
    if (Testing::runShell("command -v tshark").empty())
        GTEST_SKIP() << "tshark is not installed (Debian package tshark); the Art-Net dissector check needs it";
    ASSERT_TRUE(node->setShortName("wireshark"));
    ASSERT_TRUE(node->setLongName("Corvantis ArtNet Node wireshark"));
    ASSERT_TRUE(node->setSubnetAddress(1));
    startWithPort(3, 2);
    // The expected output below has a length of 512, so the 5 is not the number of slots.
    const auto slots = Testing::patternSlots(5);
    ASSERT_TRUE(node->sendDmx(3, slots.size(), slots.data()));
    auto dmx = listener.receive();
    UdpReceiver controller("127.0.0.1", 0);
    ASSERT_TRUE(controller.sendTo("127.255.255.255", listener.port(), artPoll()));
    auto reply = controller.receive();
    ASSERT_TRUE(dmx && reply);

    // The port in the name keeps test runs going on at the same time from sharing a file.
    const std::string path = ::testing::TempDir() + "corvantis-artnet-" + std::to_string(listener.port()) + ".pcap";
    ASSERT_TRUE(Testing::writePcap(path, {{0x7FFFFFFF, dmx->data}, {0x7F000001, reply->data}}, 6454));
    // The order here fixes the order of the columns in the expected lines: sixteen fields, so
    // fifteen separators in each line.
    const std::string fields =
        "-e artnet.header.opcode -e artnet.header.protver -e artnet.output.sequence -e artnet.output.physical "
        "-e artnet.output.universe -e artnet.output.length -e artnet.poll_reply.ip_address "
        "-e artnet.poll_reply.port_nr -e artnet.poll_reply.subswitch -e artnet.poll_reply.short_name "
        "-e artnet.poll_reply.long_name -e artnet.poll_reply.num_ports -e artnet.poll_reply.swout_4 "
        "-e artnet.poll_reply.bind_ip_address -e _ws.malformed -e _ws.expert.severity";
    const std::string output = Testing::runShell(
        "tshark -n -r '" + path + "' -d udp.port==6454,artnet -T fields -E separator='|' " + fields + " 2>/dev/null");
    std::remove(path.c_str());
    // One line per packet; the empty fields are those of the other packet kind, and the last two
    // (malformed, expert notes) stay empty when the dissector found nothing wrong.
    EXPECT_EQ(output, "0x5000|14|1|3|18|512||||||||||\n"
                      "0x2100||||||127.0.0.1|" +
                          std::to_string(listener.port()) +
                          "|0x01|wireshark|Corvantis ArtNet Node wireshark|4|0x12|127.0.0.1||\n");
}

} // namespace
} // namespace Corvantis
