#pragma once

// What the network benchmarks share: a receiver that never reads, the floor loop (one plain sendto
// per iteration) that an interface's send is compared with, and the scale loop of many universes
// per pass.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <benchmark/benchmark.h>

#include "dmx/DMXInterface.h"

namespace Corvantis::Bench {

inline sockaddr_in ipv4(std::uint32_t addressHostOrder, std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(addressHostOrder);
    a.sin_port = htons(port);
    return a;
}

/// A UDP socket with SO_REUSEADDR, SO_REUSEPORT and SO_BROADCAST, as the Art-Net node's are, bound
/// to `local`.
inline int udpSocket(const sockaddr_in &local) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
    setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    // A benchmark whose socket cannot be bound would measure nothing.
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&local), sizeof local) != 0) {
        std::perror("bind");
        std::abort();
    }
    return fd;
}

/// A UDP socket bound to `address` that never reads: datagrams beyond its buffer are dropped by
/// the kernel, for the interface and the floor alike. Port 0 chooses a free one.
struct Sink {
    explicit Sink(std::uint32_t address = INADDR_LOOPBACK, std::uint16_t wanted = 0) {
        sockaddr_in a = ipv4(address, wanted);
        fd = udpSocket(a);
        socklen_t length = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &length);
        port = ntohs(a.sin_port);
    }
    ~Sink() { ::close(fd); }
    Sink(const Sink &) = delete;
    Sink &operator=(const Sink &) = delete;
    int fd = -1;
    std::uint16_t port = 0;
};

/// The floor: one plain sendto of a `length`-byte datagram per iteration from a socket bound to
/// `local` to `destination`, one byte changing each time.
inline void sendtoFloor(benchmark::State &state, const sockaddr_in &local, const sockaddr_in &destination,
                        std::size_t length) {
    const int fd = udpSocket(local);
    std::vector<unsigned char> packet(length);
    for (auto _ : state) {
        ++packet[length - 1];
        benchmark::DoNotOptimize(::sendto(fd, packet.data(), packet.size(), MSG_NOSIGNAL,
                                          reinterpret_cast<const sockaddr *>(&destination), sizeof destination));
    }
    ::close(fd);
}

/// The scale loop: every iteration is one pass of `buffers.size()` universes (0, 1, ...) through
/// `iface`, every slot of every universe changed before it is sent; reports universes per second.
inline void everySlotChanging(benchmark::State &state, DMXInterface &iface,
                              std::vector<std::array<unsigned char, 512>> &buffers) {
    unsigned char value = 0;
    for (auto _ : state) {
        ++value;
        for (unsigned int u = 0; u < buffers.size(); ++u) {
            for (unsigned char &slot : buffers[u])
                slot = static_cast<unsigned char>(slot + value);
            iface.sendDMX(buffers[u].data(), u);
        }
        iface.endPass();
    }
    state.counters["universes/s"] =
        benchmark::Counter(static_cast<double>(buffers.size()), benchmark::Counter::kIsIterationInvariantRate);
}

} // namespace Corvantis::Bench
