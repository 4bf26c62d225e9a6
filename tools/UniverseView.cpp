#include "tools/UniverseView.h"

#include <algorithm>
#include <cstdio>

#include "core/Device.h"
#include "core/Rig.h"
#include "dmx/DMXPatch.h"

namespace Corvantis {
namespace Tool {

namespace {

constexpr unsigned int rowWidth = 32;

std::string channelLabel(unsigned int channel) {
    char text[8];
    std::snprintf(text, sizeof text, "%03u", channel);
    return text;
}

} // namespace

std::map<std::string, DMXPatch *> dmxPatches(Rig &rig) {
    std::map<std::string, DMXPatch *> result;
    for (auto &entry : rig.getPatches()) {
        if (entry.second && entry.second->getType() == "DMXPatch")
            result.emplace(entry.first, static_cast<DMXPatch *>(entry.second));
    }
    return result;
}

std::vector<UniverseSnapshot> snapshotUniverses(Rig &rig) {
    std::vector<UniverseSnapshot> result;
    for (auto &entry : dmxPatches(rig)) {
        DMXPatch *patch = entry.second;
        std::vector<UniverseSnapshot> universes(patch->getNumUniverses());
        for (unsigned int u = 0; u < universes.size(); ++u) {
            universes[u].patchId = entry.first;
            universes[u].universe = u;
            universes[u].data = patch->getUniverseData(u);
        }
        for (const auto &assignment : patch->getInterfaceInfo()) {
            if (assignment.second < universes.size())
                universes[assignment.second].interfaces.push_back(assignment.first);
        }
        for (Device *device : rig.getDeviceRaw()) {
            DMXDevicePatch *where = patch->getDevicePatch(device->getId());
            if (!where || where->getUniverse() >= universes.size())
                continue;
            int width = patch->sizeOfDeviceMap(where->getDMXMapKey());
            unsigned int end = where->getBaseAddress() + static_cast<unsigned int>(std::max(width, 0));
            unsigned int &used = universes[where->getUniverse()].usedChannels;
            used = std::min(512u, std::max(used, end));
        }
        for (UniverseSnapshot &universe : universes)
            result.push_back(std::move(universe));
    }
    return result;
}

std::string formatUniverse(const UniverseSnapshot &universe, unsigned int limit) {
    std::string text;
    const unsigned int size = static_cast<unsigned int>(std::min<std::size_t>(universe.data.size(), limit));
    unsigned int zeroRunStart = 0;
    bool inZeroRun = false;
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
            if (!inZeroRun)
                zeroRunStart = row;
            inZeroRun = true;
            continue;
        }
        closeZeroRun(row);
        text += "  " + channelLabel(row + 1) + " ";
        for (unsigned int i = row; i < end; ++i) {
            char byte[4];
            std::snprintf(byte, sizeof byte, " %02x", universe.data[i]);
            text += byte;
        }
        text += "\n";
    }
    closeZeroRun(size);
    return text;
}

} // namespace Tool
} // namespace Corvantis
