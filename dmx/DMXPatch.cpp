// The DMX patch's structure: interfaces and their universes, device patches and maps, raw data
// and dumps. The rig-file form is in DMXPatchFile.cpp, the update pass in DMXPatchPass.cpp.

#include "dmx/DMXPatch.h"

#include <exception>
#include <iostream>

#include "core/Device.h"
#include "core/Logger.h"
#include "dmx/DMXPatchInternals.h"

namespace Corvantis {

using DMXPatchInternals::callLogged;
using DMXPatchInternals::universeAllowed;
using DMXPatchInternals::universeSize;

// The signed 64-bit parameter lets a negative number from a rig file arrive as negative, and takes
// each 32-bit unsigned value unchanged: 4294967295 is refused here, before growUniverses computes
// universe + 1.
bool DMXPatchInternals::universeAllowed(std::int64_t universe) {
    if (universe >= 0 && universe <= highestUniverse)
        return true;
    Logger::log(LogLevel::ERROR, "Universe " + std::to_string(universe) + " is out of range (0-" +
                                     std::to_string(highestUniverse) + ").");
    return false;
}

// ---- construction ----------------------------------------------------------------------------

DMXPatch::DMXPatch() : cache_(makePassCache()) {}

DMXPatch::~DMXPatch() {
    for (auto &entry : interfaces_) {
        // Closing must come before the delete, because the interface's own destructor does not
        // close the output.
        callLogged([&] { entry.second->closeInt(); });
        delete entry.second;
    }
    devicePatches_.forEach([](DMXDevicePatch *devicePatch) { delete devicePatch; });
}

// ---- lifecycle -------------------------------------------------------------------------------

std::string DMXPatch::getType() { return "DMXPatch"; }

void DMXPatch::init() {
    for (auto &entry : interfaces_)
        callLogged([&] { entry.second->init(); });
}

void DMXPatch::close() {
    for (auto &entry : interfaces_)
        entry.second->closeInt();
}

// ---- interfaces and universes ----------------------------------------------------------------

bool DMXPatch::growUniverses(unsigned int universe) {
    if (!universeAllowed(universe))
        return false;
    // Only grows, and adds empty entries: universe 5 on an empty patch gives six entries, of which
    // only number 5 then gets its 512 bytes. Growing can move the entries, so a reference from
    // getUniverseData must not be kept across it.
    if (universes_.size() < static_cast<std::size_t>(universe) + 1)
        universes_.resize(static_cast<std::size_t>(universe) + 1);
    writableUniverse(universe);
    return true;
}

std::vector<unsigned char> &DMXPatch::writableUniverse(unsigned int universe) const {
    std::vector<unsigned char> &buffer = universes_[universe];
    // Empty means "no buffer yet". An existing buffer keeps its bytes, so assigning a second
    // interface to a universe in use does not blank it.
    if (buffer.empty())
        buffer.assign(universeSize, 0);
    return buffer;
}

// Unlike writableUniverse this makes no buffer: universes without one share a single static block
// of zeros, so copying or dumping them adds nothing to the patch's memory.
const std::vector<unsigned char> &DMXPatch::universeBytes(unsigned int universe) const {
    static const std::vector<unsigned char> zeros(universeSize, 0);
    const std::vector<unsigned char> &buffer = universes_[universe];
    return buffer.empty() ? zeros : buffer;
}

void DMXPatch::addAssignment(const std::string &id, unsigned int universe) {
    // The multimap would accept the same pair twice, and the universe would then go out twice in
    // each pass.
    auto range = interfaceAssignments_.equal_range(id);
    for (auto it = range.first; it != range.second; ++it)
        if (it->second == universe)
            return;
    // The hint places the new entry last among those of this id, which keeps the order of
    // insertion: universes 4 and then 2 are sent as 4, 2.
    interfaceAssignments_.emplace_hint(range.second, id, universe);
}

bool DMXPatch::addInterface(DMXInterface *iface) {
    if (!iface) {
        Logger::log(LogLevel::ERROR, "Can't add a null interface to a DMXPatch.");
        return false;
    }
    // The key is the id at this moment; a later setInterfaceId does not move the entry.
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
    // Does nothing when the id is held already. The universe then goes to the held interface, and
    // the given one stays with the caller, who can tell by comparing pointers with getInterface,
    // as no result is returned.
    interfaces_.emplace(id, iface);
    addAssignment(id, universe);
}

void DMXPatch::assignInterface(const std::string &id, unsigned int universe) {
    auto found = interfaces_.find(id);
    if (found == interfaces_.end()) {
        Logger::log(LogLevel::ERROR, "No interface with id " + id + " found in DMXPatch object.");
        return;
    }
    assignInterface(found->second, universe);
}

void DMXPatch::moveInterface(const std::string &id, unsigned int oldUniverse, unsigned int newUniverse) {
    // Checked before anything is erased, so a refused target leaves the old assignment in place.
    if (!growUniverses(newUniverse))
        return;
    auto range = interfaceAssignments_.equal_range(id);
    for (auto it = range.first; it != range.second; ++it) {
        if (it->second == oldUniverse) {
            interfaceAssignments_.erase(it);
            // Erasing has invalidated the iterator, so the loop must end here.
            break;
        }
    }
    // Runs even when no assignment to the old universe was found, so the call can also add one.
    // With universes 1 and 2 assigned, moving 1 to 2 leaves just 2.
    addAssignment(id, newUniverse);
}

void DMXPatch::removeInterface(unsigned int universe, const std::string &id) {
    // Assignments are keyed by id, so finding a universe takes a walk over the whole map. The
    // interface itself stays held, even without universes.
    for (auto it = interfaceAssignments_.begin(); it != interfaceAssignments_.end();) {
        if (it->second == universe && (id.empty() || it->first == id))
            it = interfaceAssignments_.erase(it);
        else
            ++it;
    }
}

void DMXPatch::deleteInterface(const std::string &id) {
    auto found = interfaces_.find(id);
    if (found != interfaces_.end()) {
        DMXInterface *iface = found->second;
        interfaces_.erase(found);
        iface->closeInt();
        delete iface;
    }
    // Also done when no such interface is held, since moveInterface can add assignments for an
    // unknown id.
    interfaceAssignments_.erase(id);
}

DMXInterface *DMXPatch::getInterface(const std::string &id) const {
    auto found = interfaces_.find(id);
    return found == interfaces_.end() ? nullptr : found->second;
}

std::vector<std::string> DMXPatch::getInterfaceIDs() const {
    std::vector<std::string> ids;
    ids.reserve(interfaces_.size());
    for (const auto &entry : interfaces_)
        ids.push_back(entry.first);
    return ids;
}

std::multimap<std::string, unsigned int> DMXPatch::getInterfaceInfo() const { return interfaceAssignments_; }

// ---- devices and maps ------------------------------------------------------------------------

void DMXPatch::patchDevice(Device *device, DMXDevicePatch *devicePatch) {
    if (!device) {
        Logger::log(LogLevel::ERROR, "Can't patch a null device.");
        return;
    }
    patchDevice(device->getId(), devicePatch);
}

void DMXPatch::patchDevice(const std::string &id, DMXDevicePatch *devicePatch) {
    if (!devicePatch) {
        Logger::log(LogLevel::ERROR, "Can't patch device " + id + " with a null device patch.");
        return;
    }
    // A patch already stored here under the same id passes this test and is kept as it is below.
    if (devicePatch->owner_ && (devicePatch->owner_ != this || devicePatch->deviceId_ != id)) {
        // Held twice, it would be deleted twice.
        Logger::log(LogLevel::ERROR, "Can't patch device " + id + " with a device patch that " +
                                         (devicePatch->owner_ == this ? "device " + devicePatch->deviceId_ + " holds."
                                                                      : "another patch holds."));
        return;
    }
    DMXDevicePatch *held = devicePatches_.find(id);
    if (held != devicePatch) {
        if (held) {
            // Taken out of the index before the delete, because the index reads its key from the
            // object itself.
            devicePatches_.erase(id);
            delete held;
        }
        devicePatch->owner_ = this;
        // Must be set before the insert: deviceId_ is the key the index uses.
        devicePatch->deviceId_ = id;
        devicePatches_.insert(devicePatch);
    }
    structureChanged();
}

DMXDevicePatch *DMXPatch::getDevicePatch(const std::string &id) const { return devicePatches_.find(id); }

void DMXPatch::deleteDevice(std::string id) {
    DMXDevicePatch *removed = devicePatches_.erase(id);
    // An unknown id leaves the structure number alone, so the next pass need not resolve anything
    // again.
    if (!removed)
        return;
    delete removed;
    structureChanged();
}

void DMXPatch::addDeviceMap(const std::string &id, std::map<std::string, patchData> map) {
    deviceMaps_[id] = std::move(map);
    structureChanged();
}

void DMXPatch::addParameter(const std::string &mapId, const std::string &paramName, unsigned int address,
                            conversionType type) {
    // Replaces the parameter's whole entry, not just its address and type.
    deviceMaps_[mapId][paramName] = patchData(address, type);
    structureChanged();
}

int DMXPatch::sizeOfDeviceMap(const std::string &id) {
    auto found = deviceMaps_.find(id);
    if (found == deviceMaps_.end())
        return -1;
    int size = 0;
    // Adds up slots without regard to addresses: parameters writing 1 and 2 slots give 3 even
    // where they overlap. A map without parameters gives 0, a missing one -1.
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
    // Held until sendAll returns, so no update pass can write into the new bytes before they are
    // sent.
    std::lock_guard<std::recursive_mutex> output(outputMutex_);
    if (universe >= universes_.size()) {
        Logger::log(LogLevel::ERROR,
                    "Set raw DMX data failure: universe " + std::to_string(universe) + " does not exist.");
        return false;
    }
    // The next pass overwrites the slots that patched devices write; the others keep these bytes,
    // as buffers are not cleared.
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
        const std::vector<unsigned char> &buffer = universeBytes(universe);
        // Enough for the longest text: 16 for "Universe 65535", its line break and the closing
        // empty line, and 8 per slot, as in "511:255" with its line break.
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
    // Printed after the lock is released, so a slow console does not hold up the update passes.
    std::cout.write(text.data(), static_cast<std::streamsize>(text.size()));
    std::cout.flush();
}

void DMXPatch::dumpUniverses() {
    // Each universe is locked on its own, so two universes in one dump can come from different
    // passes.
    for (std::size_t universe = 0; universe < universes_.size(); ++universe)
        dumpUniverse(static_cast<unsigned int>(universe));
}

bool DMXPatch::copyUniverse(unsigned int universe, std::vector<unsigned char> &out) const {
    std::lock_guard<std::recursive_mutex> output(outputMutex_);
    if (universe >= universes_.size()) {
        out.clear();
        return false;
    }
    out = universeBytes(universe);
    return true;
}

const std::vector<unsigned char> &DMXPatch::getUniverseData(unsigned int universe) const {
    static const std::vector<unsigned char> none;
    // Makes a real buffer instead of returning the shared zeros, so the caller's reference shows
    // what later passes write.
    return universe < universes_.size() ? writableUniverse(universe) : none;
}

} // namespace Corvantis
