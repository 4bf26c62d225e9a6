// How the rig's pass grows with the rig (ScaleRig.h: RGB fixtures, 170 to a universe): one rig
// pass (`Rig::updateOnce`, the device-set handover included) per iteration, reported per patched
// device ("per_device"), for
//   - one patch of 1,000, 10,000 and 100,000 devices (the cost per device should not grow),
//   - 1,000 patched devices in a rig of 100,000 (devices no patch maps should cost nothing),
//   - 10,000 and 100,000 devices in patches of four universes each (680 devices a patch), as
//     interfaces of four universes need;
// and beside them the floor at each size: a plain loop over the colours' weights and channels,
// resolved beforehand, that computes and writes the same bytes (how much of the growth the
// memory itself makes).

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "ScaleRig.h"
#include "core/CorvantisColor.h"

using namespace Corvantis;

namespace {

// The rig of one benchmark, kept while that benchmark's runs repeat.
Rig &rigFor(unsigned devices, unsigned patched, unsigned universesPerPatch) {
    static std::unique_ptr<Rig> rig;
    static unsigned shape[3] = {0, 0, 0};
    if (!rig || shape[0] != devices || shape[1] != patched || shape[2] != universesPerPatch) {
        rig.reset();
        rig = std::make_unique<Rig>();
        ScaleRig::load(*rig, ScaleRig::document(devices, patched, universesPerPatch));
        ScaleRig::addOutputs(*rig);
        shape[0] = devices;
        shape[1] = patched;
        shape[2] = universesPerPatch;
    }
    return *rig;
}

void measure(benchmark::State &state, unsigned devices, unsigned patched, unsigned universesPerPatch) {
    Rig &rig = rigFor(devices, patched, universesPerPatch);
    rig.updateOnce();
    for (auto _ : state)
        rig.updateOnce();
    state.counters["per_device"] =
        benchmark::Counter(patched, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["patches"] = static_cast<double>(rig.getPatches().size());
}

void BM_OnePatch(benchmark::State &state) {
    const auto devices = static_cast<unsigned>(state.range(0));
    measure(state, devices, devices, 0);
}
BENCHMARK(BM_OnePatch)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

void BM_UnpatchedDevices(benchmark::State &state) { measure(state, static_cast<unsigned>(state.range(0)), 1000, 0); }
BENCHMARK(BM_UnpatchedDevices)->Arg(100000)->Unit(benchmark::kMicrosecond);

void BM_PatchesOfFourUniverses(benchmark::State &state) {
    const auto devices = static_cast<unsigned>(state.range(0));
    measure(state, devices, devices, 4);
}
BENCHMARK(BM_PatchesOfFourUniverses)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

void BM_Floor(benchmark::State &state) {
    const auto devices = static_cast<unsigned>(state.range(0));
    Rig &rig = rigFor(devices, devices, 0);
    struct Resolved {
        const std::atomic<double> *weight, *red, *green, *blue;
        unsigned char *out;
    };
    auto *patch = static_cast<DMXPatch *>(rig.getPatch("dmx-0"));
    std::vector<std::vector<unsigned char>> buffers(patch->getNumUniverses(), std::vector<unsigned char>(512));
    std::vector<Resolved> resolved;
    for (Device *device : rig.getDeviceRaw()) {
        const CorvantisColor *colour = device->getColor();
        const DMXDevicePatch *at = patch->getDevicePatch(device->getId());
        resolved.push_back({&colour->weightSlot(), colour->channelSlot("Red"), colour->channelSlot("Green"),
                            colour->channelSlot("Blue"), buffers[at->getUniverse()].data() + at->getBaseAddress()});
    }
    for (auto _ : state) {
        for (const Resolved &x : resolved) {
            const double weight = x.weight->load(std::memory_order_relaxed) * 255.0;
            x.out[0] =
                static_cast<unsigned char>(static_cast<std::int64_t>(x.red->load(std::memory_order_relaxed) * weight));
            x.out[1] = static_cast<unsigned char>(
                static_cast<std::int64_t>(x.green->load(std::memory_order_relaxed) * weight));
            x.out[2] =
                static_cast<unsigned char>(static_cast<std::int64_t>(x.blue->load(std::memory_order_relaxed) * weight));
        }
        benchmark::ClobberMemory();
    }
    state.counters["per_device"] =
        benchmark::Counter(devices, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Floor)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
