/*
 * Converts between host-order IPv4 numbers, text and the socket structures that the system calls
 * take. Inside a SocketAddress the address and port are in network order; the functions here swap
 * bytes on the way in and out, so callers work in host order.
 */
#include "dmx/platform/SocketAddress.h"

#include <arpa/inet.h>
#include <netinet/in.h>

namespace Corvantis::Platform {

// Goes by the family stored in the system structure, not by the separate family field. A
// default-constructed address has neither known family and gives "?".
std::string SocketAddress::toString() const {
    // The IPv6 size is the larger one, so the same buffer holds either form.
    char text[INET6_ADDRSTRLEN] = "";
    if (address.ss_family == AF_INET) {
        const auto *in = reinterpret_cast<const sockaddr_in *>(&address);
        inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
        return std::string(text) + ":" + std::to_string(ntohs(in->sin_port));
    }
    if (address.ss_family == AF_INET6) {
        const auto *in6 = reinterpret_cast<const sockaddr_in6 *>(&address);
        inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
        return "[" + std::string(text) + "]:" + std::to_string(ntohs(in6->sin6_port));
    }
    return "?";
}

SocketAddress ipv4Address(std::uint32_t addressHostOrder, std::uint16_t port) {
    SocketAddress result;
    result.family = AF_INET;
    result.socketType = SOCK_DGRAM;
    result.protocol = IPPROTO_UDP;
    auto *in = reinterpret_cast<sockaddr_in *>(&result.address);
    in->sin_family = AF_INET;
    in->sin_port = htons(port);
    in->sin_addr.s_addr = htonl(addressHostOrder);
    result.length = sizeof(sockaddr_in);
    return result;
}

bool parseIPv4(const std::string &text, std::uint32_t &addressHostOrder) {
    in_addr parsed{};
    // On failure the output parameter keeps its earlier value.
    if (inet_pton(AF_INET, text.c_str(), &parsed) != 1)
        return false;
    addressHostOrder = ntohl(parsed.s_addr);
    return true;
}

std::string ipv4Text(std::uint32_t addressHostOrder) {
    in_addr address{};
    address.s_addr = htonl(addressHostOrder);
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &address, text, sizeof text);
    return text;
}

} // namespace Corvantis::Platform
