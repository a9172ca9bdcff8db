#include "foundation/ListSort.h"
#include "foundation/MathUtil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace foundation;

namespace {

// A record with a real field and a tag that tells equal fields apart.
struct Rec {
    double f;
    int tag;
    bool operator==(const Rec &) const = default;
};

std::vector<Rec> descending(const std::vector<Rec> &in) {
    return ListSort::sort(in, [](const Rec &x, const Rec &y) { return x.f > y.f; });
}

std::vector<int> tags(const std::vector<Rec> &rs) {
    std::vector<int> out;
    for (const Rec &r : rs) out.push_back(r.tag);
    return out;
}

}  // namespace

TEST(ListSort, OrdersByThePrecedenceTest) {
    EXPECT_EQ(tags(descending({{3, 0}, {1, 1}, {2, 2}})), (std::vector<int>{0, 2, 1}));
    EXPECT_EQ(tags(descending({{1, 0}, {2, 1}, {3, 2}})), (std::vector<int>{2, 1, 0}));
    EXPECT_TRUE(descending({}).empty());
    EXPECT_EQ(tags(descending({{5, 7}})), (std::vector<int>{7}));
}

TEST(ListSort, IndicesByTheValuesTheyIndex) {
    std::vector<double> v{5.0, 7.0, 6.0};
    auto byValue = [&](int64_t x, int64_t y) {
        if (!Checked::below(x, 3) || !Checked::below(y, 3)) throw SubscriptFailure();
        return v[static_cast<size_t>(x)] > v[static_cast<size_t>(y)];
    };
    EXPECT_EQ(ListSort::sort(std::vector<int64_t>{2, 0, 1}, byValue), (std::vector<int64_t>{1, 2, 0}));
    EXPECT_EQ(ListSort::sort(std::vector<int64_t>{2, 0, 1}, std::less<int64_t>()), (std::vector<int64_t>{0, 1, 2}));
    EXPECT_THROW(ListSort::sort(std::vector<int64_t>{0, 3}, byValue), SubscriptFailure);
    // A one-element list is returned without a comparison.
    EXPECT_EQ(ListSort::sort(std::vector<int64_t>{3}, byValue), (std::vector<int64_t>{3}));
}

// The tie order the run-cutting and merge schedule fix.
TEST(ListSort, TiesFollowTheMergeSchedule) {
    struct Case {
        std::vector<Rec> input;
        std::vector<int> expected;
    };
    const Case cases[] = {
        // Inside a run in order, equal fields keep their input order.
        {{{3, 0}, {2, 1}, {2, 2}, {1, 3}}, {0, 1, 2, 3}},
        // Inside a reversed run they are reversed: 1, 2, 2 is stored 2, 2, 1, the later 2 first.
        {{{1, 0}, {2, 1}, {2, 2}}, {2, 1, 0}},
        // Runs [5, 1] and [5]: on a merge the later run's element goes first.
        {{{5, 0}, {1, 1}, {5, 2}}, {2, 0, 1}},
        // Runs [3, 2a] (reversed), [2b, 2c] and [4]: the last two merge first,
        // then the first run is merged in front of them, so 2a precedes 2b, 2c.
        {{{2, 0}, {3, 1}, {2, 2}, {2, 3}, {4, 4}}, {4, 1, 0, 2, 3}},
    };
    for (const Case &c : cases) EXPECT_EQ(tags(descending(c.input)), c.expected);
}

// Many runs exercise every branch of the merge schedule.
TEST(ListSort, SortsLongInputsWithManyRuns) {
    std::mt19937 rng(3);
    for (int n : {2, 3, 4, 5, 7, 8, 17, 100, 1000}) {
        std::vector<Rec> in;
        for (int i = 0; i < n; ++i) in.push_back({double(rng() % 10), i});
        std::vector<Rec> out = descending(in);
        ASSERT_EQ(out.size(), in.size());
        for (size_t i = 1; i < out.size(); ++i) ASSERT_GE(out[i - 1].f, out[i].f) << n;
        std::vector<int> seen = tags(out);
        std::sort(seen.begin(), seen.end());
        for (int i = 0; i < n; ++i) ASSERT_EQ(seen[static_cast<size_t>(i)], i);
    }
}

TEST(SortIndicesByKey, LargestFirst) {
    std::vector<double> keys{5, 7, 6};
    EXPECT_EQ(Sort::indicesByKey(keys), (std::vector<int64_t>{1, 2, 0}));
    std::vector<int64_t> some{0, 2};
    Sort::indicesByKey(some, keys);
    EXPECT_EQ(some, (std::vector<int64_t>{2, 0}));
    std::vector<int64_t> bad{0, 3};
    EXPECT_THROW(Sort::indicesByKey(bad, keys), SubscriptFailure);
}

TEST(SortIndicesByKey, LongInputsAndNaNKeys) {
    std::mt19937 rng(5);
    for (int n : {6, 7, 50, 2000}) {
        std::vector<double> keys;
        for (int i = 0; i < n; ++i) keys.push_back(double(rng() % 20));
        std::vector<int64_t> order = Sort::indicesByKey(keys);
        ASSERT_EQ(order.size(), keys.size());
        for (size_t i = 1; i < order.size(); ++i) {
            ASSERT_GE(keys[static_cast<size_t>(order[i - 1])], keys[static_cast<size_t>(order[i])]) << n;
        }
        std::vector<int64_t> sorted = order;
        std::sort(sorted.begin(), sorted.end());
        for (int i = 0; i < n; ++i) ASSERT_EQ(sorted[static_cast<size_t>(i)], i);
    }
    // NaN keys leave the order unspecified but the sort must finish with every index.
    std::vector<double> withNaN(100);
    for (size_t i = 0; i < withNaN.size(); ++i) withNaN[i] = i % 3 == 0 ? NAN : double(i);
    std::vector<int64_t> order = Sort::indicesByKey(withNaN);
    std::sort(order.begin(), order.end());
    for (size_t i = 0; i < order.size(); ++i) ASSERT_EQ(order[i], static_cast<int64_t>(i));
}
