// The KiNet interface: over the recording socket, what it sends for each protocol type and how it
// reports sends and failures; on real loopback sockets, the datagrams a receiver gets, the
// resolver's and the network's refusals, and a fresh socket for every init.

#include <dirent.h>
#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dmx/KiNetInterface.h"
#include "fakes/RecordingSocket.h"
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
using Testing::withSlots;
using Kind = JSONNode::Kind;
// Slot patterns that tell universes and calls apart.
constexpr auto slots = Testing::patternSlots;

// The count includes "." and ".." and the descriptor opendir itself uses, so it is too high by a
// constant. That cancels out when two counts are compared, which is the only use made of it.
// Without /proc it gives 0.
std::size_t openDescriptors() {
    std::size_t count = 0;
    if (DIR *dir = opendir("/proc/self/fd")) {
        while (readdir(dir) != nullptr)
            ++count;
        closedir(dir);
    }
    return count;
}

// Over the recording socket.
struct KiNetOverFake : ::testing::Test {
    LogCapture log;
    Fakes::RecordingSocket *socket = nullptr;

    // Each call makes a new recording socket that the returned interface owns, and points `socket`
    // at it. The pointer is good only while that interface lives.
    std::unique_ptr<KiNetInterface> make(int protocolType) {
        auto fake = std::make_unique<Fakes::RecordingSocket>();
        socket = fake.get();
        return std::make_unique<KiNetInterface>("k", "127.0.0.1", 6038, protocolType, std::move(fake));
    }
};

TEST_F(KiNetOverFake, TypeOneSendsPortOutAndEveryOtherTypeDmxOut) {
    // 2 and -1 are not refused: whatever is not 1 is treated like 0. Making a new interface in
    // each round also starts it with an empty record, so the counts below stay at one.
    for (int protocolType : {0, 2, -1, 1}) {
        SCOPED_TRACE(protocolType);
        auto kinet = make(protocolType);
        kinet->init();
        ASSERT_TRUE(kinet->isConnected());
        EXPECT_EQ(socket->connectedTo(), "127.0.0.1:6038");
        auto data = slots(4);
        kinet->sendDMX(data.data(), 3);
        ASSERT_EQ(socket->sent().size(), 1u);
        // Port-out packets number their ports from 1, so universe 3 must appear as port 4. The
        // DMX-out header takes no number at all.
        EXPECT_EQ(socket->sent()[0].bytes,
                  withSlots(protocolType == 1 ? Testing::kinetPortOutHeader(4) : Testing::kinetDmxOutHeader(), data));
        kinet->sendDMX(nullptr, 3); // no slots: nothing to send
        EXPECT_EQ(socket->sent().size(), 1u);
    }
}

TEST_F(KiNetOverFake, SendsAndRefusalsAreReportedWithTheSocketsReason) {
    auto kinet = make(1);
    auto data = slots(1);
    kinet->sendDMX(data.data(), 0); // not connected: nothing sent, nothing reported
    // Both counts are unsigned, so the sum is 0 only if each of them is.
    EXPECT_EQ(kinet->sendStatus().sent + kinet->sendStatus().failed, 0u);

    kinet->init();
    kinet->sendDMX(data.data(), 0);
    kinet->sendDMX(data.data(), 1);
    // From here on sends fail with this text, until the empty text further down lets them through
    // again.
    socket->failSends("No route to host");
    kinet->sendDMX(data.data(), 2);
    DMXInterface::SendStatus status = kinet->sendStatus();
    EXPECT_TRUE(status.reported);
    EXPECT_EQ(status.sent, 2u);
    EXPECT_EQ(status.failed, 1u);
    EXPECT_EQ(status.lastError, "No route to host");
    EXPECT_TRUE(kinet->isConnected()); // a refused datagram is dropped; the next pass sends again

    socket->failSends("");
    kinet->sendDMX(data.data(), 2);
    status = kinet->sendStatus();
    EXPECT_EQ(status.sent, 3u);
    // A send that succeeds clears the last error, so the text describes the latest attempt and not
    // an old failure.
    EXPECT_EQ(status.lastError, "");
    // The refused datagram was never recorded and is not sent later: the three are the two before
    // the failure and the one after it.
    EXPECT_EQ(socket->sent().size(), 3u);
}

TEST_F(KiNetOverFake, ARefusedBlockingModeIsLoggedAfterTheConnectionAndKeepsIt) {
    auto kinet = make(0);
    // Has to be set before init, which is when the socket's blocking mode is changed.
    socket->failSetBlocking(EINVAL);
    kinet->init();
    EXPECT_TRUE(kinet->isConnected());
    // The success line comes first, so the mode is changed only after the connection is made.
    // Failing to change it is logged as an error but does not undo the connection.
    EXPECT_EQ(log.messages(), (std::vector<std::string>{"KiNetInterface initialized on 127.0.0.1:6038\n",
                                                        "ioctlsocket failed with error: " + std::to_string(EINVAL)}));
    EXPECT_EQ(log.lines().at(1).level, LogLevel::ERROR);
    auto data = slots(5);
    kinet->sendDMX(data.data(), 0);
    EXPECT_EQ(socket->sent().size(), 1u);
}

// On real loopback sockets.
class KiNetTest : public ::testing::Test {
protected:
    UdpReceiver receiver;
    LogCapture log;
};

TEST_F(KiNetTest, AReceiverGetsTheGoldenDatagramsOfBothKinds) {
    for (int protocolType : {0, 1}) {
        SCOPED_TRACE(protocolType);
        // Without a socket argument the interface uses a real one, here aimed at the port the
        // receiver listens on.
        KiNetInterface kinet("k", "127.0.0.1", receiver.port(), protocolType);
        kinet.init();
        ASSERT_TRUE(kinet.isConnected());
        EXPECT_EQ(log.messages(), std::vector<std::string>{"KiNetInterface initialized on 127.0.0.1:" +
                                                           std::to_string(receiver.port()) + "\n"});

        // Universe 16 is port 1 again in port-out packets; DMX out does not use the universe.
        auto first = slots(1), second = slots(2);
        kinet.sendDMX(first.data(), 0);
        kinet.sendDMX(second.data(), 16);
        // The declarators are evaluated from left to right, so `a` is the first datagram taken and
        // `b` the second.
        auto a = receiver.receive(), b = receiver.receive();
        ASSERT_TRUE(a && b);
        // One header serves both datagrams: universe 0 is port 1, and 16 wraps around after
        // sixteen ports to port 1 again. Only the slots tell the two apart.
        const Bytes header = protocolType == 1 ? Testing::kinetPortOutHeader(1) : Testing::kinetDmxOutHeader();
        EXPECT_EQ(a->data, withSlots(header, first));
        EXPECT_EQ(b->data, withSlots(header, second));
        EXPECT_TRUE(receiver.drain().empty());
        EXPECT_EQ(kinet.sendStatus().sent, 2u);
        kinet.closeInt();
        // The exact comparison above expects a single line, so the first round's message must not
        // remain for the second.
        log.clear();
    }
}

// The exact lists show how far init got: a resolver failure gives its own line and then the
// general one, while an address that resolves but cannot be connected gives the general one alone.
// The resolver texts are those of glibc.
TEST_F(KiNetTest, FailuresLogAndLeaveTheInterfaceUnconnected) {
    struct Case {
        std::string host;
        int port;
        std::vector<std::string> messages;
    };
    const std::string noConnect = "Could not connect to socket.";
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
        // Sending and closing after a failed init do nothing and add no lines, so a dead interface
        // does not fill the log on every pass.
        EXPECT_EQ(log.messages(), c.messages);
    }
}

TEST_F(KiNetTest, CloseStopsSendingAndResetReconnectsOnAFreshSocket) {
    KiNetInterface kinet("k", "127.0.0.1", receiver.port(), 1);
    auto data = slots(3);
    kinet.sendDMX(data.data(), 0); // not yet connected
    kinet.init();
    kinet.sendDMX(data.data(), 0);
    // Kept for comparison after the reconnect: the bytes must be the same then, the source port
    // must not.
    auto before = receiver.receive();
    ASSERT_TRUE(before);

    kinet.closeInt();
    EXPECT_FALSE(kinet.isConnected());
    // Closing twice is allowed; the second call finds nothing left to close.
    kinet.closeInt();
    kinet.sendDMX(data.data(), 0);
    // Covers the send before init as well: had that one gone out, a second datagram would still be
    // waiting here.
    EXPECT_TRUE(receiver.drain().empty());

    kinet.init();
    // Called while connected, so reset itself has to replace the open socket.
    kinet.reset();
    ASSERT_TRUE(kinet.isConnected());
    kinet.sendDMX(data.data(), 0);
    auto after = receiver.receive();
    ASSERT_TRUE(after);
    EXPECT_EQ(after->data, before->data);
    // The system gives each new socket its own source port, so a different port shows that the old
    // socket was not reused.
    EXPECT_NE(after->sourcePort, before->sourcePort);

    // Repeated init and reset replace the socket instead of leaking one each time.
    const std::size_t descriptors = openDescriptors();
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
        kinet.init();
        JSONNode json = kinet.toJSON();
        kinet.closeInt();
        EXPECT_EQ(json.name(), "supply-3");
        // The members are compared in order, with their kinds: port and protocolType must be
        // written as numbers, not as texts, though the helper gives their values as text.
        EXPECT_EQ(Testing::membersOf(json), (std::vector<JsonMember>{
                                                {"type", Kind::String, "KiNetInterface"},
                                                {"host", Kind::String, "127.0.0.1"},
                                                {"port", Kind::Number, "6038"},
                                                {"protocolType", Kind::Number, std::to_string(protocolType)},
                                            }));
    }
    // Type, id and name can be read without init. The name is separate from the id and stays empty
    // unless it is set.
    KiNetInterface kinet("k", "h", 1, 0);
    EXPECT_EQ(kinet.getInterfaceType(), "KiNetInterface");
    EXPECT_EQ(kinet.getInterfaceId(), "k");
    EXPECT_EQ(kinet.getInterfaceName(), "");
}

} // namespace
} // namespace Corvantis
