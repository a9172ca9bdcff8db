/*
 * Combines component sets into one set of a fixed size. The components of every kept set are
 * gathered into one array in ascending value, because mergeNeighbours only ever compares adjacent
 * entries. Runs of close neighbours are then collapsed under a MergeRule, light components are
 * dropped, and the heaviest are kept with zero padding. All sorting goes through sortArray, which
 * rejects Unordered and rejects NaN keys before any comparison can see them. combine and
 * combineUnordered differ only in how they reach the value-sorted array.
 */
#include "summary/ComponentSet.h"

#include <algorithm>
#include <cmath>

#include "foundation/Failure.h"
#include "foundation/MathUtil.h"

namespace summary {

namespace Checked = foundation::Checked;

namespace {

// The orders as function objects, so the sorts inline their comparisons.
constexpr auto heavierThan = [](const ComponentSummary &a, const ComponentSummary &b) { return a.weight > b.weight; };
constexpr auto lowerThan = [](const ComponentSummary &a, const ComponentSummary &b) { return a.value < b.value; };

// A sort of two or more components compares every one of them, so a NaN key
// anywhere among them would reach a comparison: it fails before the sort.
template <class Key>
void refuseNaNKeys(std::vector<ComponentSummary>::const_iterator first, int64_t length, Key key) {
    // Fewer than two components need no comparison, so a lone NaN key passes.
    if (length < 2) return;
    for (int64_t i = 0; i < length; ++i)
        if (std::isnan(key(first[i]))) throw foundation::UnorderedFailure();
}

double weightOf(const ComponentSummary &c) { return c.weight; }
double valueOf(const ComponentSummary &c) { return c.value; }

[[noreturn]] void refuseUnordered() { throw foundation::Fail("Order"); }

// Every kept set's components in one array in ascending value.
std::vector<ComponentSummary> gatherByValue(const std::vector<const ComponentSet *> &kept) {
    // A single kept set goes through sortBy, which skips the sort when the set is already by
    // value.
    if (kept.size() == 1) return sortBy(ComponentOrder::ByValue, *kept.front()).components;
    std::vector<ComponentSummary> all;
    for (const ComponentSet *s : kept) all.insert(all.end(), s->components.begin(), s->components.end());
    sortArray(all, 0, static_cast<int64_t>(all.size()), ComponentOrder::ByValue);
    return all;
}

bool close(const ComponentSummary &cur, const ComponentSummary &next, int64_t limit) {
    // Written as a negated "<" so that a NaN difference is never close. For example, 0.100 and
    // 0.104 differ by 0.004 and are close.
    if (!(std::fabs(cur.value - next.value) < componentValueTolerance)) return false;
    int64_t d = Checked::sub(cur.position, next.position);
    // INT64_MIN has no positive negation, so that difference is refused rather than negated.
    if (d == INT64_MIN) throw foundation::OverflowFailure();
    return (d < 0 ? -d : d) <= limit;
}

ComponentSummary merged(const ComponentSummary &cur, const ComponentSummary &next, const MergeRule &rule) {
    // For example, cur {0.30, 100, 2} and next {0.302, 150, 3} under heavier give {0.302, 100, 5}.
    double value = rule.kind == MergeRule::Kind::Mean ? (cur.value + next.value) / 2.0
                   : next.weight >= cur.weight        ? next.value
                                                      : cur.value;
    return ComponentSummary{value, cur.position, cur.weight + next.weight};
}

// Collapses runs of close neighbours and drops light components (NaN
// weights are not below the floor and stay).
std::vector<ComponentSummary> mergeNeighbours(std::vector<ComponentSummary> a, const MergeRule &rule) {
    // With fewer than two components, even a light one is kept.
    if (a.size() < 2) return a;
    // a[w] is the component being built and r reads ahead, compacting in place. Each next
    // component is compared with the merged result, so a chain of small steps can merge into one.
    size_t w = 0;
    for (size_t r = 1; r < a.size(); ++r) {
        const ComponentSummary next = a[r];
        if (close(a[w], next, rule.limit)) {
            a[w] = merged(a[w], next, rule);
        } else if (a[w].weight < componentWeightFloor) {
            a[w] = next;
        } else {
            a[++w] = next;
        }
    }
    // The last built component gets the same floor test. For example, [{0.1,0,1e-7},{0.5,0,1}]
    // leaves only the second.
    size_t survivors = a[w].weight < componentWeightFloor ? w : w + 1;
    a.resize(survivors);
    return a;
}

// The `count` strongest of the merged components, strongest first, padded
// with zero components: a vector of exactly `count`, however many came in.
ComponentSet strongestOf(std::vector<ComponentSummary> &&merged, int64_t count) {
    refuseNaNKeys(merged.begin(), static_cast<int64_t>(merged.size()), weightOf);
    // For example, 5 merged components with count 3 keep 3; 2 merged with count 4 keep 2 and gain
    // 2 padding entries.
    const auto kept = std::min(merged.size(), static_cast<size_t>(count));
    std::partial_sort(merged.begin(), merged.begin() + static_cast<std::ptrdiff_t>(kept), merged.end(), heavierThan);
    // The padding entries are value-initialised ComponentSummary elements.
    std::vector<ComponentSummary> out(static_cast<size_t>(count));
    std::copy(merged.begin(), merged.begin() + static_cast<std::ptrdiff_t>(kept), out.begin());
    return ComponentSet{ComponentOrder::ByWeight, std::move(out)};
}

}  // namespace

void sortArray(std::vector<ComponentSummary> &components, int64_t start, int64_t length, ComponentOrder order) {
    // The slice must lie within the array; the sum is checked so that it cannot wrap.
    if (start < 0 || length < 0 || Checked::add(start, length) > static_cast<int64_t>(components.size()))
        throw foundation::SubscriptFailure();
    auto first = components.begin() + start;
    switch (order) {
    case ComponentOrder::ByWeight:
        refuseNaNKeys(first, length, weightOf);
        std::sort(first, first + length, heavierThan);
        return;
    case ComponentOrder::ByValue:
        refuseNaNKeys(first, length, valueOf);
        std::sort(first, first + length, lowerThan);
        return;
    // refuseUnordered never returns, so no return follows.
    case ComponentOrder::Unordered: refuseUnordered();
    }
}

ComponentSet sortBy(ComponentOrder order, const ComponentSet &set) {
    if (order == ComponentOrder::Unordered) refuseUnordered();
    // An already ordered set is returned as is, without a NaN check.
    if (set.order == order) return set;
    ComponentSet out{order, set.components};
    sortArray(out.components, 0, static_cast<int64_t>(out.components.size()), order);
    return out;
}

ComponentSet combine(const std::vector<ComponentSet> &sets, int64_t count, const MergeRule &rule) {
    if (count < 0) throw foundation::SizeFailure();
    std::vector<const ComponentSet *> kept;
    for (const ComponentSet &s : sets) {
        // Only weight-ordered sets can count as filler. An empty set in another order is still
        // kept and adds nothing.
        bool filler = s.order == ComponentOrder::ByWeight &&
                      (s.components.empty() || s.components.front().weight == 0.0);
        if (!filler) kept.push_back(&s);
    }
    // Nothing kept gives count zero components.
    if (kept.empty()) return ComponentSet{ComponentOrder::ByWeight, std::vector<ComponentSummary>(static_cast<size_t>(count))};
    return strongestOf(mergeNeighbours(gatherByValue(kept), rule), count);
}

ComponentSet combineUnordered(std::vector<ComponentSummary> &&unordered, int64_t count, const MergeRule &rule) {
    if (count < 0) throw foundation::SizeFailure();
    // No filler check applies here; the whole array is sorted by value and then merged.
    sortArray(unordered, 0, static_cast<int64_t>(unordered.size()), ComponentOrder::ByValue);
    return strongestOf(mergeNeighbours(std::move(unordered), rule), count);
}

}  // namespace summary
