// The warping's local distances: whole batches of lines over the tiled
// columns give, cell by cell, the bits of distance_manhattan.
#include "analysis/FeatureColumns.h"

#include "analysis/Aligner.h"
#include "streams/RowBlockStream.h"

#include "foundation/Failure.h"
#include "native/ks_native.h"

#include <gtest/gtest.h>

#include <bit>
#include <random>

using namespace analysis;

namespace {

using Columns = std::vector<std::vector<double>>;

Columns randomColumns(std::mt19937 &rng, int64_t count, int64_t height) {
    std::uniform_real_distribution<double> real(0.0, 10.0);
    Columns c(static_cast<size_t>(count), std::vector<double>(static_cast<size_t>(height)));
    for (auto &col : c)
        for (auto &v : col) v = real(rng);
    return c;
}

uint32_t expected(const Columns &along, const Columns &fixed, int64_t k, int64_t a, int64_t f) {
    return std::bit_cast<uint32_t>(float(distance_manhattan(along[size_t(a)].data(), fixed[size_t(f)].data(), k)));
}

TEST(FeatureColumns, EveryBatchWidthGivesTheBitsOfTheManhattanDistance) {
    std::mt19937 rng(7);
    for (const int64_t height : {1, 3, 72, 84}) {
        const Columns along = randomColumns(rng, 100, height), fixed = randomColumns(rng, 4, height);
        const FeatureColumns tiled(height, along);
        const double *others[4] = {fixed[0].data(), fixed[1].data(), fixed[2].data(), fixed[3].data()};
        struct Case {
            int64_t lines, k, from, count;
        };
        for (const Case c : {Case{1, height, 0, 100}, Case{2, height, 31, 2}, Case{3, height - 1, 5, 90},
                             Case{4, height, 64, 36}, Case{4, 1, 99, 1}, Case{4, height, 33, 30}}) {
            const int64_t stride = c.count + 3;
            std::vector<float> out(size_t(c.lines * stride), -1.0f);
            DistanceRounding nearest;
            tiled.distancesTo(others, c.lines, c.k, c.from, c.count, out.data(), stride);
            for (int64_t l = 0; l < c.lines; ++l) {
                for (int64_t j = 0; j < c.count; ++j)
                    ASSERT_EQ(std::bit_cast<uint32_t>(out[size_t(l * stride + j)]),
                              expected(along, fixed, c.k, c.from + j, l))
                        << "height " << height << " lines " << c.lines << " from " << c.from << " cell " << j;
                for (int64_t j = c.count; j < stride; ++j) EXPECT_EQ(out[size_t(l * stride + j)], -1.0f);
            }
        }
    }
}

// Columns added one at a time over several chunks of tiles: the same values,
// and the same bits for batches that cross from one chunk to the next.
TEST(FeatureColumns, ColumnsAddedOneAtATimeSpanChunksUnchanged) {
    std::mt19937 rng(11);
    const int64_t perChunk = FeatureColumns::chunkTiles * FeatureColumns::tileWidth;
    const Columns along = randomColumns(rng, 2 * perChunk + 45, 3), fixed = randomColumns(rng, 1, 3);
    FeatureColumns grown(3);
    for (const auto &c : along) grown.append(c.data());
    ASSERT_EQ(grown.count(), int64_t(along.size()));
    for (const int64_t c : {int64_t(0), perChunk - 1, perChunk, 2 * perChunk + 44})
        EXPECT_EQ(grown.column(c), along[size_t(c)]);
    const int64_t from = perChunk - 40, count = perChunk + 50;
    std::vector<float> out(static_cast<size_t>(count));
    grown.distancesTo(fixed[0].data(), 3, from, count, out.data());
    for (int64_t j = 0; j < count; ++j)
        ASSERT_EQ(std::bit_cast<uint32_t>(out[size_t(j)]), expected(along, fixed, 3, from + j, 0)) << j;
}

TEST(FeatureColumns, BatchesOutsideTheColumnsOrOfTooManyLinesAreRefused) {
    const FeatureColumns tiled(2, Columns{{1.0, 2.0}, {3.0, 4.0}});
    const double other[2] = {0.0, 0.0};
    const double *others[5] = {other, other, other, other, other};
    float out[10];
    EXPECT_THROW(tiled.distancesTo(others, 1, 2, 1, 2, out, 2), foundation::SubscriptFailure);
    EXPECT_THROW(tiled.distancesTo(others, 1, 3, 0, 2, out, 2), foundation::SubscriptFailure);
    EXPECT_THROW(tiled.distancesTo(others, 0, 2, 0, 2, out, 2), foundation::SubscriptFailure);
    EXPECT_THROW(tiled.distancesTo(others, 5, 2, 0, 2, out, 2), foundation::SubscriptFailure);
    EXPECT_THROW(tiled.distancesTo(others, 2, 2, 0, 2, out, 1), foundation::SubscriptFailure);
}

// Lines asked as a warping asks them (the next line a little further along),
// and out of order: each is right, and a batch serves the lines it holds.
TEST(LineDistances, KeptBatchesServeTheFollowingLinesAndOthersBeginANewBatch) {
    std::mt19937 rng(11);
    const int64_t height = 12;
    const Columns along = randomColumns(rng, 200, height), fixed = randomColumns(rng, 10, height);
    const FeatureColumns a(height, along), f(height, fixed);
    struct Ask {
        int64_t line, from, count, batchesAfter;
    };
    const std::vector<Ask> asks{
        {0, 10, 40, 1},  {1, 11, 40, 1},  {2, 13, 40, 1}, {3, 14, 42, 1},  // one batch for four lines
        {4, 15, 42, 2},  {5, 16, 42, 2},  {7, 17, 42, 2},                  // a line skipped
        {6, 20, 90, 3},                                                    // beyond the batch's reach
        {9, 20, 90, 3},  {8, 100, 60, 3},                                  // within the new batch's tiles
        {3, 14, 42, 4},                                                    // back to an earlier line
        {9, 199, 1, 5},                                                    // the last line alone, the last cell
        {5, 0, 200, 6},  {5, 0, 1, 6},                                     // all the columns, then the first
    };
    LineDistances lines;
    DistanceRounding nearest;
    for (const Ask &q : asks) {
        const float *d = lines.line(a, f, height, q.line, q.from, q.count);
        for (int64_t j = 0; j < q.count; ++j)
            ASSERT_EQ(std::bit_cast<uint32_t>(d[j]), expected(along, fixed, height, q.from + j, q.line))
                << "line " << q.line << " cell " << q.from + j;
        EXPECT_EQ(lines.batches(), q.batchesAfter) << "line " << q.line;
    }
    EXPECT_EQ(lines.linesAsked(), int64_t(asks.size()));
    EXPECT_THROW(lines.line(a, f, height, 10, 0, 1), foundation::SubscriptFailure);
    EXPECT_THROW(lines.line(a, f, height, 0, 190, 11), foundation::SubscriptFailure);
    // A refused line leaves the kept batch as it was.
    const float *d = lines.line(a, f, height, 6, 0, 200);
    EXPECT_EQ(std::bit_cast<uint32_t>(d[150]), expected(along, fixed, height, 150, 6));
    EXPECT_EQ(lines.batches(), 6);
}

}  // namespace

namespace {

// Rows (r, -r, 2r) for r = 0 .. n - 1; from row `shortFrom` on only the
// first two values.
class FeatureRows : public streams::RowStream<std::vector<double>> {
public:
    FeatureRows(int64_t n, int64_t shortFrom) : n_(n), shortFrom_(shortFrom) {}
    std::unique_ptr<streams::RowStream<std::vector<double>>> clone() const override {
        return std::make_unique<FeatureRows>(*this);
    }
    std::optional<std::vector<double>> step() override {
        if (pos_ >= n_) return std::nullopt;
        const double r = double(pos_);
        return pos_++ < shortFrom_ ? std::vector<double>{r, -r, 2 * r} : std::vector<double>{r, -r};
    }
    int64_t position() const override { return pos_; }
    double rate() const override { return 100.0; }
    streams::RealTime origin() const override { return {}; }

private:
    int64_t n_, shortFrom_;
    int64_t pos_ = 0;
};

std::unique_ptr<streams::BlockStream> featureBlocks(int64_t n, int64_t shortFrom) {
    return streams::BlockStreamAdapters::fromRowStream<std::vector<double>>(
        std::make_unique<FeatureRows>(n, shortFrom), [](const std::vector<double> &r) { return r; });
}

}  // namespace

// The reader appends the columns of every block, in order, to its tiles.
TEST(FeatureReader, GathersTheColumnsOfEveryBlockInOrder) {
    FeatureReader reader(featureBlocks(75, 75), 100.0);
    while (!reader.advance(1000, streams::defaultClock())) {
    }
    const FeatureColumns &c = *reader.columns();
    ASSERT_EQ(c.count(), 75);
    ASSERT_EQ(c.height(), 3);
    for (int64_t j = 0; j < 75; ++j) EXPECT_EQ(c.column(j), (std::vector<double>{double(j), -double(j), 2.0 * j}));
    EXPECT_EQ(reader.count(), 75);
}

// A shorter column from then on keeps every column at the shorter height
// (the warping compares columns over the shorter one).
TEST(FeatureReader, AShorterBlockCutsEveryColumnToItsHeight) {
    FeatureReader reader(featureBlocks(16, 8), 100.0);
    while (!reader.advance(1000, streams::defaultClock())) {
    }
    const FeatureColumns &c = *reader.columns();
    ASSERT_EQ(c.count(), 16);
    ASSERT_EQ(c.height(), 2);
    for (int64_t j = 0; j < 16; ++j) EXPECT_EQ(c.column(j), (std::vector<double>{double(j), -double(j)}));
}
