#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/CorvantisType.h"
#include "core/SharedText.h"

namespace Corvantis {

/// A device's parameters: (name, value) pairs in name order, each name once.
///
/// A sorted array: a device holds a handful of parameters, read far more often than changed, and
/// a rig holds a table per device, so the table is one small allocation (24 bytes a parameter:
/// the names are shared texts) and a lookup a binary search. Not synchronised: the device guards
/// it (see Device::parameterTableLock).
class ParameterTable {
public:
    /// `first` is the name (it reads as a `const std::string &`), `second` the value.
    typedef std::pair<SharedText, std::shared_ptr<CorvantisType>> Entry;
    typedef std::vector<Entry>::iterator iterator;
    typedef std::vector<Entry>::const_iterator const_iterator;

    iterator begin() { return entries_.begin(); }
    iterator end() { return entries_.end(); }
    const_iterator begin() const { return entries_.begin(); }
    const_iterator end() const { return entries_.end(); }
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }

    /// The entry of `name`, or end().
    iterator find(const std::string &name) {
        auto at = lowerBound(name);
        return at != entries_.end() && at->first.str() == name ? at : entries_.end();
    }
    const_iterator find(const std::string &name) const { return const_cast<ParameterTable *>(this)->find(name); }
    /// Stores `value` under `name`; the value it replaced (null when the name is new).
    std::shared_ptr<CorvantisType> assign(const std::string &name, std::shared_ptr<CorvantisType> value) {
        auto at = lowerBound(name);
        if (at != entries_.end() && at->first.str() == name) {
            std::swap(at->second, value);
            return value;
        }
        entries_.emplace(at, SharedText(name), std::move(value));
        return nullptr;
    }
    /// Removes the entry and returns its value.
    std::shared_ptr<CorvantisType> erase(iterator at) {
        std::shared_ptr<CorvantisType> value = std::move(at->second);
        entries_.erase(at);
        return value;
    }
    void swap(ParameterTable &other) noexcept { entries_.swap(other.entries_); }
    /// Holds exactly as many entries as it has (a table is filled once, then rarely changed).
    void shrink() { entries_.shrink_to_fit(); }

private:
    iterator lowerBound(const std::string &name) {
        return std::lower_bound(entries_.begin(), entries_.end(), name,
                                [](const Entry &entry, const std::string &key) { return entry.first.str() < key; });
    }

    std::vector<Entry> entries_;
};

} // namespace Corvantis
