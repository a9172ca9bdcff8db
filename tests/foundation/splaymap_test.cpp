/*
 * Checks a map whose insert returns a new map and leaves its argument unchanged, while lookup
 * reshapes the map it is called on so the node it reached becomes the root. The tests compare it
 * with std::map over random steps and check that deep chains from ascending inserts can still be
 * searched and walked. The StateKey tests fix the key order and show that a NaN key throws
 * UnorderedFailure and leaves the map as it was.
 */
#include "foundation/SplayMap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>

using namespace foundation;

namespace {

using IntSplay = SplayMap<int64_t, int64_t>;

// Gathers keys in the order forEach visits them; the tests expect ascending key order.
std::vector<int64_t> keysOf(const IntSplay &m) {
    std::vector<int64_t> out;
    m.forEach([&](int64_t k, int64_t) { out.push_back(k); });
    return out;
}

}  // namespace

TEST(SplayMap, EmptyMapAndFirstInsert) {
    IntSplay m = IntSplay::empty();
    EXPECT_THROW(m.lookup(1), NotFoundFailure);
    IntSplay one = m.insert(1, 10);
    EXPECT_EQ(one.count(), 1);
    EXPECT_EQ(one.lookup(1), 10);
    EXPECT_EQ(m.count(), 0);
}

TEST(SplayMap, InsertReplacesOrAdds) {
    IntSplay m = IntSplay::empty().insert(1, 10).insert(2, 20);
    IntSplay replaced = m.insert(1, 11);
    EXPECT_EQ(replaced.count(), 2);
    EXPECT_EQ(replaced.lookup(1), 11);
    EXPECT_EQ(m.lookup(1), 10);  // the argument map is unchanged
    EXPECT_EQ(m.insert(3, 30).count(), 3);
}

TEST(SplayMap, LookupBringsTheKeyOrItsNeighbourToTheRoot) {
    IntSplay m;
    for (int64_t k : {50, 20, 80, 10, 30, 70, 90}) m = m.insert(k, k * 2);
    EXPECT_EQ(m.lookup(30), 60);
    ASSERT_NE(m.rootKey(), nullptr);
    EXPECT_EQ(*m.rootKey(), 30);
    // 75 is absent, so the search ends at 70 or 80, the keys on either side of it, and that node
    // is left at the root even though NotFoundFailure is thrown.
    EXPECT_THROW(m.lookup(75), NotFoundFailure);
    ASSERT_NE(m.rootKey(), nullptr);
    EXPECT_TRUE(*m.rootKey() == 70 || *m.rootKey() == 80) << *m.rootKey();
    EXPECT_EQ(keysOf(m), (std::vector<int64_t>{10, 20, 30, 50, 70, 80, 90}));
    EXPECT_EQ(m.count(), 7);
}

TEST(SplayMap, AscendingInsertsMakeALeftChain) {
    IntSplay m;
    for (int64_t k = 0; k < 10; ++k) m = m.insert(k, k);
    // Each new largest key becomes the root with the old tree on its left, so ten inserts make a
    // left spine of all ten nodes, and lookup(0) then splays up from the bottom.
    EXPECT_EQ(m.leftSpineLength(), 10);
    EXPECT_EQ(m.lookup(0), 0);
    EXPECT_EQ(*m.rootKey(), 0);
    EXPECT_EQ(keysOf(m), (std::vector<int64_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

// A lookup is stored in the looked-up map only, never in maps made from it.
TEST(SplayMap, LookupChangesOnlyItsOwnMap) {
    IntSplay a;
    for (int64_t k = 0; k < 8; ++k) a = a.insert(k, k);
    IntSplay b = a.insert(100, 100);
    // b was made before this lookup, so its root stays 100 while a's moves to 0.
    EXPECT_EQ(a.lookup(0), 0);
    EXPECT_EQ(*a.rootKey(), 0);
    EXPECT_EQ(*b.rootKey(), 100);
}

TEST(SplayMap, RandomOperationsAgreeWithAnOrderedMap) {
    std::mt19937 rng(99);
    std::uniform_int_distribution<int64_t> key(0, 299);
    IntSplay m;
    std::map<int64_t, int64_t> reference;
    // 5000 steps over keys 0 to 299, about half inserts and half lookups, with the count checked
    // after every step.
    for (int step = 0; step < 5000; ++step) {
        int64_t k = key(rng);
        if (rng() % 2 == 0) {
            m = m.insert(k, step);
            reference[k] = step;
        } else if (reference.count(k) != 0) {
            ASSERT_EQ(m.lookup(k), reference[k]);
        } else {
            ASSERT_THROW(m.lookup(k), NotFoundFailure);
        }
        ASSERT_EQ(m.count(), static_cast<int64_t>(reference.size()));
    }
    std::vector<int64_t> keys;
    for (const auto &[k, v] : reference) keys.push_back(k);
    EXPECT_EQ(keysOf(m), keys);
}

// A million ascending inserts build a chain a million deep; splaying it,
// walking it and dropping it must not use the stack in proportion.
TEST(SplayMap, DeepChainsNeedNoDeepStack) {
    IntSplay m;
    for (int64_t k = 0; k < 1000000; ++k) m = m.insert(k, k);
    EXPECT_EQ(m.count(), 1000000);
    // 0 sits at the bottom of the million-deep left chain, so this lookup splays through the full
    // depth.
    EXPECT_EQ(m.lookup(0), 0);
    EXPECT_EQ(m.lookup(999999), 999999);
    int64_t n = 0;
    m.forEach([&](int64_t, int64_t) { ++n; });
    EXPECT_EQ(n, 1000000);
}

TEST(StateKey, Order) {
    EXPECT_LT(StateKey::intKey(1000), StateKey::pairKey(0.0, 0));
    // The second argument decides before the real one: 5.0 with 1 sorts before 1.0 with 2.
    EXPECT_LT(StateKey::pairKey(5.0, 1), StateKey::pairKey(1.0, 2));
    EXPECT_EQ(StateKey::pairKey(1.0, 2), StateKey::pairKey(1.0, 2));
    EXPECT_LT(StateKey::intKey(-1), StateKey::intKey(0));
    StateKey nan = StateKey::pairKey(NAN, 3);
    EXPECT_THROW((void)(nan <=> StateKey::pairKey(1.0, 3)), UnorderedFailure);
    EXPECT_THROW((void)(nan <=> nan), UnorderedFailure);
    // The second arguments differ (3 against 4), so the NaN real is never compared and nothing is
    // thrown.
    EXPECT_LT(nan, StateKey::pairKey(1.0, 4));
}

TEST(StateKey, UnorderedKeyLeavesTheMapAsItWas) {
    using StateMap = SplayMap<StateKey, int>;
    StateMap m = StateMap::empty().insert(StateKey::pairKey(1.0, 3), 1).insert(StateKey::intKey(5), 2);
    StateKey root = *m.rootKey();
    // Neither the throwing insert nor the throwing lookup changes the root or the count.
    EXPECT_THROW(m.insert(StateKey::pairKey(NAN, 3), 9), UnorderedFailure);
    EXPECT_THROW(m.lookup(StateKey::pairKey(NAN, 3)), UnorderedFailure);
    EXPECT_EQ(*m.rootKey(), root);
    EXPECT_EQ(m.lookup(StateKey::pairKey(1.0, 3)), 1);
    EXPECT_EQ(m.count(), 2);
}
