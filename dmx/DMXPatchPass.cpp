// The DMX patch's update pass: the devices write their values through the conversions resolved
// for them in an earlier pass (the pass cache), then every assignment sends its universe.

#include <shared_mutex>

#include "core/Device.h"
#include "core/Logger.h"
#include "dmx/DMXPatch.h"
#include "dmx/DMXPatchInternals.h"

namespace Corvantis {

using DMXPatchInternals::currentExceptionMessage;

namespace {

const std::map<std::string, patchData> &emptyMap() {
    static const std::map<std::string, patchData> empty;
    return empty;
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

DMXPatch::PassCachePtr DMXPatch::makePassCache() { return PassCachePtr(new PassCache); }

void DMXPatch::PassCacheDeleter::operator()(PassCache *cache) const { delete cache; }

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

} // namespace Corvantis
