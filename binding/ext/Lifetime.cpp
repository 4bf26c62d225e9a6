// What the managed proxies need to know about native lifetimes beyond the fixed exports: which rig
// a device set belongs to, the devices a rig or snapshot holds (so that device sets forget
// devices that are deleted), whether a load replaced a rig's contents, and which value a device
// holds under a name (so that a replaced value's proxies end). Handles are those of the fixed
// boundary: object addresses, and for values heap std::shared_ptr objects.

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "binding/ext/ExtExport.h"
#include "core/Device.h"
#include "core/DeviceSet.h"
#include "core/DynamicDeviceSet.h"
#include "core/Rig.h"
#include "dmx/DMXPatch.h"
#include "showcontrol/Snapshot.h"

using namespace Corvantis;

namespace {
// Copies up to `capacity` addresses of `devices` into `out`; returns how many there are.
template <typename Range> int listDevices(const Range &devices, void **out, int capacity) {
    int n = 0;
    for (const auto &device : devices) {
        if (n < capacity && out)
            out[n] = device;
        ++n;
    }
    return n;
}

int listDeviceValues(const std::map<std::string, Device *> &devices, void **out, int capacity) {
    int n = 0;
    for (const auto &entry : devices) {
        if (n < capacity && out)
            out[n] = entry.second;
        ++n;
    }
    return n;
}
} // namespace

CORVANTIS_EXT_EXPORT void *CorvantisExt_DeviceSet_rig(void *set) {
    return set ? static_cast<DeviceSet *>(set)->getRig() : nullptr;
}

CORVANTIS_EXT_EXPORT void *CorvantisExt_DynamicDeviceSet_rig(void *set) {
    return set ? static_cast<DynamicDeviceSet *>(set)->getRig() : nullptr;
}

// Removes the given devices from each of `sets`: device sets, or plain sets of devices where
// `isList` says so.
CORVANTIS_EXT_EXPORT void CorvantisExt_DeviceSets_forget(void **sets, const int *isList, int setCount, void **devices,
                                                         int count) {
    if (!sets || !isList || !devices)
        return;
    for (int s = 0; s < setCount; ++s) {
        if (!sets[s])
            continue;
        std::set<Device *> &held =
            isList[s] ? *static_cast<std::set<Device *> *>(sets[s]) : static_cast<DeviceSet *>(sets[s])->getDevices();
        for (int i = 0; i < count && !held.empty(); ++i)
            held.erase(static_cast<Device *>(devices[i]));
    }
}

CORVANTIS_EXT_EXPORT int CorvantisExt_Rig_devices(void *rig, void **out, int capacity) {
    return rig ? listDevices(static_cast<Rig *>(rig)->getDeviceRaw(), out, capacity) : 0;
}

CORVANTIS_EXT_EXPORT int CorvantisExt_Snapshot_devices(void *snapshot, void **out, int capacity) {
    return snapshot ? listDeviceValues(static_cast<ShowControl::Snapshot *>(snapshot)->getRigData(), out, capacity) : 0;
}

// One device of the rig and its serial (null when the rig has none), and whether the rig still
// holds that very device object: a load that replaced the rig's contents deleted it.
CORVANTIS_EXT_EXPORT void *CorvantisExt_Rig_anyDevice(void *rig, std::uint64_t *serial) {
    if (!rig || static_cast<Rig *>(rig)->getDeviceRaw().empty())
        return nullptr;
    Device *device = *static_cast<Rig *>(rig)->getDeviceRaw().begin();
    if (serial)
        *serial = device->serial();
    return device;
}

CORVANTIS_EXT_EXPORT int CorvantisExt_Rig_holdsDevice(void *rig, void *device, std::uint64_t serial) {
    if (!rig)
        return 0;
    const std::set<Device *> &devices = static_cast<Rig *>(rig)->getDeviceRaw();
    auto found = devices.find(static_cast<Device *>(device));
    return found != devices.end() && (*found)->serial() == serial;
}

CORVANTIS_EXT_EXPORT int CorvantisExt_Rig_numPatches(void *rig) {
    return rig ? static_cast<int>(static_cast<Rig *>(rig)->getPatches().size()) : 0;
}

// The value object the device holds under `name`, or null.
CORVANTIS_EXT_EXPORT void *CorvantisExt_Device_param(void *device, const char *name) {
    if (!device || !name)
        return nullptr;
    return corvantisExtGuard([&]() -> void * { return static_cast<Device *>(device)->getParam(name); });
}

// The value object a shared handle of the fixed boundary points to (a heap std::shared_ptr of
// the value's class: 0 CorvantisType, 1 CorvantisFloat, 2 CorvantisEnum, 3 CorvantisColor,
// 4 CorvantisOrientation), as the CorvantisType a device table holds.
CORVANTIS_EXT_EXPORT void *CorvantisExt_Value_address(void *handle, int type) {
    if (!handle)
        return nullptr;
    switch (type) {
    case 0: return static_cast<std::shared_ptr<CorvantisType> *>(handle)->get();
    case 1: return static_cast<CorvantisType *>(static_cast<std::shared_ptr<CorvantisFloat> *>(handle)->get());
    case 2: return static_cast<CorvantisType *>(static_cast<std::shared_ptr<CorvantisEnum> *>(handle)->get());
    case 3: return static_cast<CorvantisType *>(static_cast<std::shared_ptr<CorvantisColor> *>(handle)->get());
    case 4: return static_cast<CorvantisType *>(static_cast<std::shared_ptr<CorvantisOrientation> *>(handle)->get());
    default: return nullptr;
    }
}

// The device patch a DMX patch holds for the device `id`; null for another kind of patch.
CORVANTIS_EXT_EXPORT void *CorvantisExt_Patch_devicePatch(void *patch, const char *id) {
    if (!patch || !id)
        return nullptr;
    return corvantisExtGuard([&]() -> void * {
        DMXPatch *dmx = dynamic_cast<DMXPatch *>(static_cast<Patch *>(patch));
        return dmx ? dmx->getDevicePatch(id) : nullptr;
    });
}
