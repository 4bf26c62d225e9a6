#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/Logger.h"
#include "dmx/ArtNetInterface.h"
#include "dmx/platform/SharedReceiver.h"
#include "dmx/protocol/ArtNetNode.h"
#include "support/ArtNetNodes.h"
#include "support/PacketBytes.h"
#include "support/UdpReceiver.h"
#include "support/Waiting.h"

// The Art-Net node's two sides, the caller's (sendDmx, settings) and its receive thread's
// (polls, replies), run at the same time; ThreadSanitizer checks these tests.

namespace Corvantis {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Protocol::ArtNetNode;
using Testing::artDmx;
using Testing::artPoll;
using Testing::makeNode;
using Testing::UdpReceiver;
using Testing::waitForDatagrams;

// Lets log lines through, except that the first line containing `trap` holds its writer (the
// node's receive thread) until `release`.
class TrapLog : public LogDestination {
public:
    explicit TrapLog(std::string trap) : trap_(std::move(trap)) {}
    void write(const std::string &line) override {
        std::unique_lock<std::mutex> lock(mutex_);
        if (trapped_ || line.find(trap_) == std::string::npos)
            return;
        trapped_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return released_; });
    }
    bool waitTrapped() {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [this] { return trapped_; });
    }
    void release() {
        std::lock_guard<std::mutex> lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    const std::string trap_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool trapped_ = false;
    bool released_ = false;
};

TEST(ArtNetNodeThreads, SendDmxNeverWaitsForTheReceiveThread) {
    // The receive thread is held inside its work (writing "answered ArtPoll" to a log that does
    // not return); sendDmx on another thread still sends.
    UdpReceiver listener("127.255.255.255", 0);
    auto log = std::make_shared<TrapLog>("answered ArtPoll");
    Logger::setDestination(log);
    auto node = makeNode(listener.port(), true);
    ASSERT_TRUE(node);
    ASSERT_TRUE(node->setPortType(0, ArtNetNode::enableOutput, ArtNetNode::PortData::Dmx));
    ASSERT_TRUE(node->start());
    UdpReceiver controller("127.0.0.1", 0);
    ASSERT_TRUE(controller.sendTo("127.255.255.255", listener.port(), artPoll()));
    const bool trapped = log->waitTrapped();
    EXPECT_TRUE(trapped);

    const std::uint8_t slot = 42;
    auto sent = std::async(std::launch::async, [&] { return node->sendDmx(0, 1, &slot); });
    const bool finished = sent.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    EXPECT_TRUE(finished) << "sendDmx waited for the receive thread";
    log->release();
    EXPECT_TRUE(sent.get());
    Logger::setDestination(nullptr);
    bool dmxArrived = false;
    for (const auto &datagram : listener.drain())
        dmxArrived = dmxArrived || datagram.data == artDmx(1, 0, 0, 0, {42, 0});
    EXPECT_TRUE(dmxArrived);
}

TEST(ArtNetNodeThreads, StopsWhileAFloodGoesOn) {
    // The receive thread reads a bounded number of datagrams before it looks at its stop signal,
    // so destruction does not wait for the flood to end. The flood is bounded: 2,000,000 polls
    // or 20 s, whichever comes first; it is stopped as soon as the node is gone.
    UdpReceiver listener("127.255.255.255", 0);
    auto node = makeNode(listener.port());
    ASSERT_TRUE(node);
    ASSERT_TRUE(node->start());
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> sent{0};
    std::atomic<int> endedAlone{0};
    std::vector<std::thread> flood;
    for (int t = 0; t < 2; ++t)
        flood.emplace_back([&, t] {
            UdpReceiver sender("127.0.5." + std::to_string(t + 1), 0);
            const Bytes poll = artPoll();
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (!stop.load() && sent.load() < 2000000 && std::chrono::steady_clock::now() < until)
                if (sender.sendTo("127.255.255.255", listener.port(), poll))
                    sent.fetch_add(1);
            if (!stop.load())
                endedAlone.fetch_add(1);
        });
    const bool flooded = waitForDatagrams(*node, 1000);
    node.reset();
    const bool floodStillRunning = endedAlone.load() == 0;
    stop.store(true);
    for (auto &thread : flood)
        thread.join();
    EXPECT_TRUE(flooded);
    EXPECT_TRUE(floodStillRunning) << "the node stopped only after the flood had ended (" << sent.load()
                                   << " polls sent)";
}

TEST(ArtNetNodeThreads, SettingsAndSendsWhileThePollsAreAnswered) {
    // The caller renames the node and sends DMX while pollers from 40 addresses ask; every reply
    // is whole and carries one of the names. Bounded: 400 polls, 500 sends.
    UdpReceiver listener("127.255.255.255", 0);
    auto node = makeNode(listener.port());
    ASSERT_TRUE(node);
    ASSERT_TRUE(node->setPortType(0, ArtNetNode::enableOutput, ArtNetNode::PortData::Dmx));
    ASSERT_TRUE(node->start());
    std::vector<std::unique_ptr<UdpReceiver>> pollers;
    for (int i = 0; i < 40; ++i)
        pollers.push_back(std::make_unique<UdpReceiver>("127.0.6." + std::to_string(i + 1), 0));
    std::thread caller([&] {
        const std::uint8_t slots[2] = {1, 2};
        for (int i = 0; i < 500; ++i) {
            node->setShortName(i % 2 ? "odd" : "even");
            node->setPortAddress(0, ArtNetNode::PortDirection::Output, static_cast<unsigned>(i % 16));
            EXPECT_TRUE(node->sendDmx(0, 2, slots));
        }
    });
    for (int round = 0; round < 10; ++round)
        for (auto &poller : pollers)
            ASSERT_TRUE(poller->sendTo("127.255.255.255", listener.port(), artPoll()));
    caller.join();
    // The node's socket may drop some or all of the burst (its own ArtDmx arrive there too), and
    // the replies are limited: poll from one more address until the node answers, then wait until
    // it has read everything that arrived.
    UdpReceiver follower("127.0.7.1", 0);
    ASSERT_TRUE(Testing::waitUntil([&] {
        return follower.sendTo("127.255.255.255", listener.port(), artPoll()) &&
               follower.receive(std::chrono::milliseconds(50)).has_value();
    }));
    for (std::uint64_t before = ~0ull; before != node->receiveCounts().datagrams;) {
        before = node->receiveCounts().datagrams;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::size_t replies = 0;
    for (auto &poller : pollers)
        while (auto reply = poller->receive(std::chrono::milliseconds(0))) {
            ++replies;
            ASSERT_EQ(reply->data.size(), ArtNetNode::pollReplyLength);
            const std::string name(reinterpret_cast<const char *>(&reply->data[26]));
            EXPECT_TRUE(name == "odd" || name == "even" || name.empty()) << name;
        }
    EXPECT_LT(replies, node->receiveCounts().replies); // the follower's reply counts too
}

TEST(ArtNetNodeThreads, NodesComeAndGoOnASharedReceiverWhileRepliesArrive) {
    // Nodes on one address start and stop on two threads while a peer broadcasts poll replies
    // and polls to all of them; the update side reads what discovery found. Bounded: 200 nodes
    // started, 4,000 datagrams sent.
    UdpReceiver listener("127.255.255.255", 0);
    std::atomic<bool> stop{false};
    std::thread peer([&] {
        UdpReceiver sender("127.0.8.1", 0);
        const Bytes reply = Testing::artPollReply(0x7F000801, 0, 0, 1, {0});
        for (int i = 0; i < 4000 && !stop.load(); ++i)
            sender.sendTo("127.255.255.255", listener.port(), i % 4 ? reply : artPoll());
    });
    std::vector<std::thread> owners;
    for (int t = 0; t < 2; ++t)
        owners.emplace_back([&] {
            for (int i = 0; i < 100; ++i) {
                auto node = makeNode(listener.port());
                ASSERT_TRUE(node);
                ASSERT_TRUE(node->addOutput(0));
                ASSERT_TRUE(node->start()) << node->lastError();
                const std::uint8_t slot = 1;
                node->send(0, 1, &slot);
                node->endPass(ArtNetNode::Clock::now());
                node->foundNodes();
                node->unicastTargets(0);
            }
        });
    for (auto &thread : owners)
        thread.join();
    stop.store(true);
    peer.join();
    EXPECT_EQ(Platform::SharedReceiver::running(), 0u);
}

TEST(ArtNetInterfaceThreads, DestinationsWhileTheUpdateThreadSendsAndRestarts) {
    // A status display reads where the interface sends while the update thread runs passes,
    // restarts the node, and a peer's replies make and unmake unicast targets. Bounded: 300
    // passes, 600 replies.
    UdpReceiver listener("127.255.255.255", 0);
    ArtNetInterface art("art", "127.0.0.1", "127.255.255.255", false);
    art.setUdpPort(listener.port());
    art.init();
    std::atomic<bool> done{false};
    std::thread update([&] {
        std::vector<unsigned char> slots(512, 1);
        for (int pass = 0; pass < 300; ++pass) {
            for (unsigned u : {0u, 16u, 17u})
                art.sendDMX(slots.data(), u);
            art.endPass();
            if (pass % 100 == 99)
                art.reset();
        }
        done.store(true);
    });
    std::thread peer([&] {
        UdpReceiver sender("127.0.9.1", 0);
        for (int i = 0; i < 600 && !done.load(); ++i)
            sender.sendTo("127.255.255.255", listener.port(),
                          Testing::artPollReply(0x7F000901, 0, 1, 1, {static_cast<std::uint8_t>(i % 2)}));
    });
    std::size_t seen = 0;
    while (!done.load()) {
        const auto destinations = art.destinations();
        for (const auto &target : destinations.unicastTargets)
            seen += target.portAddresses.size();
        // As the tool's live view reads it.
        seen += art.describe({0, 16, 17}).universes.size();
    }
    update.join();
    peer.join();
    art.closeInt();
    EXPECT_TRUE(art.destinations().portAddresses.empty());
    (void)seen;
}

} // namespace
} // namespace Corvantis
