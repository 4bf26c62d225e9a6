#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "dmx/platform/DatagramSocket.h"
#include "dmx/platform/SocketAddress.h"

namespace Corvantis::Platform {

/// A UDP socket over the POSIX socket interface; owns its descriptor and closes it on
/// destruction. Move-only. The real side of the `DatagramSocket` seam.
///
/// Operations return false on failure and keep the failing call's `errno` in `lastError()`; none
/// of them throws.
class UdpSocket final : public DatagramSocket {
public:
    UdpSocket() = default;
    ~UdpSocket() override;
    UdpSocket(UdpSocket &&other) noexcept;
    UdpSocket &operator=(UdpSocket &&other) noexcept;
    UdpSocket(const UdpSocket &) = delete;
    UdpSocket &operator=(const UdpSocket &) = delete;

    /// Prepares the platform's socket library. POSIX sockets need no start-up, so this always
    /// succeeds; it exists so that a platform that does need one (Windows) fits the same calls.
    static bool startup();

    /// Resolves `host` and a numeric `port` for datagrams (family unspecified, passive flag set,
    /// as a listening or sending socket would ask). On failure returns no address and puts the
    /// resolver's one-line text in `error`. A port outside 1 to 65535 fails as an unsupported
    /// service instead of wrapping around, which the resolver would otherwise do silently.
    static std::vector<SocketAddress> resolve(const std::string &host, int port, std::string &error);

    /// An IPv4 address and port, for sockets that work with fixed addresses.
    static SocketAddress ipv4(std::uint32_t addressHostOrder, std::uint16_t port);

    /// Creates the descriptor (closing any earlier one).
    bool open(int family, int socketType, int protocol) override;
    /// True while the socket has a descriptor.
    bool isOpen() const override { return fd_ >= 0; }
    /// Closes the descriptor; does nothing when there is none.
    void close() override;

    /// SO_REUSEADDR and SO_REUSEPORT, so that several processes can bind the same port.
    bool setReuse() override;
    /// SO_BROADCAST, needed to send to or connect to a broadcast address.
    bool setBroadcast() override;
    /// IP_MULTICAST_IF: multicast leaves through the local interface with this IPv4 address.
    bool setMulticastInterface(std::uint32_t addressHostOrder) override;
    /// Clears or sets O_NONBLOCK.
    bool setBlocking(bool blocking) override;

    /// Binds the local address.
    bool bind(const SocketAddress &address) override;
    /// Fixes the destination of `send` (for UDP nothing goes on the wire).
    bool connect(const SocketAddress &address) override;

    /// One datagram on a connected socket; true when it was handed to the network whole.
    bool send(const void *data, std::size_t length) override;
    /// One datagram to `destination`; true when it was handed to the network whole.
    bool sendTo(const void *data, std::size_t length, const SocketAddress &destination) override;
    /// Receives one datagram without waiting; returns its length (cut at `capacity`), or -1 when
    /// none is waiting or on error. `source` receives the sender's address.
    long receiveFrom(void *buffer, std::size_t capacity, SocketAddress &source) override;

    /// The local address after `bind` (the port the system chose for port 0).
    bool localAddress(SocketAddress &address) const;

    /// The descriptor, for `poll`; -1 when closed.
    int fd() const { return fd_; }
    /// The `errno` of the last failing call.
    int lastError() const override { return lastError_; }
    /// The system's text for `lastError()`.
    std::string lastErrorText() const override;

private:
    bool fail();

    int fd_ = -1;
    int lastError_ = 0;
};

/// The system's text for an `errno` value (thread-safe).
std::string systemErrorText(int error);

} // namespace Corvantis::Platform
