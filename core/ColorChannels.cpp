/*
 * Stores a colour's named channels in numbered slots and threads the present ones, by slot number,
 * on a doubly linked list that gives the channel order. Lookups go from name to slot number to
 * storage; creating a channel either revives an absent slot or appends a new one, and both end in
 * `link`. `remove` unlinks a channel but keeps its slot and name. Each change of the list passes
 * through `layoutChanged`, which advances the version counters.
 */
#include "core/ColorChannels.h"

#include <string_view>
#include <unordered_map>
#include <vector>

namespace Corvantis {

namespace {

// One counter shared by the watched containers of the process, hence atomic: each of them is
// guarded by a different lock.
std::atomic<std::uint64_t> watchedLayouts{0};

// Same order as `rgbSlots_` and the array filled by `findRGB`.
const std::string rgbNames[3] = {"Red", "Green", "Blue"};

} // namespace

struct ColorChannels::Overflow {
    std::vector<std::unique_ptr<Channel[]>> chunks;
    // The keys are views of the names held in the slots, not copies, so that text must outlive the
    // index unchanged.
    std::unordered_map<std::string_view, std::uint32_t> index;
};

ColorChannels::ColorChannels() = default;

ColorChannels::~ColorChannels() = default;

std::uint64_t ColorChannels::watchedRevision() { return watchedLayouts.load(std::memory_order_acquire); }

ColorChannels::Channel *ColorChannels::slotAt(std::uint32_t slot) const {
    if (slot < inlineSlots)
        return const_cast<Channel *>(&inline_[slot]);
    // Slot 15 is spilled slot 9: chunk 1, element 1. The number is not checked here; `at` does
    // that.
    const std::uint32_t spilled = slot - inlineSlots;
    return &overflow_->chunks[spilled / chunkSlots][spilled % chunkSlots];
}

std::uint32_t ColorChannels::slotOf(const Channel &channel) const {
    if (&channel >= inline_ && &channel < inline_ + inlineSlots)
        return static_cast<std::uint32_t>(&channel - inline_);
    const auto &chunks = overflow_->chunks;
    for (std::size_t c = 0; c < chunks.size(); ++c)
        if (&channel >= chunks[c].get() && &channel < chunks[c].get() + chunkSlots)
            return inlineSlots + static_cast<std::uint32_t>(c * chunkSlots + (&channel - chunks[c].get()));
    return none;
}

std::uint32_t ColorChannels::findSlot(const std::string &name) const {
    // Once filled, the index covers every slot, so a miss needs no linear search. Slots of removed
    // channels are found too, which lets `ensure` revive them.
    if (overflow_ && !overflow_->index.empty()) {
        auto found = overflow_->index.find(name);
        return found != overflow_->index.end() ? found->second : none;
    }
    for (std::uint32_t slot = 0; slot < slotCount_; ++slot)
        if (slotAt(slot)->name.str() == name)
            return slot;
    return none;
}

ColorChannels::Channel *ColorChannels::find(const std::string &name) const {
    // `none` is not below the slot count, so `at` turns a failed search into null.
    Channel *channel = at(findSlot(name));
    return channel != nullptr && channel->present() ? channel : nullptr;
}

ColorChannels::Channel &ColorChannels::ensure(const std::string &name, Channel *hint, bool *created) {
    if (created != nullptr)
        *created = false;
    if (hint != nullptr && hint->name.str() == name)
        return *hint; // a hint is always a present channel
    const std::uint32_t slot = findSlot(name);
    Channel *channel = at(slot);
    if (channel != nullptr && channel->present())
        return *channel;
    if (created != nullptr)
        *created = true;
    if (channel == nullptr)
        return append(SharedText(name));
    // A removed channel comes back in its old slot, at 0 and at the end of the order.
    channel->value = 0.0;
    link(slot);
    return *channel;
}

ColorChannels::Channel &ColorChannels::ensure(const SharedText &name, Channel *hint, bool *created) {
    if (hint != nullptr && hint->name == name) {
        if (created != nullptr)
            *created = false;
        return *hint; // a hint is always a present channel
    }
    return ensure(name.str(), nullptr, created);
}

void ColorChannels::findRGB(Channel *(&rgb)[3]) const {
    for (int c = 0; c < 3; ++c) {
        // Unnoted means that the name has no slot yet or that its slot number does not fit the
        // byte; the search settles both cases.
        if (rgbSlots_[c] == unnoted) {
            rgb[c] = find(rgbNames[c]);
            continue;
        }
        Channel *channel = slotAt(rgbSlots_[c]);
        rgb[c] = channel->present() ? channel : nullptr;
    }
}

ColorChannels::Channel &ColorChannels::append(const SharedText &name) {
    const std::uint32_t slot = slotCount_;
    if (slot >= inlineSlots) {
        if (!overflow_)
            overflow_ = std::make_unique<Overflow>();
        // A new chunk is due at slots 6, 14, 22 and so on.
        if ((slot - inlineSlots) % chunkSlots == 0)
            overflow_->chunks.push_back(std::make_unique<Channel[]>(chunkSlots)); // chunks never move
    }
    ++slotCount_;
    Channel &channel = *slotAt(slot);
    channel.name = name;
    if (slot < unnoted)
        for (int c = 0; c < 3; ++c)
            if (name.str() == rgbNames[c])
                rgbSlots_[c] = static_cast<std::uint8_t>(slot);
    // The 16th slot triggers the index, which then takes in all slots at once; later slots are
    // added singly.
    if (overflow_ && !overflow_->index.empty()) {
        overflow_->index.emplace(channel.name.str(), slot);
    } else if (slotCount_ >= indexedFrom) {
        for (std::uint32_t i = 0; i < slotCount_; ++i)
            overflow_->index.emplace(slotAt(i)->name.str(), i);
    }
    link(slot);
    return channel;
}

void ColorChannels::link(std::uint32_t slot) {
    Channel &channel = *slotAt(slot);
    // The slot must not be in the list already. Setting `next` to anything but `absent` is what
    // makes the channel present.
    channel.previous = last_;
    channel.next = none;
    if (last_ != none)
        slotAt(last_)->next = slot;
    else
        first_ = slot;
    last_ = slot;
    layoutChanged();
}

void ColorChannels::remove(Channel &channel) {
    const std::uint32_t slot = slotOf(channel);
    if (slot == none || !channel.present())
        return;
    // The neighbours, or the list ends, are joined first, while this channel's own links still
    // tell where it stood.
    channel.value = 0.0;
    (channel.previous != none ? slotAt(channel.previous)->next : first_) = channel.next;
    (channel.next != none ? slotAt(channel.next)->previous : last_) = channel.previous;
    channel.previous = channel.next = absent;
    layoutChanged();
}

void ColorChannels::layoutChanged() {
    layoutVersion_.fetch_add(1, std::memory_order_acq_rel);
    if (watched_)
        watchedLayouts.fetch_add(1, std::memory_order_acq_rel);
}

} // namespace Corvantis
