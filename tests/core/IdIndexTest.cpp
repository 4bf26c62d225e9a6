/*
 * Drives an IdIndex and a std::map with the same random operations and compares every answer, so
 * that the map serves as the reference. The pool owns the objects and both containers are handed
 * plain pointers to them, so the pool has to outlive the index.
 */
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/IdIndex.h"

using namespace Corvantis;

namespace {

struct Named {
    std::string id;
};
struct NameOf {
    const std::string &operator()(const Named &named) const { return named.id; }
};

} // namespace

// The index against a map, through inserts, duplicates, lookups and removals in random order
// (a few hundred ids, so that probe runs wrap around and removals shift their neighbours).
TEST(IdIndex, AgreesWithAMapThroughEveryChange) {
    // The fixed seed makes a failing step number repeatable.
    std::mt19937 random(7);
    std::vector<std::unique_ptr<Named>> pool;
    // Since 7919 has no factor in common with 1000, the 300 ids are all different; i = 1 gives
    // id-919 and i = 2 gives id-838.
    for (int i = 0; i < 300; ++i)
        pool.push_back(std::make_unique<Named>(Named{"id-" + std::to_string(i * 7919 % 1000)}));
    IdIndex<Named, NameOf> index;
    std::map<std::string, Named *> expected;
    for (int step = 0; step < 20000; ++step) {
        Named *named = pool[random() % pool.size()].get();
        switch (random() % 3) {
        case 0: ASSERT_EQ(index.insert(named), expected.emplace(named->id, named).second) << step; break;
        case 1: {
            auto found = expected.find(named->id);
            ASSERT_EQ(index.erase(named->id), found == expected.end() ? nullptr : found->second) << step;
            if (found != expected.end())
                expected.erase(found);
            break;
        }
        // Ids are unique in the pool, so a stored id can only belong to this very object.
        default: ASSERT_EQ(index.find(named->id), expected.count(named->id) ? named : nullptr) << step;
        }
        ASSERT_EQ(index.size(), expected.size());
    }
    for (auto &named : pool)
        EXPECT_EQ(index.find(named->id), expected.count(named->id) ? named.get() : nullptr) << named->id;
    std::vector<Named *> inOrder;
    for (auto &entry : expected)
        inOrder.push_back(entry.second);
    EXPECT_EQ(index.sorted(), inOrder);
    EXPECT_EQ(index.find("absent"), nullptr);
    index.clear();
    EXPECT_EQ(index.find(pool[0]->id), nullptr);
    EXPECT_TRUE(index.empty());
}
