#pragma once

#include <cerrno>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "dmx/platform/DatagramSocket.h"

namespace Corvantis::Fakes {

/// A `DatagramSocket` that records what an engine does with it: every datagram sent (bytes and
/// destination), the local address bound or connected to, the options set, the multicast
/// interface chosen.
/// Datagrams queued with `inject` are what `receiveFrom` returns. `failSends` makes every send
/// fail with a reason, as a network without a route would; `failOpens`, `failConnects` and
/// `failSetBlocking` make the next calls of their kind fail.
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
    bool setReuse() override { return setOption(reuse_); }
    bool setBroadcast() override { return setOption(broadcast_); }
    bool bind(const Platform::SocketAddress &address) override;
    bool setMulticastInterface(std::uint32_t addressHostOrder) override;
    bool setBlocking(bool blocking) override;
    bool connect(const Platform::SocketAddress &address) override;
    bool sendTo(const void *data, std::size_t length, const Platform::SocketAddress &destination) override;
    /// Records the datagram with the connected peer as its destination.
    bool send(const void *data, std::size_t length) override;
    long receiveFrom(void *buffer, std::size_t capacity, Platform::SocketAddress &source) override;
    int lastError() const override { return lastErrorNumber_; }
    std::string lastErrorText() const override { return lastError_; }

    /// Queues a datagram for `receiveFrom`, as if `source` had sent it.
    void inject(std::vector<std::uint8_t> bytes, const Platform::SocketAddress &source);
    /// From now on every send fails with `reason` and the error number `error` (empty: sends
    /// succeed again); with `count`, only the next `count` sends fail, and later ones succeed.
    void failSends(std::string reason, int count = 0, int error = EIO) {
        failReason_ = std::move(reason);
        failingSends_ = count;
        sendError_ = error;
    }
    /// The next `count` opens fail (EMFILE, "Too many open files").
    void failOpens(int count) { failingOpens_ = count; }
    /// The next `count` connects fail (ECONNREFUSED, "Connection refused").
    void failConnects(int count) { failingConnects_ = count; }
    /// The next `setBlocking` fails with this error number.
    void failSetBlocking(int error) { blockingError_ = error; }

    /// The datagrams sent so far, oldest first.
    const std::vector<Datagram> &sent() const { return sent_; }
    /// Forgets the datagrams sent so far.
    void clearSent() { sent_.clear(); }
    /// Times `open` (failed ones included) and `close` (of an open socket) were called.
    int opens() const { return opens_; }
    int closes() const { return closes_; }
    /// The last address bound ("a.b.c.d:port"), empty before any bind.
    const std::string &boundTo() const { return boundTo_; }
    /// The last multicast interface set, 0 before any.
    std::uint32_t multicastInterface() const { return multicastInterface_; }
    /// The peer ("a.b.c.d:port") of the open socket's connect; empty when it is not connected.
    const std::string &connectedTo() const { return connectedTo_; }
    /// Times `connect` was called, failed ones included.
    int connects() const { return connects_; }
    /// Whether `setReuse` and `setBroadcast` were called on the open socket, and its blocking mode.
    bool reuses() const { return reuse_; }
    bool broadcasts() const { return broadcast_; }
    bool blocking() const { return blocking_; }

private:
    bool fail(int error, std::string text);
    bool setOption(bool &option);
    bool sendFails();

    bool open_ = false;
    int opens_ = 0;
    int closes_ = 0;
    std::string boundTo_;
    std::string connectedTo_;
    int connects_ = 0;
    int failingOpens_ = 0;
    int failingConnects_ = 0;
    int blockingError_ = 0;
    std::uint32_t multicastInterface_ = 0;
    std::string failReason_;
    int failingSends_ = 0;
    int sendError_ = EIO;
    bool reuse_ = false;
    bool broadcast_ = false;
    bool blocking_ = true;
    std::string lastError_;
    int lastErrorNumber_ = 0;
    std::vector<Datagram> sent_;
    std::deque<std::pair<Datagram, Platform::SocketAddress>> inbox_;
};

} // namespace Corvantis::Fakes
