/*
 * Runs KiNetInterface against a UDP receiver on the loopback address and compares whole datagrams
 * with headers written out byte by byte. The expected packet is a header for the protocol type
 * followed by 512 slot values, where type 1 selects the port-out form and the other types tried
 * here the DMX-out form. Log lines are captured alongside, so the tests also fix which messages
 * connecting produces and that sending or closing while unconnected adds none.
 */
#include <dirent.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "dmx/KiNetInterface.h"
#include "support/JsonMembers.h"
#include "support/LogCapture.h"
#include "support/PacketBytes.h"
#include "support/UdpReceiver.h"

namespace Corvantis {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Testing::JsonMember;
using Testing::LogCapture;
using Testing::UdpReceiver;
using Kind = JSONNode::Kind;
// Slot patterns that tell universes and calls apart.
constexpr auto slots = Testing::patternSlots;

// The header is taken by value, so the shared constant stays unchanged while the slots are
// appended. A DMX-out packet comes to 21 + 512 = 533 bytes, a port-out packet to 24 + 512 = 536.
Bytes packet(Bytes header, const std::array<unsigned char, 512> &data) {
    header.insert(header.end(), data.begin(), data.end());
    return header;
}

const Bytes dmxOutHeader = {0x04, 0x01, 0xDC, 0x4A,  // magic
                            0x01, 0x00,              // version 1
                            0x01, 0x01,              // DMX out
                            0x00, 0x00, 0x00, 0x00,  // sequence
                            0x00,                    // port
                            0x00,                    // flags
                            0x00, 0x00,              // timer
                            0xFF, 0xFF, 0xFF, 0xFF,  // universe
                            0x00};                   // start code

Bytes portOutHeader(std::uint8_t port) {
    return {0x04, 0x01, 0xDC, 0x4A,  // magic
            0x01, 0x00,              // version 1
            0x08, 0x01,              // port out
            0x00, 0x00, 0x00, 0x00,  // sequence
            0x00, 0x00, 0x00, 0x00,  // universe
            port,                    // output port
            0x00,                    // pad
            0x00, 0x01, 0xFF, 0x00,  // fixed bytes
            0xFF, 0x0F};             // start code
}

// Counts directory entries, so "." and ".." and the descriptor opendir itself holds are included.
// That surplus is the same on each call, which makes the result fit for comparing two moments but
// not as an absolute number. If the directory cannot be opened the result is 0.
std::size_t openDescriptors() {
    std::size_t count = 0;
    if (DIR *dir = opendir("/proc/self/fd")) {
        while (readdir(dir) != nullptr)
            ++count;
        closedir(dir);
    }
    return count;
}

class KiNetTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so no datagram or log line carries over from
    // one test to the next.
    UdpReceiver receiver;
    LogCapture log;
};

TEST_F(KiNetTest, DmxOutSendsOneGoldenDatagramPerCallForEveryTypeButOne) {
    // 2 and -1 stand for types without a form of their own: they must produce the same bytes as
    // type 0.
    for (int protocolType : {0, 2, -1}) {
        SCOPED_TRACE(protocolType);
        KiNetInterface kinet("k", "127.0.0.1", receiver.port(), protocolType);
        kinet.init();
        ASSERT_TRUE(kinet.isConnected());
        EXPECT_EQ(log.messages(),
                  std::vector<std::string>{"KiNetInterface initialized on 127.0.0.1:" +
                                           std::to_string(receiver.port()) + "\n"});

        // Two different patterns, so that swapped or repeated datagrams would fail the comparison.
        auto first = slots(1), second = slots(2);
        kinet.sendDMX(first.data(), 0);
        kinet.sendDMX(second.data(), 7);  // the universe number does not matter
        auto a = receiver.receive(), b = receiver.receive();
        ASSERT_TRUE(a && b);
        EXPECT_EQ(a->data, packet(dmxOutHeader, first));
        EXPECT_EQ(b->data, packet(dmxOutHeader, second));
        // Nothing may be left after the two datagrams, which proves one per call.
        EXPECT_TRUE(receiver.drain().empty());
        kinet.closeInt();
        // The next round compares the complete list of messages, so this round's must go first.
        log.clear();
    }
}

TEST_F(KiNetTest, PortOutSendsEachUniverseOnItsOwnPort) {
    KiNetInterface kinet("k", "127.0.0.1", receiver.port(), 1);
    kinet.init();
    ASSERT_TRUE(kinet.isConnected());

    // Universes 0 to 15 feed ports 1 to 16; universe 16 wraps to port 1.
    for (unsigned universe = 0; universe <= 16; ++universe) {
        SCOPED_TRACE(universe);
        auto data = slots(universe);
        kinet.sendDMX(data.data(), universe);
        auto datagram = receiver.receive();
        ASSERT_TRUE(datagram);
        // Universe 15 gives 15 % 16 + 1 = 16, and universe 16 gives 0 + 1 = 1.
        EXPECT_EQ(datagram->data, packet(portOutHeader(static_cast<std::uint8_t>(universe % 16 + 1)), data));
    }
    EXPECT_TRUE(receiver.drain().empty());
    kinet.closeInt();
}

TEST_F(KiNetTest, FailuresLogAndLeaveTheInterfaceUnconnected) {
    struct Case {
        std::string host;
        int port;
        std::vector<std::string> messages;
    };
    const std::string noConnect = "Could not connect to socket.";
    // The getaddrinfo texts are the wording of glibc's resolver. The broadcast case has no such
    // line because its address resolves and only the connect fails.
    const std::vector<Case> cases = {
        {"", 6038, {"getaddrinfo: Name or service not known", noConnect}},
        {"127.0.0.1", -1, {"getaddrinfo: Servname not supported for ai_socktype", noConnect}},
        // The resolver alone would wrap 70000 around to port 4464.
        {"127.0.0.1", 70000, {"getaddrinfo: Servname not supported for ai_socktype", noConnect}},
        // A broadcast address refuses a connection without SO_BROADCAST: nothing is sent.
        {"127.255.255.255", 6038, {noConnect}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.host + ":" + std::to_string(c.port));
        log.clear();
        KiNetInterface kinet("k", c.host, c.port, 0);
        kinet.init();
        EXPECT_FALSE(kinet.isConnected());
        EXPECT_EQ(log.messages(), c.messages);
        for (const auto &line : log.lines())
            EXPECT_EQ(line.level, LogLevel::ERROR);
        auto data = slots(0);
        kinet.sendDMX(data.data(), 0);
        kinet.closeInt();
        // The same list as before shows that sending and closing without a connection log nothing
        // further.
        EXPECT_EQ(log.messages(), c.messages);
    }
}

TEST_F(KiNetTest, CloseStopsSendingAndResetReconnectsOnAFreshSocket) {
    KiNetInterface kinet("k", "127.0.0.1", receiver.port(), 1);
    auto data = slots(3);
    // The sends up to the drain below carry the same slots. Had this one gone out, it would be the
    // datagram received first, and the real one would still be waiting when drain is called.
    kinet.sendDMX(data.data(), 0);  // not yet connected
    kinet.init();
    kinet.sendDMX(data.data(), 0);
    auto before = receiver.receive();
    ASSERT_TRUE(before);

    kinet.closeInt();
    EXPECT_FALSE(kinet.isConnected());
    // A second close must be harmless.
    kinet.closeInt();
    kinet.sendDMX(data.data(), 0);
    EXPECT_TRUE(receiver.drain().empty());

    kinet.init();
    kinet.reset();
    ASSERT_TRUE(kinet.isConnected());
    kinet.sendDMX(data.data(), 0);
    auto after = receiver.receive();
    ASSERT_TRUE(after);
    // Whole packets can be compared because the sequence field stays zero, so a reconnect leaves
    // no trace in the bytes.
    EXPECT_EQ(after->data, before->data);
    // A different source port shows that the datagram came from a new socket.
    EXPECT_NE(after->sourcePort, before->sourcePort);

    // Repeated init and reset replace the socket instead of leaking one each time.
    const std::size_t descriptors = openDescriptors();
    // The starting count already includes the one connected socket. Losing one socket in each
    // round would raise it by five.
    for (int i = 0; i < 5; ++i) {
        kinet.init();
        kinet.reset();
    }
    EXPECT_EQ(openDescriptors(), descriptors);
    kinet.closeInt();
}

TEST_F(KiNetTest, ToJsonWritesTheConfiguredValues) {
    for (int protocolType : {0, 1}) {
        KiNetInterface kinet("supply-3", "127.0.0.1", 6038, protocolType);
        // Connecting a UDP socket sends nothing, so this succeeds without a listener on port 6038.
        kinet.init();
        JSONNode json = kinet.toJSON();
        kinet.closeInt();
        EXPECT_EQ(json.name(), "supply-3");
        // The comparison covers order as well as names, kinds and values; numbers are compared by
        // their text.
        EXPECT_EQ(Testing::membersOf(json), (std::vector<JsonMember>{
                                                {"type", Kind::String, "KiNetInterface"},
                                                {"host", Kind::String, "127.0.0.1"},
                                                {"port", Kind::Number, "6038"},
                                                {"protocolType", Kind::Number, std::to_string(protocolType)},
                                            }));
    }
    // Never initialised: the type, id and name must be available without a connection.
    KiNetInterface kinet("k", "h", 1, 0);
    EXPECT_EQ(kinet.getInterfaceType(), "KiNetInterface");
    EXPECT_EQ(kinet.getInterfaceId(), "k");
    EXPECT_EQ(kinet.getInterfaceName(), "");
}

} // namespace
} // namespace Corvantis
