// The warping stage: begin lines, the summary of a finished run, and a cost
// store failure that ends the alignment but not the process.
#include "analysis/Warping.h"

#include "tests/analysis/StoreFolderTest.h"
#include "tests/support/CountingClock.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <filesystem>
#include <random>
#include <sys/resource.h>

using namespace analysis;
using foundation::RealTime;

namespace {

// Each value is sin(0.3·i + j), so values change both along a column and from one column to the
// next.
std::vector<std::vector<double>> ramp(int64_t count, int64_t height) {
    std::vector<std::vector<double>> c(count, std::vector<double>(height));
    for (int64_t i = 0; i < count; ++i)
        for (int64_t j = 0; j < height; ++j) c[i][j] = std::sin(0.3 * double(i) + double(j));
    return c;
}

// A search width of 40 s. At 50 columns a second this gives the 2000 search hops checked below.
const WarpingParameters timewarp{RealTime::fromSeconds(40.0), 1.0f, 8.6};

class WarpingTest : public analysis_test::StoreFolderTest {
protected:
    // Keeps calling advance with a 1000 budget on the real clock until the status is finished. It
    // has no step cap, so it loops forever if the run never finishes.
    Warping::Step runToEnd(Warping &w) {
        for (;;) {
            Warping::Step s = w.advance(1000, foundation::Clock::now);
            if (s.status.finished()) return s;
        }
    }
};

TEST_F(WarpingTest, IdenticalFeaturesAlignPerfectlyOnTheIdentity) {
    const auto f = ramp(300, 84);
    // 50 columns a second: a hop of 20 ms, 2000 hops in 40 s
    Warping w = Warping::begin(std::make_shared<FeatureColumns>(84, f), std::make_shared<FeatureColumns>(84, f), 50.0,
                               timewarp, 0.0, storage::TempFolder(dir));
    // 35280000 ticks is one fiftieth of the 1764000000 ticks a second that the log test's rate
    // implies, so each hop is 20 ms.
    EXPECT_EQ(w.hopTime().ticks(), 35280000);
    EXPECT_EQ(w.run().searchWidthHops(), 2000);
    const Warping::Step s = runToEnd(w);
    EXPECT_EQ(s.status, WorkStatus::complete());
    ASSERT_TRUE(s.result);
    // Equal features cost nothing on the identity, and a zero cost clamps the score to 1, as the
    // score cases show.
    EXPECT_EQ(s.result->score, 1.0);
    ASSERT_EQ(s.result->hopMap.entries.size(), 300u);
    // Entry i sits at i hops, so the path maps each reference hop to the same hop in the aligned
    // input.
    for (int64_t i = 0; i < 300; ++i) EXPECT_EQ(s.result->hopMap.entries[i].ticks(), i * 35280000);
    // Once the run finishes, the cost store's temporary files have been removed from the test
    // folder.
    EXPECT_EQ(filesLeft(), 0);
}

TEST_F(WarpingTest, ScoreIsOneMinusTheLogOfTheScaledCostPerHop) {
    const RealTime hop = RealTime::fromTicks(1000);
    struct Case {
        FinishedRun run;
        double expected;
    };
    // Worked first case: 86 / 9 ≈ 9.556, divided by 8.6 ≈ 1.111, and log10 of that ≈ 0.0458, so
    // the score ≈ 0.954.
    const std::vector<Case> cases{
        // 10 hops, last path entry 9: perHop = 86 / 9
        {{86.0f, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}}, 1.0 - std::log10(86.0 / 9.0 / 8.6)},
        // last entry 0: divided by the hop count
        {{43.0f, {0, 0}}, 1.0 - std::log10(43.0 / 2.0 / 8.6)},
        // a perfect match clamps to 1
        {{0.0f, {0, 1}}, 1.0},
        // a large cost clamps to 0
        {{1e9f, {0, 1}}, 0.0},
        // nothing aligned
        {{0.0f, {}}, 0.0},
    };
    for (const Case &c : cases) {
        // The scale goes in as the reciprocal 1/8.6. The tuning offset 0.5 should come back
        // unchanged.
        const AlignedResult r = summariseRun(c.run, hop, 1.0 / 8.6, 0.5);
        EXPECT_DOUBLE_EQ(r.score, c.expected);
        EXPECT_EQ(r.tuningOffsetSemis, 0.5);
        ASSERT_EQ(r.hopMap.entries.size(), c.run.path.size());
        // Each hop map entry is the path value times the 1000-tick hop.
        for (size_t i = 0; i < c.run.path.size(); ++i) EXPECT_EQ(r.hopMap.entries[i].ticks(), 1000 * c.run.path[i]);
    }
}

TEST_F(WarpingTest, SteppedSummaryEqualsTheOneGoForm) {
    const RealTime hop = RealTime::fromTicks(35280000);
    const size_t stretch = RunSummary::stretch;
    // The lengths cover empty input, a single entry, exactly one stretch, and a ragged length that
    // ends partway into a fourth stretch.
    for (const size_t length : {size_t{0}, size_t{1}, stretch, 3 * stretch + 5}) {
        FinishedRun run{float(length) * 0.25f, {}};
        // The path value i + i/3 never decreases and skips every third value, so the last entry is
        // length−1 plus (length−1)/3.
        for (size_t i = 0; i < length; ++i) run.path.push_back(static_cast<int64_t>(i + i / 3));
        const AlignedResult whole = summariseRun(run, hop, 1.0 / 2.2, 0.25);
        // A clock that moves one tick a reading: each step converts at most
        // two stretches before it reads past its deadline.
        int64_t now = 0;
        const foundation::ClockFn counting = [&now] { return now++; };
        RunSummary stepped(run, hop, 1.0 / 2.2, 0.25);
        int steps = 1;
        // advance returns true once the summary is done. The cap of 1000 steps turns a summary
        // that never finishes into a failure instead of a hang.
        for (; !stepped.advance(now + 2, counting); ++steps) ASSERT_LT(steps, 1000);
        const AlignedResult r = stepped.take();
        // Worked steps: length 0 gives max(1, 0) = 1 step, and one stretch gives
        // (3·stretch−1)/(2·stretch) = 1 step.
        EXPECT_EQ(steps, std::max<size_t>(1, (length + 2 * stretch - 1) / (2 * stretch))) << length;
        EXPECT_EQ(r.score, whole.score);
        EXPECT_EQ(r.tuningOffsetSemis, 0.25);
        EXPECT_EQ(r.hopMap.hopTime, whole.hopMap.hopTime);
        EXPECT_TRUE(r.hopMap.entries == whole.hopMap.entries) << length;
        ASSERT_EQ(r.hopMap.entries.size(), length);
        if (length > 0) {
            EXPECT_EQ(r.hopMap.entries.back().ticks(), 35280000 * int64_t(length - 1 + (length - 1) / 3));
        }
    }
}

TEST_F(WarpingTest, AStepThatReadsPastItsDeadlineLeavesTheEndToLaterSteps) {
    const auto x = ramp(400, 12), y = ramp(360, 12);
    auto warp = [&] {
        return Warping::begin(std::make_shared<FeatureColumns>(12, x), std::make_shared<FeatureColumns>(12, y), 50.0,
                              timewarp, 0.0, storage::TempFolder(dir));
    };
    // A run on the real clock gives the result that the tightly budgeted run must match.
    Warping once = warp();
    const Warping::Step whole = runToEnd(once);
    ASSERT_TRUE(whole.result);
    // One millisecond a reading with a budget of 2 ms: one piece of work a
    // step (a face, a stretch of the back-track, of the hop map or of the
    // release).
    const foundation::ClockFn counting = testsupport::CountingClock(foundation::Clock::nanosPerMilli).fn();
    Warping stepped = warp();
    Warping::Step s;
    int steps = 0;
    do {
        s = stepped.advance(2, counting);
        ASSERT_LT(++steps, 100000);
    } while (!s.status.finished());
    EXPECT_EQ(s.status, WorkStatus::complete());
    ASSERT_TRUE(s.result);
    EXPECT_EQ(s.result->score, whole.result->score);
    EXPECT_TRUE(s.result->hopMap.entries == whole.result->hopMap.entries);
    // No faces are still held by the run once it is finished.
    EXPECT_EQ(stepped.run().faceCount(), 0);
    EXPECT_EQ(filesLeft(), 0);
}

TEST_F(WarpingTest, LogsTheBeginAndSummaryLines) {
    const auto f = ramp(20, 72);
    testsupport::expectLog(
        "align",
        [&] {
            // hop of 9,408,000 ticks: 7500 hops in 40 s
            Warping w = Warping::begin(std::make_shared<FeatureColumns>(72, f), std::make_shared<FeatureColumns>(72, f),
                                       1764000000.0 / 9408000.0, {RealTime::fromSeconds(40.0), 1.4f, 2.2}, 0.0,
                                       storage::TempFolder(dir));
            runToEnd(w);
        },
        [](const std::string &log) {
            return testsupport::inOrder(
                log, {"[align] beginAlignment: hopTime = 0.00533333333333, searchWidth = 40, searchWidthHops = 7500",
                      "[align] beginAlignment: have 20 features in reference and 20 in aligning",
                      "[align] Alignment calculated", "[align] Total cost over 20 hops = 0 (average 0 / hop)",
                      "[align] perHop = 0"});
        });
}

TEST_F(WarpingTest, AFullDiskEndsTheAlignmentWithAnErrorLineAndNoFile) {
    const auto x = ramp(4000, 8), y = ramp(3000, 8);
    testsupport::expectLog(
        "align",
        [&] {
            // the feature columns in a folder of their own, written before the limit
            auto xs = std::make_shared<FeatureColumns>(8, x), ys = std::make_shared<FeatureColumns>(8, y);
            // With SIGXFSZ ignored, a write past the size limit fails with an error (EFBIG)
            // instead of killing the process.
            std::signal(SIGXFSZ, SIG_IGN);
            rlimit limit;
            ::getrlimit(RLIMIT_FSIZE, &limit);
            limit.rlim_cur = 16 * 1024;  // the store's 64-KiB write buffer cannot reach the file
            ::setrlimit(RLIMIT_FSIZE, &limit);
            Warping w = Warping::begin(std::move(xs), std::move(ys), 50.0, {RealTime::fromSeconds(20.0), 1.0f, 8.6},
                                       0.0, storage::TempFolder(dir));
            const Warping::Step s = runToEnd(w);
            // Any other outcome writes an error line, which the log check below turns into a
            // failure.
            if (s.status != WorkStatus::failed() || s.result || filesLeft() != 0 || w.run().holdsStore())
                foundation::Log::messageByLevel(foundation::LogLevel::Error, foundation::LogCategory::Align,
                                                "unexpected outcome");
            // This line only appears if the process carried on after the store failed.
            foundation::Log::info(foundation::LogCategory::Align, "still running");
        },
        [](const std::string &log) {
            if (log.find("unexpected outcome") != std::string::npos) return std::string("wrong outcome");
            // The write failure and its system error text must come before the line showing the
            // process kept running.
            return testsupport::inOrder(log, {"ERROR: [align] Failed to write file", "SysErr: File too large [fbig]", "[align] still running"});
        });
}

}  // namespace
