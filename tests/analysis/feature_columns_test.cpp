// The warping's local distances: whole batches of lines over the tiled
// columns give, cell by cell, the bits of the Manhattan distance kernel
// (foundation::vectors::manhattanDistance).
#include "analysis/FeatureColumns.h"

#include "analysis/Aligner.h"
#include "streams/RowBlockStream.h"

#include "foundation/Failure.h"
#include "foundation/VectorKernels.h"
#include "tests/analysis/StoreFolderTest.h"
#include "tests/support/AwkwardValues.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>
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
    const double d = foundation::vectors::manhattanDistance(along[size_t(a)].data(), fixed[size_t(f)].data(), k);
    return std::bit_cast<uint32_t>(float(d));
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

// Columns added one at a time over many tiles, most of them in the store and
// the last one being filled: the same values, and the same bits for batches
// that cross from tile to tile and from the store to the tile being filled.
TEST(FeatureColumns, ColumnsAddedOneAtATimeSpanTilesUnchanged) {
    std::mt19937 rng(11);
    const int64_t T = FeatureColumns::tileWidth;
    const Columns along = randomColumns(rng, 2 * 64 * T + 45, 3), fixed = randomColumns(rng, 1, 3);
    FeatureColumns grown(3);
    for (const auto &c : along) grown.append(c.data());
    ASSERT_EQ(grown.count(), int64_t(along.size()));
    EXPECT_EQ(grown.storedTiles(), 2 * 64 + 1);
    for (const int64_t c : {int64_t(0), 64 * T - 1, 64 * T, 2 * 64 * T + 31, 2 * 64 * T + 32, 2 * 64 * T + 44})
        EXPECT_EQ(grown.column(c), along[size_t(c)]);
    EXPECT_EQ(grown.value(2 * 64 * T + 44, 2), along.back()[2]);
    const int64_t from = 64 * T - 40, count = 64 * T + 85;  // to the last column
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
    while (!reader.advance(1000, foundation::Clock::now)) {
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
    while (!reader.advance(1000, foundation::Clock::now)) {
    }
    const FeatureColumns &c = *reader.columns();
    ASSERT_EQ(c.count(), 16);
    ASSERT_EQ(c.height(), 2);
    for (int64_t j = 0; j < 16; ++j) EXPECT_EQ(c.column(j), (std::vector<double>{double(j), -double(j)}));
}

namespace {

class FeatureStoreTest : public analysis_test::StoreFolderTest {};

bool sameBits(const std::vector<double> &a, const std::vector<double> &b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

// Random band walks over columns in the store, as a warping and other readers
// make them: mostly forwards by less than the band, at times back or far
// ahead. Every column read through the band has the bits it was added with,
// and the band holds no more tiles than the walk's window covers.
TEST_F(FeatureStoreTest, BandWalksReadTheValuesAddedBitForBit) {
    const int64_t T = FeatureColumns::tileWidth;
    for (const uint32_t seed : {1u, 2u, 3u}) {
        std::mt19937 rng(seed);
        const int64_t height = 1 + int64_t(rng() % 90);
        // awkward values: negative zeros, subnormals, huge and tiny magnitudes
        std::vector<double> values = testsupport::awkwardValues<double>(size_t(1000 * height), seed);
        Columns memory(1000, std::vector<double>(size_t(height)));
        for (size_t c = 0; c < memory.size(); ++c)
            std::copy_n(values.begin() + std::ptrdiff_t(c * size_t(height)), height, memory[c].begin());
        FeatureColumns stored(height, memory, tempFolder);
        TileBand band;
        int64_t at = 0;
        for (int step = 0; step < 300; ++step) {
            const int64_t width = 1 + int64_t(rng() % 150);
            const uint32_t move = rng() % 20;
            if (move == 0)
                at = int64_t(rng() % 1000);  // anywhere
            else
                at = std::min<int64_t>(999, at + int64_t(rng() % (width / 2 + 1)));
            const int64_t end = std::min<int64_t>(1000, at + width);
            band.letGoBelow(at / T);
            for (int64_t c = at; c < end; ++c)
                ASSERT_TRUE(sameBits(stored.column(c, band), memory[size_t(c)]))
                    << "seed " << seed << " column " << c;
            // from the walk's tile to the furthest tile of the windows since
            // it last went back: at most a window's width (150) beyond
            EXPECT_LE(band.heldTiles(), (150 - 1) / T + 2) << "step " << step;
        }
    }
}

// Forwards only, every tile is read from the store once, and columns added
// while a band is in use are read as added (the tile being filled is read in
// place, a tile is held only once it is in the store).
TEST_F(FeatureStoreTest, AForwardWalkReadsEachTileOnceAndSeesColumnsAddedMeanwhile) {
    const int64_t T = FeatureColumns::tileWidth;
    std::mt19937 rng(5);
    const Columns memory = randomColumns(rng, 10 * T + 7, 5);
    FeatureColumns growing(5, tempFolder);
    TileBand band;
    for (int64_t c = 0; c < int64_t(memory.size()); ++c) {
        growing.append(memory[size_t(c)].data());
        band.letGoBelow(std::max<int64_t>(0, c - 40) / T);
        for (int64_t r = std::max<int64_t>(0, c - 40); r <= c; ++r)
            ASSERT_EQ(growing.column(r, band), memory[size_t(r)]) << "after " << c << ", column " << r;
    }
    EXPECT_EQ(band.loads(), 10);
    EXPECT_LE(band.mostHeld(), 3);
}

// A band's tiles share one ring of slots: a window that slides on wraps the
// ring, and a window that widens past the ring moves its tiles to a larger
// one. Every column read keeps its bits, and each tile is read once.
TEST_F(FeatureStoreTest, ABandWrapsAndGrowsItsRingKeepingTheTilesItHolds) {
    const int64_t T = FeatureColumns::tileWidth;
    std::mt19937 rng(8);
    const Columns memory = randomColumns(rng, 80 * T, 3);
    const FeatureColumns stored(3, memory, tempFolder);
    TileBand band;
    int64_t first = 0, width = 4, widest = 0;
    for (int step = 0; step < 60; ++step) {
        // four tiles wide over the first twenty, then a tile wider each step
        if (first >= 20) ++width;
        const int64_t end = std::min<int64_t>(80, first + width);
        band.letGoBelow(first);
        for (int64_t c = first * T; c < end * T; ++c)
            ASSERT_TRUE(sameBits(stored.column(c, band), memory[size_t(c)])) << "step " << step << " column " << c;
        widest = std::max(widest, end - first);
        ++first;
    }
    EXPECT_EQ(band.loads(), 80);
    EXPECT_EQ(band.mostHeld(), widest);
    EXPECT_GT(widest, 8 * 2);
}

// Lines asked as a warping asks them, over a long sequence: the distances are
// those of the columns in memory, and the band of the sequence along the
// lines never holds much more than the lines' span.
TEST_F(FeatureStoreTest, WarpingLikeLinesHoldOnlyTheirBand) {
    const int64_t T = FeatureColumns::tileWidth;
    std::mt19937 rng(13);
    const int64_t height = 6, n = 60 * T, span = 150;
    const Columns along = randomColumns(rng, n, height), fixed = randomColumns(rng, n, height);
    const FeatureColumns a(height, along, tempFolder), f(height, fixed, tempFolder);
    LineDistances lines;
    DistanceRounding nearest;
    int64_t from = 0;
    for (int64_t line = 0; line < n; ++line) {
        from = std::min(n - span, std::max(from, line - span / 2 + int64_t(rng() % 5)));
        const float *d = lines.line(a, f, height, line, from, span);
        for (int64_t j = 0; j < span; j += 7)
            ASSERT_EQ(std::bit_cast<uint32_t>(d[j]), expected(along, fixed, height, from + j, line))
                << "line " << line << " cell " << from + j;
    }
    EXPECT_LE(lines.alongTiles().mostHeld(), (span + LineDistances::reach) / T + 4);
    EXPECT_LE(lines.alongTiles().loads(), 2 * (n / T));
}

// The store's file is made with the first full tile and removed with the
// columns.
TEST_F(FeatureStoreTest, TheFileLivesFromTheFirstFullTileToTheColumnsEnd) {
    const std::vector<double> column(84, 1.5);
    {
        FeatureColumns c(84, tempFolder);
        for (int64_t i = 0; i + 1 < FeatureColumns::tileWidth; ++i) c.append(column.data());
        EXPECT_EQ(filesLeft(), 0);
        EXPECT_EQ(c.storedTiles(), 0);
        c.append(column.data());
        EXPECT_EQ(c.storedTiles(), 1);
        EXPECT_EQ(filesLeft(), 1);
        // every row the same value: one value a row
        EXPECT_EQ(storeBytes(), 84 * 8);
    }
    EXPECT_EQ(filesLeft(), 0);
}

// Columns whose value i repeats over aligned runs of 2^(5 - i / 12) columns,
// as the constant-Q features hold their lower octaves: the file keeps one
// value a run (756 of a tile's 2,304), and every band walk and distance reads
// the bits that were added.
TEST_F(FeatureStoreTest, HeldRowsAreStoredOnceARunAndReadBackWhole) {
    const int64_t T = FeatureColumns::tileWidth, height = 72, n = 20 * T + 5;
    std::mt19937 rng(17);
    std::uniform_real_distribution<double> real(0.0, 10.0);
    Columns held(static_cast<size_t>(n), std::vector<double>(static_cast<size_t>(height), 0.0));
    for (int64_t c = 0; c < n; ++c)
        for (int64_t i = 0; i < height; ++i) {
            const int64_t run = int64_t{32} >> (i / 12);
            held[size_t(c)][size_t(i)] = c % run == 0 ? real(rng) : held[size_t(c - 1)][size_t(i)];
        }
    const FeatureColumns a(height, held, tempFolder);
    EXPECT_EQ(a.storedTiles(), 20);
    EXPECT_EQ(a.storedValues(), 20 * 756);
    EXPECT_EQ(storeBytes(), 20 * 756 * 8);
    TileBand band;
    for (int64_t c = 0; c < n; ++c) ASSERT_TRUE(sameBits(a.column(c, band), held[size_t(c)])) << "column " << c;
    const Columns fixed = randomColumns(rng, 8, height);
    const FeatureColumns f(height, fixed);
    LineDistances lines;
    DistanceRounding nearest;
    for (int64_t line = 0; line < 8; ++line) {
        const float *d = lines.line(a, f, height, line, 0, n);
        for (int64_t j = 0; j < n; ++j)
            ASSERT_EQ(std::bit_cast<uint32_t>(d[j]), expected(held, fixed, height, j, line)) << line << ", " << j;
    }
}

// What packs and what does not: a row keeps one value a run only where its
// values are equal to the bit (0.0 beside -0.0, or NaNs of two payloads, are
// different values) over runs aligned to their own length. Each row alone,
// then all of them as the rows of one tile, then tiles of different packings
// in one file read back in any order.
TEST_F(FeatureStoreTest, RowsPackOnlyOverAlignedRunsOfTheSameBits) {
    const int64_t T = FeatureColumns::tileWidth;
    const double nanA = std::bit_cast<double>(uint64_t{0x7ff8000000000001}),
                 nanB = std::bit_cast<double>(uint64_t{0x7ff8000000000002});
    struct Case {
        const char *name;
        std::function<double(int64_t)> value;  // of column c
        int64_t values;                        // the row's values in the file
    };
    const std::vector<Case> cases = {
        {"constant", [](int64_t) { return 2.5; }, 1},
        {"zeros of both signs", [](int64_t c) { return c % 2 ? -0.0 : 0.0; }, T},
        {"one NaN", [&](int64_t) { return nanA; }, 1},
        {"NaNs of two payloads", [&](int64_t c) { return c < 16 ? nanA : nanB; }, 2},
        {"pairs", [](int64_t c) { return double(c / 2); }, T / 2},
        {"pairs out of step", [](int64_t c) { return double((c + 1) / 2); }, T},
        {"runs of 8 but one", [](int64_t c) { return c == 13 ? -1.0 : double(c / 8); }, T},
        {"every value new", [](int64_t c) { return double(c); }, T},
    };
    const auto height = int64_t(cases.size());
    Columns tile(static_cast<size_t>(T), std::vector<double>(static_cast<size_t>(height), 0.0));
    int64_t tileValues = 0;
    for (int64_t i = 0; i < height; ++i) {
        const Case &k = cases[size_t(i)];
        Columns row;
        for (int64_t c = 0; c < T; ++c) row.push_back({k.value(c)});
        FeatureColumns one(1, row, tempFolder);
        EXPECT_EQ(one.storedValues(), k.values) << k.name;
        for (int64_t c = 0; c < T; ++c) {
            EXPECT_TRUE(sameBits(one.column(c), row[size_t(c)])) << k.name << " " << c;
            tile[size_t(c)][size_t(i)] = row[size_t(c)][0];
        }
        tileValues += k.values;
    }
    // tiles: the mixed one, one of random values, the mixed one again
    std::mt19937 rng(23);
    Columns three = tile;
    for (const auto &c : randomColumns(rng, T, height)) three.push_back(c);
    three.insert(three.end(), tile.begin(), tile.end());
    const FeatureColumns mixed(height, three, tempFolder);
    EXPECT_EQ(mixed.storedValues(), tileValues + T * height + tileValues);
    for (const int64_t c : {70, 40, 3, 95, 64, 31, 32})
        EXPECT_TRUE(sameBits(mixed.column(c), three[size_t(c)])) << "column " << c;
}

// More packings than the index holds: tile k's rows take the runs of k's
// digits in base 6, so every tile has a packing of its own; past the 256th
// the tiles are written whole, and every tile reads back bit for bit.
TEST_F(FeatureStoreTest, TilesPastTheLastPackingAreWrittenWhole) {
    const int64_t T = FeatureColumns::tileWidth, height = 4, tiles = 300;
    Columns columns;
    int64_t values = 0;
    for (int64_t k = 0; k < tiles; ++k) {
        std::vector<int64_t> runs;
        for (int64_t i = 0, d = k; i < height; ++i, d /= 6) runs.push_back(int64_t{1} << (d % 6));
        for (int64_t c = 0; c < T; ++c) {
            std::vector<double> column;
            for (int64_t i = 0; i < height; ++i) column.push_back(double(k * 1000 + i * 100 + c / runs[size_t(i)]));
            columns.push_back(column);
        }
        int64_t packed = 0;
        for (const int64_t r : runs) packed += T / r;
        values += k < 256 ? packed : T * height;
    }
    const FeatureColumns stored(height, columns, tempFolder);
    EXPECT_EQ(stored.storedValues(), values);
    TileBand band;
    for (int64_t c = 0; c < tiles * T; ++c) ASSERT_TRUE(sameBits(stored.column(c, band), columns[size_t(c)])) << c;
}

// A folder that cannot take the store: the tile's last column is refused with
// the store's own text, and the columns before it stay readable.
TEST_F(FeatureStoreTest, AStoreThatCannotBeMadeRefusesTheColumnThatFillsATile) {
    FeatureColumns c(2, storage::TempFolder(dir + "/missing"));
    const double column[2] = {1.0, 2.0};
    for (int64_t i = 0; i + 1 < FeatureColumns::tileWidth; ++i) c.append(column);
    try {
        c.append(column);
        ADD_FAILURE() << "no failure";
    } catch (const FeatureStoreFailure &e) {
        EXPECT_NE(e.message().find("Unable to open"), std::string::npos) << e.message();
    }
    EXPECT_EQ(c.count(), FeatureColumns::tileWidth - 1);
    EXPECT_EQ(c.column(3), (std::vector<double>{1.0, 2.0}));
}

}  // namespace
