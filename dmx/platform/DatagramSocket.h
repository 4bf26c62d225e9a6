#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "dmx/platform/SocketAddress.h"

namespace Corvantis::Platform {

/// The seam between a protocol engine and the network: one datagram socket, as an engine uses it.
///
/// `UdpSocket` is the real side (POSIX sockets); tests give an engine a recording fake instead
/// (tests/fakes/RecordingSocket.h), so that its packets are checked byte for byte without a
/// network. Every operation returns false on failure and leaves a one-line reason in
/// `lastErrorText()`; none throws.
class DatagramSocket {
public:
    virtual ~DatagramSocket() = default;

    /// Creates the socket (closing an earlier one), e.g. (AF_INET, SOCK_DGRAM, IPPROTO_UDP).
    virtual bool open(int family, int socketType, int protocol) = 0;
    /// True while the socket is open.
    virtual bool isOpen() const = 0;
    /// Closes the socket; does nothing when it is closed.
    virtual void close() = 0;

    /// SO_REUSEADDR and SO_REUSEPORT, so that several sockets and programs can bind the same port.
    virtual bool setReuse() = 0;
    /// SO_BROADCAST: allows sending to (and connecting to) a broadcast address.
    virtual bool setBroadcast() = 0;
    /// Binds the local address (port 0: the system chooses one).
    virtual bool bind(const SocketAddress &address) = 0;
    /// Sends multicast through the local IPv4 interface with this address (IP_MULTICAST_IF), so
    /// that the routing table does not choose it.
    virtual bool setMulticastInterface(std::uint32_t addressHostOrder) = 0;
    /// Clears (true) or sets (false) non-blocking mode; a new socket blocks.
    virtual bool setBlocking(bool blocking) = 0;
    /// Fixes the destination of `send` (for UDP nothing goes on the wire); from then on the socket
    /// receives only datagrams from that address, and `sendTo` still reaches any destination.
    virtual bool connect(const SocketAddress &address) = 0;

    /// One datagram to `destination`; true when it was handed to the network whole.
    virtual bool sendTo(const void *data, std::size_t length, const SocketAddress &destination) = 0;
    /// One datagram on a connected socket; true when it was handed to the network whole.
    virtual bool send(const void *data, std::size_t length) = 0;
    /// Receives one datagram without waiting; its length (cut at `capacity`), or -1 when none is
    /// waiting or on error. `source` receives the sender's address.
    virtual long receiveFrom(void *buffer, std::size_t capacity, SocketAddress &source) = 0;

    /// The system's error number of the last failure (`errno`).
    virtual int lastError() const = 0;
    /// The reason of the last failure, one line.
    virtual std::string lastErrorText() const = 0;
};

} // namespace Corvantis::Platform
