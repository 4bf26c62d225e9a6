#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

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
/// linear search (below that, comparing a few short names is the faster lookup).
///
/// Not synchronised: the owner guards every call with its own lock. Only the slot values and
/// `layoutVersion` may be read without it.
class ColorChannels {
public:
    /// One channel's storage. `present`, `previous` and `next` belong to the container.
    struct Channel {
        std::string name;
        std::atomic<double> value{0.0};
        bool present = false;
        Channel *previous = nullptr; ///< the present channels, in channel order
        Channel *next = nullptr;
    };

    ColorChannels() = default;
    ColorChannels(const ColorChannels &) = delete;
    ColorChannels &operator=(const ColorChannels &) = delete;

    /// The first and last present channel (null when there is none); follow `next`.
    Channel *first() const { return first_; }
    Channel *last() const { return last_; }

    /// The present channel `name`, or null.
    Channel *find(const std::string &name) const;
    /// The present channel `name`, created at 0 (or revived at 0, at the end of the order) when
    /// missing; `created` tells which. `hint`, a present channel the caller expects to be the
    /// one, saves the search when it is.
    Channel &ensure(const std::string &name, Channel *hint = nullptr, bool *created = nullptr);
    /// A new slot for `name`, present and last in the order. The caller knows that no slot of
    /// that name exists (a copy being filled).
    Channel &append(const std::string &name);
    /// Marks `channel` absent and its value 0, and takes it out of the order.
    void remove(Channel &channel);

    /// Changes whenever a channel is created, revived or removed.
    std::uint64_t layoutVersion() const { return layoutVersion_.load(std::memory_order_acquire); }

private:
    static constexpr std::size_t inlineSlots = 6;
    static constexpr std::size_t indexedFrom = 16;

    Channel *slotAt(std::size_t index) const;
    /// The slot of `name`, present or not, or null.
    Channel *findSlot(const std::string &name) const;
    void link(Channel &channel);

    Channel inline_[inlineSlots];
    std::unique_ptr<std::deque<Channel>> spill_;                            ///< slots past the inline ones
    std::unique_ptr<std::unordered_map<std::string_view, Channel *>> index_; ///< name to slot
    std::size_t slotCount_ = 0;                                             ///< slots taken, present or not
    Channel *first_ = nullptr;
    Channel *last_ = nullptr;
    std::atomic<std::uint64_t> layoutVersion_{0};
};

} // namespace Corvantis
