/*
 * Finds the function that reads an interface's rig-file object by type word and runs it. The table
 * is a single mutex-guarded map for the whole program, holding the library's types from its first
 * use and changed through `add`. `members` stands apart: it touches no shared state and helps
 * readers that need a fixed set of members.
 */
#include "dmx/InterfaceFactory.h"

#include <map>
#include <mutex>

#include "core/Logger.h"
#include "dmx/ArtNetInterface.h"
#include "dmx/DMXPro2Interface.h"
#include "dmx/E131Interface.h"
#include "dmx/KiNetInterface.h"
#if CORVANTIS_WITH_OLA
#include "dmx/OLAInterface.h"
#endif

namespace Corvantis {

namespace {

#if !CORVANTIS_WITH_OLA
// Keeps the type word registered, so that such an entry gets this warning instead of counting as
// an unknown type.
std::unique_ptr<DMXInterface> withoutOLA(const std::string &, const JSONNode &) {
    Logger::log(LogLevel::WARN, "CorvantisCore built without OLA support. Skipping interface...");
    return nullptr;
}
#endif

struct Registry {
    std::mutex mutex;
    // The library's interface types, one line each.
    std::map<std::string, InterfaceFactory::Reader> readers {
        {"ArtNetInterface", ArtNetInterface::fromJSON}, {"DMXPro2Interface", DMXPro2Interface::fromJSON},
            {"E131Interface", E131Interface::fromJSON}, {"KiNetInterface", KiNetInterface::fromJSON},
#if CORVANTIS_WITH_OLA
            {"OLAInterface", OLAInterface::fromJSON},
#else
            {"OLAInterface", withoutOLA},
#endif
    };
};

Registry &registry() {
    // Built on the first call, under the language's guard for static locals, so `add` also works
    // from another file's static initialiser.
    static Registry instance;
    return instance;
}

} // namespace

InterfaceFactory::Reader InterfaceFactory::add(const std::string &type, Reader reader) {
    Registry &r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    Reader before;
    auto found = r.readers.find(type);
    if (found != r.readers.end()) {
        before = std::move(found->second);
        // Erased first because `emplace` leaves an existing key untouched. Removal and insertion
        // share one lock, so no other thread sees the type missing in between.
        r.readers.erase(found);
    }
    if (reader)
        r.readers.emplace(type, std::move(reader));
    return before;
}

bool InterfaceFactory::has(const std::string &type) {
    Registry &r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    return r.readers.count(type) != 0;
}

std::unique_ptr<DMXInterface> InterfaceFactory::make(const std::string &type, const std::string &id,
                                                     const JSONNode &node) {
    Reader reader;
    {
        Registry &r = registry();
        std::lock_guard<std::mutex> lock(r.mutex);
        auto found = r.readers.find(type);
        if (found == r.readers.end())
            return nullptr;
        // A copy, since `add` on another thread may replace or remove the entry while the reader
        // runs.
        reader = found->second;
    }
    // Called without the lock: a reader may register types of its own.
    return reader(id, node);
}

// An empty result also follows from an empty `names`. The pointers refer to members of `node` and
// must not outlive it.
std::vector<const JSONNode *> InterfaceFactory::members(const JSONNode &node,
                                                        std::initializer_list<const char *> names) {
    std::vector<const JSONNode *> found;
    found.reserve(names.size());
    for (const char *name : names) {
        const JSONNode *member = node.find(name);
        if (!member)
            return {};
        found.push_back(member);
    }
    return found;
}

} // namespace Corvantis
