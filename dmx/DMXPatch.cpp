#include "dmx/DMXPatch.h"

#include <iostream>
#include <shared_mutex>
#include <stdexcept>

#include "core/Device.h"
#include "core/Logger.h"
#include "core/TableName.h"
#include "dmx/ArtNetInterface.h"
#include "dmx/DMXPro2Interface.h"
#include "dmx/E131Interface.h"
#include "dmx/KiNetInterface.h"
#if CORVANTIS_WITH_OLA
#include "dmx/OLAInterface.h"
#endif

namespace Corvantis {

namespace {

constexpr std::size_t universeSize = 512;
constexpr std::int64_t highestUniverse = 65535;

bool universeAllowed(std::int64_t universe) {
    if (universe >= 0 && universe <= highestUniverse)
        return true;
    Logger::log(LogLevel::ERROR, "Universe " + std::to_string(universe) + " is out of range (0-" +
                                     std::to_string(highestUniverse) + ").");
    return false;
}

// The members `names` of `node`, in that order, or nothing when one of them is missing.
std::vector<const JSONNode *> allMembers(const JSONNode &node, std::initializer_list<const char *> names) {
    std::vector<const JSONNode *> found;
    for (const char *name : names) {
        const JSONNode *member = node.find(name);
        if (!member)
            return {};
        found.push_back(member);
    }
    return found;
}

const std::map<std::string, patchData> &emptyMap() {
    static const std::map<std::string, patchData> empty;
    return empty;
}

// The message of an exception escaping an interface, or "Unknown exception" when it has none.
std::string currentExceptionMessage() {
    try {
        throw;
    } catch (const std::exception &e) {
        const char *what = e.what();
        if (what && *what)
            return what;
    } catch (...) {
    }
    return "Unknown exception";
}

} // namespace

// What the previous update pass resolved: one entry per device of its set, in set order, each
// with its range of conversion steps; the ranges lie in entry order, one after the other. An
// entry is reused while its device object, its parameter table, the patch's device patches and
// maps, and the channel layouts of its colours are unchanged; otherwise it is resolved again
// before the device is written.
struct DMXPatch::PassCache {
    struct Entry {
        Device *device = nullptr;
        std::uint64_t serial = 0;
        std::uint64_t parameterVersion = 0;
        DMXDevicePatch *devicePatch = nullptr;  // null: the device is not patched
        unsigned int universe = 0;              // the device patch's, as of `placements`
        unsigned int baseAddress = 0;
        DMXDevicePatch::Range range;
    };
    std::vector<Entry> entries;
    DMXDevicePatch::ConversionsPtr conversions = DMXDevicePatch::makeConversions();
    std::uint64_t structure = 0;   // the patch's structure the entries were resolved with
    std::uint64_t tableEpoch = 0;  // Device::tableEpoch() at the end of the previous pass
    std::uint64_t placements = 0;  // DMXDevicePatch::placementRevision() likewise
};

// ---- construction ----------------------------------------------------------------------------

DMXPatch::DMXPatch() : cache_(std::make_unique<PassCache>()) {}

DMXPatch::DMXPatch(const JSONNode &node) : DMXPatch() {
    const std::string &patchName = node.name();
    std::map<std::string, std::unique_ptr<DMXInterface>> built;

    for (const JSONNode &member : node) {
        if (member.name() == "interfaces") {
            for (const JSONNode &entry : member) {
                const std::string &id = entry.name();
                const JSONNode *type = entry.find("type");
                if (!type)
                    continue;
                const std::string kind = type->asString();
                std::unique_ptr<DMXInterface> iface;
                try {
                    if (kind == "DMXPro2Interface") {
                        auto m = allMembers(entry, {"proNum", "out1", "out2"});
                        if (!m.empty()) {
                            iface = std::make_unique<DMXPro2Interface>(id, m[0]->asInt32(), m[1]->asInt32(),
                                                                       m[2]->asInt32());
                            Logger::log(LogLevel::INFO, "Added DMX USB Pro Mk 2 Interface");
                        }
                    } else if (kind == "KiNetInterface") {
                        auto m = allMembers(entry, {"host", "port", "protocolType"});
                        if (!m.empty()) {
                            iface = std::make_unique<KiNetInterface>(id, m[0]->asString(), m[1]->asInt32(),
                                                                     m[2]->asInt32());
                            Logger::log(LogLevel::INFO,
                                        "Added KiNet Interface \"" + id + "\" with host " + m[0]->asString());
                        }
                    } else if (kind == "ArtNetInterface") {
                        iface = ArtNetInterface::fromJSON(id, entry);
                    } else if (kind == "E131Interface") {
                        iface = E131Interface::fromJSON(id, entry);
                    } else if (kind == "OLAInterface") {
#if CORVANTIS_WITH_OLA
                        iface = OLAInterface::fromJSON(id, entry);
#else
                        Logger::log(LogLevel::WARN, "CorvantisCore built without OLA support. Skipping interface...");
#endif
                    } else {
                        Logger::log(LogLevel::WARN, "Unsupported Interface Type " + kind + " in " + patchName);
                    }
                } catch (...) {
                    Logger::log(LogLevel::ERROR, currentExceptionMessage());
                }
                if (iface)
                    built[id] = std::move(iface);
            }
        } else if (member.name() == "deviceMaps") {
            for (const JSONNode &mapNode : member) {
                std::map<std::string, patchData> map;
                for (const JSONNode &parameter : mapNode) {
                    // Read by position: the start address, then the conversion type's name.
                    if (parameter.size() < 2) {
                        Logger::log(LogLevel::WARN, "Device map " + mapNode.name() + " entry " + parameter.name() +
                                                        " needs a start address and a conversion type. Skipping it.");
                        continue;
                    }
                    patchData data(parameter.at(0).asUInt32(), parameter.at(1).asString());
                    readLayout(parameter, data, mapNode.name());
                    map[parameter.name()] = std::move(data);
                }
                addDeviceMap(mapNode.name(), std::move(map));
                Logger::log(LogLevel::INFO, "Added DMX Map for " + mapNode.name());
            }
        }
    }

    const JSONNode *universes = node.find("universes");
    if (!universes) {
        Logger::log(LogLevel::WARN, "No interfaces assignments found in rig");
    } else {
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
                assignInterface(found->second.get(), static_cast<unsigned int>(universe));
        }
    }

    const JSONNode *devices = node.find("devicePatch");
    if (!devices) {
        Logger::log(LogLevel::WARN, "No devices found in rig");
    } else {
        for (const JSONNode &entry : *devices) {
            const std::string &id = entry.name();
            auto m = allMembers(entry, {"mapType", "addr", "universe"});
            if (m.empty()) {
                Logger::log(LogLevel::WARN,
                            "Device patch of " + id + " needs mapType, addr and universe. Skipping it.");
                continue;
            }
            if (m[1]->asDouble() < 0 || m[2]->asDouble() < 0) {
                // Read as unsigned numbers they would land on address 0 of universe 0.
                Logger::log(LogLevel::ERROR,
                            "Device patch of " + id + " has a negative address or universe. Skipping it.");
                continue;
            }
            const std::string mapKey = m[0]->asString();
            const unsigned int address = m[1]->asUInt32();
            const unsigned int universeNumber = m[2]->asUInt32();
            patchDevice(id, new DMXDevicePatch(mapKey, address, universeNumber));
            Logger::log(LogLevel::INFO, "Patched " + id + " to " + std::to_string(universeNumber) + "/" +
                                            std::to_string(address) + " using profile " + mapKey);
        }
    }

    // Interfaces that no assignment named are not part of the patch.
    for (auto &entry : built) {
        auto held = interfaces_.find(entry.first);
        if (held != interfaces_.end() && held->second == entry.second.get())
            entry.second.release();
    }
}

DMXPatch::~DMXPatch() {
    for (auto &entry : interfaces_) {
        try {
            entry.second->closeInt();
        } catch (...) {
            Logger::log(LogLevel::ERROR, currentExceptionMessage());
        }
        delete entry.second;
    }
    for (auto &entry : devicePatches_)
        delete entry.second;
}

// ---- lifecycle -------------------------------------------------------------------------------

std::string DMXPatch::getType() { return "DMXPatch"; }

void DMXPatch::init() {
    for (auto &entry : interfaces_) {
        try {
            entry.second->init();
        } catch (...) {
            Logger::log(LogLevel::ERROR, currentExceptionMessage());
        }
    }
}

void DMXPatch::close() {
    for (auto &entry : interfaces_)
        entry.second->closeInt();
}

void DMXPatch::update(std::set<Device *> devices) {
    std::lock_guard<std::recursive_mutex> output(outputMutex_);
    {
        // Structural changes of parameter tables wait for this pass; values are read as they are.
        std::shared_lock<std::shared_mutex> tables(Device::parameterTableLock());
        PassCache &cache = *cache_;
        DMXDevicePatch::Conversions &conversions = *cache.conversions;
        if (cache.structure != structure_) {
            cache.entries.clear();
            DMXDevicePatch::truncate(conversions, 0);
            cache.structure = structure_;
        }
        // While no device was created, destroyed or changed structurally, an entry whose device
        // pointer matches is that device with that parameter table.
        const std::uint64_t epoch = Device::tableEpoch();
        const bool tablesUnchanged = epoch == cache.tableEpoch;
        // Base addresses and universes are copied into the entries until one is set again.
        const std::uint64_t placements = DMXDevicePatch::placementRevision();
        const bool placementsUnchanged = placements == cache.placements;

        std::vector<PassCache::Entry> &entries = cache.entries;
        std::size_t index = 0;
        for (Device *device : devices) {
            if (!device)
                continue;
            try {
                PassCache::Entry *entry = index < entries.size() ? &entries[index] : nullptr;
                const bool sameDevice = entry && entry->device == device &&
                                        (tablesUnchanged || (entry->serial == device->serial() &&
                                                             entry->parameterVersion == device->parameterVersion()));
                if (!sameDevice || (entry->devicePatch && !DMXDevicePatch::isCurrent(conversions, entry->range))) {
                    DMXDevicePatch *devicePatch = nullptr;
                    auto patched = devicePatches_.find(device->getId());
                    if (patched != devicePatches_.end())
                        devicePatch = patched->second;
                    const std::map<std::string, patchData> *map = &emptyMap();
                    if (devicePatch) {
                        auto found = deviceMaps_.find(devicePatch->mapKey_);
                        if (found != deviceMaps_.end())
                            map = &found->second;
                    }
                    if (!entry || !DMXDevicePatch::resolveInPlace(conversions, entry->range, *device, *map)) {
                        // Everything from here on is resolved again, in this pass's order.
                        if (entry) {
                            DMXDevicePatch::truncate(conversions, entry->range.first);
                            entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(index), entries.end());
                        }
                        entries.emplace_back();
                        entry = &entries.back();
                        entry->range.first = DMXDevicePatch::size(conversions);
                        entry->range = DMXDevicePatch::resolve(conversions, *device, *map);
                    }
                    entry->devicePatch = devicePatch;
                    if (devicePatch) {
                        entry->universe = devicePatch->universe_;
                        entry->baseAddress = devicePatch->baseAddress_;
                    }
                    entry->serial = device->serial();
                    entry->parameterVersion = device->parameterVersion();
                    entry->device = device;
                } else if (!placementsUnchanged && entry->devicePatch) {
                    entry->universe = entry->devicePatch->universe_;
                    entry->baseAddress = entry->devicePatch->baseAddress_;
                }
                ++index;
                if (entry->devicePatch && entry->universe < universes_.size())
                    DMXDevicePatch::write(universes_[entry->universe].data(), entry->baseAddress, *device, conversions,
                                          entry->range);
            } catch (...) {
                // This device is skipped for this pass; the others and the sending go on.
            }
        }
        if (index < entries.size()) {
            DMXDevicePatch::truncate(conversions, entries[index].range.first);
            entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(index), entries.end());
        }
        cache.tableEpoch = epoch;
        cache.placements = placements;
    }
    sendAll();
}

void DMXPatch::sendAll() {
    std::lock_guard<std::recursive_mutex> output(outputMutex_);
    for (const auto &assignment : interfaceAssignments_) {
        auto iface = interfaces_.find(assignment.first);
        if (iface == interfaces_.end() || assignment.second >= universes_.size())
            continue;
        try {
            iface->second->sendDMX(universes_[assignment.second].data(), assignment.second);
        } catch (...) {
            Logger::log(LogLevel::ERROR, currentExceptionMessage());
        }
    }
    for (auto &iface : interfaces_) {
        try {
            iface.second->endPass();
        } catch (...) {
            Logger::log(LogLevel::ERROR, currentExceptionMessage());
        }
    }
}

// ---- interfaces and universes ----------------------------------------------------------------

bool DMXPatch::growUniverses(unsigned int universe) {
    if (!universeAllowed(universe))
        return false;
    if (universes_.size() < static_cast<std::size_t>(universe) + 1)
        universes_.resize(static_cast<std::size_t>(universe) + 1);
    for (auto &buffer : universes_)
        if (buffer.size() != universeSize)
            buffer.resize(universeSize, 0);
    return true;
}

void DMXPatch::addAssignment(const std::string &id, unsigned int universe) {
    auto range = interfaceAssignments_.equal_range(id);
    for (auto it = range.first; it != range.second; ++it)
        if (it->second == universe)
            return;
    interfaceAssignments_.emplace_hint(range.second, id, universe);
}

bool DMXPatch::addInterface(DMXInterface *iface) {
    if (!iface) {
        Logger::log(LogLevel::ERROR, "Can't add a null interface to a DMXPatch.");
        return false;
    }
    return interfaces_.emplace(iface->getInterfaceId(), iface).second;
}

void DMXPatch::assignInterface(DMXInterface *iface, unsigned int universe) {
    if (!iface) {
        Logger::log(LogLevel::ERROR, "Can't assign a null interface to a universe.");
        return;
    }
    if (!growUniverses(universe))
        return;
    const std::string id = iface->getInterfaceId();
    interfaces_.emplace(id, iface);
    addAssignment(id, universe);
}

void DMXPatch::assignInterface(std::string id, unsigned int universe) {
    auto found = interfaces_.find(id);
    if (found == interfaces_.end()) {
        Logger::log(LogLevel::ERROR, "No interface with id " + id + " found in DMXPatch object.");
        return;
    }
    assignInterface(found->second, universe);
}

void DMXPatch::moveInterface(std::string id, unsigned int oldUniverse, unsigned int newUniverse) {
    if (!growUniverses(newUniverse))
        return;
    auto range = interfaceAssignments_.equal_range(id);
    for (auto it = range.first; it != range.second; ++it) {
        if (it->second == oldUniverse) {
            interfaceAssignments_.erase(it);
            break;
        }
    }
    addAssignment(id, newUniverse);
}

void DMXPatch::removeInterface(unsigned int universe, std::string id) {
    for (auto it = interfaceAssignments_.begin(); it != interfaceAssignments_.end();) {
        if (it->second == universe && (id.empty() || it->first == id))
            it = interfaceAssignments_.erase(it);
        else
            ++it;
    }
}

void DMXPatch::deleteInterface(std::string id) {
    auto found = interfaces_.find(id);
    if (found != interfaces_.end()) {
        DMXInterface *iface = found->second;
        interfaces_.erase(found);
        iface->closeInt();
        delete iface;
    }
    interfaceAssignments_.erase(id);
}

DMXInterface *DMXPatch::getInterface(std::string id) {
    auto found = interfaces_.find(id);
    return found == interfaces_.end() ? nullptr : found->second;
}

std::vector<std::string> DMXPatch::getInterfaceIDs() {
    std::vector<std::string> ids;
    ids.reserve(interfaces_.size());
    for (const auto &entry : interfaces_)
        ids.push_back(entry.first);
    return ids;
}

std::multimap<std::string, unsigned int> DMXPatch::getInterfaceInfo() { return interfaceAssignments_; }

// ---- devices and maps ------------------------------------------------------------------------

void DMXPatch::patchDevice(Device *device, DMXDevicePatch *devicePatch) {
    if (!device) {
        Logger::log(LogLevel::ERROR, "Can't patch a null device.");
        return;
    }
    patchDevice(device->getId(), devicePatch);
}

void DMXPatch::patchDevice(std::string id, DMXDevicePatch *devicePatch) {
    if (!devicePatch) {
        Logger::log(LogLevel::ERROR, "Can't patch device " + id + " with a null device patch.");
        return;
    }
    DMXDevicePatch *&slot = devicePatches_[id];
    if (slot != devicePatch)
        delete slot;
    slot = devicePatch;
    structureChanged();
}

DMXDevicePatch *DMXPatch::getDevicePatch(std::string id) {
    auto found = devicePatches_.find(id);
    return found == devicePatches_.end() ? nullptr : found->second;
}

void DMXPatch::deleteDevice(std::string id) {
    auto found = devicePatches_.find(id);
    if (found == devicePatches_.end())
        return;
    delete found->second;
    devicePatches_.erase(found);
    structureChanged();
}

void DMXPatch::addDeviceMap(std::string id, std::map<std::string, patchData> map) {
    deviceMaps_[id] = std::move(map);
    structureChanged();
}

void DMXPatch::addParameter(std::string mapId, std::string paramName, unsigned int address, conversionType type) {
    deviceMaps_[mapId][paramName] = patchData(address, type);
    structureChanged();
}

int DMXPatch::sizeOfDeviceMap(std::string id) {
    auto found = deviceMaps_.find(id);
    if (found == deviceMaps_.end())
        return -1;
    int size = 0;
    for (const auto &entry : found->second)
        size += static_cast<int>(writtenSlots(entry.second).size());
    return size;
}

// ---- raw data and diagnostics ----------------------------------------------------------------

bool DMXPatch::setRawData(unsigned int universe, std::vector<unsigned char> data) {
    if (data.size() != universeSize) {
        Logger::log(LogLevel::ERROR, "Set raw DMX data failure: buffer is not 512 bytes long.");
        return false;
    }
    std::lock_guard<std::recursive_mutex> output(outputMutex_);
    if (universe >= universes_.size()) {
        Logger::log(LogLevel::ERROR,
                    "Set raw DMX data failure: universe " + std::to_string(universe) + " does not exist.");
        return false;
    }
    universes_[universe] = std::move(data);
    sendAll();
    return true;
}

void DMXPatch::dumpUniverse(unsigned int universe) {
    std::string text;
    {
        std::lock_guard<std::recursive_mutex> output(outputMutex_);
        if (universe >= universes_.size()) {
            Logger::log(LogLevel::ERROR, "Can't dump universe " + std::to_string(universe) + ": it does not exist.");
            return;
        }
        const std::vector<unsigned char> &buffer = universes_[universe];
        text.reserve(16 + buffer.size() * 8);
        text += "Universe " + std::to_string(universe) + "\n";
        for (std::size_t i = 0; i < buffer.size(); ++i) {
            text += std::to_string(i);
            text += ':';
            text += std::to_string(static_cast<unsigned int>(buffer[i]));
            text += '\n';
        }
        text += '\n';
    }
    std::cout.write(text.data(), static_cast<std::streamsize>(text.size()));
    std::cout.flush();
}

void DMXPatch::dumpUniverses() {
    for (std::size_t universe = 0; universe < universes_.size(); ++universe)
        dumpUniverse(static_cast<unsigned int>(universe));
}

bool DMXPatch::copyUniverse(unsigned int universe, std::vector<unsigned char> &out) const {
    std::lock_guard<std::recursive_mutex> output(outputMutex_);
    if (universe >= universes_.size()) {
        out.clear();
        return false;
    }
    out = universes_[universe];
    return true;
}

const std::vector<unsigned char> &DMXPatch::getUniverseData(unsigned int universe) const {
    static const std::vector<unsigned char> none;
    return universe < universes_.size() ? universes_[universe] : none;
}

// ---- JSON ------------------------------------------------------------------------------------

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
    for (const auto &entry : devicePatches_) {
        JSONNode patch = JSONNode::object(entry.first);
        patch.push_back(JSONNode::string("mapType", entry.second->getDMXMapKey()));
        patch.push_back(JSONNode::number("addr", entry.second->getBaseAddress()));
        patch.push_back(JSONNode::number("universe", entry.second->getUniverse()));
        devices.push_back(std::move(patch));
    }
    node.push_back(std::move(devices));
    return node;
}

} // namespace Corvantis
