#pragma once

// The entry point of the fuzz target of the Art-Net node's receive side (fuzz/artnet.cpp): polls
// and poll replies from the network, shared with the interface test suite, which replays the seed
// corpus and the stored findings.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "dmx/platform/DatagramSocket.h"
#include "dmx/protocol/ArtNetNode.h"

namespace Corvantis::Fuzz {

/// Stops the process when a property every input must keep is broken (a fuzzer finding). The
/// interface suite includes this header without the other targets' (fuzz/Targets.h).
inline void requireOfNode(bool condition, const char *what) {
    if (!condition) {
        std::fprintf(stderr, "property violated: %s\n", what);
        std::abort();
    }
}

/// A socket that sends nothing anywhere and checks every datagram the node hands it: an ArtPoll or
/// ArtSync (14 bytes), an ArtPollReply (239) or an ArtDmx (18 + an even length of 2 to 512).
class CheckingSocket final : public Platform::DatagramSocket {
public:
    bool open(int, int, int) override { return open_ = true; }
    bool isOpen() const override { return open_; }
    void close() override { open_ = false; }
    bool setReuse() override { return true; }
    bool setBlocking(bool) override { return true; }
    bool setBroadcast() override { return true; }
    bool bind(const Platform::SocketAddress &) override { return true; }
    bool connect(const Platform::SocketAddress &) override { return true; }
    bool setMulticastInterface(std::uint32_t) override { return true; }
    bool sendTo(const void *data, std::size_t length, const Platform::SocketAddress &) override {
        const auto *bytes = static_cast<const std::uint8_t *>(data);
        requireOfNode(open_, "a datagram sent on a closed socket");
        requireOfNode(length == 14 || length == Protocol::ArtNetNode::pollReplyLength ||
                          (length >= 20 && length <= 530 && length % 2 == 0),
                      "a datagram of a length the node never sends");
        requireOfNode(length >= 12 && bytes[7] == 0 && bytes[0] == 'A', "a datagram without the Art-Net id");
        return true;
    }
    bool send(const void *data, std::size_t length) override { return sendTo(data, length, {}); }
    long receiveFrom(void *, std::size_t, Platform::SocketAddress &) override { return -1; }
    int lastError() const override { return 0; }
    std::string lastErrorText() const override { return {}; }

private:
    bool open_ = false;
};

/// The input is a run of datagrams, each a two-byte length (big-endian) and that many bytes, from
/// senders 10.231.0.2 to .9 in turn. A node with outputs on port-addresses 0, 16, 17 and 0x1235
/// hears them, and after each it ends a pass 1 s later and sends its universes; what it found stays
/// within its bounds.
inline void artNetDatagrams(const std::uint8_t *data, std::size_t size) {
    Platform::Ipv4Interface local;
    local.address = 0x0AE70001;
    local.broadcast = 0x0AE700FF;
    local.name = "fuzz";
    Protocol::ArtNetNode node(local, false, Protocol::ArtNetNode::defaultUdpPort,
                              {std::make_unique<CheckingSocket>(), std::make_unique<CheckingSocket>()});
    for (unsigned a : {0u, 16u, 17u, 0x1235u})
        requireOfNode(node.addOutput(a), "an output refused");
    requireOfNode(node.start(), "the node did not start");
    auto now = Protocol::ArtNetNode::Clock::time_point{} + std::chrono::hours(1);
    const std::uint8_t slots[512] = {};
    std::size_t at = 0;
    for (std::uint32_t sender = 0; at + 2 <= size; ++sender) {
        const std::size_t length = std::min<std::size_t>((std::size_t{data[at]} << 8) | data[at + 1], size - at - 2);
        node.receive(data + at + 2, length, Platform::ipv4Address(0x0AE70002 + sender % 8, 6454), now);
        at += 2 + length;
        now += std::chrono::seconds(1);
        node.endPass(now);
        for (unsigned a : {0u, 16u, 17u, 0x1235u})
            node.send(a, sizeof slots, slots);
    }
    const auto found = node.foundNodes();
    requireOfNode(found.size() <= Protocol::ArtNetNode::nodesKept, "more nodes kept than the bound");
    for (const auto &f : found) {
        requireOfNode(!f.outputs.empty() && f.outputs.size() <= Protocol::ArtNetNode::portCount, "a node's outputs");
        for (std::uint16_t a : f.outputs)
            requireOfNode(a <= Protocol::ArtNetNode::highestPortAddress, "a port-address beyond 15 bits");
    }
}

} // namespace Corvantis::Fuzz
