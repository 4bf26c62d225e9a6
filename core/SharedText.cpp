#include "core/SharedText.h"

#include <cstring>

namespace Corvantis {

namespace {
// Set when this thread's cache is destroyed, so that texts made later (by destructors of
// thread-local or static objects) bypass it instead of touching a dead object.
thread_local bool cacheDestroyed = false;
} // namespace

/// Per-thread cache of recently made short texts, so that equal names share one block. Direct
/// mapped: a new text simply replaces whatever sat in its slot.
struct SharedText::Cache {
    static constexpr std::size_t slots = 512;
    static constexpr std::size_t longest = 32;

    ~Cache() { cacheDestroyed = true; }

    SharedText &slot(std::string_view text) {
        // The length and the first and last bytes (up to eight of each, loaded whole so that
        // nothing waits on byte stores): cheap, and enough to tell names apart.
        const char *p = text.data();
        std::size_t n = text.size();
        std::uint64_t head;
        std::uint64_t tail;
        if (n >= 8) {
            head = load<std::uint64_t>(p);
            tail = load<std::uint64_t>(p + n - 8);
        } else if (n >= 4) {
            head = load<std::uint32_t>(p);
            tail = load<std::uint32_t>(p + n - 4);
        } else {
            head = static_cast<unsigned char>(p[0]);
            tail = static_cast<unsigned char>(p[n / 2]) << 8 | static_cast<unsigned char>(p[n - 1]);
        }
        std::uint64_t h = head * 0x9E3779B97F4A7C15ull ^ (tail + n) * 0xC2B2AE3D27D4EB4Full;
        return entries[(h ^ h >> 29) & (slots - 1)];
    }

    template <typename Word> static Word load(const char *p) {
        Word word;
        std::memcpy(&word, p, sizeof word);
        return word;
    }

    SharedText entries[slots];
};

SharedText::Cache *SharedText::localCache() {
    if (cacheDestroyed)
        return nullptr;
    thread_local Cache cache;
    return &cache;
}

SharedText::Block *SharedText::make(std::string_view text, Cache *cache) {
    if (text.empty())
        return nullptr;
    if (!cache || text.size() > Cache::longest)
        return new Block{{1}, std::string(text)};
    SharedText &entry = cache->slot(text);
    const std::string *cached = entry.block_ ? &entry.block_->text : nullptr;
    if (!cached || cached->size() != text.size() || std::memcmp(cached->data(), text.data(), text.size()) != 0) {
        SharedText made;
        made.block_ = new Block{{1}, std::string(text)};
        entry = std::move(made);
    }
    retain(entry.block_);
    return entry.block_;
}

const std::string &SharedText::empty() {
    static const std::string nothing;
    return nothing;
}

} // namespace Corvantis
