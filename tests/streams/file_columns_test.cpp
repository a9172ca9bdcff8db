#include "streams/FileColumns.h"

#include "storage/OpenDescriptors.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>

#include "fakes.h"
#include "tests/foundation/temp_dir.h"

using fakes::Counters;
using fakes::firstValues;
using foundation::RealMatrix;
using foundation::RealTime;
using streams::RenderMode;

namespace {

// Blocks of one real column of `height` values, as the constant-Q stream
// yields them: block i holds i + 0.1 k at row k, except that odd blocks hold
// -infinity in their first half (an octave that gave nothing). Seeks to any
// block boundary; one frame per block at 44100.
class CQList : public streams::BlockStream {
public:
    CQList(int64_t blocks, int64_t height, std::shared_ptr<Counters> c) : n_(blocks), height_(height), c_(c) {}
    std::unique_ptr<streams::BlockStream> clone() const override { return std::make_unique<CQList>(*this); }
    std::optional<RealMatrix> read() override {
        if (next_ >= n_) return std::nullopt;
        ++c_->reads;
        const int64_t i = next_++;
        std::vector<double> column;
        for (int64_t k = 0; k < height_; ++k)
            column.push_back(i % 2 == 1 && k < height_ / 2 ? -std::numeric_limits<double>::infinity()
                                                           : double(i) + 0.1 * double(k));
        return RealMatrix::fromVectorList(std::vector<std::vector<double>>{column},
                                          foundation::StorageOrder::ColumnMajor);
    }
    RealTime time() const override { return RealTime::fromFrames(44100.0, next_); }
    RealTime startTime() const override { return RealTime(); }
    bool canSeek() const override { return true; }
    bool seek(RealTime target, const streams::Deadline &) override {
        ++c_->seeks;
        next_ = target.toFrames(44100.0, foundation::Rounding::Floor);
        return true;
    }

private:
    int64_t n_, height_;
    std::shared_ptr<Counters> c_;
    int64_t next_ = 0;
};

}  // namespace

class FileColumnsTest : public ::testing::Test {
protected:
    foundation_test::TempDir folder;
    storage::TempFolder dir{folder.path().string()};
    std::shared_ptr<Counters> counters = std::make_shared<Counters>();

    std::shared_ptr<streams::CQColumnarRandomAccess> cq(int64_t blocks, int64_t values, int64_t height) {
        streams::ColumnsSpec spec;
        spec.height = height;
        spec.rate = 44100.0;
        spec.readAheadLimit = 3;
        spec.placeholder = std::vector<double>(size_t(height), 0.0);
        return streams::makeCQColumnarRandomAccess(spec, std::make_unique<CQList>(blocks, values, counters), dir);
    }
};

TEST_F(FileColumnsTest, StoredColumnsAreTheRealValuesAs32BitFloatsWithMinusInfinityKept) {
    auto cols = cq(10, 4, 4);
    auto r = cols->read(0, RenderMode::complete(), 3);
    auto c = fakes::columnsOf(r.data);
    ASSERT_EQ(c.size(), 3u);
    const double minusInf = -std::numeric_limits<double>::infinity();
    EXPECT_EQ(c[1], (std::vector<double>{minusInf, minusInf, double(1.2f), double(1.3f)}));
    EXPECT_EQ(c[2], (std::vector<double>{2, double(2.1f), double(2.2f), double(2.3f)}));
    EXPECT_NE(double(1.3f), 1.3);
    // Read back from the file, equal to what the computing read gave.
    auto again = cols->read(1, RenderMode::nonBlocking(), 2);
    EXPECT_EQ(fakes::columnsOf(again.data), (std::vector<std::vector<double>>{c[1], c[2]}));
    EXPECT_EQ(counters->reads, 3);
    // The file holds 3 columns of 4 floats.
    dir.descriptors->makeRoom(dir.descriptors->cap());  // every buffer to its file
    bool found = false;
    for (auto &e : std::filesystem::directory_iterator(folder.path())) {
        EXPECT_EQ(std::filesystem::file_size(e.path()), 3u * 4u * 4u);
        found = true;
    }
    EXPECT_TRUE(found);
}

// A run held whole is read back as one flat block whose columns are those
// read one by one; a run with a slot not yet computed goes column by column,
// the slot a placeholder, and is not final.
TEST_F(FileColumnsTest, AHeldRunComesBackAsOneFlatBlockOfTheStoredColumns) {
    auto cols = cq(12, 3, 3);
    ASSERT_EQ(cols->read(0, RenderMode::complete(), 6).count, 6);
    auto run = cols->read(1, RenderMode::nonBlocking(), 5);
    EXPECT_TRUE(run.data.rep().is(RealMatrix::Kind::C));
    EXPECT_EQ(run.count, 5);
    EXPECT_TRUE(run.complete);
    EXPECT_EQ(run.data.rows(), 3);
    std::vector<std::vector<double>> oneByOne;
    for (int64_t i = 1; i < 6; ++i) oneByOne.push_back(fakes::columnsOf(cols->read(i, RenderMode::nonBlocking(), 1).data).at(0));
    EXPECT_EQ(fakes::columnsOf(run.data), oneByOne);
    EXPECT_EQ(oneByOne[0], (std::vector<double>{-std::numeric_limits<double>::infinity(), double(1.1f), double(1.2f)}));
    // Column 10 sought and stored, 6 .. 9 not: the run 6 .. 10 has a gap.
    ASSERT_EQ(cols->read(10, RenderMode::complete(), 1).count, 1);
    EXPECT_EQ(counters->seeks, 1);
    auto gap = cols->read(6, RenderMode::nonBlocking(), 5);
    EXPECT_FALSE(gap.data.rep().is(RealMatrix::Kind::C));
    EXPECT_EQ(firstValues(gap.data), (std::vector<double>{0, 0, 0, 0, 10}));
    EXPECT_FALSE(gap.complete);
}

TEST_F(FileColumnsTest, SkippedColumnsAreComputedBySeekingBack) {
    auto cols = cq(40, 1, 1);
    auto far = cols->read(30, RenderMode::complete(), 2);
    EXPECT_EQ(firstValues(far.data), (std::vector<double>{30, 31}));
    EXPECT_EQ(counters->seeks, 1);
    // The skipped slots are placeholders that are not final.
    auto gap = cols->read(5, RenderMode::nonBlocking(), 2);
    EXPECT_EQ(firstValues(gap.data), (std::vector<double>{0, 0}));
    EXPECT_FALSE(gap.complete);
    auto back = cols->read(5, RenderMode::complete(), 2);
    EXPECT_EQ(firstValues(back.data), (std::vector<double>{5, 6}));
    EXPECT_TRUE(back.complete);
    EXPECT_EQ(counters->seeks, 2);
}

TEST_F(FileColumnsTest, AColumnOfTheWrongHeightIsRefusedAndNothingChanges) {
    auto cols = cq(5, 4, 3);  // columns of 4 values into a store of height 3
    auto before = cols->state();
    try {
        cols->read(0, RenderMode::complete(), 2);
        FAIL() << "no failure";
    } catch (const foundation::Fail &e) {
        EXPECT_STREQ(e.what(), "Incorrect column height provided: expected 3, received 4");
    }
    EXPECT_EQ(cols->state().fill, before.fill);
    EXPECT_EQ(cols->state().stream, before.stream);
}

// The counting read answers every read as the read itself does (start, count,
// complete), stores the same columns and moves the stream the same way, on two
// twin stores given the same sequence of reads: far ahead (a seek), behind,
// past the end, at a negative start, of one column, of none, and without work.
TEST_F(FileColumnsTest, TheCountingReadAnswersAsTheReadDoesWithoutReadingColumns) {
    auto counted = cq(40, 2, 2);
    auto read = cq(40, 2, 2);
    struct Case {
        int64_t start;
        int64_t count;
        RenderMode mode;
    };
    const std::vector<Case> cases{{0, 3, RenderMode::complete()},     {30, 2, RenderMode::complete()},
                                  {5, 4, RenderMode::nonBlocking()},  {5, 4, RenderMode::complete()},
                                  {-3, 5, RenderMode::complete()},    {-3, 2, RenderMode::complete()},
                                  {6, 1, RenderMode::nonBlocking()},  {36, 10, RenderMode::complete()},
                                  {12, 0, RenderMode::complete()},    {20, 3, RenderMode::nonBlocking()}};
    for (const Case &c : cases) {
        const auto e = counted->readExtent(c.start, c.mode, c.count);
        const auto r = read->read(c.start, c.mode, c.count);
        EXPECT_EQ(e.start, r.start) << c.start << " " << c.count;
        EXPECT_EQ(e.count, r.count) << c.start << " " << c.count;
        EXPECT_EQ(e.complete, r.complete) << c.start << " " << c.count;
        EXPECT_EQ(counted->state().fill, read->state().fill) << c.start << " " << c.count;
        EXPECT_EQ(counted->state().extending, read->state().extending) << c.start << " " << c.count;
    }
    // Both stores hold the same columns.
    const auto a = counted->read(0, RenderMode::nonBlocking(), 40);
    const auto b = read->read(0, RenderMode::nonBlocking(), 40);
    EXPECT_EQ(fakes::columnsOf(a.data), fakes::columnsOf(b.data));
}
