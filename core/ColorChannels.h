#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/SharedText.h"

namespace Corvantis {

/// The named channels of a colour ("Red", "Green", "Amber", ...), in channel order: the order in
/// which they were (last) created.
///
/// A channel's storage (its slot) is never freed while the container lives: a removed channel
/// is marked absent and its value reads 0, and creating it again revives the same slot at the
/// end of the order. So a pointer to a slot's value stays valid for the container's lifetime,
/// and readers may keep one and read it without a lock. A slot's name is set when the slot is
/// taken and never changes.
///
/// Storage: the usual handful of slots lives inside the container (colours are copied and
/// interpolated every show pass, and need no allocation of their own then); further slots go to
/// an overflow that never moves them, and from `indexedFrom` slots on a name index replaces the
/// linear search (below that, comparing a few short names is the faster lookup). A slot is small
/// (24 bytes: a shared name, the value, two slot numbers), as rigs hold a colour per fixture.
///
/// Not synchronised: the owner guards every call with its own lock. Only the slot values and
/// `layoutVersion` may be read without it.
class ColorChannels {
public:
    /// One channel's storage: its name and value, and its neighbours in channel order (slot
    /// numbers, which belong to the container).
    struct Channel {
        SharedText name;
        std::atomic<double> value{0.0};
        std::uint32_t previous = absent;
        std::uint32_t next = absent;
        bool present() const { return next != absent; }
    };

    ColorChannels();
    ColorChannels(const ColorChannels &) = delete;
    ColorChannels &operator=(const ColorChannels &) = delete;
    ~ColorChannels();

    /// The first and last present channel (null when there is none), and the one after or before
    /// a present channel in channel order (null at the ends).
    Channel *first() const { return at(first_); }
    Channel *last() const { return at(last_); }
    Channel *next(const Channel &channel) const { return at(channel.next); }
    Channel *previous(const Channel &channel) const { return at(channel.previous); }

    /// The present channel `name`, or null.
    Channel *find(const std::string &name) const;
    /// The present channel `name`, created at 0 (or revived at 0, at the end of the order) when
    /// missing; `created` tells which. `hint`, a present channel the caller expects to be the
    /// one, saves the search when it is.
    Channel &ensure(const std::string &name, Channel *hint = nullptr, bool *created = nullptr);
    /// As above, for a name another container holds: the hint is checked by the shared text
    /// first (colours mostly share their names' text), so the usual case compares no characters.
    Channel &ensure(const SharedText &name, Channel *hint, bool *created = nullptr);
    /// The present channels "Red", "Green" and "Blue" (each null when absent). The slots of those
    /// names are noted when they are taken (a slot never changes its name), so this searches
    /// only for a colour of more than 255 slots.
    void findRGB(Channel *(&rgb)[3]) const;
    /// A new slot for `name`, present and last in the order. The caller knows that no slot of
    /// that name exists (a copy being filled).
    Channel &append(const SharedText &name);
    /// Marks `channel` absent and its value 0, and takes it out of the order.
    void remove(Channel &channel);

    /// Changes whenever a channel is created, revived or removed.
    std::uint64_t layoutVersion() const { return layoutVersion_.load(std::memory_order_acquire); }
    /// From now on, every change of the layout also advances `watchedRevision()`.
    void watch() { watched_ = true; }
    /// A process-wide number that changes whenever a channel is created, revived or removed in
    /// a container that is watched: while it stands still, no watched layout has changed.
    static std::uint64_t watchedRevision();

private:
    static constexpr std::uint32_t none = 0xFFFFFFFF;   ///< no neighbour
    static constexpr std::uint32_t absent = 0xFFFFFFFE; ///< `next` of a slot whose channel is absent
    static constexpr std::uint32_t inlineSlots = 6;
    static constexpr std::uint32_t chunkSlots = 8;
    static constexpr std::uint32_t indexedFrom = 16;
    static constexpr std::uint8_t unnoted = 0xFF;

    /// Slots past the inline ones, in chunks that never move, and (from `indexedFrom` slots on)
    /// the name index.
    struct Overflow;

    Channel *at(std::uint32_t slot) const { return slot < slotCount_ ? slotAt(slot) : nullptr; }
    Channel *slotAt(std::uint32_t slot) const;
    std::uint32_t slotOf(const Channel &channel) const;
    /// The slot number of `name`, present or not, or `none`.
    std::uint32_t findSlot(const std::string &name) const;
    void link(std::uint32_t slot);
    void layoutChanged();

    Channel inline_[inlineSlots];
    std::unique_ptr<Overflow> overflow_;
    std::uint32_t slotCount_ = 0; ///< slots taken, present or not
    std::uint32_t first_ = none;
    std::uint32_t last_ = none;
    bool watched_ = false;
    /// The slots of "Red", "Green", "Blue", or `unnoted` (in the padding before the version).
    std::uint8_t rgbSlots_[3] = {unnoted, unnoted, unnoted};
    std::atomic<std::uint64_t> layoutVersion_{0};
};

} // namespace Corvantis
