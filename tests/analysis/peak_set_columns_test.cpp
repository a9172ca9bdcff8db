// The vectrogram's peak sets in their column store: every point comes back
// with all its bits, in any order of storing and reading, and what the store
// cannot hold is refused before anything is written.
#include "analysis/PeakSetColumns.h"
#include "analysis/Vectrogram.h"

#include "foundation/Failure.h"
#include "tests/analysis/StoreFolderTest.h"
#include "tests/spectral/sources.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

using namespace analysis::Vectrogram;
using foundation::RealTime;
using foundation::Rounding;

namespace {

class PeakSetColumnsTest : public analysis_test::StoreFolderTest {};

// n points with values that a narrower store would change: times before 0,
// a NaN with a payload, negative zero, a subnormal, infinities, bins and
// links at the ends of what the store holds.
PeakSet awkward(size_t n, int64_t seed) {
    const double payloadNaN = std::bit_cast<double>(uint64_t(0x7ff80000deadbeefULL) + uint64_t(seed));
    const double specials[] = {payloadNaN, -0.0, std::numeric_limits<double>::denorm_min(),
                               -std::numeric_limits<double>::infinity(), 1.0 / 3.0 + double(seed)};
    const int64_t largest = std::numeric_limits<int32_t>::max(), least = std::numeric_limits<int32_t>::min() + 1;
    PeakSet set;
    for (size_t k = 0; k < n; ++k) {
        Point p;
        p.time = RealTime::fromTicks(int64_t(k) * 18816000 - 7 * seed - 1);
        p.magnitude = specials[k % 5];
        p.frequency = specials[(k + 2) % 5] * 1000.0;
        p.bin = k == 0 ? largest : k == 1 ? least : int64_t(k) * 3 + seed;
        if (k % 3 != 0) p.link = k == 2 ? least : k == 4 ? largest : int64_t(k) + seed;
        set.push_back(p);
    }
    return set;
}

// Points equal in every bit (a NaN is not equal to itself under ==).
void expectSameBits(const PeakSet &got, const PeakSet &want, int64_t column) {
    ASSERT_EQ(got.size(), want.size()) << column;
    for (size_t k = 0; k < got.size(); ++k) {
        EXPECT_EQ(got[k].time, want[k].time) << column << " " << k;
        EXPECT_EQ(std::bit_cast<uint64_t>(got[k].magnitude), std::bit_cast<uint64_t>(want[k].magnitude)) << k;
        EXPECT_EQ(std::bit_cast<uint64_t>(got[k].frequency), std::bit_cast<uint64_t>(want[k].frequency)) << k;
        EXPECT_EQ(got[k].bin, want[k].bin) << column << " " << k;
        EXPECT_EQ(got[k].link, want[k].link) << column << " " << k;
    }
}

TEST_F(PeakSetColumnsTest, SetsStoredOutOfOrderReadBackBitForBit) {
    const std::vector<PeakSet> sets{awkward(0, 0), awkward(maxPoints, 1), awkward(1, 2), awkward(7, 3),
                                    awkward(0, 4), awkward(maxPoints, 5)};
    auto array = std::make_shared<const PeakSetColumns>(tempFolder);
    // Storing returns the same array, the sets already in its file.
    for (int64_t i : {3, 0, 5, 1, 4, 2}) EXPECT_EQ(array->store(i, sets[size_t(i)]).get(), array.get());
    EXPECT_EQ(array->length(), 6);
    EXPECT_EQ(filesLeft(), 1);
    for (int64_t i : {5, 2, 0, 4, 1, 3}) expectSameBits(array->column(i), sets[size_t(i)], i);
    // A run, from the start and from inside.
    for (int64_t from : {0, 2}) {
        const std::vector<PeakSet> run = array->columns(from, 6 - from);
        ASSERT_EQ(run.size(), size_t(6 - from));
        for (size_t k = 0; k < run.size(); ++k) expectSameBits(run[k], sets[size_t(from) + k], from + int64_t(k));
    }
    // A replaced set reads back as the new one.
    array->store(1, sets[2]);
    expectSameBits(array->column(1), sets[2], 1);
}

TEST_F(PeakSetColumnsTest, GapsAreNotHeldAndCannotBeRead) {
    auto array = std::make_shared<const PeakSetColumns>(tempFolder);
    EXPECT_EQ(array->length(), 0);
    EXPECT_FALSE(array->holds(0));
    array->store(4, awkward(3, 9));
    EXPECT_EQ(array->length(), 5);
    EXPECT_FALSE(array->holds(2));
    EXPECT_FALSE(array->holds(-1));
    EXPECT_TRUE(array->holds(4));
    EXPECT_EQ(array->heldRun(0, 5), 0);
    EXPECT_EQ(array->heldRun(4, 3), 1);
    EXPECT_TRUE(array->heldColumns(2, 3).empty());
    EXPECT_THROW(array->column(2), foundation::SubscriptFailure);
    EXPECT_THROW(array->columns(3, 2), foundation::SubscriptFailure);
    EXPECT_THROW(array->store(-1, PeakSet{}), foundation::SubscriptFailure);
}

TEST_F(PeakSetColumnsTest, WhatTheStoreCannotHoldIsRefusedAndNothingStored) {
    auto array = std::make_shared<const PeakSetColumns>(tempFolder);
    PeakSet wideBin = awkward(3, 0);
    wideBin[2].bin = int64_t(std::numeric_limits<int32_t>::max()) + 1;
    PeakSet wideLink = awkward(3, 0);
    wideLink[1].link = std::numeric_limits<int32_t>::min();  // the mark of no link
    const PeakSet cases[] = {awkward(maxPoints + 1, 0), wideBin, wideLink};
    for (const PeakSet &set : cases) {
        EXPECT_THROW(array->store(0, set), foundation::Fail);
        EXPECT_EQ(array->length(), 0);
    }
}

TEST(PeakSetColumnsDecode, ColumnsThatNoStoreWroteAreRefused) {
    std::vector<double> tooMany = encode(awkward(2, 0));
    tooMany[0] = double(maxPoints + 1);
    std::vector<double> negative = encode(awkward(2, 0));
    negative[0] = -1.0;
    std::vector<double> fractional = encode(awkward(2, 0));
    fractional[0] = 1.5;
    std::vector<double> nan = encode(awkward(2, 0));
    nan[0] = std::nan("");
    const std::vector<double> shortColumn(size_t(storedHeight - 1), 0.0);
    for (const std::vector<double> &c : {tooMany, negative, fractional, nan, shortColumn})
        EXPECT_THROW(decode(c), foundation::Fail);
    expectSameBits(decode(encode(awkward(2, 0))), awkward(2, 0), 0);
}

// The analysis keeps its sets in a file of the folder it is given, equal to
// the sets of its stream, and the file goes with it.
TEST_F(PeakSetColumnsTest, AnalysisStoresTheSetsOfItsStreamInTheFolder) {
    constexpr double R = 24000.0;
    auto source = spectral_test::monoSource(spectral_test::sine(12000, 440.0, R), R);
    {
        Analysis v = create(source, wiringTopHz, Rounding::Floor, 1, foundation::Clock::now, tempFolder);
        EXPECT_EQ(filesLeft(), 1);
        auto r = v.columns->read(0, streams::RenderMode::complete(), std::nullopt);
        ASSERT_TRUE(r.complete);
        auto stream = pointStream(source, stage(R, wiringTopHz, Rounding::Floor));
        int64_t k = 0;
        for (std::optional<PeakSet> set = stream->read(); set; set = stream->read(), ++k) {
            ASSERT_LT(k, r.count);
            expectSameBits(r.data[size_t(k)], *set, k);
        }
        EXPECT_EQ(k, r.count);
        EXPECT_GT(storeBytes(), 0);
    }
    EXPECT_EQ(filesLeft(), 0);
}

TEST(VectrogramTrailAssembly, EachSetHandsBackTheTrailsItClosesInBinOrder) {
    auto at = [](int64_t bin, std::optional<int64_t> link = std::nullopt) {
        return Point{RealTime(), 0.5, double(bin) * 10.0, bin, link};
    };
    const std::vector<PeakSet> sets{{at(100), at(300), at(200)}, {at(99, 100), at(101, 100)}, {at(101, 101)}};
    auto bins = [](const std::vector<Trail> &group) {
        std::vector<std::vector<int64_t>> out;
        for (const Trail &t : group) {
            out.emplace_back();
            for (const Point &p : t.points) out.back().push_back(p.bin);
        }
        return out;
    };
    using Bins = std::vector<std::vector<int64_t>>;
    TrailAssembly a;
    EXPECT_EQ(bins(a.add(sets[0])), Bins{});
    EXPECT_EQ(bins(a.add(sets[1])), (Bins{{200}, {300}}));
    EXPECT_EQ(bins(a.add(sets[2])), (Bins{{99, 100}}));
    EXPECT_EQ(bins(a.close()), (Bins{{101, 101}}));
    EXPECT_EQ(bins(a.close()), Bins{});
    // An empty set closes every open trail.
    TrailAssembly b;
    b.add(sets[0]);
    EXPECT_EQ(bins(b.add({})), (Bins{{100}, {200}, {300}}));
}

}  // namespace
