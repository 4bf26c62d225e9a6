#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "dmx/platform/DatagramSocket.h"

namespace Corvantis::Fakes {

/// A `DatagramSocket` that records what an engine does with it: every datagram sent (bytes and
/// destination), the local address bound, the multicast interface chosen. Datagrams queued with
/// `inject` are what `receiveFrom` returns. `failSends` makes every send fail with a reason, as a
/// network without a route would.
class RecordingSocket : public Platform::DatagramSocket {
public:
    struct Datagram {
        std::vector<std::uint8_t> bytes;
        /// The destination's "a.b.c.d:port" (the source's, for injected datagrams).
        std::string peer;
    };

    bool open(int family, int socketType, int protocol) override;
    bool isOpen() const override { return open_; }
    void close() override;
    bool bind(const Platform::SocketAddress &address) override;
    bool setMulticastInterface(std::uint32_t addressHostOrder) override;
    bool sendTo(const void *data, std::size_t length, const Platform::SocketAddress &destination) override;
    long receiveFrom(void *buffer, std::size_t capacity, Platform::SocketAddress &source) override;
    std::string lastErrorText() const override { return lastError_; }

    /// Queues a datagram for `receiveFrom`, as if `source` had sent it.
    void inject(std::vector<std::uint8_t> bytes, const Platform::SocketAddress &source);
    /// From now on every send fails with `reason` (empty: sends succeed again).
    void failSends(std::string reason) { failReason_ = std::move(reason); }

    /// The datagrams sent so far, oldest first.
    const std::vector<Datagram> &sent() const { return sent_; }
    /// Forgets the datagrams sent so far.
    void clearSent() { sent_.clear(); }
    /// Times `open` and `close` (of an open socket) were called.
    int opens() const { return opens_; }
    int closes() const { return closes_; }
    /// The last address bound ("a.b.c.d:port"), empty before any bind.
    const std::string &boundTo() const { return boundTo_; }
    /// The last multicast interface set, 0 before any.
    std::uint32_t multicastInterface() const { return multicastInterface_; }

private:
    bool open_ = false;
    int opens_ = 0;
    int closes_ = 0;
    std::string boundTo_;
    std::uint32_t multicastInterface_ = 0;
    std::string failReason_;
    std::string lastError_;
    std::vector<Datagram> sent_;
    std::deque<std::pair<Datagram, Platform::SocketAddress>> inbox_;
};

} // namespace Corvantis::Fakes
