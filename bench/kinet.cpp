// Sending KiNet through the KiNetInterface over a real loopback socket (connected to 127.0.0.1),
// one universe per pass: the packet and the end of the pass, as the patch calls them, for both
// packet kinds (DMX out, 533 bytes; port out, 536 bytes). Beside it, the floor: one plain sendto
// of a datagram of the same size on a UDP socket to the same receiver.
//
// It binds loopback ports: run it in a network namespace of its own,
//   unshare -n sh -c 'ip link set lo up && build/bin/bench_kinet'

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include "dmx/KiNetInterface.h"

using namespace Corvantis;

namespace {

// A bound UDP socket on 127.0.0.1 that never reads: datagrams beyond its buffer are dropped by
// the kernel, for the interface and the floor alike.
struct Sink {
    Sink() {
        fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
        getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
        port = ntohs(address.sin_port);
    }
    ~Sink() { ::close(fd); }
    int fd = -1;
    std::uint16_t port = 0;
};

// Argument: the protocol type (1 port out, 0 DMX out).
void KiNetInterfaceOneUniverse(benchmark::State &state) {
    Sink sink;
    KiNetInterface iface("bench", "127.0.0.1", sink.port, static_cast<int>(state.range(0)));
    iface.init();
    if (!iface.isConnected()) {
        state.SkipWithError("the interface did not connect to 127.0.0.1");
        return;
    }
    std::array<unsigned char, 512> slots{};
    for (auto _ : state) {
        ++slots[0];
        iface.sendDMX(slots.data(), 0);
        iface.endPass();
    }
    state.counters["sent"] = static_cast<double>(iface.sendStatus().sent);
    state.counters["failed"] = static_cast<double>(iface.sendStatus().failed);
    iface.closeInt();
}
BENCHMARK(KiNetInterfaceOneUniverse)->ArgName("portOut")->Arg(0)->Arg(1);

// Argument: the datagram's size (533 DMX out, 536 port out).
void FloorSendto(benchmark::State &state) {
    Sink sink;
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local);
    sockaddr_in destination{};
    destination.sin_family = AF_INET;
    destination.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    destination.sin_port = htons(sink.port);
    std::vector<unsigned char> packet(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        ++packet[30];
        benchmark::DoNotOptimize(::sendto(fd, packet.data(), packet.size(), MSG_NOSIGNAL,
                                          reinterpret_cast<sockaddr *>(&destination), sizeof destination));
    }
    ::close(fd);
}
BENCHMARK(FloorSendto)
    ->ArgName("bytes")
    ->Arg(KiNetInterface::dmxOutHeaderLength + KiNetInterface::payloadLength)
    ->Arg(KiNetInterface::portOutHeaderLength + KiNetInterface::payloadLength);

} // namespace

BENCHMARK_MAIN();
