/*
 * Tests the two component summarisers, which split a ComponentMatrix into groups of n columns and
 * return one column per group, a shorter trailing group included. The tower summariser merges a
 * group's components when their values are close and their positions lie within a limit taken from
 * the rate, and keeps the input height. The binning summariser ignores time and spreads a group
 * over 81 value bins, each keeping the heavier component's value and position and summing weights.
 * Both share the cases of group size 0 or 1, no columns and row-major input.
 */
#include "summary/ComponentSummarisers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "foundation/Failure.h"
#include "foundation/RealTime.h"
#include "tests/support/StderrCapture.h"

namespace {

using foundation::ComponentSummary;
using foundation::StorageOrder;
using summary::ComponentMatrix;
namespace Tower = summary::ComponentSummaryTowerFn;
namespace Binning = summary::ComponentBinningWithoutTimeSummaryTowerFn;

using Column = std::vector<ComponentSummary>;

// Builds a matrix whose columns are the given vectors, stored column-major.
ComponentMatrix columns(std::vector<Column> cs) {
    return ComponentMatrix::fromVectorList(std::move(cs), StorageOrder::ColumnMajor);
}

// Reads each column back as a vector so whole columns can be compared.
std::vector<Column> columnsOf(const ComponentMatrix &m) {
    std::vector<Column> out;
    for (const auto &s : ComponentMatrix::disassemble(m, StorageOrder::ColumnMajor)) {
        Column c;
        for (int64_t i = 0; i < s.size(); ++i) c.push_back(s[i]);
        out.push_back(c);
    }
    return out;
}

// A column of `height` with the given leading components, padded with zeros.
Column column(int64_t height, Column lead) {
    lead.resize(size_t(height));
    return lead;
}

constexpr double rate = 10.0;  // the limit is 0.02 s
// The limit in RealTime ticks, so test positions can sit exactly on it or one tick past it.
const int64_t limitTicks = foundation::RealTime::fromSeconds(0.2 / rate).ticks();

TEST(ComponentSummaryTowerFn, MergesCloseComponentsOfAGroup) {
    // At a gap of exactly limitTicks the two merge, keeping value 0.300 and position 0 with the
    // weights summed to 3.
    ComponentMatrix in = columns({column(4, {{0.300, 0, 2.0}}), column(4, {{0.303, limitTicks, 1.0}})});
    std::vector<Column> out = columnsOf(Tower::summariser(2, in, rate));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], column(4, {{0.300, 0, 3.0}}));
}

TEST(ComponentSummaryTowerFn, ComponentsFurtherApartThanTheLimitStay) {
    // One tick past the limit both stay, the heavier first.
    ComponentMatrix in = columns({column(4, {{0.300, 0, 2.0}}), column(4, {{0.303, limitTicks + 1, 1.0}})});
    EXPECT_EQ(columnsOf(Tower::summariser(2, in, rate))[0],
              column(4, {{0.300, 0, 2.0}, {0.303, limitTicks + 1, 1.0}}));
}

TEST(ComponentSummaryTowerFn, KeepsTheInputHeightAndPositionsInEveryGroup) {
    std::vector<Column> in;
    // Nine columns of height 80 in groups of 4 give groups of 4, 4 and 1; in the first group
    // weights 1 to 4 make 0.03 at position 3000 the strongest.
    for (int i = 0; i < 9; ++i) in.push_back(column(80, {{0.01 * i, 1000 * i, 1.0 + i}}));
    std::vector<Column> out = columnsOf(Tower::summariser(4, columns(in), rate));
    ASSERT_EQ(out.size(), 3u);
    for (const Column &c : out) EXPECT_EQ(c.size(), 80u);
    // The last, one-column group is its column unchanged.
    EXPECT_EQ(out[2], in[8]);
    // Strongest first, positions kept.
    EXPECT_EQ(out[0][0], (ComponentSummary{0.03, 3000, 4.0}));
}

TEST(ComponentSummariser, FrameCases) {
    for (auto summariser : {&Tower::summariser, &Binning::summariser}) {
        ComponentMatrix in = columns({column(3, {{0.5, 0, 1.0}}), column(3, {{0.2, 0, 1.0}})});
        // Group size 0 fails; group size 1 returns the input's own storage; zero columns give zero
        // columns.
        EXPECT_THROW(summariser(0, in, rate), foundation::SubscriptFailure);
        EXPECT_EQ(summariser(1, in, rate).rep().entries().data(), in.rep().entries().data());
        ComponentMatrix none = ComponentMatrix::constant(StorageOrder::ColumnMajor, {0, 3}, ComponentSummary{});
        EXPECT_EQ(summariser(3, none, rate).columns(), 0);
    }
}

TEST(ComponentSummariser, FiveColumnsInPairsGiveThreeTheLastUnchanged) {
    std::vector<Column> in;
    // Five columns in pairs leave a lone fifth column, which both summarisers return unchanged.
    for (int i = 0; i < 5; ++i) in.push_back(column(81, {{0.1 * i, 0, 1.0}}));
    for (auto summariser : {&Tower::summariser, &Binning::summariser}) {
        std::vector<Column> out = columnsOf(summariser(2, columns(in), rate));
        ASSERT_EQ(out.size(), 3u);
        EXPECT_EQ(out[2], in[4]);
    }
}

TEST(ComponentSummariser, RowMajorInputGivesTheSameColumnsAfterOneWarning) {
    std::vector<Column> in;
    for (int i = 0; i < 5; ++i) in.push_back(column(81, {{0.1 * i, 7 * i, 1.0 + i}, {0.9 - 0.1 * i, 0, 0.5}}));
    ComponentMatrix cm = columns(in);
    ComponentMatrix rm = ComponentMatrix::withOtherOrder(cm);
    ASSERT_EQ(rm.order, StorageOrder::RowMajor);
    for (auto [summariser, name] : {std::pair{&Tower::summariser, "ComponentSummaryTowerFn"},
                                    std::pair{&Binning::summariser, "ComponentBinningWithoutTimeSummaryTowerFn"}}) {
        // The capture is read before the column-major call, so only lines from the row-major call
        // are counted.
        testsupport::StderrLogCapture capture;
        std::vector<Column> fromRows = columnsOf(summariser(2, rm, rate));
        std::vector<std::string> lines = capture.lines();
        EXPECT_EQ(fromRows, columnsOf(summariser(2, cm, rate)));
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0], std::string("WARNING: [component] ") + name +
                                ".summariser: passed a row-major matrix, this will be much slower to deal with");
    }
}

TEST(ComponentBinning, BinsClampedAndEmptyBinsAtTheirCentre) {
    // Bins are 1/81 wide: 1.0 clamps into bin 80, where weights 2 and 3 sum to 5 and the heavier's
    // position 9 is kept; -0.2 clamps into bin 0.
    ComponentMatrix in = columns({column(2, {{1.0, 5, 2.0}, {-0.2, 6, 1.0}}), column(2, {{1.0, 9, 3.0}})});
    std::vector<Column> out = columnsOf(Binning::summariser(2, in, rate));
    ASSERT_EQ(out.size(), 1u);
    ASSERT_EQ(out[0].size(), 81u);
    EXPECT_EQ(out[0][80], (ComponentSummary{1.0, 9, 5.0}));
    // Bin 0 has -0.2 (weight 1) and the zero padding (weight 0).
    EXPECT_EQ(out[0][0], (ComponentSummary{-0.2, 6, 1.0}));
    // An empty bin b holds value (b + 0.5) / 81 with position and weight 0, so bin 40 holds 40.5 /
    // 81 = 0.5.
    EXPECT_EQ(out[0][40], (ComponentSummary{0.5, 0, 0.0}));
}

TEST(ComponentBinning, ALoneColumnOfAnotherHeightIsBinnedToo) {
    ComponentMatrix in = columns({column(3, {{0.5, 0, 1.0}}), column(3, {{0.5, 0, 1.0}}), column(3, {{0.9, 4, 2.0}})});
    std::vector<Column> out = columnsOf(Binning::summariser(2, in, rate));
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[1].size(), 81u);
    // 0.9 * 81 = 72.9 rounds down to bin 72, though the lone third column had height 3.
    EXPECT_EQ(out[1][72], (ComponentSummary{0.9, 4, 2.0}));
}

TEST(ComponentBinning, EqualWeightKeepsTheEarlierComponentAndBinsRoundDown) {
    ComponentMatrix in = columns({column(1, {{40.9 / 81, 1, 1.0}}), column(1, {{40.1 / 81, 2, 1.0}})});
    // 40.9 and 40.1 both round down to 40; with equal weights the earlier component's value and
    // position 1 are kept, weight 2.
    EXPECT_EQ(columnsOf(Binning::summariser(2, in, rate))[0][40], (ComponentSummary{40.9 / 81, 1, 2.0}));
}

// The bin of a value at the edges of the range and past them: the bins are
// limited to 0 .. 80, and a value whose bin has no integer fails.
TEST(ComponentBinning, BinOfValuesAtAndPastTheEdges) {
    const struct {
        double value;
        size_t bin;
    } cases[] = {{0.0, 0}, {-0.0, 0}, {0.5 / 81, 0}, {1.0 / 81, 1}, {80.5 / 81, 80}, {std::nextafter(1.0, 0.0), 80},
                 {1.0, 80}, {2.5, 80}, {-0.2, 0}, {-1e9, 0}, {1e17, 80}};
    for (const auto &c : cases) {
        // Weights 2 and 1 at positions 3 and 4 land in one bin, which holds the heavier's position
        // with weight 3 while every other bin has weight 0.
        ComponentMatrix in = columns({column(1, {{c.value, 3, 2.0}}), column(1, {{c.value, 4, 1.0}})});
        std::vector<Column> out = columnsOf(Binning::summariser(2, in, rate));
        ASSERT_EQ(out.size(), 1u);
        for (size_t b = 0; b < 81; ++b)
            EXPECT_EQ(out[0][b].weight, b == c.bin ? 3.0 : 0.0) << c.value << " bin " << b;
        EXPECT_EQ(out[0][c.bin], (ComponentSummary{c.value, 3, 3.0})) << c.value;
    }
    const double inf = std::numeric_limits<double>::infinity();
    // 1e17 still clamps to bin 80, but 1e300 and the infinities fail with OverflowFailure.
    for (double past : {1e300, -1e300, inf, -inf}) {
        ComponentMatrix in = columns({column(1, {{past, 0, 1.0}}), column(1, {{0.5, 0, 1.0}})});
        EXPECT_THROW(Binning::summariser(2, in, rate), foundation::OverflowFailure) << past;
    }
}

TEST(ComponentBinning, ANaNValueIsADomainFailure) {
    ComponentMatrix in = columns({column(1, {{NAN, 0, 1.0}}), column(1, {{0.5, 0, 1.0}})});
    // NaN belongs to no bin and fails with DomainFailure rather than OverflowFailure.
    EXPECT_THROW(Binning::summariser(2, in, rate), foundation::DomainFailure);
}

}  // namespace
