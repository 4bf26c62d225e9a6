#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <string>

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

/// An IPv4 address and port for datagrams.
SocketAddress ipv4Address(std::uint32_t addressHostOrder, std::uint16_t port);

/// Reads dotted-quad IPv4 text ("10.0.0.1") into `addressHostOrder`; false for anything else
/// (host names included).
bool parseIPv4(const std::string &text, std::uint32_t &addressHostOrder);

/// The dotted-quad text of an IPv4 address.
std::string ipv4Text(std::uint32_t addressHostOrder);

} // namespace Corvantis::Platform
