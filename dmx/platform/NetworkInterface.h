#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace Corvantis::Platform {

/// The local IPv4 network interface that holds an address: what a protocol engine needs to know
/// of it.
struct Ipv4Interface {
    /// The address looked for (host order).
    std::uint32_t address = 0;
    /// The interface's broadcast address, or address | ~netmask where it has none (the loopback
    /// interface: 127.0.0.1 gives 127.255.255.255; a /32 without one gives the address itself).
    std::uint32_t broadcast = 0;
    /// The interface's hardware address; zeros where it has none (loopback).
    std::array<std::uint8_t, 6> mac{};
    /// The interface's name ("lo", "eth0").
    std::string name;
};

/// Finds the network interface holding `address` (getifaddrs). False, with a one-line reason in
/// `error`, when no interface holds it or the interfaces cannot be listed.
bool findIpv4Interface(std::uint32_t address, Ipv4Interface &found, std::string &error);

} // namespace Corvantis::Platform
