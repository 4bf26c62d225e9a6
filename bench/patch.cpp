// One DMX update pass over a full rig: 64 universes, each filled by 128 devices with "intensity"
// (FLOAT_TO_SINGLE) and "color" (COLOR_RGB), 8,192 devices and 32,768 bytes in all, sent through
// interfaces that discard the data. BM_RigPass is the pass as the rig's loop makes it (the
// handover of the devices included); BM_UpdatePass calls `update` with a copy of the device set,
// as a caller of the managed boundary does; BM_PerDeviceUpdates writes the same bytes device by
// device through `DMXDevicePatch::updateDMX`, as the pass did before it kept what it resolved
// (what the pass cache is worth). Beside them, the floor: a plain loop over pointers resolved
// beforehand that computes and writes the same bytes.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/CorvantisColor.h"
#include "core/CorvantisFloat.h"
#include "core/Device.h"
#include "core/Rig.h"
#include "dmx/DMXPatch.h"
#include "fakes/DiscardingInterface.h"

using namespace Corvantis;

namespace {

constexpr unsigned int universes = 64;
constexpr unsigned int devicesPerUniverse = 128;

using Fakes::DiscardingInterface;

struct Patched {
    Patched() {
        patch.addParameter("par", "intensity", 0, FLOAT_TO_SINGLE);
        patch.addParameter("par", "color", 1, COLOR_RGB);
        for (unsigned int u = 0; u < universes; ++u) {
            patch.assignInterface(new DiscardingInterface("out" + std::to_string(u)), u);
            for (unsigned int i = 0; i < devicesPerUniverse; ++i) {
                const std::string id = "d" + std::to_string(u) + "." + std::to_string(i);
                auto device = std::make_unique<Device>(id, u * devicesPerUniverse + i, "par");
                const float level = static_cast<float>(i) / devicesPerUniverse;
                device->addFloatParam("intensity", level, 0);
                device->addColorParam("color", BASIC_RGB);
                device->getColor()->setRGBRaw(level, 1 - level, 0.5, 0.75);
                patch.patchDevice(id, new DMXDevicePatch("par", 4 * i, u));
                set.insert(device.get());
                devices.push_back(std::move(device));
            }
        }
    }
    DMXPatch patch;
    std::vector<std::unique_ptr<Device>> devices;
    std::set<Device *> set;
};

Patched &rig() {
    static Patched instance;
    return instance;
}

// The same devices and patch in a rig, passed as its update loop passes them.
Corvantis::Rig &loopRig() {
    static Corvantis::Rig *instance = [] {
        auto *rig = new Corvantis::Rig();
        Patched &p = ::rig();
        auto *patch = new DMXPatch(p.patch.toJSON());
        for (unsigned int u = 0; u < universes; ++u)
            patch->assignInterface(new DiscardingInterface("out" + std::to_string(u)), u);
        for (auto &device : p.devices)
            rig->addDevice(new Device(*device));
        rig->addPatch("dmx", patch);
        return rig;
    }();
    return *instance;
}

void BM_RigPass(benchmark::State &state) {
    Corvantis::Rig &r = loopRig();
    for (auto _ : state)
        r.updateOnce();
    state.SetItemsProcessed(state.iterations() * universes * devicesPerUniverse);
    state.SetBytesProcessed(state.iterations() * universes * devicesPerUniverse * 4);
}
BENCHMARK(BM_RigPass);

// As the rig's update thread calls it: with a copy of the device set.
void BM_UpdatePass(benchmark::State &state) {
    Patched &r = rig();
    for (auto _ : state)
        r.patch.update(r.set);
    state.SetItemsProcessed(state.iterations() * universes * devicesPerUniverse);
    state.SetBytesProcessed(state.iterations() * universes * devicesPerUniverse * 4);
}
BENCHMARK(BM_UpdatePass);

// What the caller spends on the copy of the device set that update takes by value.
void BM_DeviceSetCopy(benchmark::State &state) {
    Patched &r = rig();
    for (auto _ : state) {
        std::set<Device *> copy = r.set;
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_DeviceSetCopy);

// Without the pass cache: every device looks its parameters and colour channels up again.
void BM_PerDeviceUpdates(benchmark::State &state) {
    Patched &r = rig();
    std::map<std::string, patchData> map{{"intensity", patchData(0, FLOAT_TO_SINGLE)},
                                         {"color", patchData(1, COLOR_RGB)}};
    std::vector<std::vector<unsigned char>> buffers(universes, std::vector<unsigned char>(512));
    std::vector<DMXDevicePatch *> patches;
    for (auto &device : r.devices)
        patches.push_back(r.patch.getDevicePatch(device->getId()));
    for (auto _ : state) {
        for (std::size_t k = 0; k < r.devices.size(); ++k)
            patches[k]->updateDMX(buffers[k / devicesPerUniverse].data(), r.devices[k].get(), map);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * universes * devicesPerUniverse);
    state.SetBytesProcessed(state.iterations() * universes * devicesPerUniverse * 4);
}
BENCHMARK(BM_PerDeviceUpdates);

// The floor: every pointer resolved once, then only the arithmetic and the stores.
void BM_Floor(benchmark::State &state) {
    struct Resolved {
        const CorvantisFloat *intensity;
        const std::atomic<double> *red, *green, *blue, *weight;
        unsigned char *out;
    };
    Patched &r = rig();
    std::vector<std::vector<unsigned char>> buffers(universes, std::vector<unsigned char>(512));
    std::vector<Resolved> resolved;
    for (std::size_t k = 0; k < r.devices.size(); ++k) {
        Device &d = *r.devices[k];
        const CorvantisColor *colour = d.getColor();
        resolved.push_back({d.getIntensity(), colour->channelSlot("Red"), colour->channelSlot("Green"),
                            colour->channelSlot("Blue"), &colour->weightSlot(),
                            buffers[k / devicesPerUniverse].data() + 4 * (k % devicesPerUniverse)});
    }
    for (auto _ : state) {
        for (const Resolved &x : resolved) {
            const float min = x.intensity->getMin();
            const float range = x.intensity->getMax() - min;
            const float percent = range == 0 ? 0.0f : (x.intensity->getVal() - min) / range;
            const double weight = x.weight->load(std::memory_order_relaxed);
            x.out[0] = static_cast<unsigned char>(static_cast<std::int64_t>(percent * 255.0f));
            x.out[1] = static_cast<unsigned char>(
                static_cast<std::int64_t>(x.red->load(std::memory_order_relaxed) * weight * 255.0));
            x.out[2] = static_cast<unsigned char>(
                static_cast<std::int64_t>(x.green->load(std::memory_order_relaxed) * weight * 255.0));
            x.out[3] = static_cast<unsigned char>(
                static_cast<std::int64_t>(x.blue->load(std::memory_order_relaxed) * weight * 255.0));
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * universes * devicesPerUniverse);
    state.SetBytesProcessed(state.iterations() * universes * devicesPerUniverse * 4);
}
BENCHMARK(BM_Floor);

} // namespace

BENCHMARK_MAIN();
