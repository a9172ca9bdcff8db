// The column sources over block streams: the file-backed real sources (the
// 513-value magnitude spectra, the pitch-track and melodic-range columns),
// the packed stereogram columns and the aligner's in-memory feature columns.
#include "streams/ColumnSources.h"

#include "storage/OpenDescriptors.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "fakes.h"
#include "streams/RowBlockStream.h"
#include "tests/foundation/temp_dir.h"

using fakes::GeneratedStream;
using foundation::RealMatrix;
using foundation::RealTime;
using streams::ComponentMatrix;
using streams::ComponentSummary;
using streams::RenderMode;

namespace {

// Every magnitude column and generated block here has this many values, and the file store refuses
// columns of another height.
constexpr int64_t kHeight = 513;

// Values that 32-bit floats do not hold exactly.
double spectrum(int64_t c, int64_t r) { return double(c) + 0.1 * double(r) + 0.01; }

// For c = 2, r = 5 this is {2.1, 12, 5.3}; the stereogram test reads back only the two reals,
// float-rounded, with the middle field as 0.
ComponentSummary component(int64_t c, int64_t r) { return ComponentSummary{double(c) + 0.1, r + 7, 0.3 + double(r)}; }

}  // namespace

// Each test gets a fresh temporary folder for the column files, a shared count of blocks read and
// a stepping clock whose readings are counted.
class ColumnSources : public ::testing::Test {
protected:
    foundation_test::TempDir folder;
    storage::TempFolder dir{folder.path().string()};
    // Passed to the generated streams; the tests read it as how many blocks the source has taken
    // from its stream.
    std::shared_ptr<int> reads = std::make_shared<int>(0);
    fakes::SteppingClock clock;

    // A file-backed source of 513-high columns over a generated stream of the given number of
    // blocks, with id 9 and rate 43; the id appears in the completion log line.
    streams::ColumnSourceOf<double> spectra(int64_t columns, GeneratedStream<double>::Spec s = {}) {
        s.blocks = columns;
        s.height = kHeight;
        streams::ColumnSourceSpec<double> spec{.id = 9, .height = kHeight, .rate = 43.0, .clock = clock.fn()};
        return streams::makeFileColumnSource<double>(
            spec, std::make_unique<GeneratedStream<double>>(s, spectrum, reads), dir);
    }

    // The cast succeeds only for a file-backed column array; it reaches the temporary file that
    // holds the columns.
    static std::string pathOf(const std::shared_ptr<streams::ColumnarOf<double>> &instance) {
        auto files = std::dynamic_pointer_cast<const streams::FileColumns>(instance->state().columns);
        return files->store()->temp().path();
    }
};

TEST_F(ColumnSources, ClippedAndEmptyReadsOfAMagnitudeSource) {
    auto s = spectra(20);
    // A start of -5 with a count of 3 is clipped to start 0 with nothing left, which is complete
    // and 513 rows by 0 columns.
    auto r = streams::read(s.source, -5, RenderMode::complete(), 3);
    EXPECT_EQ(r.start, 0);
    EXPECT_EQ(r.count, 0);
    EXPECT_TRUE(r.complete);
    EXPECT_EQ(r.data.rows(), kHeight);
    EXPECT_EQ(r.data.columns(), 0);
    // From -2 for 5, clipping leaves 3 columns, and computing them takes exactly 3 blocks.
    auto partial = streams::read(s.source, -2, RenderMode::complete(), 5);
    EXPECT_EQ(partial.count, 3);
    EXPECT_EQ(*reads, 3);
}

TEST_F(ColumnSources, NonBlockingServesOnlyWhatIsStored) {
    auto s = spectra(20);
    streams::read(s.source, 0, RenderMode::complete(), 5);
    int before = *clock.readings;
    // After 5 columns are stored, a non-blocking read for 10 returns just those 5, incomplete,
    // with no new block and no clock reading.
    auto r = streams::read(s.source, 0, RenderMode::nonBlocking(), 10);
    EXPECT_EQ(r.count, 5);
    EXPECT_FALSE(r.complete);
    EXPECT_EQ(*reads, 5);
    EXPECT_EQ(*clock.readings, before);
    // At or above the stored columns: nothing, complete false while active.
    auto beyond = streams::read(s.source, 7, RenderMode::nonBlocking(), 3);
    EXPECT_EQ(beyond.count, 0);
    EXPECT_FALSE(beyond.complete);
}

TEST_F(ColumnSources, AReadAheadStoresEveryColumnOnTheWay) {
    auto s = spectra(40);
    streams::read(s.source, 0, RenderMode::complete(), 10);
    EXPECT_EQ(s.instance->state().fill, 10);
    // With 10 stored, reading 20 to 24 steps the stream through columns 10 to 24 and stores all
    // 15, so the non-blocking read of 10 to 19 below needs no block.
    auto r = streams::read(s.source, 20, RenderMode::complete(), 5);
    EXPECT_EQ(*reads, 25);  // 15 steps: 10 .. 24
    EXPECT_EQ(s.instance->state().fill, 25);
    EXPECT_EQ(r.count, 5);
    // Values come back through 32-bit floats, so spectrum(20, 0) = 20.01 reads back as its float
    // rounding.
    EXPECT_EQ(RealMatrix::at(r.data, 0, 0), double(float(spectrum(20, 0))));
    auto between = streams::read(s.source, 10, RenderMode::nonBlocking(), 10);
    EXPECT_EQ(between.count, 10);
    EXPECT_EQ(*reads, 25);
}

TEST_F(ColumnSources, ACompleteReadPastTheEndCompletesTheSourceAndLogsOnce) {
    fakes::logEnv("info", nullptr);
    auto s = spectra(60);
    ::testing::internal::CaptureStderr();
    auto r = streams::read(s.source, 0, RenderMode::complete(), 100);
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(r.count, 60);
    EXPECT_TRUE(r.complete);
    dir.descriptors->makeRoom(dir.descriptors->cap());  // every buffer to its file
    // 60 columns of 513 four-byte floats: 60 * 513 * 4 = 123120 bytes.
    EXPECT_EQ(std::filesystem::file_size(pathOf(s.instance)), 123120u);
    EXPECT_NE(log.find("[randomaccess] ColumnarRandomAccessFromBlockStreamFn[9]: completed with total fill of 60 "
                       "columns (array length = 60)"),
              std::string::npos)
        << log;
    // Only 10 columns exist from 50 on, and once the source has completed that short read is
    // final.
    auto later = streams::read(s.source, 50, RenderMode::nonBlocking(), 20);
    EXPECT_EQ(later.count, 10);
    EXPECT_TRUE(later.complete);
}

TEST_F(ColumnSources, TheCompletionLineFollowsTheCategories) {
    // With the randomaccess category turned off, the same completion writes nothing to standard
    // error.
    fakes::logEnv("info", "*,-randomaccess");
    auto s = spectra(6);
    ::testing::internal::CaptureStderr();
    auto r = streams::read(s.source, 0, RenderMode::complete(), 100);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(r.complete);
}

TEST_F(ColumnSources, StoredColumnsComeBackWithoutTheClockAndEqualTheirFirstReading) {
    auto s = spectra(8);
    auto first = streams::read(s.source, 0, RenderMode::withBudget(1000000), 4);
    ASSERT_EQ(first.count, 4);
    int readings = *clock.readings;
    // A single stored column under a budget is served without a clock reading and holds the values
    // of the read that computed it.
    auto one = streams::read(s.source, 2, RenderMode::withBudget(1000000), 1);
    EXPECT_EQ(*clock.readings, readings);
    EXPECT_EQ(one.count, 1);
    EXPECT_TRUE(one.complete);
    EXPECT_EQ(fakes::columnsOf(one.data)[0], fakes::columnsOf(first.data)[2]);
    EXPECT_EQ(fakes::columnsOf(one.data)[0][1], double(float(spectrum(2, 1))));
}

TEST_F(ColumnSources, ADeadlineThatPassesWhileMovingKeepsWhatWasStored) {
    clock.step = 10;
    auto s = spectra(100);
    // Readings 10, 20, ...: the deadline 45 lets the stream move four columns.
    auto r = streams::read(s.source, 50, RenderMode::withDeadline(45), 1);
    EXPECT_EQ(r.count, 0);
    EXPECT_FALSE(r.complete);
    int64_t fill = s.instance->state().fill;
    // Some, but not all, of the columns up to 50 were stored before the deadline, and a
    // non-blocking read gives back every one of them.
    EXPECT_GT(fill, 0);
    EXPECT_LT(fill, 50);
    EXPECT_EQ(streams::read(s.source, 0, RenderMode::nonBlocking(), fill).count, fill);
}

TEST_F(ColumnSources, SlotsBelowTheStreamsFirstColumnAreServedAsPlaceholders) {
    // An engine whose counter starts at 3: columns 0 .. 2 are never computed.
    streams::ColumnsSpec spec;
    spec.height = 2;
    spec.initialFill = 3;
    // All: every column of a block is stored, not only the first.
    spec.perBlock = streams::ColumnsPerBlock::All;
    spec.placeholder = std::vector<double>{-1, -1};
    // Three blocks of height 2 land at columns 3, 4 and 5, after the initial fill of 3.
    GeneratedStream<double>::Spec gs{.blocks = 3, .height = 2};
    auto cols = streams::makeColumns<RealMatrix>(
        spec, std::make_unique<GeneratedStream<double>>(gs, spectrum, reads), streams::fileColumnArray(2, dir));
    cols->read(3, RenderMode::complete(), 3);
    // Slots 0 to 2 come back as the placeholder; the read stays incomplete while the stream has
    // not ended.
    auto r = cols->read(0, RenderMode::nonBlocking(), 10);
    EXPECT_EQ(r.count, 6);
    EXPECT_FALSE(r.complete);
    EXPECT_EQ(fakes::firstValues(r.data), (std::vector<double>{-1, -1, -1, double(float(spectrum(0, 0))),
                                                               double(float(spectrum(1, 0))),
                                                               double(float(spectrum(2, 0)))}));
    // A complete read of slot 1, below where the stream already stands, raises Fail.
    EXPECT_THROW(cols->read(1, RenderMode::complete(), 1), foundation::Fail);
    cols->read(6, RenderMode::complete(), 1);  // meets the end
    // Once the end is met, the placeholders are final and the same read is complete.
    auto after = cols->read(0, RenderMode::nonBlocking(), 10);
    EXPECT_EQ(after.count, 6);
    EXPECT_TRUE(after.complete);
}

TEST_F(ColumnSources, RowMajorRowsAreColumnsAndTheSourceStartsAtItsFirstBlock) {
    int64_t binCount = 37;
    // Each of the 51 row-major blocks is stored as one column of 37 values; the origin is
    // -1764000000 / 12 = -147000000 ticks.
    GeneratedStream<double>::Spec gs{.blocks = 51, .height = binCount, .originTicks = -1764000000 / 12,
                                     .rowMajor = true};
    streams::ColumnSourceSpec<double> spec{
        .id = 1, .height = binCount, .rate = 46.875, .clock = foundation::Clock::now};
    auto s = streams::makeFileColumnSource<double>(spec, std::make_unique<GeneratedStream<double>>(gs, spectrum), dir);
    // The source's start time is the origin of the stream's first block.
    EXPECT_EQ(s.source.startTime, RealTime::fromTicks(-1764000000 / 12));
    EXPECT_EQ(s.source.rate, 46.875);
    auto r = streams::read(s.source, 0, RenderMode::complete(), 100);
    EXPECT_EQ(r.count, 51);
    EXPECT_EQ(r.data.rows(), binCount);
    EXPECT_TRUE(r.complete);
    // A stream of another width is refused by the store.
    GeneratedStream<double>::Spec wide = gs;
    // One value too many per block: the first complete read meets the height check.
    wide.height = binCount + 1;
    auto w = streams::makeFileColumnSource<double>(spec, std::make_unique<GeneratedStream<double>>(wide, spectrum), dir);
    try {
        streams::read(w.source, 0, RenderMode::complete(), 1);
        FAIL() << "no failure";
    } catch (const foundation::Fail &e) {
        EXPECT_EQ(e.message(), "Incorrect column height provided: expected 37, received 38");
    }
    // The refused block is not stored, so fill stays 0.
    EXPECT_EQ(w.instance->state().fill, 0);
}

TEST_F(ColumnSources, StereogramColumnsArePackedAndReadBackRounded) {
    GeneratedStream<ComponentSummary>::Spec gs{.blocks = 1443, .height = 81};
    auto s = streams::makeStereogramColumns(
        4, 1378.125, std::make_unique<GeneratedStream<ComponentSummary>>(gs, component), dir, foundation::Clock::now);
    // The read that computes a column hands out the rounded column too.
    auto first = streams::read(s.source, 0, RenderMode::complete(), 3);
    ASSERT_EQ(first.count, 3);
    ComponentSummary c = ComponentMatrix::at(first.data, 5, 2);
    // From component(2, 5) = {2.1, 12, 5.3}: both reals come back float-rounded and the middle
    // field as 0, since only the two reals are packed.
    EXPECT_EQ(c, (ComponentSummary{double(float(2.1)), 0, double(float(5.3))}));
    auto again = streams::read(s.source, 2, RenderMode::complete(), 1);
    EXPECT_EQ(ComponentMatrix::at(again.data, 5, 0), c);
    auto files = std::dynamic_pointer_cast<const streams::PackedComponentColumns>(s.instance->state().columns);
    dir.descriptors->makeRoom(dir.descriptors->cap());  // every buffer to its file
    std::string path = files->store()->temp().path();
    std::ifstream in(path, std::ios::binary);
    // Each row packs two 4-byte floats, so a column of 81 rows is 648 bytes and column 2 starts at
    // 1296; row 5 is 5 * 8 bytes further in.
    in.seekg(1296 + 5 * 8);
    float packed[2];
    in.read(reinterpret_cast<char *>(packed), 8);
    EXPECT_EQ(packed[0], float(2.1));
    EXPECT_EQ(packed[1], float(5.3));
    streams::read(s.source, 0, RenderMode::complete(), 2000);
    dir.descriptors->makeRoom(dir.descriptors->cap());  // every buffer to its file
    // All 1443 columns at 648 bytes each: 1443 * 648 = 935064 bytes.
    EXPECT_EQ(std::filesystem::file_size(path), 935064u);
}

TEST_F(ColumnSources, StereogramColumnsOfAnotherHeightAreRefused) {
    GeneratedStream<ComponentSummary>::Spec gs{.blocks = 2, .height = 80};
    auto s = streams::makeStereogramColumns(
        4, 1378.125, std::make_unique<GeneratedStream<ComponentSummary>>(gs, component), dir, foundation::Clock::now);
    // A non-blocking read on a fresh source computes nothing, so the wrong height shows only when
    // a complete read takes a block.
    auto fresh = streams::read(s.source, 0, RenderMode::nonBlocking(), 2);
    EXPECT_EQ(fresh.count, 0);
    EXPECT_FALSE(fresh.complete);
    try {
        streams::read(s.source, 0, RenderMode::complete(), 1);
        FAIL() << "no failure";
    } catch (const foundation::Fail &e) {
        EXPECT_EQ(e.message(), "Incorrect column height provided: expected 81, received 80");
    }
}

namespace {

// Rows of 72 features, row r holding r + 0.1 k at feature k.
class FeatureRows : public streams::RowStream<std::vector<double>> {
public:
    explicit FeatureRows(int64_t n) : n_(n) {}
    // The copy keeps pos_, so a clone goes on from the same row.
    std::unique_ptr<streams::RowStream<std::vector<double>>> clone() const override {
        return std::make_unique<FeatureRows>(*this);
    }
    // Gives rows until n_ have been produced, then nullopt to end the stream.
    std::optional<std::vector<double>> step() override {
        if (pos_ >= n_) return std::nullopt;
        std::vector<double> row;
        for (int k = 0; k < 72; ++k) row.push_back(double(pos_) + 0.1 * k);
        ++pos_;
        return row;
    }
    int64_t position() const override { return pos_; }
    double rate() const override { return 50.0; }
    RealTime origin() const override { return RealTime(); }

private:
    int64_t n_;
    int64_t pos_ = 0;
};

// Wraps the rows as a block stream, passing each row through unchanged.
streams::FeatureColumns features(int64_t rows, const foundation::ClockFn &clock) {
    return streams::FeatureColumns(3, streams::BlockStreamAdapters::fromRowStream<std::vector<double>>(
                                          std::make_unique<FeatureRows>(rows),
                                          [](const std::vector<double> &r) { return r; }),
                                   clock);
}

}  // namespace

TEST(FeatureColumns, EightColumnsPerBlockOfRowsAsFloats) {
    fakes::SteppingClock clock;
    // 16 rows are stored as two blocks of eight; reading 9 columns needs both.
    auto f = features(16, clock.fn());
    auto r = f.read(0, std::nullopt, 9);
    EXPECT_EQ(r.count, 9);
    EXPECT_TRUE(r.complete);
    EXPECT_EQ(f.instance()->state().columns->length(), 16);  // two blocks of eight rows
    EXPECT_EQ(r.columns.rows(), 72);
    // Column 8, feature 3 is 8 + 0.1 * 3 = 8.3, read back through a float.
    EXPECT_EQ(RealMatrix::at(r.columns, 3, 8), double(float(8.3)));
    // No count and no budget: everything the stream has, then complete.
    auto all = f.read(-3, std::nullopt, std::nullopt);
    EXPECT_EQ(all.count, 16);
    EXPECT_TRUE(all.complete);
    // None of these reads had a budget, so the clock was never read.
    EXPECT_EQ(*clock.readings, 0);
}

TEST(FeatureColumns, ClippingAndBudgets) {
    fakes::SteppingClock clock;
    clock.step = 300;
    auto f = features(40, clock.fn());
    // From -3 for 3, nothing is left after clipping, and such a read is complete.
    auto none = f.read(-3, std::nullopt, 3);
    EXPECT_EQ(none.count, 0);
    EXPECT_TRUE(none.complete);
    // From -3 for 5, columns 0 and 1 remain, which the first block of eight holds.
    auto two = f.read(-3, std::nullopt, 5);
    EXPECT_EQ(two.count, 2);
    EXPECT_EQ(fakes::firstValues(two.columns), (std::vector<double>{0, 1}));
    // A budget of 0 computes nothing: its deadline is the clock reading itself.
    auto zero = f.read(8, 0, 4);
    EXPECT_EQ(zero.count, 0);
    EXPECT_FALSE(zero.complete);
    // The length stays at the single block of eight that the read of columns 0 and 1 stored.
    EXPECT_EQ(f.instance()->state().columns->length(), 8);
    // No count with a budget: incomplete while the stream runs.
    auto some = f.read(0, 1000, std::nullopt);
    EXPECT_FALSE(some.complete);
    // With the clock stepping 300 per reading, 32 columns, four blocks of eight, are stored before
    // the budget of 1000 runs out.
    EXPECT_EQ(some.count, 32);
}

TEST(FeatureColumns, ServingStopsAtTheFirstSlotWithoutAColumn) {
    // No placeholder: stored 0 .. 4 and 6, slot 5 empty.
    std::shared_ptr<const streams::ColumnArray<streams::RealColumn>> trie =
        std::make_shared<streams::FloatTrieColumns>();
    // store returns the array with the column added, so trie is reassigned on each pass.
    for (int64_t i : {0, 1, 2, 3, 4, 6}) trie = trie->store(i, foundation::share(std::vector<double>{double(i)}));
    streams::ColumnsSpec spec;
    spec.height = 1;
    spec.initialFill = 7;
    // A stream with no blocks: the read serves only what the trie already holds.
    auto cols = streams::makeColumns<RealMatrix>(
        spec, std::make_unique<fakes::ListStream>(fakes::ListStream::Spec{.blocks = 0}), trie);
    auto r = cols->read(0, RenderMode::nonBlocking(), 10);
    // Columns 0 to 4 are served and empty slot 5 ends the run, so column 6 is never reached.
    EXPECT_EQ(fakes::firstValues(r.data), (std::vector<double>{0, 1, 2, 3, 4}));
}
