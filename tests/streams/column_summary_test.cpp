/*
 * Tests summarise, which folds each group of N consecutive columns of a real matrix into one
 * column by minimum, maximum or root mean square, and tests levelShape and levelKind. Results are
 * checked on small worked matrices. They are also checked against a plain fold, foldGroup, over
 * four storage layouts, bit for bit. Edge cases: a group of one given to Minimum hands back the
 * same storage, an empty matrix keeps its rows, and group sizes below one fail.
 */
#include "streams/ColumnSummary.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <utility>

#include "fakes.h"
#include "streams/LevelKind.h"

using foundation::RealMatrix;
using foundation::StorageOrder;
using streams::LevelKind;
using streams::SummaryKind;
using streams::summarise;

namespace {

RealMatrix columns(std::vector<std::vector<double>> cols, StorageOrder order = StorageOrder::ColumnMajor) {
    // Column-major takes the columns as they are.
    if (order == StorageOrder::ColumnMajor) return RealMatrix::fromVectorList(std::move(cols), order);
    // The same columns stored row-major, one vector per row.
    std::vector<std::vector<double>> rows(cols.front().size());
    for (const auto &c : cols)
        for (size_t r = 0; r < c.size(); ++r) rows[r].push_back(c[r]);
    return RealMatrix::fromVectorList(std::move(rows), order);
}

// Ten columns of two rows: column i holds (i, 10 - i).
RealMatrix tenColumns(StorageOrder order) {
    std::vector<std::vector<double>> cols;
    for (int i = 0; i < 10; ++i) cols.push_back({double(i), double(10 - i)});
    return columns(cols, order);
}

}  // namespace

// Ten columns with N = 4 form the groups 0 to 3, 4 to 7 and 8 to 9; e.g. the first Rms row is
// sqrt((0 + 1 + 4 + 9) / 4) = sqrt(14 / 4), and the short group gives sqrt((64 + 81) / 2).
TEST(ColumnSummary, GroupsOfNInEveryKindAndStorageOrder) {
    struct Case {
        SummaryKind kind;
        std::vector<std::vector<double>> want;
    } cases[] = {
        {SummaryKind::Maximum, {{3, 10}, {7, 6}, {9, 2}}},
        {SummaryKind::Minimum, {{0, 7}, {4, 3}, {8, 1}}},
        {SummaryKind::Rms,
         {{std::sqrt(14.0 / 4), std::sqrt(294.0 / 4)}, {std::sqrt(126.0 / 4), std::sqrt(86.0 / 4)},
          {std::sqrt(145.0 / 2), std::sqrt(5.0 / 2)}}},
    };
    for (const Case &c : cases)
        for (StorageOrder order : {StorageOrder::ColumnMajor, StorageOrder::RowMajor}) {
            RealMatrix s = summarise(4, tenColumns(order), c.kind);
            // The summary is column-major whichever order went in.
            EXPECT_EQ(s.order, StorageOrder::ColumnMajor);
            EXPECT_EQ(s.columns(), 3);
            EXPECT_EQ(fakes::columnsOf(s), c.want) << int(c.kind) << " order " << int(order);
        }
}

TEST(ColumnSummary, RootMeanSquareAveragesOverEachGroupsOwnColumns) {
    // {{3, 4}, {4, 3}} gives sqrt((9 + 16) / 2) = sqrt(12.5) in each row.
    RealMatrix pair = summarise(2, columns({{3, 4}, {4, 3}}), SummaryKind::Rms);
    EXPECT_EQ(fakes::columnsOf(pair), (std::vector<std::vector<double>>{{std::sqrt(12.5), std::sqrt(12.5)}}));
    // The last group holds the single column {2}, so it divides by 1, not by 4, and gives 2.
    RealMatrix ragged = summarise(4, columns({{1}, {1}, {1}, {1}, {2}}), SummaryKind::Rms);
    EXPECT_EQ(fakes::columnsOf(ragged), (std::vector<std::vector<double>>{{1}, {2}}));
    // For N = 1, Rms still squares and takes the root, so -0.5 comes back as 0.5.
    RealMatrix one = summarise(1, columns({{-0.5, 2}}), SummaryKind::Rms);
    EXPECT_EQ(fakes::columnsOf(one), (std::vector<std::vector<double>>{{0.5, 2}}));
}

TEST(ColumnSummary, MinimumAndMaximumPassOverNaN) {
    double nan = std::nan("");
    RealMatrix m = columns({{nan, nan}, {2, nan}, {1, nan}});
    RealMatrix lo = summarise(3, m, SummaryKind::Minimum);
    RealMatrix hi = summarise(3, m, SummaryKind::Maximum);
    // Row 0 holds NaN, 2 and 1: the minimum is 1 and the maximum 2, with the NaN passed over.
    EXPECT_EQ(RealMatrix::at(lo, 0, 0), 1.0);
    EXPECT_EQ(RealMatrix::at(hi, 0, 0), 2.0);
    // A position that is NaN in every column stays NaN.
    EXPECT_TRUE(std::isnan(RealMatrix::at(lo, 1, 0)));
    EXPECT_TRUE(std::isnan(RealMatrix::at(hi, 1, 0)));
}

TEST(ColumnSummary, TrivialGroupsReturnTheMatrixItselfAndBadGroupsFail) {
    RealMatrix m = tenColumns(StorageOrder::ColumnMajor);
    RealMatrix same = summarise(1, m, SummaryKind::Minimum);
    // N = 1 with Minimum hands back the very storage: the first entry's vector pointer is the
    // same.
    EXPECT_EQ(same.rep().entries()[0].vector().get(), m.rep().entries()[0].vector().get());
    RealMatrix none = streams::emptyColumns(3);
    // emptyColumns(3) has three rows and no columns; its summary keeps the entry count and the
    // three rows.
    EXPECT_EQ(summarise(3, none, SummaryKind::Rms).rep().entries().size(), none.rep().entries().size());
    EXPECT_EQ(summarise(3, none, SummaryKind::Rms).rows(), 3);
    // A group size of 0 or below raises SubscriptFailure.
    EXPECT_THROW(summarise(0, m, SummaryKind::Maximum), foundation::SubscriptFailure);
    EXPECT_THROW(summarise(-2, m, SummaryKind::Rms), foundation::SubscriptFailure);
}

namespace {

// The summary of one group by its definition: the values folded one by one
// in column order.
double foldGroup(const std::vector<double> &v, SummaryKind kind) {
    // Rms sums the squares and divides by the group's own size. Minimum and Maximum take v[i] when
    // it beats acc or when acc is NaN, so a leading NaN is replaced, while a later NaN never wins
    // a comparison.
    double acc = kind == SummaryKind::Rms ? v[0] * v[0] : v[0];
    for (size_t i = 1; i < v.size(); ++i) {
        if (kind == SummaryKind::Rms) acc = acc + v[i] * v[i];
        else if (std::isnan(acc) || (kind == SummaryKind::Minimum ? v[i] < acc : v[i] > acc)) acc = v[i];
    }
    return kind == SummaryKind::Rms ? std::sqrt(acc / double(v.size())) : acc;
}

// Compares bit patterns, so 0.0 and -0.0 differ, which comparing the doubles with EXPECT_EQ would
// not tell apart.
uint64_t bitsOf(double x) { return std::bit_cast<uint64_t>(x); }

}  // namespace

TEST(ColumnSummary, EveryLayoutGivesTheBitsOfTheFoldInColumnOrder) {
    // Two rows of 133 columns: values of both signs, zeros of both signs in
    // either order, NaN at the start, inside and all through some groups.
    const int64_t c = 133, rows = 2;
    const double nan = std::nan("");
    std::vector<std::vector<double>> byRow(rows, std::vector<double>(c));
    uint32_t noise = 7;
    for (int64_t j = 0; j < rows; ++j)
        for (int64_t i = 0; i < c; ++i) {
            // A linear congruential step; the value keeps the top 24 bits, centred on zero and
            // scaled by 2^-20 into about -8 to 8.
            noise = noise * 1664525u + 1013904223u;
            byRow[j][i] = double(int32_t(noise >> 8) - (1 << 23)) / double(1 << 20);
        }
    // Row 0 has single NaNs at group starts and inside groups; row 1 is NaN over 96 to 127,
    // exactly the fourth group when N = 32.
    for (int64_t i : {0, 5, 33, 64, 97}) byRow[0][i] = nan;
    for (int64_t i = 96; i < 128; ++i) byRow[1][i] = nan;
    // Signed zeros at 40, 41, 44 and 45, with 42, 43, 46 and 47 set to 1 by the next loop, so
    // groups of 2 and 4 choose between -0.0 and 0.0 in either order.
    for (auto [i, x] : {std::pair{40, -0.0}, {41, 0.0}, {44, 0.0}, {45, -0.0}}) byRow[0][i] = byRow[1][i] = x;
    for (int64_t i = 40; i < 48; ++i)
        if (i % 4 > 1) byRow[0][i] = byRow[1][i] = 1.0;

    std::vector<double> rowMajorFlat, columnMajorFlat;
    std::vector<std::vector<double>> byColumn(c);
    for (int64_t j = 0; j < rows; ++j) rowMajorFlat.insert(rowMajorFlat.end(), byRow[j].begin(), byRow[j].end());
    for (int64_t i = 0; i < c; ++i)
        for (int64_t j = 0; j < rows; ++j) byColumn[i].push_back(byRow[j][i]), columnMajorFlat.push_back(byRow[j][i]);
    // The same values as row-major and column-major vector lists and as flat vectors in each
    // order.
    const RealMatrix layouts[] = {
        RealMatrix::fromVectorList(byRow, StorageOrder::RowMajor),
        RealMatrix::fromVectorList(byColumn, StorageOrder::ColumnMajor),
        RealMatrix::fromFlat(StorageOrder::RowMajor, {rows, c}, foundation::share(rowMajorFlat)),
        RealMatrix::fromFlat(StorageOrder::ColumnMajor, {c, rows}, foundation::share(columnMajorFlat)),
    };
    for (SummaryKind kind : {SummaryKind::Minimum, SummaryKind::Maximum, SummaryKind::Rms})
        for (int64_t N : {1, 2, 3, 4, 32})
            for (size_t layout = 0; layout < std::size(layouts); ++layout) {
                RealMatrix s = summarise(N, layouts[layout], kind);
                // Ceiling division: 133 columns with N = 32 give 5 groups, the last of 5 columns.
                const int64_t groups = (c + N - 1) / N;
                ASSERT_EQ(s.columns(), groups);
                for (int64_t g = 0; g < groups; ++g)
                    for (int64_t j = 0; j < rows; ++j) {
                        // Row j of group g, cut short at the last column.
                        std::vector<double> group(byRow[j].begin() + g * N,
                                                  byRow[j].begin() + std::min(c, (g + 1) * N));
                        // A NaN is a NaN whatever its payload; any other value to the bit.
                        const double got = RealMatrix::at(s, j, g), want = foldGroup(group, kind);
                        if (std::isnan(want)) EXPECT_TRUE(std::isnan(got)) << "group " << g;
                        else EXPECT_EQ(bitsOf(got), bitsOf(want))
                            << "kind " << int(kind) << " N " << N << " layout " << layout << " group " << g
                            << " row " << j;
                    }
            }
}

TEST(LevelKind, GroupSizeSpanAndKind) {
    // The cases fit N = floor(16 / 3) = 5 and span = 3 * 5 = 15; with -1 as the second argument, N
    // rounds down to -1.
    EXPECT_EQ(streams::levelShape(3, 16).N, 5);
    EXPECT_EQ(streams::levelShape(3, 16).span, 15);
    EXPECT_EQ(streams::levelShape(4, 16).N, 4);
    EXPECT_EQ(streams::levelShape(1, 4).span, 4);
    EXPECT_EQ(streams::levelShape(4, -1).N, -1);  // rounds toward negative infinity
    // A first argument of 0 fails as a division, and INT64_MIN as the second argument overflows.
    EXPECT_THROW(streams::levelShape(0, 16), foundation::DivFailure);
    EXPECT_THROW(streams::levelShape(3, INT64_MIN), foundation::OverflowFailure);
    int64_t v = 4096;
    // The count against the limit picks the kind: 4095 below 4096 goes to a file, 4096 to memory,
    // and no limit means memory; the first flag picks the Columns kinds over the Stored ones.
    EXPECT_EQ(streams::levelKind(true, v - 1, v), LevelKind::ColumnsInFile);
    EXPECT_EQ(streams::levelKind(true, v, v), LevelKind::ColumnsInMemory);
    EXPECT_EQ(streams::levelKind(false, v - 1, v), LevelKind::StoredInFile);
    EXPECT_EQ(streams::levelKind(false, v, v), LevelKind::StoredInMemory);
    EXPECT_EQ(streams::levelKind(true, 4, std::nullopt), LevelKind::ColumnsInMemory);
    EXPECT_EQ(streams::levelKind(false, 4, std::nullopt), LevelKind::StoredInMemory);
}
