#include "streams/FileColumns.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "fakes.h"
#include "storage/FileCloseCallbacks.h"
#include "tests/foundation/temp_dir.h"

using fakes::Counters;
using fakes::firstValues;
using foundation::ComplexMatrix;
using foundation::RealTime;
using streams::RenderMode;

namespace {

// Complex blocks of one column of `bins` values; block i holds (i + 0.1 k,
// -i) at bin k. Seeks to any block boundary; one frame per block at 44100.
class ComplexList : public streams::ComplexBlockStream {
public:
    ComplexList(int64_t blocks, int64_t bins, std::shared_ptr<Counters> c) : n_(blocks), bins_(bins), c_(c) {}
    std::unique_ptr<streams::ComplexBlockStream> clone() const override { return std::make_unique<ComplexList>(*this); }
    std::optional<ComplexMatrix> read() override {
        if (next_ >= n_) return std::nullopt;
        ++c_->reads;
        double i = double(next_++);
        std::vector<double> interleaved;
        for (int64_t k = 0; k < bins_; ++k) {
            interleaved.push_back(i + 0.1 * double(k));
            interleaved.push_back(-i);
        }
        return ComplexMatrix::fromVectorList(std::vector<std::vector<double>>{interleaved},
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
    int64_t n_, bins_;
    std::shared_ptr<Counters> c_;
    int64_t next_ = 0;
};

class FileColumnsTest : public ::testing::Test {
protected:
    void TearDown() override { storage::FileCloseCallbacks::callAll(); }
    foundation_test::TempDir folder;
    std::optional<std::string> dir = folder.path().string();
    std::shared_ptr<Counters> counters = std::make_shared<Counters>();

    std::shared_ptr<streams::CQColumnarRandomAccess> cq(int64_t blocks, int64_t bins, int64_t height) {
        streams::ColumnsSpec spec;
        spec.height = height;
        spec.rate = 44100.0;
        spec.readAheadLimit = 3;
        spec.placeholder = std::vector<double>(size_t(height), 0.0);
        return streams::makeCQColumnarRandomAccess(spec, std::make_unique<ComplexList>(blocks, bins, counters), dir);
    }
};

}  // namespace

TEST_F(FileColumnsTest, StoredColumnsAreTheInterleavedValuesAs32BitFloats) {
    auto cols = cq(10, 2, 4);
    auto r = cols->read(0, RenderMode::complete(), 3);
    auto c = fakes::columnsOf(r.data);
    ASSERT_EQ(c.size(), 3u);
    EXPECT_EQ(c[1], (std::vector<double>{1, -1, double(1.1f), -1}));
    EXPECT_NE(double(1.1f), 1.1);
    // Read back from the file, equal to what the computing read gave.
    auto again = cols->read(1, RenderMode::nonBlocking(), 1);
    EXPECT_EQ(fakes::columnsOf(again.data)[0], c[1]);
    EXPECT_EQ(counters->reads, 3);
    // The file holds 3 columns of 4 floats.
    bool found = false;
    for (auto &e : std::filesystem::directory_iterator(folder.path())) {
        EXPECT_EQ(std::filesystem::file_size(e.path()), 3u * 4u * 4u);
        found = true;
    }
    EXPECT_TRUE(found);
}

TEST_F(FileColumnsTest, SkippedColumnsAreComputedBySeekingBack) {
    auto cols = cq(40, 1, 2);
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
    auto cols = cq(5, 2, 3);  // columns of 4 values into a store of height 3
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
