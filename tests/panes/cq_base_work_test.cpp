// The constant-Q base of a region's tower, read far into its stream first
// (seeks back and forth), then worked as the idle pass works it in steps too
// short for one column: every step moves the stream on, what a step computed
// is there for the next, and the work ends with the columns of a read from
// the start.
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <vector>

#include "constantq/CQStreams.h"
#include "streams/FileColumns.h"
#include "summary/RegionWork.h"
#include "summary/Towers.h"
#include "tests/constantq/fixtures.h"
#include "tests/foundation/temp_dir.h"
#include "tests/summary/TowerTestSupport.h"

namespace {

using foundation::RealTime;
using streams::RenderMode;

constexpr int64_t ms = 1000000;

// The blocks and seeks of a stream, each costing a millisecond of a fake
// clock, counted over every copy of the stream.
struct Costs {
    towertest::FakeClock clock;
    int64_t blocks = 0;
    int64_t seeks = 0;
};

class TimedStream : public streams::BlockStream {
public:
    TimedStream(std::unique_ptr<streams::BlockStream> inner, std::shared_ptr<Costs> costs)
        : inner_(std::move(inner)), costs_(std::move(costs)) {}
    std::unique_ptr<streams::BlockStream> clone() const override {
        return std::make_unique<TimedStream>(inner_->clone(), costs_);
    }
    std::optional<foundation::RealMatrix> read() override {
        ++costs_->blocks;
        costs_->clock.advance(ms);
        return inner_->read();
    }
    RealTime time() const override { return inner_->time(); }
    RealTime startTime() const override { return inner_->startTime(); }
    bool canSeek() const override { return true; }
    bool seek(RealTime target, const streams::Deadline &deadline) override {
        ++costs_->seeks;
        costs_->clock.advance(ms);
        return inner_->seek(target, deadline);
    }

private:
    std::unique_ptr<streams::BlockStream> inner_;
    std::shared_ptr<Costs> costs_;
};

std::shared_ptr<streams::CQColumnarRandomAccess> cqStore(std::shared_ptr<const std::vector<double>> signal,
                                                         std::shared_ptr<Costs> costs, const std::string &dir) {
    auto s = constantq::CQSpectrogramArg::create(cqtest::source(std::move(signal)), constantq::regionMinFrequency(),
                                                 constantq::regionMaxFrequency(), cqtest::kernels());
    streams::ColumnsSpec spec;
    spec.height = s->height();
    spec.rate = s->columnRate();
    spec.startTime = s->startTime();
    spec.readAheadLimit = s->readAheadLimit();
    spec.placeholder = std::vector<double>(size_t(spec.height), -std::numeric_limits<double>::infinity());
    spec.clock = costs->clock.fn();
    return streams::makeCQColumnarRandomAccess(spec, std::make_unique<TimedStream>(std::move(s), costs),
                                               storage::TempFolder(dir));
}

TEST(CQBaseWork, AfterSeeksStepsTooShortForAColumnStillEndWithTheColumnsOfAReadFromTheStart) {
    foundation_test::TempDir folder;
    const std::string dir = folder.path().string();
    auto signal = cqtest::mixture(24000, 36000);  // 2250 columns and the tail

    auto reference = cqStore(signal, std::make_shared<Costs>(), dir);
    const auto whole = reference->read(0, RenderMode::complete(), 1 << 20);
    const int64_t n = whole.count;
    ASSERT_GT(n, 2150);

    auto costs = std::make_shared<Costs>();
    auto store = cqStore(signal, costs, dir);
    // Far ahead (a seek forward past the read-ahead), then back near the
    // start: the stream stands at column 350 with two islands stored.
    ASSERT_EQ(store->read(2100, RenderMode::complete(), 50).count, 50);
    ASSERT_EQ(store->read(300, RenderMode::complete(), 50).count, 50);
    ASSERT_EQ(costs->seeks, 2);

    auto tower = summary::makeSpectrogramTower("cq", streams::columnSourceOf(store, RealTime(), 1500.0, 252),
                                               summary::spectrogramSpans, summary::cqBound, std::nullopt,
                                               storage::TempFolder(dir), costs->clock.fn());
    tower->setBaseAdvance(store);
    summary::TowerWork work = summary::towerWork(tower, 1, true, std::nullopt);

    // A step's budget is a tenth of what one column costs.
    const int64_t blocksBefore = costs->blocks;
    int64_t steps = 0, position = 0;
    for (; steps < 2 * n && !summary::RegionWork::tower(work, ms / 10, costs->clock.fn()).isComplete(); ++steps) {
        // The base moves on in every step until it is whole: a column or
        // more of its stream, kept for the next step.
        const int64_t blocks = costs->blocks;
        if (tower->fill(0).position < n) {
            ASSERT_GT(blocks, blocksBefore + steps) << "step " << steps;
        }
        position = tower->fill(0).position;
    }
    EXPECT_LT(steps, 2 * n);
    EXPECT_EQ(position, n);
    // Every column once (the islands again, as the stream passes them), and
    // the read that finds the end: nothing computed was thrown away.
    EXPECT_EQ(costs->blocks - blocksBefore, n + 1);
    // The seek back to column 0 under a budget is the only one.
    EXPECT_EQ(costs->seeks, 3);

    const auto got = store->read(0, RenderMode::nonBlocking(), 1 << 20);
    ASSERT_EQ(got.count, n);
    ASSERT_TRUE(got.complete);
    for (int64_t i = 0; i < n; ++i)
        for (int64_t r = 0; r < 252; ++r)
            ASSERT_EQ(foundation::RealMatrix::at(got.data, r, i), foundation::RealMatrix::at(whole.data, r, i))
                << i << " " << r;
}

}  // namespace
