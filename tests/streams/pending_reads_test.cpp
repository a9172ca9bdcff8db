// Streams whose blocks take many steps of work, read by the columnar engine
// under deadlines: a read may stop part-way through a block (pending), which
// ends the read but not the stream, and the next read goes on from the step
// where it stopped.
#include "streams/Columns.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "fakes.h"
#include "tests/support/CountingClock.h"

using foundation::RealMatrix;
using foundation::RealTime;
using streams::RenderMode;

namespace {

// Blocks 0 .. blocks - 1, block i the column fakes::column(i); each block
// takes `steps` steps of work, and every step is counted in `done` (shared
// by all copies, so work redone after a copy would show).
class SteppedStream : public streams::BlockStream {
public:
    SteppedStream(int64_t blocks, int64_t steps, std::shared_ptr<int64_t> done)
        : blocks_(blocks), steps_(steps), done_(std::move(done)) {}
    std::unique_ptr<streams::BlockStream> clone() const override { return std::make_unique<SteppedStream>(*this); }
    std::optional<RealMatrix> read() override { return readBefore(std::nullopt, [] { return int64_t{0}; }).block; }
    streams::BlockRead<RealMatrix> readBefore(const streams::Deadline &deadline,
                                              const foundation::ClockFn &clock) override {
        if (next_ >= blocks_) return {};
        for (;;) {
            ++*done_;
            if (++step_ == steps_) {
                step_ = 0;
                return {fakes::column(double(next_++)), false};
            }
            if (!streams::timeRemains(deadline, clock)) return {std::nullopt, true};
        }
    }
    RealTime time() const override { return RealTime::fromTicks(next_ * 1000); }
    RealTime startTime() const override { return RealTime(); }

private:
    int64_t blocks_, steps_;
    int64_t next_ = 0, step_ = 0;
    std::shared_ptr<int64_t> done_;
};

struct Instance {
    testsupport::CountingClock clock{1};
    std::shared_ptr<int64_t> done = std::make_shared<int64_t>(0);
    std::shared_ptr<streams::RealColumnar> cols;

    Instance(int64_t blocks, int64_t steps) {
        streams::ColumnsSpec spec;
        spec.id = 1;
        spec.height = 2;
        spec.clock = clock.fn();
        cols = streams::makeInMemoryColumns(spec, std::make_unique<SteppedStream>(blocks, steps, done));
    }
};

std::vector<double> firstValues(const streams::ReadResult &r) {
    std::vector<double> v;
    for (int64_t i = 0; i < r.count; ++i) v.push_back(RealMatrix::at(r.data, 0, i));
    return v;
}

}  // namespace

TEST(PendingReads, BudgetedReadsResumeMidBlockToTheCompleteColumns) {
    const std::vector<double> want{0, 1, 2, 3, 4};
    for (const int64_t budget : {3, 10, 100}) {
        SCOPED_TRACE(budget);
        Instance in(5, 30);
        int64_t reads = 0, longest = 0;
        streams::ReadResult r;
        do {
            const int64_t before = in.clock.now();
            r = in.cols->read(0, RenderMode::withBudget(budget), std::nullopt);
            longest = std::max(longest, in.clock.now() - before);
        } while (!r.complete && ++reads < 1000);
        ASSERT_TRUE(r.complete);
        EXPECT_EQ(firstValues(r), want);
        // No step of work is done twice, and no read runs more than a step
        // or two past its deadline.
        EXPECT_EQ(*in.done, 5 * 30);
        EXPECT_LE(longest, budget + 3);
    }
}

TEST(PendingReads, APendingReadEndsTheReadNotTheStream) {
    Instance in(2, 50);
    const streams::ReadResult r = in.cols->read(0, RenderMode::withBudget(5), std::nullopt);
    EXPECT_EQ(r.count, 0);
    EXPECT_FALSE(r.complete);
    EXPECT_TRUE(in.cols->state().extending);
    EXPECT_EQ(in.cols->state().fill, 0);
    EXPECT_GT(*in.done, 0);
    EXPECT_LT(*in.done, 50);
    // A complete read goes on from there.
    const streams::ReadResult all = in.cols->read(0, RenderMode::complete(), std::nullopt);
    EXPECT_TRUE(all.complete);
    EXPECT_EQ(firstValues(all), (std::vector<double>{0, 1}));
    EXPECT_EQ(*in.done, 2 * 50);
}

TEST(PendingReads, TheIdleAdvanceMovesOnByAStepEvenWithNoTimeLeft) {
    Instance in(2, 4);
    int64_t position = 0, calls = 0;
    for (bool complete = false; !complete && calls < 100; ++calls) {
        const auto e = in.cols->advance(position, RenderMode::nonBlocking(), 4);
        position += e.count;
        complete = e.complete && e.count < 4;
    }
    EXPECT_EQ(position, 2);
    // A step per call: four for each block, and one that finds the end.
    EXPECT_EQ(calls, 9);
    EXPECT_EQ(*in.done, 8);
}
