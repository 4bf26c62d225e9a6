#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/IdIndex.h"
#include "core/JSONNode.h"
#include "dmx/DMXDevicePatch.h"
#include "dmx/DMXInterface.h"
#include "dmx/Patch.h"

namespace Corvantis {

class Rig;

/// The DMX output stage: one 512-byte buffer per universe, the interfaces that send them, where
/// each device lives (`DMXDevicePatch`) and the device maps that say how each parameter becomes
/// bytes.
///
/// On every update pass each patched device writes its values into its universe (in the order
/// of the device set, so that of two devices patched to the same slots the later one wins), then
/// every interface assignment sends its universe (interface id ascending, insertion order within
/// one id), changed or not, and every interface is told that the pass ended
/// (`DMXInterface::endPass`). Buffers are never cleared between passes. The patch owns its
/// interfaces and device patches; change its structure only while the rig's loop is stopped.
///
/// The pass keeps what it resolved (which device each device patch names, and the value objects
/// and colour channels its map reads) and resolves again what changed since: the device set, a
/// parameter added, replaced or deleted, a colour channel added or removed, a map or a device
/// patch changed. Its work and its memory grow with the devices the patch patches; the rig's
/// pass (`updateRig`) costs nothing for devices the patch does not patch.
class DMXPatch : public Patch {
public:
    DMXPatch();
    /// Builds interfaces, device maps, universe assignments and device patches from a patch
    /// object as written by `toJSON`. The node's name is the patch name used in messages.
    DMXPatch(const JSONNode &node);
    /// Closes and deletes every interface, deletes every device patch.
    ~DMXPatch() override;

    /// Writes every patched device of `devices` into its universe, then sends every assigned
    /// universe. A failing device is skipped; the others and the sending go on. Assignments whose
    /// interface the patch does not hold are skipped. Holds Device::parameterTableLock() shared
    /// while the devices are written.
    void update(std::set<Device *> devices) override;
    /// The rig's pass: what `update` does with a copy of the rig's device set, without copying the
    /// set or walking it. The devices of the patch's device patches are looked up in the rig when
    /// its membership (`Rig::membershipRevision`) or the patch's structure changed, and kept
    /// otherwise. The rig calls it in place of `update` while `updateIsOwn()`.
    void updateRig(Rig &rig);
    /// Whether `update` is this class's own: true for a DMXPatch and for a managed subclass that
    /// does not override `update`; false for any other subclass, which the rig calls through
    /// `update` with its copy of the set, as the boundary defines.
    bool updateIsOwn() const;
    /// Initialises every interface in id order; a failing one is logged and the next one tried.
    void init() override;
    /// Closes every interface in id order.
    void close() override;
    /// "type", "interfaces", "universes", "deviceMaps", "devicePatch".
    JSONNode toJSON() override;
    /// "DMXPatch".
    std::string getType() override;
    /// Deletes the device patch stored under the id.
    void deleteDevice(std::string id) override;

    /// Takes the interface unless one with the same id is held (then false; the caller keeps it).
    bool addInterface(DMXInterface *iface);
    /// Holds the interface (unless one with its id is held already, then the given one is not
    /// taken) and assigns it to `universe`, growing the universe buffers to universe + 1. A
    /// universe above 65535 is refused with an error (the interface is not taken).
    void assignInterface(DMXInterface *iface, unsigned int universe);
    void assignInterface(const std::string &id, unsigned int universe);
    /// Moves the first assignment of `id` from the old universe to the new one, growing the
    /// buffers as `assignInterface` does; an assignment that exists already is not doubled.
    void moveInterface(const std::string &id, unsigned int oldUniverse, unsigned int newUniverse);
    /// Removes the assignments of `universe` to `id` (every interface for an empty id).
    void removeInterface(unsigned int universe, const std::string &id = "");
    /// Closes and deletes the interface and removes its assignments.
    void deleteInterface(const std::string &id);
    DMXInterface *getInterface(const std::string &id) const;
    /// The ids of all held interfaces, ascending.
    std::vector<std::string> getInterfaceIDs() const;
    /// A copy of the assignments (interface id to universe).
    std::multimap<std::string, unsigned int> getInterfaceInfo() const;

    /// Stores `devicePatch` (taking ownership) under the device's id, replacing and deleting an
    /// earlier one (unless it is the same object). A null device or device patch, and a device
    /// patch that a patch holds already under another id (or another patch holds), are refused
    /// with an error (the caller keeps the device patch).
    void patchDevice(Device *device, DMXDevicePatch *devicePatch);
    void patchDevice(const std::string &id, DMXDevicePatch *devicePatch);
    DMXDevicePatch *getDevicePatch(const std::string &id) const;
    /// Stores a copy of the map under `id`.
    void addDeviceMap(const std::string &id, std::map<std::string, patchData> map);
    /// Sets one parameter of the device map `mapId`, creating the map when needed.
    void addParameter(const std::string &mapId, const std::string &paramName, unsigned int address,
                      conversionType type);
    /// The sum of the channel widths of the map's conversions; -1 when there is no such map.
    int sizeOfDeviceMap(const std::string &id);

    /// Replaces universe `universe` with exactly 512 bytes and sends every assignment; false (with
    /// an error) for another length or a universe the patch does not have.
    bool setRawData(unsigned int universe, std::vector<unsigned char> data);
    /// Prints "Universe n", then one "index:value" line per byte and an empty line, to standard
    /// output. A universe the patch does not have prints nothing (an error is logged).
    void dumpUniverse(unsigned int universe);
    void dumpUniverses();

    /// The bytes of one universe (empty for a universe the patch does not have). Not synchronised
    /// with update passes (the first call for a universe that no interface is assigned and no
    /// device wrote makes its 512 bytes: make it while no pass runs).
    const std::vector<unsigned char> &getUniverseData(unsigned int universe) const;
    /// Copies the bytes of one universe into `out` as the last pass wrote and sent them (waits
    /// for a pass in progress, so the copy is one whole frame); false, leaving `out` empty, for a
    /// universe the patch does not have. For displays that read at their own rate from another
    /// thread: it adds no work to the update passes.
    bool copyUniverse(unsigned int universe, std::vector<unsigned char> &out) const;
    unsigned int getNumUniverses() const { return static_cast<unsigned int>(universes_.size()); }

protected:
    /// For the binding: a managed subclass's director tells whether the managed class overrides
    /// `update` (see updateIsOwn).
    void noteManagedUpdate(bool overridden) {
        managedUpdate_ = overridden ? ManagedUpdate::Overridden : ManagedUpdate::Inherited;
    }

private:
    enum class ManagedUpdate : std::uint8_t { Unknown, Inherited, Overridden };

    // What the previous update pass resolved (DMXPatchPass.cpp).
    struct PassCache;
    struct PassCacheDeleter {
        void operator()(PassCache *cache) const;
    };
    typedef std::unique_ptr<PassCache, PassCacheDeleter> PassCachePtr;
    static PassCachePtr makePassCache();

    // Grows the buffers to hold `universe`; false (with an error) above 65535.
    bool growUniverses(unsigned int universe);
    // Sends every assignment whose interface and buffer exist, in assignment order.
    void sendAll();
    // Binds the pass cache to the devices of `devices` (or of the rig) that the patch patches,
    // unless it is bound to them already.
    void bindToSet(const std::set<Device *> &devices);
    void bindToRig(Rig &rig);
    // Writes the bound devices (resolving what changed), then sends.
    void writeAndSend();
    // Resolves the entries whose tables or colour layouts changed, and those not resolved yet,
    // and copies every entry's place from its device patch.
    void refreshEntries(bool tablesChanged, bool layoutsChanged);
    // Adds the assignment unless it exists; the buffers already hold the universe.
    void addAssignment(const std::string &id, unsigned int universe);
    // Marks the device patches and maps as changed, so the next pass resolves them again.
    void structureChanged() { ++structure_; }

    // The universes' bytes, by universe number: 512 for a universe an interface was assigned, a
    // device wrote or `getUniverseData` returned, none (read as 512 zeros) for the others, so
    // that a patch of a few universes with high numbers holds the bytes of those only. (Mutable:
    // `getUniverseData` makes the buffer it returns, which stays the universe's.)
    mutable std::vector<std::vector<unsigned char>> universes_;
    // The buffer of `universe` (< universes_.size()), made when it has none.
    std::vector<unsigned char> &writableUniverse(unsigned int universe) const;
    // The bytes of `universe` (< universes_.size()): 512 zeros while it has no buffer.
    const std::vector<unsigned char> &universeBytes(unsigned int universe) const;
    std::multimap<std::string, unsigned int> interfaceAssignments_;
    std::map<std::string, DMXInterface *> interfaces_;
    struct DevicePatchId {
        const std::string &operator()(const DMXDevicePatch &devicePatch) const { return devicePatch.deviceId_; }
    };
    IdIndex<DMXDevicePatch, DevicePatchId> devicePatches_;
    std::map<std::string, std::map<std::string, patchData>> deviceMaps_;

    // Serialises writing and sending the buffers (update passes, setRawData, dumps).
    mutable std::recursive_mutex outputMutex_;
    // Changes with every change of the device patches or device maps.
    std::uint64_t structure_ = 1;
    // What the previous update pass resolved, per device in set order.
    PassCachePtr cache_;
    ManagedUpdate managedUpdate_ = ManagedUpdate::Unknown;
};

} // namespace Corvantis
