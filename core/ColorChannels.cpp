#include "core/ColorChannels.h"

namespace Corvantis {

ColorChannels::Channel *ColorChannels::slotAt(std::size_t index) const {
    if (index < inlineSlots)
        return const_cast<Channel *>(&inline_[index]);
    return &(*spill_)[index - inlineSlots];
}

ColorChannels::Channel *ColorChannels::findSlot(const std::string &name) const {
    if (index_) {
        auto found = index_->find(name);
        return found != index_->end() ? found->second : nullptr;
    }
    for (std::size_t i = 0; i < slotCount_; ++i) {
        Channel *slot = slotAt(i);
        if (slot->name == name)
            return slot;
    }
    return nullptr;
}

ColorChannels::Channel *ColorChannels::find(const std::string &name) const {
    Channel *slot = findSlot(name);
    return slot != nullptr && slot->present ? slot : nullptr;
}

ColorChannels::Channel &ColorChannels::ensure(const std::string &name, Channel *hint, bool *created) {
    if (created != nullptr)
        *created = false;
    if (hint != nullptr && hint->name == name)
        return *hint; // a hint is always a present channel
    Channel *slot = findSlot(name);
    if (slot != nullptr && slot->present)
        return *slot;
    if (created != nullptr)
        *created = true;
    if (slot == nullptr)
        return append(name);
    // A removed channel comes back in its old slot, at 0 and at the end of the order.
    slot->value = 0.0;
    link(*slot);
    return *slot;
}

ColorChannels::Channel &ColorChannels::append(const std::string &name) {
    Channel *slot;
    if (slotCount_ < inlineSlots) {
        slot = &inline_[slotCount_];
    } else {
        if (!spill_)
            spill_ = std::make_unique<std::deque<Channel>>();
        slot = &spill_->emplace_back(); // a deque never moves its elements
    }
    ++slotCount_;
    slot->name = name;
    if (index_) {
        index_->emplace(slot->name, slot);
    } else if (slotCount_ >= indexedFrom) {
        index_ = std::make_unique<std::unordered_map<std::string_view, Channel *>>();
        for (std::size_t i = 0; i < slotCount_; ++i)
            index_->emplace(slotAt(i)->name, slotAt(i));
    }
    link(*slot);
    return *slot;
}

void ColorChannels::link(Channel &channel) {
    channel.present = true;
    channel.previous = last_;
    channel.next = nullptr;
    if (last_ != nullptr)
        last_->next = &channel;
    else
        first_ = &channel;
    last_ = &channel;
    layoutVersion_.fetch_add(1, std::memory_order_acq_rel);
}

void ColorChannels::remove(Channel &channel) {
    channel.present = false;
    channel.value = 0.0;
    (channel.previous != nullptr ? channel.previous->next : first_) = channel.next;
    (channel.next != nullptr ? channel.next->previous : last_) = channel.previous;
    channel.previous = channel.next = nullptr;
    layoutVersion_.fetch_add(1, std::memory_order_acq_rel);
}

} // namespace Corvantis
