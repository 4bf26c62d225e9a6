/*
 * Works out which device parameters fall on which slots of each DMX universe, adds the bytes the
 * universes hold, and prints them in hexadecimal. universeLayouts() joins each patch's device maps
 * with the rig's devices and the interface assignments. snapshotUniverses() finds the patches
 * again by id, so one set of layouts can serve many snapshots, and formatUniverse() needs nothing
 * but a snapshot. Slots count from 0 inside, while printed labels and highestSlot count from 1.
 */
#include "tools/UniverseView.h"

#include <algorithm>
#include <cstdio>
#include <tuple>

#include "core/Device.h"
#include "core/JSONNode.h"
#include "core/Rig.h"
#include "dmx/DMXDevicePatch.h"
#include "dmx/DMXPatch.h"

namespace Corvantis {
namespace Tool {

namespace {

constexpr unsigned int rowWidth = 32;
constexpr unsigned int universeSize = 512;

std::string channelLabel(unsigned int channel) {
    char text[8];
    std::snprintf(text, sizeof text, "%03u", channel);
    return text;
}

// The parameters of every device map, from the patch's document (the patch has no accessor for
// a map's entries).
std::map<std::string, std::vector<PatchedParameter>> deviceMaps(DMXPatch &patch) {
    std::map<std::string, std::vector<PatchedParameter>> maps;
    // Kept in a local because the node pointers below point into it.
    const JSONNode document = patch.toJSON();
    const JSONNode *nodes = document.find("deviceMaps");
    if (!nodes)
        return maps;
    for (const JSONNode &map : *nodes) {
        // Creates the entry even for a map without parameters. The reference stays valid while the
        // inner loop fills it.
        std::vector<PatchedParameter> &parameters = maps[map.name()];
        for (const JSONNode &entry : map) {
            const JSONNode *start = entry.find("start");
            const JSONNode *type = entry.find("ctype");
            PatchedParameter parameter;
            parameter.name = entry.name();
            // Still relative to the device here; universeLayouts adds the base address.
            parameter.first = start ? start->asUInt32() : 0;
            parameter.conversion = type ? type->asString() : std::string();
            auto known = stringToConvType.find(parameter.conversion);
            // An unknown conversion gets width 0, which universeLayouts takes as writing no slots.
            parameter.width = known == stringToConvType.end() ? 0 : conversionWidth(known->second);
            parameters.push_back(parameter);
        }
    }
    return maps;
}

} // namespace

std::map<std::string, DMXPatch *> dmxPatches(Rig &rig) {
    std::map<std::string, DMXPatch *> result;
    for (auto &entry : rig.getPatches()) {
        // static_cast checks nothing at run time, so the type name has to be compared first. The
        // map returned does not own the patches.
        if (entry.second && entry.second->getType() == "DMXPatch")
            result.emplace(entry.first, static_cast<DMXPatch *>(entry.second));
    }
    return result;
}

std::vector<UniverseLayout> universeLayouts(Rig &rig) {
    std::vector<UniverseLayout> result;
    for (auto &entry : dmxPatches(rig)) {
        DMXPatch *patch = entry.second;
        std::vector<UniverseLayout> universes(patch->getNumUniverses());
        // One flag per slot, so a slot that two devices write is counted once.
        std::vector<std::vector<bool>> written(universes.size(), std::vector<bool>(universeSize, false));
        for (unsigned int u = 0; u < universes.size(); ++u) {
            universes[u].patchId = entry.first;
            universes[u].universe = u;
        }
        for (const auto &assignment : patch->getInterfaceInfo()) {
            if (assignment.second < universes.size())
                universes[assignment.second].interfaces.push_back(assignment.first);
        }
        const auto maps = deviceMaps(*patch);
        for (Device *device : rig.getDeviceRaw()) {
            DMXDevicePatch *where = patch->getDevicePatch(device->getId());
            // Devices this patch does not place, or places in a universe it does not have, are
            // left out.
            if (!where || where->getUniverse() >= universes.size())
                continue;
            auto map = maps.find(where->getDMXMapKey());
            if (map == maps.end())
                continue;
            PatchedDevice placed;
            placed.id = device->getId();
            placed.type = device->getType();
            bool any = false;
            // Taken by value: several devices can share one map, and adding a base address must
            // not change it for the next device.
            for (PatchedParameter parameter : map->second) {
                // Base address 100 and start 2 give slot 102.
                parameter.first += where->getBaseAddress();
                if (parameter.width == 0 || parameter.first >= universeSize)
                    continue;
                // A parameter that runs past the end keeps only the slots inside: first slot 511
                // with width 2 becomes width 1.
                parameter.width = std::min(parameter.width, universeSize - parameter.first);
                for (unsigned int slot = parameter.first; slot < parameter.first + parameter.width; ++slot)
                    written[where->getUniverse()][slot] = true;
                // The any flag is needed because first starts as 0, which would win every minimum
                // before a real slot is known.
                placed.first = any ? std::min(placed.first, parameter.first) : parameter.first;
                placed.last = std::max(any ? placed.last : 0u, parameter.first + parameter.width - 1);
                any = true;
                placed.parameters.push_back(parameter);
            }
            // A device with no slot inside the universe is not listed at all.
            if (!any)
                continue;
            std::sort(placed.parameters.begin(), placed.parameters.end(),
                      [](const PatchedParameter &a, const PatchedParameter &b) {
                          return std::tie(a.first, a.name) < std::tie(b.first, b.name);
                      });
            universes[where->getUniverse()].devices.push_back(std::move(placed));
        }
        for (unsigned int u = 0; u < universes.size(); ++u) {
            UniverseLayout &layout = universes[u];
            std::sort(layout.devices.begin(), layout.devices.end(), [](const PatchedDevice &a, const PatchedDevice &b) {
                return std::tie(a.first, a.id) < std::tie(b.first, b.id);
            });
            // Runs after all devices are marked. Written slots 0 to 2 and 10 give writtenSlots 4
            // and highestSlot 11.
            for (unsigned int slot = 0; slot < universeSize; ++slot) {
                if (written[u][slot]) {
                    ++layout.writtenSlots;
                    layout.highestSlot = slot + 1;
                }
            }
            result.push_back(std::move(layout));
        }
    }
    return result;
}

std::vector<UniverseSnapshot> snapshotUniverses(Rig &rig, const std::vector<UniverseLayout> &layouts) {
    std::vector<UniverseSnapshot> result;
    const auto patches = dmxPatches(rig);
    for (const UniverseLayout &layout : layouts) {
        UniverseSnapshot snapshot;
        snapshot.patchId = layout.patchId;
        snapshot.universe = layout.universe;
        snapshot.interfaces = layout.interfaces;
        snapshot.usedChannels = layout.writtenSlots;
        snapshot.highestChannel = layout.highestSlot;
        auto patch = patches.find(layout.patchId);
        // A patch that is no longer in the rig still yields a snapshot; the resize below then
        // fills it with zeros.
        if (patch != patches.end())
            patch->second->copyUniverse(layout.universe, snapshot.data);
        // Gives every snapshot exactly 512 bytes, the length formatUniverse and other readers can
        // count on.
        snapshot.data.resize(universeSize, 0);
        result.push_back(std::move(snapshot));
    }
    return result;
}

std::vector<UniverseSnapshot> snapshotUniverses(Rig &rig) { return snapshotUniverses(rig, universeLayouts(rig)); }

std::string formatUniverse(const UniverseSnapshot &universe, unsigned int limit) {
    std::string text;
    // The limit need not fall on a row boundary: 40 shows the row from 001 in full and 8 bytes of
    // the row from 033.
    const unsigned int size = static_cast<unsigned int>(std::min<std::size_t>(universe.data.size(), limit));
    unsigned int zeroRunStart = 0;
    bool inZeroRun = false;
    // The end is exclusive and 0-based, which equals the 1-based number of the last channel in the
    // run. Zero rows at 32 and 64, closed at 96, print as "033-096  all zero".
    auto closeZeroRun = [&](unsigned int end) {
        if (!inZeroRun)
            return;
        text += "  " + channelLabel(zeroRunStart + 1) + "-" + channelLabel(end) + "  all zero\n";
        inZeroRun = false;
    };
    for (unsigned int row = 0; row < size; row += rowWidth) {
        unsigned int end = std::min(size, row + rowWidth);
        bool zero = std::all_of(universe.data.begin() + row, universe.data.begin() + end,
                                [](unsigned char b) { return b == 0; });
        if (zero) {
            // Only the first zero row sets the start; later ones extend the run.
            if (!inZeroRun)
                zeroRunStart = row;
            inZeroRun = true;
            continue;
        }
        // Pending zero rows must be printed before this row to keep the channels in order.
        closeZeroRun(row);
        text += "  " + channelLabel(row + 1) + " ";
        for (unsigned int i = row; i < end; ++i) {
            // Exactly enough for a space, two hexadecimal digits and the terminating null.
            char byte[4];
            std::snprintf(byte, sizeof byte, " %02x", universe.data[i]);
            text += byte;
        }
        text += "\n";
    }
    // A run that reaches the end has no later row to close it; without this call an all-zero
    // universe would print nothing.
    closeZeroRun(size);
    return text;
}

} // namespace Tool
} // namespace Corvantis
