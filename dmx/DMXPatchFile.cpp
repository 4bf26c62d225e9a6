// The DMX patch's rig-file form: the loader (the constructor from a patch object) and `toJSON`.

#include <map>
#include <memory>
#include <string>

#include "core/Logger.h"
#include "core/TableName.h"
#include "dmx/DMXPatch.h"
#include "dmx/DMXPatchInternals.h"
#include "dmx/InterfaceFactory.h"

namespace Corvantis {

using DMXPatchInternals::callLogged;
using DMXPatchInternals::universeAllowed;

namespace {

typedef std::map<std::string, std::unique_ptr<DMXInterface>> BuiltInterfaces;

// "interfaces": every entry with a "type" the factory knows; the others are warned of (an entry
// without a type is left out in silence).
void readInterfaces(const JSONNode &interfaces, const std::string &patchName, BuiltInterfaces &built) {
    for (const JSONNode &entry : interfaces) {
        const JSONNode *type = entry.find("type");
        if (!type)
            continue;
        const std::string kind = type->asString();
        if (!InterfaceFactory::has(kind)) {
            Logger::log(LogLevel::WARN, "Unsupported Interface Type " + kind + " in " + patchName);
            continue;
        }
        callLogged([&] {
            if (std::unique_ptr<DMXInterface> iface = InterfaceFactory::make(kind, entry.name(), entry))
                built[entry.name()] = std::move(iface);
        });
    }
}

// "deviceMaps": every map, its entries read by position (the start address, then the conversion
// type's name).
void readDeviceMaps(const JSONNode &maps, DMXPatch &patch) {
    for (const JSONNode &mapNode : maps) {
        std::map<std::string, patchData> map;
        for (const JSONNode &parameter : mapNode) {
            if (parameter.size() < 2) {
                Logger::log(LogLevel::WARN, "Device map " + mapNode.name() + " entry " + parameter.name() +
                                                " needs a start address and a conversion type. Skipping it.");
                continue;
            }
            patchData data(parameter.at(0).asUInt32(), parameter.at(1).asString());
            readLayout(parameter, data, mapNode.name());
            map[parameter.name()] = std::move(data);
        }
        patch.addDeviceMap(mapNode.name(), std::move(map));
        Logger::log(LogLevel::INFO, "Added DMX Map for " + mapNode.name());
    }
}

// "universes": assigns the interfaces built before to their universes.
void readAssignments(const JSONNode *universes, const BuiltInterfaces &built, DMXPatch &patch) {
    if (!universes) {
        Logger::log(LogLevel::WARN, "No interfaces assignments found in rig");
        return;
    }
    for (const JSONNode &assignment : *universes) {
        const std::string &id = assignment.name();
        const std::int64_t universe = assignment.asInt();
        auto found = built.find(id);
        if (found == built.end()) {
            Logger::log(LogLevel::ERROR, "Can't add universe " + std::to_string(universe) + " to interface " + id +
                                             " because interface does not exist.");
            continue;
        }
        if (universeAllowed(universe))
            patch.assignInterface(found->second.get(), static_cast<unsigned int>(universe));
    }
}

// "devicePatch": one device patch per entry that has a map, an address and a universe.
void readDevicePatches(const JSONNode *devices, DMXPatch &patch) {
    if (!devices) {
        Logger::log(LogLevel::WARN, "No devices found in rig");
        return;
    }
    for (const JSONNode &entry : *devices) {
        const std::string &id = entry.name();
        auto m = InterfaceFactory::members(entry, {"mapType", "addr", "universe"});
        if (m.empty()) {
            Logger::log(LogLevel::WARN, "Device patch of " + id + " needs mapType, addr and universe. Skipping it.");
            continue;
        }
        if (m[1]->asDouble() < 0 || m[2]->asDouble() < 0) {
            // Read as unsigned numbers they would land on address 0 of universe 0.
            Logger::log(LogLevel::ERROR, "Device patch of " + id + " has a negative address or universe. Skipping it.");
            continue;
        }
        const std::string mapKey = m[0]->asString();
        const unsigned int address = m[1]->asUInt32();
        const unsigned int universe = m[2]->asUInt32();
        patch.patchDevice(id, new DMXDevicePatch(mapKey, address, universe));
        Logger::log(LogLevel::INFO, "Patched " + id + " to " + std::to_string(universe) + "/" +
                                        std::to_string(address) + " using profile " + mapKey);
    }
}

} // namespace

DMXPatch::DMXPatch(const JSONNode &node) : DMXPatch() {
    BuiltInterfaces built;
    // Interfaces and maps in document order, so their messages come in the file's order.
    for (const JSONNode &member : node) {
        if (member.name() == "interfaces")
            readInterfaces(member, node.name(), built);
        else if (member.name() == "deviceMaps")
            readDeviceMaps(member, *this);
    }
    readAssignments(node.find("universes"), built, *this);
    readDevicePatches(node.find("devicePatch"), *this);

    // Interfaces that no assignment named are not part of the patch.
    for (auto &entry : built) {
        auto held = interfaces_.find(entry.first);
        if (held != interfaces_.end() && held->second == entry.second.get())
            static_cast<void>(entry.second.release()); // the patch holds it
    }
}

JSONNode DMXPatch::toJSON() {
    JSONNode node = JSONNode::object();
    node.push_back(JSONNode::string("type", getType()));

    JSONNode interfaces = JSONNode::object("interfaces");
    for (const auto &entry : interfaces_) {
        JSONNode iface = entry.second->toJSON();
        // Named by the key the assignments use, even if the interface's id changed since.
        iface.setName(entry.first);
        interfaces.push_back(std::move(iface));
    }
    node.push_back(std::move(interfaces));

    JSONNode universes = JSONNode::object("universes");
    for (const auto &assignment : interfaceAssignments_)
        universes.push_back(JSONNode::number(assignment.first, assignment.second));
    node.push_back(std::move(universes));

    JSONNode maps = JSONNode::object("deviceMaps");
    for (const auto &map : deviceMaps_) {
        JSONNode mapNode = JSONNode::object(map.first);
        for (const auto &parameter : map.second) {
            JSONNode entry = JSONNode::object(parameter.first);
            entry.push_back(JSONNode::number("start", parameter.second.startAddress));
            entry.push_back(
                JSONNode::string("ctype", nameIn(convTypeToString, DMXDevicePatch::typeValue(parameter.second))));
            writeLayout(parameter.second, entry);
            mapNode.push_back(std::move(entry));
        }
        maps.push_back(std::move(mapNode));
    }
    node.push_back(std::move(maps));

    JSONNode devices = JSONNode::object("devicePatch");
    for (const DMXDevicePatch *devicePatch : devicePatches_.sorted()) {
        JSONNode patch = JSONNode::object(devicePatch->deviceId_);
        patch.push_back(JSONNode::string("mapType", devicePatch->getDMXMapKey()));
        patch.push_back(JSONNode::number("addr", devicePatch->getBaseAddress()));
        patch.push_back(JSONNode::number("universe", devicePatch->getUniverse()));
        devices.push_back(std::move(patch));
    }
    node.push_back(std::move(devices));
    return node;
}

} // namespace Corvantis
