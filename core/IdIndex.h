#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace Corvantis {

/// Finds objects by the id they hold: a hash set of pointers with open addressing (linear
/// probing, at most half full, so 8 to 16 bytes an object), for the rig's and the DMX patch's
/// tables of one entry per device. A map keyed by a copy of each id costs 80 bytes an entry and
/// more for long ids. `IdOf` gives an object's id: `const std::string &operator()(const T &)`;
/// an object's id must not change while it is in the index. Not synchronised.
template <typename T, typename IdOf> class IdIndex {
public:
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

    /// The object with this id, or null.
    T *find(std::string_view id) const {
        if (slots_.empty())
            return nullptr;
        for (std::size_t at = home(id);; at = next(at)) {
            T *object = slots_[at];
            if (!object)
                return nullptr;
            if (idOf(object) == id)
                return object;
        }
    }
    /// Adds the object; false (nothing added) when an object with its id is there.
    bool insert(T *object) {
        if (find(idOf(object)))
            return false;
        if (2 * (size_ + 1) > slots_.size())
            grow();
        place(object);
        ++size_;
        return true;
    }
    /// Removes the object with this id and returns it (null when there is none).
    T *erase(std::string_view id) {
        if (slots_.empty())
            return nullptr;
        std::size_t hole = home(id);
        while (slots_[hole] && idOf(slots_[hole]) != id)
            hole = next(hole);
        T *removed = slots_[hole];
        if (!removed)
            return nullptr;
        slots_[hole] = nullptr;
        // Backward shift: a later object of the run whose home does not lie after the hole (up to
        // its own slot, cyclically) moves into the hole, so every lookup still finds it.
        for (std::size_t scan = next(hole); slots_[scan]; scan = next(scan)) {
            const std::size_t want = home(idOf(slots_[scan]));
            const bool stays = hole <= scan ? (hole < want && want <= scan) : (hole < want || want <= scan);
            if (!stays) {
                slots_[hole] = slots_[scan];
                slots_[scan] = nullptr;
                hole = scan;
            }
        }
        --size_;
        return removed;
    }
    void clear() {
        slots_.clear();
        slots_.shrink_to_fit();
        size_ = 0;
    }
    /// Every object, in no particular order.
    template <typename Function> void forEach(Function function) const {
        for (T *object : slots_)
            if (object)
                function(object);
    }
    /// Every object, by id.
    std::vector<T *> sorted() const {
        std::vector<T *> objects;
        objects.reserve(size_);
        forEach([&](T *object) { objects.push_back(object); });
        std::sort(objects.begin(), objects.end(), [](const T *a, const T *b) { return idOf(a) < idOf(b); });
        return objects;
    }

private:
    static std::string_view idOf(const T *object) { return IdOf()(*object); }
    std::size_t home(std::string_view id) const { return std::hash<std::string_view>()(id) & (slots_.size() - 1); }
    std::size_t next(std::size_t at) const { return (at + 1) & (slots_.size() - 1); }
    void place(T *object) {
        std::size_t at = home(idOf(object));
        while (slots_[at])
            at = next(at);
        slots_[at] = object;
    }
    void grow() {
        std::vector<T *> old(std::max<std::size_t>(8, 2 * slots_.size()), nullptr);
        old.swap(slots_);
        for (T *object : old)
            if (object)
                place(object);
    }

    std::vector<T *> slots_;
    std::size_t size_ = 0;
};

} // namespace Corvantis
