// The large rigs of the scale and memory benchmarks: RGB fixtures as the fixture import writes
// them (one ADDITIVE colour "color" with Red, Green and Blue and their nominal basis vectors, no
// metadata), 170 to a universe (COLOR_RGB, three slots each), in DMX patches of a few universes
// each or one patch for all, sent through interfaces that discard the data.

#pragma once

#include <algorithm>
#include <cstdio>
#include <malloc.h>
#include <set>
#include <string>
#include <unistd.h>

#include "core/Device.h"
#include "core/JSONNode.h"
#include "core/Logger.h"
#include "core/Rig.h"
#include "dmx/DMXInterface.h"
#include "dmx/DMXPatch.h"
#include "fakes/DiscardingInterface.h"

namespace ScaleRig {

using namespace Corvantis;

constexpr unsigned fixturesPerUniverse = 170;

using Fakes::DiscardingInterface;

inline std::string fixtureId(unsigned n) { return "rgb-" + std::to_string(n); }

// One fixture's device object.
inline JSONNode fixture(unsigned n) {
    JSONNode device = JSONNode::object(fixtureId(n));
    device.push_back(JSONNode::number("channel", n + 1));
    device.push_back(JSONNode::string("type", "RGB Par (3-Ch)"));
    JSONNode colour = JSONNode::object("color");
    colour.push_back(JSONNode::string("type", "color"));
    JSONNode channels = JSONNode::object("channels");
    channels.push_back(JSONNode::number("Red", (n % 7) / 7.0));
    channels.push_back(JSONNode::number("Green", (n % 5) / 5.0));
    channels.push_back(JSONNode::number("Blue", (n % 3) / 3.0));
    colour.push_back(std::move(channels));
    JSONNode basis = JSONNode::object("basis");
    const struct {
        const char *name;
        double X, Y, Z;
    } emitters[] = {
        {"Blue", 25.4311, 15.2897, 155.6285}, {"Green", 17.3107, 82.4063, 4.3088}, {"Red", 75.5602, 33.9856, 0}};
    for (const auto &emitter : emitters) {
        JSONNode vector = JSONNode::object(emitter.name);
        vector.push_back(JSONNode::number("X", emitter.X));
        vector.push_back(JSONNode::number("Y", emitter.Y));
        vector.push_back(JSONNode::number("Z", emitter.Z));
        basis.push_back(std::move(vector));
    }
    colour.push_back(std::move(basis));
    colour.push_back(JSONNode::number("weight", 1));
    colour.push_back(JSONNode::string("mode", "ADDITIVE"));
    JSONNode parameters = JSONNode::object("parameters");
    parameters.push_back(std::move(colour));
    device.push_back(std::move(parameters));
    device.push_back(JSONNode::object("metadata"));
    return device;
}

// A rig document of `devices` fixtures of which the first `patched` are patched, 170 to a
// universe, in patches of `universesPerPatch` universes each ("dmx-0", "dmx-1", ...; 0: one patch
// "dmx-0" for all). The patches name no interfaces (see `addOutputs`).
inline JSONNode document(unsigned devices, unsigned patched, unsigned universesPerPatch = 0) {
    JSONNode root = JSONNode::object();
    root.push_back(JSONNode::string("version", "2.3"));
    root.push_back(JSONNode::number("refreshRate", 40));
    JSONNode deviceNodes = JSONNode::object("devices");
    deviceNodes.reserve(devices);
    for (unsigned n = 0; n < devices; ++n)
        deviceNodes.push_back(fixture(n));
    root.push_back(std::move(deviceNodes));

    const unsigned universes = (patched + fixturesPerUniverse - 1) / fixturesPerUniverse;
    const unsigned perPatch = universesPerPatch ? universesPerPatch : (universes ? universes : 1);
    JSONNode patches = JSONNode::object("patches");
    for (unsigned first = 0; first < universes || (first == 0 && universes == 0); first += perPatch) {
        JSONNode patch = JSONNode::object("dmx-" + std::to_string(first / perPatch));
        patch.push_back(JSONNode::string("type", "DMXPatch"));
        patch.push_back(JSONNode::object("interfaces"));
        patch.push_back(JSONNode::object("universes"));
        JSONNode maps = JSONNode::object("deviceMaps");
        JSONNode map = JSONNode::object("rgb");
        JSONNode entry = JSONNode::object("color");
        entry.push_back(JSONNode::number("start", 0));
        entry.push_back(JSONNode::string("ctype", "COLOR_RGB"));
        map.push_back(std::move(entry));
        maps.push_back(std::move(map));
        patch.push_back(std::move(maps));
        JSONNode devicePatch = JSONNode::object("devicePatch");
        for (unsigned u = first; u < first + perPatch && u < universes; ++u) {
            for (unsigned i = 0; i < fixturesPerUniverse && u * fixturesPerUniverse + i < patched; ++i) {
                JSONNode at = JSONNode::object(fixtureId(u * fixturesPerUniverse + i));
                at.push_back(JSONNode::string("mapType", "rgb"));
                at.push_back(JSONNode::number("addr", 3 * i));
                at.push_back(JSONNode::number("universe", u));
                devicePatch.push_back(std::move(at));
            }
        }
        patch.push_back(std::move(devicePatch));
        patches.push_back(std::move(patch));
        if (universes == 0)
            break;
    }
    root.push_back(std::move(patches));
    return root;
}

// Assigns a discarding interface to every universe that the devices of a DMX patch use, in every
// DMX patch of the rig.
inline void addOutputs(Rig &rig) {
    for (auto &entry : rig.getPatches()) {
        auto *patch = dynamic_cast<DMXPatch *>(entry.second);
        if (!patch)
            continue;
        auto *out = new DiscardingInterface("out");
        patch->addInterface(out);
        std::set<unsigned> used;
        for (Device *device : rig.getDeviceRaw())
            if (DMXDevicePatch *at = patch->getDevicePatch(device->getId()))
                used.insert(at->getUniverse());
        for (unsigned u : used)
            patch->assignInterface("out", u);
    }
}

// Loads a rig from `document` with the log quiet (the loader reports every device at INFO).
inline void load(Rig &rig, const JSONNode &document) {
    const LogLevel level = Logger::minimumLevel();
    Logger::setMinimumLevel(LogLevel::ERROR);
    rig.loadJSON(document);
    Logger::setMinimumLevel(level);
}

// Resident memory in bytes (/proc/self/statm), after giving freed heap back to the system.
inline double residentBytes() {
    malloc_trim(0);
    long pages = 0, resident = 0;
    if (FILE *statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(statm);
    }
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE));
}

// Heap bytes in use (allocated and not freed), as glibc's allocator counts them.
inline double heapBytes() {
    const struct mallinfo2 info = mallinfo2();
    return static_cast<double>(info.uordblks + info.hblkhd);
}

} // namespace ScaleRig
