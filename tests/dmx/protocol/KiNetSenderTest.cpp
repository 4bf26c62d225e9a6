// The KiNet sender through the recording socket: both packet kinds byte for byte, the port each
// universe takes, the constant sequence number, and how the socket is opened, refused and closed.

#include "dmx/protocol/KiNetSender.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "dmx/platform/SocketAddress.h"
#include "fakes/RecordingSocket.h"
#include "support/PacketBytes.h"

namespace Corvantis {
namespace {

using Fakes::RecordingSocket;
using Protocol::KiNetSender;
using Kind = KiNetSender::PacketKind;
using Testing::withSlots;

// Never reached: the socket is a fake.
const Platform::SocketAddress first = Platform::ipv4Address(0x7F000001, 6038);  // 127.0.0.1
const Platform::SocketAddress second = Platform::ipv4Address(0x7F000002, 6038); // 127.0.0.2

// GoogleTest builds a new fixture for each test, so the socket starts closed, with nothing
// recorded and its counters at zero.
struct KiNetSending : ::testing::Test {
    RecordingSocket socket;
};

TEST_F(KiNetSending, EveryUniverseGoesOutAsOneGoldenDatagramOnItsPort) {
    struct Case {
        Kind kind;
        unsigned int universe;
        // Everything before the 512 slots, so its size also gives the expected packet length.
        std::vector<std::uint8_t> header;
    };
    // The port is the universe modulo 16, plus 1: 33 leaves 1 and takes port 2, and 4294967295
    // leaves 15 and takes port 16. The largest value also shows that the number is not added to
    // before it is reduced, which would wrap to port 1.
    const std::vector<Case> cases = {
        // DMX out has one packet: the universe number is not used.
        {Kind::DmxOut, 0, Testing::kinetDmxOutHeader()},
        {Kind::DmxOut, 7, Testing::kinetDmxOutHeader()},
        {Kind::DmxOut, 4294967295u, Testing::kinetDmxOutHeader()},
        // Port out: universes 0 to 15 on ports 1 to 16, then around again.
        {Kind::PortOut, 0, Testing::kinetPortOutHeader(1)},
        {Kind::PortOut, 1, Testing::kinetPortOutHeader(2)},
        {Kind::PortOut, 15, Testing::kinetPortOutHeader(16)},
        {Kind::PortOut, 16, Testing::kinetPortOutHeader(1)},
        {Kind::PortOut, 33, Testing::kinetPortOutHeader(2)},
        {Kind::PortOut, 4294967295u, Testing::kinetPortOutHeader(16)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.kind)) + " universe " + std::to_string(c.universe));
        // A new sender for each case, on the shared socket; opening that socket again closes
        // whatever the previous case left open.
        KiNetSender sender(socket, c.kind);
        ASSERT_TRUE(sender.open({first}).connected);
        EXPECT_EQ(sender.packetLength(), c.header.size() + 512);
        // The same universe twice, with other slots: the sequence number stays 0 and the second
        // datagram carries only the second slots.
        const auto a = Testing::patternSlots(c.universe), b = Testing::patternSlots(c.universe + 100);
        EXPECT_TRUE(sender.send(c.universe, a.data()));
        // The second pattern's seed is unsigned and may wrap: for universe 4294967295, adding 100
        // gives 99, which is still a different seed.
        EXPECT_TRUE(sender.send(c.universe, b.data()));
        ASSERT_EQ(socket.sent().size(), 2u);
        EXPECT_EQ(socket.sent()[0].bytes, withSlots(c.header, a));
        // Comparing with the same header as the first datagram is what proves that the sequence
        // number did not move.
        EXPECT_EQ(socket.sent()[1].bytes, withSlots(c.header, b));
        EXPECT_EQ(socket.sent()[0].peer, "127.0.0.1:6038");
        // Lets the next case find its own datagrams at index 0 and 1.
        socket.clearSent();
    }
}

TEST_F(KiNetSending, PortOutPortsKeepTheirOwnSlots) {
    // Universes on different ports fill different packets: sending one leaves the others' slots.
    KiNetSender sender(socket, Kind::PortOut);
    ASSERT_TRUE(sender.open({first}).connected);
    // 16 modulo 16 is 0, so `wrapped` shares its port, and the packet behind it, with `zero`.
    const auto zero = Testing::patternSlots(0), one = Testing::patternSlots(1), wrapped = Testing::patternSlots(16);
    sender.send(0, zero.data());
    sender.send(1, one.data());
    sender.send(16, wrapped.data()); // port 1 again, with new slots
    ASSERT_EQ(socket.sent().size(), 3u);
    // The socket copies the bytes at each send, so refilling the packet of port 1 for universe 16
    // cannot change this earlier record.
    EXPECT_EQ(socket.sent()[0].bytes, withSlots(Testing::kinetPortOutHeader(1), zero));
    EXPECT_EQ(socket.sent()[1].bytes, withSlots(Testing::kinetPortOutHeader(2), one));
    EXPECT_EQ(socket.sent()[2].bytes, withSlots(Testing::kinetPortOutHeader(1), wrapped));
}

TEST_F(KiNetSending, OpenKeepsTheFirstAddressThatConnects) {
    // `failingOpens` and `failingConnects` are how many attempts the fake refuses before it lets
    // one through. `opens` counts refused attempts too, but `closes` counts only sockets that were
    // really open. So a refused open gives 2 opens and 0 closes, while a refused connect gives 2
    // opens and 1 close.
    struct Case {
        std::string name;
        std::vector<Platform::SocketAddress> addresses;
        int failingOpens;
        int failingConnects;
        bool connected;
        std::string peer;
        int opens;
        int closes;
    };
    const std::vector<Case> cases = {
        {"the first connects", {first, second}, 0, 0, true, "127.0.0.1:6038", 1, 0},
        {"no socket for the first", {first, second}, 1, 0, true, "127.0.0.2:6038", 2, 0},
        {"the first refuses", {first, second}, 0, 1, true, "127.0.0.2:6038", 2, 1},
        {"both refuse", {first, second}, 0, 2, false, "", 2, 2},
        {"no address", {}, 0, 0, false, "", 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A socket of its own for each case: counters and refusals not yet used up would otherwise
        // carry over into the next one.
        RecordingSocket fresh;
        fresh.failOpens(c.failingOpens);
        fresh.failConnects(c.failingConnects);
        KiNetSender sender(fresh, Kind::DmxOut);
        const KiNetSender::Opened opened = sender.open(c.addresses);
        EXPECT_EQ(opened.connected, c.connected);
        // No blocking error is reported even when nothing connected, so callers have to look at
        // `connected` to tell whether the open worked.
        EXPECT_EQ(opened.blockingError, 0);
        EXPECT_EQ(sender.isOpen(), c.connected);
        EXPECT_EQ(fresh.isOpen(), c.connected); // a socket that did not connect is closed
        EXPECT_EQ(fresh.connectedTo(), c.peer);
        EXPECT_EQ(fresh.opens(), c.opens);
        EXPECT_EQ(fresh.closes(), c.closes);
        const auto slots = Testing::patternSlots(1);
        EXPECT_EQ(sender.send(0, slots.data()), c.connected);
        // A send without a connection must fail without leaving a datagram behind.
        EXPECT_EQ(fresh.sent().size(), c.connected ? 1u : 0u);
    }
}

TEST_F(KiNetSending, ABlockingModeRefusedIsReportedAndTheSocketStaysConnected) {
    KiNetSender sender(socket, Kind::DmxOut);
    // The fake refuses one change of blocking mode with this error and then accepts again, which
    // the second open below relies on.
    socket.failSetBlocking(EINVAL);
    const KiNetSender::Opened opened = sender.open({first});
    EXPECT_TRUE(opened.connected);
    EXPECT_EQ(opened.blockingError, EINVAL);
    const auto slots = Testing::patternSlots(1);
    // The refused mode is a warning, not a failure: the sender still sends.
    EXPECT_TRUE(sender.send(0, slots.data()));
    // The refusal was for that open only.
    EXPECT_EQ(sender.open({first}).blockingError, 0);
}

TEST_F(KiNetSending, ReopenReplacesTheSocketAndCloseStopsSending) {
    KiNetSender sender(socket, Kind::PortOut);
    const auto slots = Testing::patternSlots(2);
    EXPECT_FALSE(sender.send(0, slots.data())); // never opened
    ASSERT_TRUE(sender.open({first}).connected);
    ASSERT_TRUE(sender.open({second}).connected);
    // The second open closed the first socket exactly once, before `close` was ever called.
    EXPECT_EQ(socket.closes(), 1);
    EXPECT_EQ(socket.connectedTo(), "127.0.0.2:6038");

    sender.close();
    // Closing twice is allowed, and the second call must not count: one close from reopening and
    // one from here make the 2 below.
    sender.close();
    EXPECT_EQ(socket.closes(), 2);
    EXPECT_FALSE(sender.isOpen());
    EXPECT_FALSE(sender.send(0, slots.data()));
    EXPECT_TRUE(socket.sent().empty());
}

TEST_F(KiNetSending, ARefusedSendReturnsFalseAndTheNextGoesOut) {
    KiNetSender sender(socket, Kind::DmxOut);
    ASSERT_TRUE(sender.open({first}).connected);
    const auto slots = Testing::patternSlots(3);
    socket.failSends("No route to host");
    // The refusal reaches the caller only as false; the reason has to be read from the socket, as
    // the next line does.
    EXPECT_FALSE(sender.send(0, slots.data()));
    EXPECT_EQ(socket.lastErrorText(), "No route to host");
    // A refused send does not close the socket, so the sender can go on without being opened
    // again.
    EXPECT_TRUE(sender.isOpen());
    socket.failSends("");
    EXPECT_TRUE(sender.send(0, slots.data()));
    // The refused datagram was not recorded, so the only one is the second.
    ASSERT_EQ(socket.sent().size(), 1u);
    EXPECT_EQ(socket.sent()[0].bytes, withSlots(Testing::kinetDmxOutHeader(), slots));
}

} // namespace
} // namespace Corvantis
