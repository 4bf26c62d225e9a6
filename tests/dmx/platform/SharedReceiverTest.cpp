/*
 * Checks that subscribers to the same address and port share one receiver, which reads each
 * datagram once and hands it to all of them. Real datagrams go over loopback, and the handlers'
 * counters are compared with the class-wide counts of running receivers and datagrams read. Those
 * counts are shared by the whole process, so the tests compare them with a value taken beforehand.
 * A bind that fails yields no subscription and an error text.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dmx/platform/SharedReceiver.h"
#include "support/UdpReceiver.h"
#include "support/Waiting.h"

namespace Corvantis {
namespace {

using Platform::SharedReceiver;

constexpr std::uint32_t loopbackBroadcast = 0x7FFFFFFF;

TEST(SharedReceiver, OneSocketPerAddressHandsEachDatagramToEverySubscriber) {
    Testing::UdpReceiver probe("127.255.255.255", 0); // a free port for the test
    ASSERT_TRUE(probe.ok());
    const std::uint16_t port = probe.port();
    const std::size_t runningBefore = SharedReceiver::running();
    // Atomic, so that handlers may count on a thread other than the one waiting.
    std::atomic<int> first{0}, second{0};
    std::string error;
    auto a = SharedReceiver::subscribe(
        loopbackBroadcast, port, [&](const std::uint8_t *, std::size_t, const auto &) { ++first; }, error);
    auto b = SharedReceiver::subscribe(
        loopbackBroadcast, port,
        [&](const std::uint8_t *data, std::size_t length, const auto &source) {
            EXPECT_EQ(std::string(data, data + length), "hello");
            // rfind from position 0 tests for a prefix, leaving the sender's port open.
            EXPECT_EQ(source.toString().rfind("127.0.0.1:", 0), 0u);
            ++second;
        },
        error);
    ASSERT_TRUE(a && b) << error;
    EXPECT_EQ(SharedReceiver::running(), runningBefore + 1);

    const std::uint64_t readBefore = SharedReceiver::datagramsRead();
    Testing::UdpReceiver sender("127.0.0.1", 0);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(sender.sendTo("127.255.255.255", port, {'h', 'e', 'l', 'l', 'o'}));
    ASSERT_TRUE(Testing::waitUntil([&] { return first == 3 && second == 3; }));
    // Three datagrams make six handler calls but only three reads.
    EXPECT_EQ(SharedReceiver::datagramsRead() - readBefore, 3u) << "each datagram is read once";

    // The last subscription to go stops the receiver; the others keep it.
    a.reset();
    ASSERT_TRUE(sender.sendTo("127.255.255.255", port, {'h', 'e', 'l', 'l', 'o'}));
    ASSERT_TRUE(Testing::waitUntil([&] { return second == 4; }));
    // Checked only once the second subscriber has the fourth datagram, so a late delivery to the
    // first would have had its chance.
    EXPECT_EQ(first, 3);
    b.reset();
    EXPECT_EQ(SharedReceiver::running(), runningBefore);
}

TEST(SharedReceiver, ABindThatFailsNamesTheAddress) {
    Testing::UdpReceiver occupier("127.0.0.1", 0, false);
    ASSERT_TRUE(occupier.ok());
    std::string error;
    auto subscription = SharedReceiver::subscribe(
        0x7F000001, occupier.port(), [](const std::uint8_t *, std::size_t, const auto &) {}, error);
    EXPECT_FALSE(subscription);
    EXPECT_EQ(error, "cannot bind 127.0.0.1:" + std::to_string(occupier.port()) + ": Address already in use");
}

} // namespace
} // namespace Corvantis
