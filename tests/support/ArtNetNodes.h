#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "dmx/protocol/ArtNetNode.h"

namespace Corvantis::Testing {

/// An Art-Net node on 127.0.0.1 using UDP port `port`, not started; a failure is reported.
inline std::unique_ptr<Protocol::ArtNetNode> makeNode(std::uint16_t port = Protocol::ArtNetNode::defaultUdpPort,
                                                      bool verbose = false) {
    std::string error;
    auto node = Protocol::ArtNetNode::create("127.0.0.1", verbose, error, port);
    EXPECT_TRUE(node) << error;
    return node;
}

/// Waits (ten seconds at most) until `node` has read `count` datagrams in all; false if it has not.
inline bool waitForDatagrams(const Protocol::ArtNetNode &node, std::uint64_t count) {
    for (int i = 0; i < 1000 && node.receiveCounts().datagrams < count; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return node.receiveCounts().datagrams >= count;
}

} // namespace Corvantis::Testing
