// The DMX patch's update pass: the devices write their values through the conversions resolved
// for them in an earlier pass (the pass cache), then every assignment sends its universe.

#include <algorithm>
#include <functional>
#include <shared_mutex>
#include <typeinfo>

#include "core/CorvantisColor.h"
#include "core/Device.h"
#include "core/Logger.h"
#include "core/Rig.h"
#include "dmx/DMXConversions.h"
#include "dmx/DMXPatch.h"
#include "dmx/DMXPatchInternals.h"

namespace Corvantis {

using DMXPatchInternals::callLogged;
using DMXPatchInternals::callQuietly;

namespace {

// The universe of an entry that is not written in this pass: no patch has it.
constexpr unsigned int unwritten = ~0u;

const std::map<std::string, patchData> &emptyMap() {
    static const std::map<std::string, patchData> empty;
    return empty;
}

} // namespace

// What the passes resolved. The entries are the devices of the bound set (the rig's devices, or
// the set handed to `update`) that the patch patches, in set order (by address), each with its
// device patch and its range of conversion steps. The ranges of entries [0, resolved) lie in
// entry order, one after the other; an entry from `resolved` on is resolved (its steps appended)
// when the pass reaches it. A resolved entry is reused while its device's parameter table (its
// version) and the channel layouts of its colours are unchanged, and resolved again otherwise.
//
// The binding is made again when the patch's structure (its device patches and maps) changed,
// and when the set changed: for the rig, when its membership revision changed; for a set handed
// to `update`, when it holds other pointers than the last one or a device was created or
// destroyed since (a pointer may then name another device).
struct DMXPatch::PassCache {
    struct Entry {
        Device *device = nullptr;
        DMXDevicePatch *devicePatch = nullptr;
        std::uint64_t parameterVersion = 0; // the device's, when its steps were resolved
        unsigned int universe = 0;          // the device patch's, as of `placements` (or `unwritten`)
        unsigned int baseAddress = 0;
        DMXDevicePatch::Range range;
    };
    std::vector<Entry> entries;
    std::size_t resolved = 0;
    DMXDevicePatch::ConversionsPtr conversions = DMXDevicePatch::makeConversions();

    std::uint64_t structure = 0;  // the patch's structure the entries were bound with
    std::uint64_t membership = 0; // the rig's membership revision; 0: bound to `set`
    std::vector<Device *> set;    // the set handed to `update` (bound through `update` only)
    std::uint64_t objects = 0;    // Device::objectEpoch() when bound to `set`
    // Of the previous pass:
    std::uint64_t tableEpoch = 0; // Device::tableEpoch() at its start
    std::uint64_t layouts = 0;    // CorvantisColor::watchedLayoutRevision() at its start
    std::uint64_t placements = 0; // DMXDevicePatch::placementRevision() at its start
    bool failed = false;          // an entry failed to resolve: every entry is checked again

    // Drops every entry and every step.
    void unbind() {
        entries.clear();
        resolved = 0;
        DMXDevicePatch::truncate(*conversions, 0);
    }
};

DMXPatch::PassCachePtr DMXPatch::makePassCache() { return PassCachePtr(new PassCache); }

void DMXPatch::PassCacheDeleter::operator()(PassCache *cache) const { delete cache; }

bool DMXPatch::updateIsOwn() const {
    if (managedUpdate_ != ManagedUpdate::Unknown)
        return managedUpdate_ == ManagedUpdate::Inherited;
    return typeid(*this) == typeid(DMXPatch);
}

void DMXPatch::update(std::set<Device *> devices) {
    std::lock_guard<std::recursive_mutex> output(outputMutex_);
    bindToSet(devices);
    writeAndSend();
}

void DMXPatch::updateRig(Rig &rig) {
    std::lock_guard<std::recursive_mutex> output(outputMutex_);
    bindToRig(rig);
    writeAndSend();
}

void DMXPatch::bindToSet(const std::set<Device *> &devices) {
    PassCache &cache = *cache_;
    const std::uint64_t objects = Device::objectEpoch();
    if (cache.membership == 0 && cache.structure == structure_ && cache.objects == objects &&
        cache.set.size() == devices.size() && std::equal(devices.begin(), devices.end(), cache.set.begin()))
        return;
    cache.unbind();
    cache.set.assign(devices.begin(), devices.end());
    for (Device *device : devices) {
        if (!device)
            continue;
        if (DMXDevicePatch *patched = devicePatches_.find(device->id_)) {
            cache.entries.emplace_back();
            cache.entries.back().device = device;
            cache.entries.back().devicePatch = patched;
        }
    }
    cache.structure = structure_;
    cache.membership = 0;
    cache.objects = objects;
}

void DMXPatch::bindToRig(Rig &rig) {
    PassCache &cache = *cache_;
    const std::uint64_t membership = rig.membershipRevision();
    if (cache.membership == membership && cache.structure == structure_)
        return;
    cache.unbind();
    std::vector<Device *>().swap(cache.set);
    cache.entries.reserve(devicePatches_.size());
    devicePatches_.forEach([&](DMXDevicePatch *patched) {
        if (Device *device = rig.getDevice(patched->deviceId_)) {
            cache.entries.emplace_back();
            cache.entries.back().device = device;
            cache.entries.back().devicePatch = patched;
        }
    });
    cache.entries.shrink_to_fit();
    // In the set's order, as `update` writes them.
    std::sort(cache.entries.begin(), cache.entries.end(), [](const PassCache::Entry &a, const PassCache::Entry &b) {
        return std::less<Device *>()(a.device, b.device);
    });
    cache.structure = structure_;
    cache.membership = membership;
}

void DMXPatch::writeAndSend() {
    {
        // Structural changes of parameter tables wait for this pass; values are read as they are.
        std::shared_lock<std::shared_mutex> tables(Device::parameterTableLock());
        PassCache &cache = *cache_;
        DMXDevicePatch::Conversions &conversions = *cache.conversions;
        // While no table changed structurally, every resolved entry's parameter table is current;
        // while no watched colour layout changed, so are its colour slots; and while no device
        // patch was placed again, its base address and universe.
        const std::uint64_t epoch = Device::tableEpoch();
        const std::uint64_t layouts = CorvantisColor::watchedLayoutRevision();
        const std::uint64_t placements = DMXDevicePatch::placementRevision();
        if (epoch != cache.tableEpoch || layouts != cache.layouts || placements != cache.placements ||
            cache.resolved < cache.entries.size() || cache.failed)
            refreshEntries(epoch != cache.tableEpoch || cache.failed, layouts != cache.layouts || cache.failed);
        cache.tableEpoch = epoch;
        cache.layouts = layouts;
        cache.placements = placements;

        // What the loop reads is kept in locals: a byte store may alias anything.
        const PassCache::Entry *const entries = cache.entries.data();
        const std::size_t count = cache.entries.size();
        std::vector<unsigned char> *const buffers = universes_.data();
        const std::size_t universeCount = universes_.size();
        for (std::size_t index = 0; index < count; ++index) {
            // The values of a device a few entries ahead are fetched while this one is written.
            constexpr std::size_t ahead = 8;
            if (index + ahead < count)
                DMXDevicePatch::prefetch(conversions, entries[index + ahead].range);
            const PassCache::Entry &entry = entries[index];
            if (entry.universe >= universeCount)
                continue;
            // A device that fails is skipped for this pass; the others and the sending go on.
            callQuietly([&] {
                // A universe no interface is assigned gets its bytes when a device first writes it.
                unsigned char *data = buffers[entry.universe].data();
                if (!data)
                    data = writableUniverse(entry.universe).data();
                DMXDevicePatch::write(data, entry.baseAddress, *entry.device, conversions, entry.range);
            });
        }
    }
    sendAll();
}

void DMXPatch::refreshEntries(bool tablesChanged, bool layoutsChanged) {
    PassCache &cache = *cache_;
    DMXDevicePatch::Conversions &conversions = *cache.conversions;
    cache.failed = false;
    // Steps past the resolved entries (left by a pass that failed while resolving) go.
    DMXDevicePatch::truncate(conversions, cache.resolved == 0 ? 0
                                                              : cache.entries[cache.resolved - 1].range.first +
                                                                    cache.entries[cache.resolved - 1].range.count);
    std::vector<PassCache::Entry> &entries = cache.entries;
    const std::size_t resolvedBefore = cache.resolved;
    for (std::size_t index = 0; index < entries.size(); ++index) {
        PassCache::Entry &entry = entries[index];
        Device &device = *entry.device;
        const bool resolved = callQuietly([&] {
            const bool stale = index >= cache.resolved ||
                               (tablesChanged && entry.parameterVersion != device.parameterVersion()) ||
                               (layoutsChanged && !DMXDevicePatch::isCurrent(conversions, entry.range));
            if (stale) {
                const std::map<std::string, patchData> *map = &emptyMap();
                auto found = deviceMaps_.find(entry.devicePatch->mapKey_.str());
                if (found != deviceMaps_.end())
                    map = &found->second;
                if (index >= cache.resolved ||
                    !DMXDevicePatch::resolveInPlace(conversions, entry.range, device, *map)) {
                    // This entry and every later one are resolved again, in entry order.
                    if (index < cache.resolved) {
                        DMXDevicePatch::truncate(conversions, entry.range.first);
                        cache.resolved = index;
                    }
                    entry.range = DMXDevicePatch::resolve(conversions, device, *map);
                    if (index == cache.resolved)
                        ++cache.resolved;
                }
                entry.parameterVersion = device.parameterVersion();
            }
            entry.universe = entry.devicePatch->universe_;
            entry.baseAddress = entry.devicePatch->baseAddress_;
        });
        if (!resolved) {
            // Not written in this pass (its steps may name values that are gone); resolved again in
            // the next one, as its version or its place tells.
            entry.range = DMXDevicePatch::Range();
            entry.universe = unwritten;
            cache.failed = true;
        }
    }
    if (cache.resolved != resolvedBefore) {
        // Steps were appended: the cache keeps no room beyond them (it lives as long as the rig).
        conversions.steps.shrink_to_fit();
        conversions.slots.shrink_to_fit();
    }
}

void DMXPatch::sendAll() {
    std::lock_guard<std::recursive_mutex> output(outputMutex_);
    for (const auto &assignment : interfaceAssignments_) {
        auto iface = interfaces_.find(assignment.first);
        if (iface == interfaces_.end() || assignment.second >= universes_.size())
            continue;
        callLogged([&] { iface->second->sendDMX(writableUniverse(assignment.second).data(), assignment.second); });
    }
    for (auto &iface : interfaces_) {
        callLogged([&] { iface.second->endPass(); });
    }
}

} // namespace Corvantis
