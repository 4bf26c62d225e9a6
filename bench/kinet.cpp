// Sending KiNet through the KiNetInterface over a real loopback socket (connected to 127.0.0.1),
// one universe per pass: the packet and the end of the pass, as the patch calls them, for both
// packet kinds (DMX out, 533 bytes; port out, 536 bytes). Beside it, the floor: one plain sendto
// of a datagram of the same size on a UDP socket to the same receiver.
//
// It binds loopback ports: run it in a network namespace of its own,
//   unshare -n sh -c 'ip link set lo up && build/bin/bench_kinet'

#include <array>

#include <benchmark/benchmark.h>

#include "NetworkBench.h"
#include "dmx/KiNetInterface.h"

using namespace Corvantis;

namespace {

using Bench::Sink;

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
    Bench::sendtoFloor(state, Bench::ipv4(INADDR_LOOPBACK, 0), Bench::ipv4(INADDR_LOOPBACK, sink.port),
                       static_cast<std::size_t>(state.range(0)));
}
BENCHMARK(FloorSendto)
    ->ArgName("bytes")
    ->Arg(KiNetInterface::dmxOutHeaderLength + KiNetInterface::payloadLength)
    ->Arg(KiNetInterface::portOutHeaderLength + KiNetInterface::payloadLength);

} // namespace

BENCHMARK_MAIN();
