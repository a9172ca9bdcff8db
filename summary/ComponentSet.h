// Component sets: short lists of weighted points {value, position, weight}
// that describe one column of a component analysis, and their combination
// into one set of a fixed size (gather, merge close neighbours, drop
// negligible ones, keep the strongest).
//
//   ComponentSet c = combine({{ComponentOrder::ByWeight, columnA}, {ComponentOrder::ByWeight, columnB}},
//                            height, MergeRule::heavier(limit));
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/ComponentSummary.h"

namespace summary {

using foundation::ComponentSummary;

// How a set's array is known to be sorted: strongest first, ascending
// value, or not at all. Operations trust it and never check it.
enum class ComponentOrder { ByWeight, ByValue, Unordered };

struct ComponentSet {
    ComponentOrder order = ComponentOrder::Unordered;
    std::vector<ComponentSummary> components;
};

// How two close components become one: `mean` takes the mean of their
// values, `heavier` the value of the heavier (the later one on equal
// weight). Either way the first's position stays and the weights add. Two
// components may merge when their positions differ by at most `limit`.
struct MergeRule {
    enum class Kind { Mean, Heavier };
    Kind kind = Kind::Mean;
    int64_t limit = 0;

    static MergeRule mean(int64_t limit) { return {Kind::Mean, limit}; }
    static MergeRule heavier(int64_t limit) { return {Kind::Heavier, limit}; }
};

// Values closer than this merge (strictly).
inline constexpr double componentValueTolerance = 0.005;
// Components lighter than this are dropped (one of exactly this weight stays).
inline constexpr double componentWeightFloor = 1e-6;

// Sorts components[start, start + length) in place: descending weight
// (ByWeight) or ascending value (ByValue); equal keys in no defined order.
// A NaN key reaching a comparison raises UnorderedFailure; Unordered is
// refused with Fail("Order"), a slice outside the array with Subscript.
void sortArray(std::vector<ComponentSummary> &components, int64_t start, int64_t length, ComponentOrder order);

// The set in `order`: itself when already so, else a sorted copy. Asking for
// Unordered fails with Fail("Order").
ComponentSet sortBy(ComponentOrder order, const ComponentSet &set);

// One set of exactly `count` components, strongest first, from all the
// components of the kept sets (a weight-ordered set whose strongest weight is
// 0 holds only filler and is skipped), close neighbours merged by `rule`,
// those lighter than the floor dropped (not when fewer than two were
// gathered), padded with zero components. A negative count raises Size.
ComponentSet combine(const std::vector<ComponentSet> &sets, int64_t count, const MergeRule &rule);
// The same for one unordered set, whose array it takes and sorts in place.
ComponentSet combineUnordered(std::vector<ComponentSummary> &&unordered, int64_t count, const MergeRule &rule);

}  // namespace summary
