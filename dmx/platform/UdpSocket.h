#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Corvantis::Platform {

/// One resolved datagram destination: what `socket` and `connect` need.
struct SocketAddress {
    int family = 0;
    int socketType = 0;
    int protocol = 0;
    sockaddr_storage address{};
    socklen_t length = 0;

    /// "a.b.c.d:port" or "[v6]:port".
    std::string toString() const;
};

/// A UDP socket over the POSIX socket interface; owns its descriptor and closes it on
/// destruction. Move-only.
///
/// Operations return false on failure and keep the failing call's `errno` in `lastError()`; none
/// of them throws.
class UdpSocket {
public:
    UdpSocket() = default;
    ~UdpSocket();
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
    bool open(int family, int socketType, int protocol);
    /// True while the socket has a descriptor.
    bool isOpen() const { return fd_ >= 0; }
    /// Closes the descriptor; does nothing when there is none.
    void close();

    /// SO_REUSEADDR and SO_REUSEPORT, so that several processes can bind the same port.
    bool setReuse();
    /// SO_BROADCAST, needed to send to or connect to a broadcast address.
    bool setBroadcast();
    /// Clears or sets O_NONBLOCK.
    bool setBlocking(bool blocking);

    /// Binds the local address.
    bool bind(const SocketAddress &address);
    /// Fixes the destination of `send` (for UDP nothing goes on the wire).
    bool connect(const SocketAddress &address);

    /// One datagram on a connected socket; true when it was handed to the network whole.
    bool send(const void *data, std::size_t length);
    /// One datagram to `destination`; true when it was handed to the network whole.
    bool sendTo(const void *data, std::size_t length, const SocketAddress &destination);
    /// Receives one datagram without waiting; returns its length (cut at `capacity`), or -1 when
    /// none is waiting or on error. `source` receives the sender's address.
    long receiveFrom(void *buffer, std::size_t capacity, SocketAddress &source);

    /// The local address after `bind` (the port the system chose for port 0).
    bool localAddress(SocketAddress &address) const;

    /// The descriptor, for `poll`; -1 when closed.
    int fd() const { return fd_; }
    /// The `errno` of the last failing call.
    int lastError() const { return lastError_; }
    /// The system's text for `lastError()`.
    std::string lastErrorText() const;

private:
    bool fail();

    int fd_ = -1;
    int lastError_ = 0;
};

/// The system's text for an `errno` value (thread-safe).
std::string systemErrorText(int error);

} // namespace Corvantis::Platform
