#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace Corvantis {

/// Immutable text shared by reference count between copies: one pointer instead of a string.
/// Names repeat throughout a rig ("type", "color", "Red", a fixture's type word, ...): JSON nodes,
/// device types, parameter and colour channel names hold one of these, so that an object stays
/// small and copying it copies no text. Recently made short texts (up to 32 bytes) are reused per
/// thread, so equal names made on one thread mostly share one block.
class SharedText {
public:
    /// Recently made texts of one thread (see make()).
    struct Cache;
    /// This thread's cache; null once the thread has begun to exit and destroyed it.
    static Cache *localCache();

    SharedText() = default;
    explicit SharedText(std::string_view text) : SharedText(text, localCache()) {}
    SharedText(std::string_view text, Cache *cache) : block_(make(text, cache)) {}
    SharedText(const SharedText &other) noexcept : block_(other.block_) { retain(block_); }
    SharedText(SharedText &&other) noexcept : block_(other.block_) { other.block_ = nullptr; }
    SharedText &operator=(SharedText other) noexcept {
        std::swap(block_, other.block_);
        return *this;
    }
    SharedText &operator=(const std::string &text) { return *this = SharedText(text); }
    ~SharedText() { release(block_); }

    const std::string &str() const { return block_ ? block_->text : empty(); }
    operator const std::string &() const { return str(); }
    bool operator==(const SharedText &other) const { return block_ == other.block_ || str() == other.str(); }

private:
    struct Block {
        std::atomic<std::uint32_t> references;
        std::string text;
    };
    static Block *make(std::string_view text, Cache *cache);
    static const std::string &empty();
    static void retain(Block *block) noexcept {
        if (block)
            block->references.fetch_add(1, std::memory_order_relaxed);
    }
    static void release(Block *block) noexcept {
        if (block && block->references.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete block;
    }
    Block *block_ = nullptr;
};

} // namespace Corvantis
