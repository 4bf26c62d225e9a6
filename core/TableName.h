#pragma once

#include <string>
#include <utility>

namespace Corvantis {

/// The name a published name table (such as `oriToString`) gives `key`, or `fallback` when the
/// table lacks it. The table is read as it is now: callers may have replaced it.
template <class Table, class Key>
std::string nameIn(const Table &table, const Key &key, std::string fallback = std::string()) {
    auto found = table.find(key);
    return found == table.end() ? std::move(fallback) : found->second;
}

} // namespace Corvantis
