// How the rig's pass grows with the rig (ScaleRig.h: RGB fixtures, 170 to a universe): one rig
// pass (`Rig::updateOnce`, the device-set handover included) per iteration, reported per patched
// device ("per_device"), for
//   - one patch of 1,000, 10,000 and 100,000 devices (the cost per device should not grow),
//   - 1,000 patched devices in a rig of 100,000 (devices no patch maps should cost nothing),
//   - 10,000 and 100,000 devices in patches of four universes each (680 devices a patch), as
//     interfaces of four universes need.

#include <memory>

#include <benchmark/benchmark.h>

#include "ScaleRig.h"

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

} // namespace

BENCHMARK_MAIN();
