/*
 * Tests a red-black map whose insert and remove return new maps and leave the receiver as it was.
 * Random updates are checked step by step against std::map through isValid, the count and the key
 * order. Other tests cover replacing versus keeping values, removing the only entry, and fold and
 * map visiting in key order. The rest cover a map of lists built by read, append and reinsert, the
 * byte order of text keys, and the set built on the same tree.
 */
#include "foundation/RedBlackMap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>

using namespace foundation;

namespace {

using IntMap = RedBlackMap<int64_t, int64_t>;

// Collects the entries in forEach order so they can be compared with a std::map's entries, which
// come ascending by key.
std::vector<std::pair<int64_t, int64_t>> entries(const IntMap &m) {
    std::vector<std::pair<int64_t, int64_t>> out;
    m.forEach([&](int64_t k, int64_t v) { out.emplace_back(k, v); });
    return out;
}

std::vector<std::pair<int64_t, int64_t>> entries(const std::map<int64_t, int64_t> &m) {
    return {m.begin(), m.end()};
}

}  // namespace

TEST(RedBlackMap, EmptyMap) {
    IntMap m = IntMap::empty();
    EXPECT_EQ(m.count(), 0);
    EXPECT_EQ(m.find(1), nullptr);
    EXPECT_FALSE(m.contains(1));
    // On an empty map, fold returns the start value unchanged.
    EXPECT_EQ(m.fold([](int64_t v, int64_t acc) { return acc + v; }, int64_t{42}), 42);
    EXPECT_TRUE(m.listItems().empty());
    EXPECT_THROW(m.remove(1), NotFoundFailure);
}

TEST(RedBlackMap, InsertReplacesAndInsertIfAbsentKeeps) {
    IntMap m = IntMap::empty().insert(1, 10).insert(2, 20);
    // Replacing a key that is already present keeps the count at 2, and only the value changes.
    IntMap replaced = m.insert(1, 11);
    EXPECT_EQ(replaced.count(), 2);
    EXPECT_EQ(*replaced.find(1), 11);
    // insertIfAbsent leaves key 1 at 10 but still adds key 3.
    IntMap kept = m.insertIfAbsent(1, 12).insertIfAbsent(3, 30);
    EXPECT_EQ(kept.count(), 3);
    EXPECT_EQ(*kept.find(1), 10);
    EXPECT_EQ(*kept.find(3), 30);
    // The red child of the root is the one rebuilt in place here.
    EXPECT_EQ(*m.insertIfAbsent(2, 21).find(2), 20);
    EXPECT_EQ(*m.insert(2, 21).find(2), 21);
}

TEST(RedBlackMap, AscendingDescendingAndRandomOrdersListInKeyOrder) {
    std::vector<int64_t> keys(200);
    for (size_t i = 0; i < keys.size(); ++i) keys[i] = static_cast<int64_t>(i);
    // The keys go in ascending, descending and shuffled order, and the fixed seed makes any
    // failure repeat.
    std::vector<std::vector<int64_t>> orders{keys, {keys.rbegin(), keys.rend()}, keys};
    std::shuffle(orders[2].begin(), orders[2].end(), std::mt19937(7));
    for (const auto &order : orders) {
        // A default-constructed map starts empty, just as IntMap::empty() does.
        IntMap m;
        for (int64_t k : order) m = m.insert(k, k * 10);
        ASSERT_TRUE(m.isValid());
        std::vector<int64_t> expected;
        for (int64_t k : keys) expected.push_back(k * 10);
        EXPECT_EQ(m.listItems(), expected);
        EXPECT_EQ(m.keys(), keys);
    }
}

// Random inserts and removes checked against std::map after every step.
TEST(RedBlackMap, RandomUpdatesKeepInvariantsCountAndOrder) {
    std::mt19937 rng(12345);
    std::uniform_int_distribution<int64_t> key(0, 999);
    IntMap m;
    std::map<int64_t, int64_t> reference;
    for (int step = 0; step < 10000; ++step) {
        int64_t k = key(rng);
        // About one step in three removes. Removing an absent key must throw, while removing a
        // present one yields the smaller map and the removed value.
        if (rng() % 3 == 0) {
            auto it = reference.find(k);
            if (it == reference.end()) {
                EXPECT_THROW(m.remove(k), NotFoundFailure);
            } else {
                auto [smaller, value] = m.remove(k);
                EXPECT_EQ(value, it->second);
                reference.erase(it);
                m = smaller;
            }
        } else {
            m = m.insert(k, step);
            reference[k] = step;
        }
        // Checked after every step, so the first step that breaks the tree or the count is the one
        // reported.
        ASSERT_TRUE(m.isValid()) << "step " << step;
        ASSERT_EQ(m.count(), static_cast<int64_t>(reference.size()));
    }
    EXPECT_EQ(entries(m), entries(reference));
    // Empty it completely.
    for (const auto &[k, v] : reference) {
        m = m.remove(k).first;
        ASSERT_TRUE(m.isValid());
    }
    EXPECT_EQ(m.count(), 0);
}

TEST(RedBlackMap, OldVersionsAreUnchangedByUpdates) {
    IntMap m;
    for (int64_t k = 0; k < 50; ++k) m = m.insert(k, k);
    IntMap before = m;
    auto expected = entries(before);
    // 50 keys, plus 100, minus 20 and 0, leave 49; key 5 is replaced, not added.
    IntMap after = m.insert(100, 100).insert(5, -5).remove(20).first.remove(0).first;
    EXPECT_EQ(entries(before), expected);
    EXPECT_TRUE(before.isValid());
    EXPECT_EQ(*after.find(5), -5);
    EXPECT_FALSE(after.contains(20));
    EXPECT_EQ(after.count(), 49);
}

TEST(RedBlackMap, RemovingTheOnlyEntry) {
    auto [m, v] = IntMap::empty().insert(7, 70).remove(7);
    EXPECT_EQ(v, 70);
    EXPECT_EQ(m.count(), 0);
    EXPECT_TRUE(m.listItems().empty());
    EXPECT_TRUE(m.isValid());
}

TEST(RedBlackMap, FoldAndMapVisitInKeyOrder) {
    IntMap m = IntMap::empty().insert(3, 3).insert(1, 1).insert(2, 2);
    std::vector<int64_t> seen;
    // fold passes the value first and the accumulator second.
    int64_t sum = m.fold([&](int64_t v, int64_t acc) {
        seen.push_back(v);
        return acc + v;
    }, int64_t{0});
    EXPECT_EQ(sum, 6);
    EXPECT_EQ(seen, (std::vector<int64_t>{1, 2, 3}));
    seen.clear();
    // map turns each value, in key order, into a value of another type, keeping the keys, the
    // count and a valid tree.
    RedBlackMap<int64_t, std::string> texts = m.map([&](int64_t v) {
        seen.push_back(v);
        return std::to_string(v * 2);
    });
    EXPECT_EQ(seen, (std::vector<int64_t>{1, 2, 3}));
    EXPECT_EQ(texts.listItems(), (std::vector<std::string>{"2", "4", "6"}));
    EXPECT_EQ(texts.count(), 3);
    EXPECT_TRUE(texts.isValid());
}

TEST(RedBlackMap, PendingRedrawsAppendAtAnExistingDueTime) {
    using Redraws = RedBlackMap<int64_t, std::vector<int64_t>>;
    // Reads the list at a due time, appends the region to a copy and inserts the copy back, so the
    // earlier map's list is left as it was.
    auto schedule = [](const Redraws &m, int64_t due, int64_t region) {
        const auto *ids = m.find(due);
        std::vector<int64_t> list = ids ? *ids : std::vector<int64_t>{};
        list.push_back(region);
        return m.insert(due, list);
    };
    Redraws m = schedule(schedule(schedule(Redraws(), 1000, 4), 1000, 2), 500, 9);
    EXPECT_EQ(*m.find(1000), (std::vector<int64_t>{4, 2}));
    // 500 is the smallest due time, so its list comes first.
    EXPECT_EQ(m.listItems().front(), (std::vector<int64_t>{9}));
}

TEST(RedBlackMap, TextKeysOrderByUnsignedBytes) {
    RedBlackMap<std::string, int> m;
    for (const char *k : {"ab", "a", "Z", "", "\xc3\xa9", "B"}) m = m.insert(k, 0);
    // Keys compare as unsigned bytes: the empty key comes first, uppercase before lowercase, and a
    // key starting with a byte above 127 comes last.
    EXPECT_EQ(m.keys(), (std::vector<std::string>{"", "B", "Z", "a", "ab", "\xc3\xa9"}));
}

TEST(RedBlackSet, InsertContainsRemove) {
    // Inserting 5 a second time leaves the count unchanged.
    RedBlackSet<int64_t> s = RedBlackSet<int64_t>::empty().insert(5).insert(1).insert(5);
    EXPECT_EQ(s.count(), 2);
    EXPECT_TRUE(s.contains(5));
    EXPECT_FALSE(s.contains(2));
    EXPECT_EQ(s.keys(), (std::vector<int64_t>{1, 5}));
    // A set's remove returns only the smaller set and leaves s still holding 1.
    RedBlackSet<int64_t> t = s.remove(1);
    EXPECT_EQ(t.count(), 1);
    EXPECT_TRUE(s.contains(1));
    EXPECT_THROW(t.remove(1), NotFoundFailure);
}
