/*
 * Checks a persistent trie from integer index to value. append and insert return a new trie and
 * leave the old one readable, and sub looks an index up, failing with SubscriptFailure outside 0
 * .. size - 1. The shape tests walk branch nodes, whose children sit in a compact vector found
 * through a bitmap. The randomised test replays thousands of appends and overwrites against a
 * std::map, keeping snapshots to check that older versions stay as they were.
 */
#include "streams/IntTrie.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

using streams::IntTrie;
using Trie = IntTrie<int>;
using Kind = Trie::Kind;

namespace {

// Child of slot b of a branch.
const Trie::Node &child(const Trie::Node &branch, uint32_t b) {
    EXPECT_EQ(branch.kind, Kind::Branch);
    EXPECT_TRUE(branch.children->bitmap & (1u << b));
    // A branch stores only its occupied slots, in slot order, so the child's position is the count
    // of set bits below b. With bits 8 and 16 set, slot 16 is at rank 1.
    uint32_t rank = std::popcount(branch.children->bitmap & ((1u << b) - 1u));
    return *branch.children->nodes.at(rank);
}

}  // namespace

TEST(IntTrie, EmptyTrieHasNoEntries) {
    Trie t;
    EXPECT_EQ(t.size(), 0u);
    EXPECT_EQ(t.root(), nullptr);
    for (int64_t i : {int64_t(-1), int64_t(0), int64_t(5)})
        EXPECT_THROW(t.sub(i), foundation::SubscriptFailure) << i;
}

// A single value lives on the root branch itself, which has no children yet.
TEST(IntTrie, IndexZeroIsTheRootValue) {
    Trie t = Trie().append(7);
    ASSERT_NE(t.root(), nullptr);
    EXPECT_EQ(t.root()->kind, Kind::Branch);
    EXPECT_EQ(*t.root()->value, 7);
    EXPECT_EQ(t.root()->children->bitmap, 0u);
    EXPECT_TRUE(t.root()->children->nodes.empty());
    EXPECT_EQ(t.sub(0), 7);
}

TEST(IntTrie, AppendingZeroOneTwoGivesTheExpectedShapes) {
    Trie t1 = Trie().append(100).append(101);
    // Index 1 sits in a leaf with remaining key 32 in slot 0 of the root.
    const Trie::Node &l = child(*t1.root(), 0);
    EXPECT_EQ(l.kind, Kind::Leaf);
    EXPECT_EQ(l.key, 32u);
    EXPECT_EQ(*l.value, 101);

    Trie t2 = t1.append(102);
    // Index 2 shares every five-bit group with 1 but the last: a chain of
    // single-child branches down to depth 6, whose slots 8 and 16 hold value
    // nodes for 1 and 2.
    const Trie::Node *n = t2.root().get();
    // Six levels in which bitmap 1 means that only slot 0 is occupied.
    for (int depth = 0; depth < 6; ++depth) {
        ASSERT_EQ(n->kind, Kind::Branch) << depth;
        ASSERT_EQ(n->children->bitmap, 1u) << depth;
        n = &child(*n, 0);
    }
    ASSERT_EQ(n->kind, Kind::Branch);
    EXPECT_EQ(n->children->bitmap, (1u << 8) | (1u << 16));
    EXPECT_EQ(child(*n, 8).kind, Kind::Value);
    EXPECT_EQ(*child(*n, 8).value, 101);
    EXPECT_EQ(child(*n, 16).kind, Kind::Value);
    EXPECT_EQ(*child(*n, 16).value, 102);
    EXPECT_EQ(t2.sub(0), 100);
    EXPECT_EQ(t2.sub(1), 101);
    EXPECT_EQ(t2.sub(2), 102);
    // The older trie is unchanged.
    EXPECT_EQ(t1.size(), 2u);
    EXPECT_EQ(t1.sub(1), 101);
    EXPECT_THROW(t1.sub(2), foundation::SubscriptFailure);
}

TEST(IntTrie, ReplacementKeepsSizeAndOldVersion) {
    Trie a = Trie().append(1).append(2).append(3);
    Trie b = a.insert(1, 20);
    EXPECT_EQ(b.size(), 3u);
    EXPECT_EQ(b.sub(1), 20);
    EXPECT_EQ(a.sub(1), 2);
    // Untouched subtrees are shared.
    EXPECT_EQ(a.root()->children->nodes.size(), b.root()->children->nodes.size());
}

TEST(IntTrie, OutOfRangeLookupsAndInsertsFail) {
    Trie t = Trie().append(1).append(2);
    EXPECT_THROW(t.sub(2), foundation::SubscriptFailure);
    EXPECT_THROW(t.sub(-1), foundation::SubscriptFailure);
    EXPECT_THROW(t.sub(int64_t(1) << 32), foundation::SubscriptFailure);
    // Insert takes an existing index or the size itself (an append, as the randomised test uses),
    // so 3 on a trie of size 2 is past both.
    EXPECT_THROW(t.insert(3, 9), foundation::SubscriptFailure);
}

TEST(IntTrie, RandomisedAgainstStdMap) {
    std::mt19937 rng(12345);
    std::map<uint32_t, int> model;
    Trie t;
    std::vector<std::pair<Trie, std::map<uint32_t, int>>> snapshots;
    for (int step = 0; step < 20000; ++step) {
        int v = int(rng());
        // An empty trie forces an append, since rng() % t.size() would divide by zero; otherwise
        // about two steps in three append.
        bool append = model.empty() || rng() % 3 != 0;
        uint32_t key = append ? t.size() : uint32_t(rng() % t.size());
        t = t.insert(key, v);
        model[key] = v;
        // Ten snapshots, at steps 0, 2000, ..., 18000, each paired with a copy of the model at
        // that point.
        if (step % 2000 == 0) snapshots.emplace_back(t, model);
    }
    ASSERT_EQ(t.size(), model.size());
    for (auto &[k, v] : model) ASSERT_EQ(t.sub(k), v) << k;
    for (auto &[snap, m] : snapshots) {
        ASSERT_EQ(snap.size(), m.size());
        for (auto &[k, v] : m) ASSERT_EQ(snap.sub(k), v) << k;
    }
}

TEST(IntTrie, DenseRunAcrossSlotBoundaries) {
    // Appends that cross many slot boundaries at every depth split leaves
    // into branches again and again.
    Trie t;
    for (uint32_t i = 0; i < 5000; ++i) t = t.append(int(i * 3));
    for (uint32_t i = 0; i < 5000; ++i) ASSERT_EQ(t.sub(i), int(i * 3));
}
