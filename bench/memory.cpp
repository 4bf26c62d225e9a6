// Memory per device of a large rig (ScaleRig.h: RGB fixtures, 170 to a universe, one DMX patch).
//
// BM_LoadRigFile: writes the rig file of N devices, then loads it with `Rig::load` and runs one
// pass; reports the resident memory (/proc/self/statm, after malloc_trim) the rig added, per
// device, after the load ("resident") and after the first pass built the patch's cache
// ("resident_pass"), and the heap bytes in use per device likewise ("heap", "heap_pass").
//
// BM_Breakdown: the heap bytes per device of each part, built one after the other: the device
// objects without parameters ("device"), the colour objects alone ("colour"), what a device adds
// for holding its parameter (its table, "table"), the rig's indexes ("rig"), the patch's device
// patches ("patch") and its pass cache ("cache").
//
// BM_PatchesOfFourUniverses: the heap of DMX patches and their caches per patched device, for one
// patch of all devices and for patches of four universes each (memory per patch should follow the
// devices it patches, not the rig).
//
// Each benchmark runs once (the figures are counters, not times); run one benchmark per process
// for the resident figures (--benchmark_filter), as the other runs leave freed heap behind.

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "ScaleRig.h"
#include "core/Device.h"
#include "core/FileIO.h"
#include "core/TypeUtils.h"

using namespace Corvantis;

namespace {

void BM_LoadRigFile(benchmark::State &state) {
    const auto devices = static_cast<unsigned>(state.range(0));
    const std::string path = "/tmp/corvantis-bench-memory-" + std::to_string(getpid()) + ".json";
    {
        std::string text = ScaleRig::document(devices, devices).write();
        if (!writeWholeFile(path, text, true).ok()) {
            state.SkipWithError("cannot write the rig file");
            return;
        }
    }
    {
        // Everything a load uses once (tables, the logger) is made before the measurement.
        Rig warm;
        ScaleRig::load(warm, ScaleRig::document(10, 10));
        warm.updateOnce();
    }
    for (auto _ : state) {
        const double residentBefore = ScaleRig::residentBytes();
        const double heapBefore = ScaleRig::heapBytes();
        auto rig = std::make_unique<Rig>();
        const LogLevel level = Logger::minimumLevel();
        Logger::setMinimumLevel(LogLevel::ERROR);
        rig->load(path);
        Logger::setMinimumLevel(level);
        const double residentLoaded = ScaleRig::residentBytes();
        const double heapLoaded = ScaleRig::heapBytes();
        ScaleRig::addOutputs(*rig);
        rig->updateOnce();
        const double residentPass = ScaleRig::residentBytes();
        const double heapPass = ScaleRig::heapBytes();
        state.counters["resident"] = (residentLoaded - residentBefore) / devices;
        state.counters["heap"] = (heapLoaded - heapBefore) / devices;
        state.counters["resident_pass"] = (residentPass - residentBefore) / devices;
        state.counters["heap_pass"] = (heapPass - heapBefore) / devices;
        state.counters["devices"] = rig->getNumDevices();
        state.PauseTiming();
        rig.reset();
        state.ResumeTiming();
    }
    std::remove(path.c_str());
}
BENCHMARK(BM_LoadRigFile)->Arg(100000)->Arg(174080)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_Breakdown(benchmark::State &state) {
    const auto devices = static_cast<unsigned>(state.range(0));
    const JSONNode document = ScaleRig::document(devices, devices);
    const JSONNode &deviceNodes = *document.find("devices");
    const JSONNode &patchNode = document.find("patches")->at(0);
    const LogLevel level = Logger::minimumLevel();
    Logger::setMinimumLevel(LogLevel::ERROR);
    for (auto _ : state) {
        double heap = ScaleRig::heapBytes();
        auto step = [&] {
            const double now = ScaleRig::heapBytes();
            const double grown = (now - heap) / devices;
            heap = now;
            return grown;
        };
        std::vector<std::unique_ptr<Device>> bare;
        bare.reserve(devices);
        heap = ScaleRig::heapBytes();
        for (unsigned n = 0; n < devices; ++n)
            bare.push_back(std::make_unique<Device>(ScaleRig::fixtureId(n), n + 1, "RGB Par (3-Ch)"));
        state.counters["device"] = step();
        bare.clear();
        bare.shrink_to_fit();

        std::vector<std::unique_ptr<CorvantisType>> colours;
        colours.reserve(devices);
        heap = ScaleRig::heapBytes();
        for (const JSONNode &node : deviceNodes)
            colours.emplace_back(loadFromJSON(node.find("parameters")->at(0)));
        state.counters["colour"] = step();
        colours.clear();
        colours.shrink_to_fit();

        std::vector<Device *> loaded;
        loaded.reserve(devices);
        heap = ScaleRig::heapBytes();
        for (const JSONNode &node : deviceNodes)
            loaded.push_back(new Device(node.name(), node));
        state.counters["table"] = step() - state.counters["device"] - state.counters["colour"];

        Rig rig;
        for (Device *device : loaded)
            rig.addDevice(device);
        state.counters["rig"] = step();

        auto *patch = new DMXPatch(patchNode);
        state.counters["patch"] = step();
        rig.addPatch("dmx-0", patch);
        patch->assignInterface(new ScaleRig::DiscardingInterface("out"), 0);
        rig.updateOnce();
        state.counters["cache"] = step();
    }
    Logger::setMinimumLevel(level);
}
BENCHMARK(BM_Breakdown)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_PatchesOfFourUniverses(benchmark::State &state) {
    const auto devices = static_cast<unsigned>(state.range(0));
    const auto universesPerPatch = static_cast<unsigned>(state.range(1));
    const JSONNode document = ScaleRig::document(devices, devices, universesPerPatch);
    const LogLevel level = Logger::minimumLevel();
    Logger::setMinimumLevel(LogLevel::ERROR);
    for (auto _ : state) {
        Rig rig;
        for (const JSONNode &node : *document.find("devices"))
            rig.addDevice(new Device(node.name(), node));
        const double before = ScaleRig::heapBytes();
        for (const JSONNode &patchNode : *document.find("patches"))
            rig.addPatch(patchNode.name(), new DMXPatch(patchNode));
        ScaleRig::addOutputs(rig);
        rig.updateOnce();
        state.counters["patches"] = static_cast<double>(rig.getPatches().size());
        state.counters["heap_per_patched_device"] = (ScaleRig::heapBytes() - before) / devices;
    }
    Logger::setMinimumLevel(level);
}
BENCHMARK(BM_PatchesOfFourUniverses)
    ->Args({10000, 0})
    ->Args({10000, 4})
    ->Args({100000, 0})
    ->Args({100000, 4})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
