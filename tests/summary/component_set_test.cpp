/*
 * Exercises the component merge: combine pools several ComponentSets, merges neighbouring
 * components under a MergeRule, drops light ones and keeps the count heaviest, padding with empty
 * components. Each ComponentSummary is written as {value, position, weight}. combineUnordered is
 * checked against combine on one raw array. sortBy and sortArray are checked for order, copying
 * and slice bounds. Failures are checked for a negative count, NaN keys and positions whose gap
 * overflows.
 */
#include "summary/ComponentSet.h"

#include <gtest/gtest.h>

#include <cmath>

#include "foundation/Failure.h"

namespace {

using summary::combine;
using summary::combineUnordered;
using summary::ComponentOrder;
using summary::ComponentSet;
using summary::ComponentSummary;
using summary::MergeRule;

// Wraps components as a set with no declared order, so combine has to order them itself.
ComponentSet unordered(std::vector<ComponentSummary> c) { return {ComponentOrder::Unordered, std::move(c)}; }

// Both an empty list of sets and sets holding only zero-weight components give count default
// components, still marked ByWeight.
TEST(ComponentCombine, NothingKeptGivesZeroComponents) {
    ComponentSet onlyFiller{ComponentOrder::ByWeight, {{0.5, 0, 0.0}, {0.2, 0, 0.0}}};
    for (const auto &sets : {std::vector<ComponentSet>{}, std::vector<ComponentSet>{onlyFiller, onlyFiller}}) {
        ComponentSet out = combine(sets, 3, MergeRule::mean(0));
        EXPECT_EQ(out.order, ComponentOrder::ByWeight);
        EXPECT_EQ(out.components, std::vector<ComponentSummary>(3));
    }
}

TEST(ComponentCombine, ALoneLightComponentSurvives) {
    ComponentSet out = combine({unordered({{0.3, 7, 5e-7}})}, 2, MergeRule::mean(0));
    EXPECT_EQ(out.components, (std::vector<ComponentSummary>{{0.3, 7, 5e-7}, {}}));
}

TEST(ComponentCombine, MeanMergesARunThenStopsWhereTheValueMovedAway) {
    ComponentSet out = combine({unordered({{0.008, 0, 1.0}, {0.000, 0, 1.0}, {0.004, 0, 1.0}})}, 2, MergeRule::mean(0));
    ASSERT_EQ(out.components.size(), 2u);
    // 0.000 and 0.004 become 0.002 (weight 2); 0.008 is 0.006 away and stays.
    EXPECT_DOUBLE_EQ(out.components[0].value, 0.002);
    EXPECT_EQ(out.components[0].weight, 2.0);
    EXPECT_DOUBLE_EQ(out.components[1].value, 0.008);
    EXPECT_EQ(out.components[1].weight, 1.0);
}

TEST(ComponentCombine, HeavierOnEqualWeightTakesTheLaterValue) {
    // Both weigh 1, so heavier(10) yields value 0.501 with position 3 and the weights summed to 2.
    ComponentSet out = combine({unordered({{0.501, 4, 1.0}, {0.500, 3, 1.0}})}, 1, MergeRule::heavier(10));
    EXPECT_EQ(out.components, (std::vector<ComponentSummary>{{0.501, 3, 2.0}}));
}

TEST(ComponentCombine, PositionLimitIsInclusive) {
    // With heavier(5) a position gap of exactly 5 still merges, into value 0.101 at position 0
    // with weight 3; a gap of 6 leaves both, heaviest first.
    auto run = [](int64_t positionGap) {
        return combine({unordered({{0.100, 0, 1.0}, {0.101, positionGap, 2.0}})}, 2, MergeRule::heavier(5));
    };
    EXPECT_EQ(run(5).components, (std::vector<ComponentSummary>{{0.101, 0, 3.0}, {}}));
    EXPECT_EQ(run(6).components, (std::vector<ComponentSummary>{{0.101, 6, 2.0}, {0.100, 0, 1.0}}));
}

// A lone component of weight 5e-7 survives in the earlier test, but here the merged one is
// dropped, leaving one kept component and two padding slots.
TEST(ComponentCombine, LightComponentsAreDroppedTheLastOneToo) {
    ComponentSet out = combine({unordered({{0.1, 0, 1e-7}, {0.5, 0, 1e-6}, {0.9, 0, 2e-7}, {0.903, 0, 3e-7}})}, 3,
                               MergeRule::mean(0));
    // 0.9 and 0.903 merge to weight 5e-7, still below the floor; 1e-6 itself stays.
    EXPECT_EQ(out.components, (std::vector<ComponentSummary>{{0.5, 0, 1e-6}, {}, {}}));
}

TEST(ComponentCombine, KeepsTheStrongestOfSeveralSets) {
    // Sets with different declared orders are pooled: the weights 5, 4 and 3 come out heaviest
    // first whichever set held them, and a count of 0 returns no components.
    ComponentSet a{ComponentOrder::ByWeight, {{0.2, 0, 5.0}, {0.6, 0, 1.0}}};
    ComponentSet b{ComponentOrder::ByValue, {{0.1, 0, 3.0}, {0.9, 0, 4.0}}};
    ComponentSet out = combine({a, b}, 3, MergeRule::mean(0));
    EXPECT_EQ(out.components,
              (std::vector<ComponentSummary>{{0.2, 0, 5.0}, {0.9, 0, 4.0}, {0.1, 0, 3.0}}));
    EXPECT_TRUE(combine({a, b}, 0, MergeRule::mean(0)).components.empty());
}

TEST(ComponentCombine, Failures) {
    // A count of -1 is a SizeFailure, a NaN value cannot be ordered, and the position gap between
    // INT64_MIN and 1 does not fit in int64_t.
    EXPECT_THROW(combine({}, -1, MergeRule::mean(0)), foundation::SizeFailure);
    EXPECT_THROW(combine({unordered({{NAN, 0, 1.0}, {0.5, 0, 1.0}})}, 2, MergeRule::mean(0)),
                 foundation::UnorderedFailure);
    EXPECT_THROW(combine({unordered({{0.5, INT64_MIN, 1.0}, {0.5, 1, 1.0}})}, 2, MergeRule::mean(0)),
                 foundation::OverflowFailure);
}

// Deterministic components with clustered values (so runs merge), a few
// equal values and weights below the floor.
std::vector<ComponentSummary> scattered(int n) {
    // A fixed-seed generator gives the same components each run: values 0 to 0.399 in steps of
    // 0.001, positions 0 to 49, and weight 1e-8 where (s >> 40) % 10 is 0, otherwise 0 to 9.99.
    std::vector<ComponentSummary> c;
    uint64_t s = 12345;
    for (int i = 0; i < n; ++i) {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        const double value = double((s >> 33) % 400) / 1000.0;
        const auto position = int64_t((s >> 20) % 50);
        const double weight = (s >> 40) % 10 == 0 ? 1e-8 : double((s >> 44) % 1000) / 100.0;
        c.push_back({value, position, weight});
    }
    return c;
}

TEST(ComponentCombine, OneUnorderedArrayGivesWhatTheSetFormGives) {
    const std::vector<ComponentSummary> in = scattered(1025);
    for (MergeRule rule : {MergeRule::mean(10), MergeRule::heavier(0)}) {
        for (int64_t count : {0, 1, 80, 2000}) {
            // combine on a single unordered set is the reference; count 2000 exceeds the 1025
            // inputs, so both forms must pad alike.
            ComponentSet want = combine({unordered(in)}, count, rule);
            std::vector<ComponentSummary> taken = in;
            ComponentSet got = combineUnordered(std::move(taken), count, rule);
            EXPECT_EQ(got.order, ComponentOrder::ByWeight);
            EXPECT_EQ(got.components, want.components) << count;
        }
    }
}

// The result keeps no room for the components that did not make it: columns
// are stored as they come out.
TEST(ComponentCombine, ResultHoldsExactlyCountComponents) {
    const std::vector<ComponentSummary> in = scattered(1025);
    ComponentSet a{ComponentOrder::ByWeight, {{0.2, 0, 5.0}, {0.6, 0, 1.0}}};
    for (int64_t count : {0, 3, 80}) {
        std::vector<ComponentSummary> taken = in;
        // Capacity, not only size, must equal count, for the array form and for pooled sets.
        EXPECT_EQ(combineUnordered(std::move(taken), count, MergeRule::mean(0)).components.capacity(), size_t(count));
        EXPECT_EQ(combine({unordered(in), a}, count, MergeRule::mean(0)).components.capacity(), size_t(count));
    }
    // With mean(10) the 80 kept are non-increasing in weight and the last has positive weight, so
    // none of them is padding.
    ComponentSet strongest = combine({unordered(in)}, 80, MergeRule::mean(10));
    for (size_t i = 1; i < strongest.components.size(); ++i)
        EXPECT_GE(strongest.components[i - 1].weight, strongest.components[i].weight) << i;
    EXPECT_GT(strongest.components.back().weight, 0.0);
}

// A NaN key fails whatever the count kept, in both forms.
TEST(ComponentCombine, NaNKeysFailInBothForms) {
    // One case has a NaN value, the other a NaN weight; both must fail for every count, 0
    // included.
    const std::vector<std::vector<ComponentSummary>> cases = {
        {{0.1, 0, 1.0}, {NAN, 0, 2.0}, {0.3, 0, 3.0}},
        {{0.1, 0, 1.0}, {0.5, 0, NAN}, {0.9, 0, 3.0}},
    };
    for (const auto &c : cases) {
        for (int64_t count : {0, 1, 3}) {
            EXPECT_THROW(combine({unordered(c)}, count, MergeRule::mean(0)), foundation::UnorderedFailure) << count;
            std::vector<ComponentSummary> taken = c;
            EXPECT_THROW(combineUnordered(std::move(taken), count, MergeRule::mean(0)), foundation::UnorderedFailure) << count;
        }
    }
    // A single component is compared with nothing, so NaN in it does not fail and it is kept.
    std::vector<ComponentSummary> lone{{NAN, 0, NAN}};
    EXPECT_EQ(combineUnordered(std::move(lone), 1, MergeRule::mean(0)).components.size(), 1u);
}

TEST(ComponentSortBy, SortsACopyAndRefusesUnordered) {
    // sortBy returns a sorted copy: ByWeight puts the heaviest first, ByValue the smallest first,
    // and the input keeps its order.
    ComponentSet in = unordered({{0.9, 0, 1.0}, {0.1, 0, 3.0}, {0.5, 0, 2.0}});
    ComponentSet byWeight = summary::sortBy(ComponentOrder::ByWeight, in);
    EXPECT_EQ(byWeight.components, (std::vector<ComponentSummary>{{0.1, 0, 3.0}, {0.5, 0, 2.0}, {0.9, 0, 1.0}}));
    EXPECT_EQ(in.components.front().value, 0.9);
    EXPECT_EQ(summary::sortBy(ComponentOrder::ByValue, in).components.front().value, 0.1);
    try {
        summary::sortBy(ComponentOrder::Unordered, in);
        FAIL() << "no failure";
    } catch (const foundation::Failure &f) {
        EXPECT_EQ(f.message(), "Order");
    }
}

TEST(ComponentSortArray, SortsOnlyTheSliceAndAnyLength) {
    std::vector<ComponentSummary> c;
    // 17 and 7 share no factor with 40, so the values and the weights are each a permutation of 0
    // to 39.
    for (int i = 0; i < 40; ++i) c.push_back({double((i * 17) % 40), 0, double((i * 7) % 40)});
    // The slice is start 5 and length 30, so elements 5 to 34 are sorted and element 0, value 0,
    // is untouched; start 20 with length 21 runs past the 40 elements and fails.
    summary::sortArray(c, 5, 30, ComponentOrder::ByValue);
    for (size_t i = 6; i < 35; ++i) EXPECT_LE(c[i - 1].value, c[i].value);
    EXPECT_EQ(c[0].value, 0.0);
    EXPECT_THROW(summary::sortArray(c, 20, 21, ComponentOrder::ByWeight), foundation::SubscriptFailure);
}

}  // namespace
