/*
 * Looks up one local IPv4 address in the system's interface list and reports the interface's name,
 * broadcast address and hardware address. Two passes over one getifaddrs list do it, since the
 * IPv4 entry and the link-layer entry of an interface are separate. The first pass sets the name,
 * which then serves both as the key of the second pass and as the sign that the address was found.
 */
#include "dmx/platform/NetworkInterface.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netpacket/packet.h>

#include <cerrno>
#include <cstring>

#include "dmx/platform/SocketAddress.h"
#include "dmx/platform/UdpSocket.h"

namespace Corvantis::Platform {

namespace {

std::uint32_t ipv4Of(const sockaddr *address) {
    return ntohl(reinterpret_cast<const sockaddr_in *>(address)->sin_addr.s_addr);
}

} // namespace

bool findIpv4Interface(std::uint32_t address, Ipv4Interface &found, std::string &error) {
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0) {
        error = "cannot list network interfaces: " + systemErrorText(errno);
        return false;
    }
    found = Ipv4Interface{};
    found.address = address;
    for (const ifaddrs *entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET || ipv4Of(entry->ifa_addr) != address)
            continue;
        const std::uint32_t mask = entry->ifa_netmask != nullptr ? ipv4Of(entry->ifa_netmask) : 0xFFFFFFFFu;
        if ((entry->ifa_flags & IFF_BROADCAST) && entry->ifa_broadaddr != nullptr &&
            entry->ifa_broadaddr->sa_family == AF_INET)
            found.broadcast = ipv4Of(entry->ifa_broadaddr);
        else
            found.broadcast = address | ~mask;
        found.name = entry->ifa_name;
        break;
    }
    if (!found.name.empty()) {
        for (const ifaddrs *entry = list; entry != nullptr; entry = entry->ifa_next) {
            if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_PACKET || found.name != entry->ifa_name)
                continue;
            const auto *link = reinterpret_cast<const sockaddr_ll *>(entry->ifa_addr);
            // A hardware address of another length is not copied, which leaves the zeros in place.
            if (link->sll_halen == found.mac.size())
                std::memcpy(found.mac.data(), link->sll_addr, found.mac.size());
        }
    }
    freeifaddrs(list);
    if (found.name.empty()) {
        error = "no network interface has the address " + ipv4Text(address);
        return false;
    }
    return true;
}

} // namespace Corvantis::Platform
