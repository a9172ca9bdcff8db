/*
 * Tests stream adapters against small fakes: a row stream cut into blocks of converted columns,
 * two component-binning levels stacked on a column source, and a seek made through a wrapper
 * around a padded mono stream. Rows is the fake row stream fed to the first adapter. The binning
 * test checks both the summed values and how far each level's fill advanced, so it relies on a
 * level computing only as many columns as a read needs.
 */
#include <gtest/gtest.h>

#include "fakes.h"
#include "streams/ComponentBinning.h"
#include "streams/PaddedMonoStream.h"
#include "streams/RowBlockStream.h"

using fakes::firstValues;
using foundation::RealTime;
using streams::RenderMode;

namespace {

// Rows of two values (r, -r) for r = 0 .. n - 1, one frame apart at 100 Hz.
class Rows : public streams::RowStream<std::vector<double>> {
public:
    explicit Rows(int64_t n) : n_(n) {}
    std::unique_ptr<streams::RowStream<std::vector<double>>> clone() const override {
        return std::make_unique<Rows>(*this);
    }
    std::optional<std::vector<double>> step() override {
        // Once pos_ reaches n_ the stream ends, so Rows(19) yields exactly 19 rows; pos_ doubles
        // as the position.
        if (pos_ >= n_) return std::nullopt;
        double r = double(pos_++);
        return std::vector<double>{r, -r};
    }
    int64_t position() const override { return pos_; }
    double rate() const override { return 100.0; }
    // A negative origin (frame -3) shows the adapter passes the row stream's origin through as its
    // start time rather than using zero.
    RealTime origin() const override { return RealTime::fromFrames(100.0, -3); }

private:
    int64_t n_;
    int64_t pos_ = 0;
};

}  // namespace

TEST(FromRowStream, BlocksOfEightConvertedRows) {
    auto blocks = streams::BlockStreamAdapters::fromRowStream<std::vector<double>>(
        std::make_unique<Rows>(19), [](const std::vector<double> &r) { return std::vector<double>{r[0] * 2}; });
    EXPECT_EQ(blocks->startTime(), RealTime::fromFrames(100.0, -3));
    std::vector<int64_t> widths;
    std::vector<double> values;
    while (auto b = blocks->read()) {
        widths.push_back(b->columns());
        EXPECT_EQ(b->rows(), 1);
        for (double v : firstValues(*b)) values.push_back(v);
    }
    // 19 rows in blocks of eight give 8, 8 and the remaining 3; each column holds one row, the
    // doubled first value, so the last row r = 18 gives 36.
    EXPECT_EQ(widths, (std::vector<int64_t>{8, 8, 3}));
    EXPECT_EQ(values.back(), 36.0);
    // After all 19 rows the time is the origin plus 19 frames: -3 + 19 = 16.
    EXPECT_EQ(blocks->time(), RealTime::fromFrames(100.0, 16));
}

TEST(ComponentBinningLevel, LevelsStackAndFillOnlyAsAsked) {
    auto base = fakes::columnsSource(40, 2);
    streams::ColumnSource baseSource{base.startTime, base.rate, base.height, base.read};
    // The summary of a range: its first column's values, and their sum.
    streams::ColumnSummariser sumFirst = [](const foundation::RealMatrix &cols) {
        auto c = fakes::columnsOf(cols);
        double s = 0;
        for (auto &v : c) s += v[0];
        return foundation::RealMatrix::fromVectorList(std::vector<std::vector<double>>{{s, c.front()[0]}},
                                                      foundation::StorageOrder::ColumnMajor);
    };
    // Binning 4 base columns per output divides the base rate of 100 to 25; level 2 bins pairs of
    // level-1 columns, giving 12.5.
    auto l1 = streams::makeComponentBinningLevel(1, baseSource, 4, sumFirst, 2, foundation::Clock::now);
    auto l2 = streams::makeComponentBinningLevel(2, l1.source, 2, sumFirst, 2, foundation::Clock::now);
    EXPECT_EQ(l1.source.rate, 25.0);
    EXPECT_EQ(l2.source.rate, 12.5);
    auto r = streams::read(l2.source, 0, RenderMode::complete(), 2);
    // Level 1 sums 4 base columns: 6, 22, 38, 54; level 2 sums pairs of them.
    EXPECT_EQ(firstValues(r.data), (std::vector<double>{28, 92}));
    // Two level-2 columns need only four level-1 columns, so neither level has filled further than
    // that read.
    EXPECT_EQ(l1.instance->state().fill, 4);
    EXPECT_EQ(l2.instance->state().fill, 2);
    // 40 base columns make 10 level-1 and 5 level-2 columns; asking for 100 returns the 5 that
    // exist and reports the read complete.
    auto all = streams::read(l2.source, 0, RenderMode::complete(), 100);
    EXPECT_EQ(all.count, 5);
    EXPECT_TRUE(all.complete);
    EXPECT_EQ(l1.instance->state().fill, 10);
}

TEST(SampleStreamSeek, FollowsTheWrappedChainToItsBase) {
    class Wrapper : public streams::SampleStream {
    public:
        explicit Wrapper(std::unique_ptr<streams::SampleStream> base) : base_(std::move(base)) {}
        Wrapper(const Wrapper &o) : base_(o.base_->clone()) {}
        std::unique_ptr<streams::SampleStream> clone() const override { return std::make_unique<Wrapper>(*this); }
        int64_t channels() const override { return base_->channels(); }
        double rate() const override { return base_->rate(); }
        RealTime startTime() const override { return base_->startTime(); }
        std::optional<RealTime> durationHint() const override { return base_->durationHint(); }
        RealTime time() const override { return base_->time(); }
        foundation::RealMatrix read(int64_t n) override { return base_->read(n); }
        // Exposing the base through wrapped() lets seek and seekableFrom, which Wrapper does not
        // override, follow the chain down to the padded stream.
        streams::SampleStream *wrapped() override { return base_.get(); }
        const streams::SampleStream *wrapped() const override { return base_.get(); }

    private:
        std::unique_ptr<streams::SampleStream> base_;
    };
    streams::PaddedMonoStream::Params p;
    p.audio = fakes::columnsSource(50, 1);  // rate 100
    p.leadIn = 10;
    p.audioTotal = 50;
    Wrapper w(std::make_unique<streams::PaddedMonoStream>(p));
    // A lead-in of 10 frames at rate 100 lets seeking start 10 frames before zero.
    EXPECT_EQ(w.seekableFrom(), RealTime::fromFrames(100.0, -10));
    RealTime at = w.seek(RealTime::fromFrames(100.0, 5));
    EXPECT_EQ(at, RealTime::fromFrames(100.0, 5));
    EXPECT_EQ(fakes::row(w.read(3), 0), (std::vector<double>{5, 6, 7}));
    EXPECT_EQ(w.frameForTime(at), 5);
    // A stream without a base that can seek refuses.
    fakes::CountingSampleStream plain({});
    EXPECT_THROW(plain.seek(RealTime()), foundation::Fail);
}
