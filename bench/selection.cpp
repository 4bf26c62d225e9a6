// Selections on a rig of 10,000 devices, each beside a reference loop that does the least work
// giving the same result set: the channel index walk, one precompiled regular expression match
// per device, one float comparison per device.

#include <map>
#include <regex>
#include <set>
#include <string>

#include <benchmark/benchmark.h>

#include "core/Device.h"
#include "core/Rig.h"

using namespace Corvantis;

namespace {

constexpr int deviceCount = 10000;

Rig &benchRig() {
    static Rig *rig = [] {
        auto *r = new Rig();
        const char *areas[] = {"front", "back", "side", "top"};
        for (int i = 0; i < deviceCount; ++i) {
            auto *device = new Device("d" + std::to_string(i), static_cast<unsigned int>(i + 1), "Dimmer");
            device->addFloatParam("intensity", static_cast<float>(i % 100) / 100.0f, 0);
            device->setMetadata("area", areas[i % 4]);
            r->addDevice(device);
        }
        return r;
    }();
    return *rig;
}

void select(benchmark::State &state, const char *selector) {
    Rig &rig = benchRig();
    for (auto _ : state) {
        DeviceSet result = rig.select(selector);
        benchmark::DoNotOptimize(result.size());
    }
}

// ---- references ----

void referenceChannelRange(benchmark::State &state) {
    Rig &rig = benchRig();
    std::multimap<unsigned int, Device *> index;
    for (Device *device : rig.getDeviceRaw())
        index.emplace(device->getChannel(), device);
    for (auto _ : state) {
        std::set<Device *> result;
        for (auto it = index.lower_bound(100), end = index.upper_bound(2000); it != end; ++it)
            result.insert(it->second);
        benchmark::DoNotOptimize(result.size());
    }
}

void referenceMetadata(benchmark::State &state, const char *pattern) {
    Rig &rig = benchRig();
    const std::regex compiled(pattern);
    for (auto _ : state) {
        std::set<Device *> result;
        for (Device *device : rig.getDeviceRaw()) {
            const auto &metadata = device->getAllMetadata();
            auto entry = metadata.find("area");
            if (entry != metadata.end() && std::regex_match(entry->second, compiled))
                result.insert(result.end(), device);
        }
        benchmark::DoNotOptimize(result.size());
    }
}

void referenceIntensity(benchmark::State &state) {
    Rig &rig = benchRig();
    for (auto _ : state) {
        std::set<Device *> result;
        for (Device *device : rig.getDeviceRaw()) {
            float value = 0;
            if (device->getParam("intensity", value) && value > 0.5f)
                result.insert(result.end(), device);
        }
        benchmark::DoNotOptimize(result.size());
    }
}

void referenceAllButBack(benchmark::State &state) {
    Rig &rig = benchRig();
    const std::regex back("^back$");
    for (auto _ : state) {
        std::set<Device *> result(rig.getDeviceRaw());
        for (auto it = result.begin(); it != result.end();) {
            const auto &metadata = (*it)->getAllMetadata();
            auto entry = metadata.find("area");
            bool keep = entry != metadata.end() && !std::regex_match(entry->second, back);
            it = keep ? std::next(it) : result.erase(it);
        }
        benchmark::DoNotOptimize(result.size());
    }
}

} // namespace

BENCHMARK_CAPTURE(select, channel_range, "#100-2000")->Unit(benchmark::kMicrosecond);
BENCHMARK(referenceChannelRange)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(select, metadata_equals, "$area=front")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(referenceMetadata, metadata_equals, "^front$")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(select, metadata_contains, "$area*=ro")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(referenceMetadata, metadata_contains, ".*ro.*")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(select, metadata_regex, "$area=f.*t")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(referenceMetadata, metadata_regex, "^f.*t$")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(select, intensity_above, "@intensity>0.5f")->Unit(benchmark::kMicrosecond);
BENCHMARK(referenceIntensity)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(select, all_but_back, "*[!$area=back]")->Unit(benchmark::kMicrosecond);
BENCHMARK(referenceAllButBack)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
