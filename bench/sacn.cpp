// Sending sACN through the E131Interface over a real loopback socket (unicast to 127.0.0.1), one
// universe per pass: the data packet and the end of the pass, as the patch calls them. Beside
// it, the floor: one plain sendto of a datagram of the same size (638 bytes) on a UDP socket to
// the same receiver. And the scale: N universes per pass on one interface with every slot
// changing every pass; at 40 Hz a pass may take 25 ms.
//
// It binds loopback ports: run it in a network namespace of its own,
//   unshare -n sh -c 'ip link set lo up && build/bin/bench_sacn'

#include <array>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "NetworkBench.h"
#include "dmx/E131Interface.h"
#include "dmx/protocol/E131Sender.h"

using namespace Corvantis;

namespace {

using Bench::Sink;

std::unique_ptr<E131Interface> openInterface(const Sink &sink) {
    E131Interface::Settings settings;
    settings.ip = "127.0.0.1";
    settings.unicast = {"127.0.0.1"};
    settings.cid = "00010203-0405-0607-0809-0a0b0c0d0e0f";
    auto iface = std::make_unique<E131Interface>("bench", settings);
    iface->setUdpPort(sink.port);
    iface->init();
    return iface;
}

void E131InterfaceOneUniverse(benchmark::State &state) {
    Sink sink;
    auto iface = openInterface(sink);
    std::array<unsigned char, 512> slots{};
    for (auto _ : state) {
        ++slots[0];
        iface->sendDMX(slots.data(), 0);
        iface->endPass();
    }
    state.counters["sent"] = static_cast<double>(iface->sendStatus().sent);
    state.counters["failed"] = static_cast<double>(iface->sendStatus().failed);
}
BENCHMARK(E131InterfaceOneUniverse);

void FloorSendto638(benchmark::State &state) {
    Sink sink;
    Bench::sendtoFloor(state, Bench::ipv4(INADDR_LOOPBACK, 0), Bench::ipv4(INADDR_LOOPBACK, sink.port),
                       Protocol::E131Sender::dataPacketLength);
}
BENCHMARK(FloorSendto638);

// N universes per pass, every slot of every universe changed before it is sent.
void E131InterfaceManyUniverses(benchmark::State &state) {
    const auto universes = static_cast<unsigned int>(state.range(0));
    Sink sink;
    auto iface = openInterface(sink);
    std::vector<std::array<unsigned char, 512>> buffers(universes);
    Bench::everySlotChanging(state, *iface, buffers);
}
BENCHMARK(E131InterfaceManyUniverses)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
