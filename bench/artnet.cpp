// Sending Art-Net through the ArtNetInterface over real loopback sockets, one universe per pass:
// the ArtDmx and the end of the pass, as the patch calls them, by broadcast (no node has answered
// a poll: the default until one does) and by unicast (to a node found by discovery). Beside each,
// the floor: one plain sendto of a datagram of the same size (530 bytes) to the same destination
// on a UDP socket bound the same way, with the same sockets listening. And the scale: N universes
// per pass on one interface with every slot changing every pass; at 40 Hz a pass may take 25 ms.
//
// It binds loopback ports: run it in a network namespace of its own,
//   unshare -n sh -c 'ip link set lo up && build/bin/bench_artnet'

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "NetworkBench.h"
#include "dmx/ArtNetInterface.h"
#include "dmx/platform/SharedReceiver.h"
#include "dmx/protocol/ArtNetNode.h"

using namespace Corvantis;

namespace {

constexpr std::uint32_t loopback = INADDR_LOOPBACK; // 127.0.0.1
constexpr std::uint32_t broadcast = 0x7FFFFFFF;     // 127.255.255.255
constexpr std::uint32_t peer = 0x7F000005;          // 127.0.0.5, the node found by discovery
constexpr std::size_t packetLength = Protocol::ArtNetNode::dmxHeaderLength + 512;

using Bench::Sink;
using Bench::udpSocket;

std::unique_ptr<ArtNetInterface> openInterface(std::uint16_t port) {
    auto iface = std::make_unique<ArtNetInterface>("bench", "127.0.0.1", "127.255.255.255", false);
    iface->setUdpPort(port);
    iface->init();
    return iface;
}

// Makes the node at 127.0.0.5 (bound by the caller) known to `iface` as the output of
// port-address 0: it broadcasts its reply, as OLA does, and passes run until the interface takes it.
bool discoverPeer(ArtNetInterface &iface, std::uint16_t port) {
    std::vector<std::uint8_t> reply(239, 0);
    const char head[] = {'A', 'r', 't', '-', 'N', 'e', 't', 0, 0x00, 0x21, 127, 0, 0, 5};
    std::copy(head, head + sizeof head, reply.begin());
    reply[173] = 1;
    reply[174] = 0x80;
    const int fd = udpSocket(Bench::ipv4(peer, 0));
    const sockaddr_in to = Bench::ipv4(broadcast, port);
    bool found = false;
    for (int i = 0; i < 200 && !found; ++i) {
        ::sendto(fd, reply.data(), reply.size(), 0, reinterpret_cast<const sockaddr *>(&to), sizeof to);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        iface.endPass();
        found = !iface.destinations().unicastTargets.empty();
    }
    ::close(fd);
    return found;
}

void report(benchmark::State &state, const ArtNetInterface &iface) {
    state.counters["sent"] = static_cast<double>(iface.sendStatus().sent);
    state.counters["failed"] = static_cast<double>(iface.sendStatus().failed);
}

void ArtNetInterfaceOneUniverseBroadcast(benchmark::State &state) {
    Sink sink(broadcast);
    auto iface = openInterface(sink.port);
    std::array<unsigned char, 512> slots{};
    iface->sendDMX(slots.data(), 0);
    iface->endPass(); // the announcement and the first poll
    for (auto _ : state) {
        ++slots[0];
        iface->sendDMX(slots.data(), 0);
        iface->endPass();
    }
    report(state, *iface);
}
BENCHMARK(ArtNetInterfaceOneUniverseBroadcast);

// The same socket kind: bound to 127.0.0.1 on the Art-Net port of the run, broadcast allowed,
// sending 530 bytes to 127.255.255.255 where the same two sockets listen (a sink and a shared
// receiver that reads, as the node's own does).
void FloorSendto530Broadcast(benchmark::State &state) {
    Sink sink(broadcast);
    std::string error;
    auto receiver = Platform::SharedReceiver::subscribe(
        broadcast, sink.port, [](const std::uint8_t *, std::size_t, const auto &) {}, error);
    Bench::sendtoFloor(state, Bench::ipv4(loopback, sink.port), Bench::ipv4(broadcast, sink.port), packetLength);
}
BENCHMARK(FloorSendto530Broadcast);

void ArtNetInterfaceOneUniverseUnicast(benchmark::State &state) {
    Sink node(peer);
    auto iface = openInterface(node.port);
    std::array<unsigned char, 512> slots{};
    iface->sendDMX(slots.data(), 0);
    if (!discoverPeer(*iface, node.port)) {
        state.SkipWithError("the node at 127.0.0.5 was not found");
        return;
    }
    for (auto _ : state) {
        ++slots[0];
        iface->sendDMX(slots.data(), 0);
        iface->endPass();
    }
    report(state, *iface);
}
BENCHMARK(ArtNetInterfaceOneUniverseUnicast);

void FloorSendto530Unicast(benchmark::State &state) {
    Sink node(peer);
    Bench::sendtoFloor(state, Bench::ipv4(loopback, node.port), Bench::ipv4(peer, node.port), packetLength);
}
BENCHMARK(FloorSendto530Unicast);

// N universes per pass on one interface, every slot of every universe changed before it is sent;
// argument 2 says whether they go by unicast to a node found (1) or by broadcast (0). (A node
// lists 4 port-addresses per bind index and bind indexes end at 255: one node found outputs 1,020
// at most, so unicast runs with 1,000.)
void ArtNetInterfaceManyUniverses(benchmark::State &state) {
    const auto universes = static_cast<unsigned int>(state.range(0));
    const bool unicast = state.range(1) != 0;
    Sink sink(unicast ? peer : broadcast);
    auto iface = openInterface(sink.port);
    std::vector<std::array<unsigned char, 512>> buffers(universes);
    for (unsigned int u = 0; u < universes; ++u)
        iface->sendDMX(buffers[u].data(), u);
    iface->endPass();
    if (unicast) {
        // The node found outputs port-address 0 only: the rest stays broadcast; make it output all
        // of them by answering for each block of four.
        std::vector<std::uint8_t> reply(239, 0);
        const char head[] = {'A', 'r', 't', '-', 'N', 'e', 't', 0, 0x00, 0x21, 127, 0, 0, 5};
        std::copy(head, head + sizeof head, reply.begin());
        reply[173] = 4;
        const int fd = udpSocket(Bench::ipv4(peer, 0));
        const sockaddr_in to = Bench::ipv4(broadcast, sink.port);
        // On a loaded machine the receiver's thread may fall behind and its buffer drop replies:
        // the replies are sent again, a few rounds at most, until every universe is found.
        bool complete = false;
        for (int round = 0; round < 10 && !complete; ++round) {
            for (unsigned int base = 0; base < universes; base += 4) {
                reply[18] = static_cast<std::uint8_t>(base >> 8);
                reply[19] = static_cast<std::uint8_t>((base >> 4) & 0x0F);
                reply[211] = static_cast<std::uint8_t>(base / 4 + 1);
                for (unsigned int i = 0; i < 4; ++i) {
                    reply[174 + i] = 0x80;
                    reply[190 + i] = static_cast<std::uint8_t>(((base >> 4) & 0x0F) << 4 | ((base + i) & 0x0F));
                }
                ::sendto(fd, reply.data(), reply.size(), 0, reinterpret_cast<const sockaddr *>(&to), sizeof to);
                if (base % 128 == 124)
                    std::this_thread::sleep_for(std::chrono::milliseconds(2)); // within the receiver's buffer
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            iface->endPass();
            const auto found = iface->destinations().unicastTargets;
            complete = found.size() == 1 && found[0].portAddresses.size() == universes;
        }
        ::close(fd);
        if (!complete) {
            state.SkipWithError("the node at 127.0.0.5 was not found for every universe");
            return;
        }
    }
    Bench::everySlotChanging(state, *iface, buffers);
    report(state, *iface);
}
BENCHMARK(ArtNetInterfaceManyUniverses)
    ->Args({1000, 0})
    ->Args({4000, 0})
    ->Args({1000, 1})
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
