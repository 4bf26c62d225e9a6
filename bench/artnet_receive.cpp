// Receive work of Art-Net interfaces on one host address: a rig of 16 Art-Net interfaces of four
// universes each on 127.0.0.1 (64 universes) sends 80 passes at 40 Hz (2 s); the kernel's UDP
// counters of the network namespace say how many datagrams were sent and how many the
// process's sockets read (and dropped for a full buffer). With one receive thread per node every
// ArtDmx broadcast is read once by each node; with the receiver shared per address, once.
//
// It reads /proc/net/snmp of its namespace, so run it in a network namespace of its own, where
// nothing else sends:
//   unshare -n sh -c 'ip link set lo up && build/bin/bench_artnet_receive'

#include <chrono>
#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "dmx/ArtNetInterface.h"

using namespace Corvantis;

namespace {

// The "Udp:" counters of /proc/net/snmp by name.
std::map<std::string, double> udpCounters() {
    std::ifstream snmp("/proc/net/snmp");
    std::string names, values, line;
    while (std::getline(snmp, line))
        if (line.rfind("Udp: ", 0) == 0) {
            if (names.empty())
                names = line;
            else
                values = line;
        }
    std::istringstream n(names), v(values);
    std::map<std::string, double> counters;
    std::string name, value;
    n >> name;
    v >> value;
    while (n >> name && v >> value)
        counters[name] = std::stod(value);
    return counters;
}

void ArtNetReceiveWork(benchmark::State &state) {
    const int interfaces = static_cast<int>(state.range(0));
    constexpr int universesEach = 4;
    std::vector<std::unique_ptr<ArtNetInterface>> nodes;
    for (int i = 0; i < interfaces; ++i) {
        nodes.push_back(
            std::make_unique<ArtNetInterface>("art" + std::to_string(i), "127.0.0.1", "127.255.255.255", false));
        nodes.back()->init();
    }
    std::vector<unsigned char> slots(512);
    auto before = udpCounters();
    auto next = std::chrono::steady_clock::now();
    for (auto _ : state) {
        ++slots[0];
        for (auto &node : nodes) {
            for (unsigned u = 0; u < universesEach; ++u)
                node->sendDMX(slots.data(), u);
            node->endPass();
        }
        next += std::chrono::milliseconds(25);
        std::this_thread::sleep_until(next);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // the receivers drain
    auto after = udpCounters();
    const double sent = after["OutDatagrams"] - before["OutDatagrams"];
    const double received = after["InDatagrams"] - before["InDatagrams"];
    state.counters["sent"] = sent;
    state.counters["received"] = received;
    state.counters["dropped"] = after["RcvbufErrors"] - before["RcvbufErrors"];
    state.counters["received/sent"] = sent > 0 ? received / sent : 0;
    for (auto &node : nodes)
        node->closeInt();
}
BENCHMARK(ArtNetReceiveWork)->Arg(1)->Arg(16)->Iterations(80)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
