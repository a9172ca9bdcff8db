/*
 * Tests LinearRandomAccess, which serves random-access reads of a sequential CountingSampleStream
 * by filling a buffer from its start in steps. Reads run under the complete, non-blocking,
 * deadline and budget render modes. Other tests check the sizing derived from rate and duration
 * hint, the log lines and instance numbering. The `asked` vector records each frame count the
 * wrapper requests of the stream, so tests can check step sizes and that empty requests ask for
 * nothing. The last test covers summariesOfAllSummaries, which builds a coarser level from a
 * SummaryLevel and a recipe.
 */
#include "streams/LinearRandomAccess.h"
#include "streams/SummariesOfAllSummaries.h"

#include <gtest/gtest.h>

#include "fakes.h"
#include "tests/support/CountingClock.h"

using fakes::CountingSampleStream;
using foundation::RealTime;
using streams::LinearRandomAccess;
using streams::RenderMode;

namespace {

// The instances of the tests, numbered from one counter as a server's would
// be.
storage::InstanceCounter instances;

// Every instance made here takes its id from the shared `instances` counter, so consecutive calls
// give consecutive ids.
std::shared_ptr<LinearRandomAccess> make(CountingSampleStream::Spec s,
                                         std::shared_ptr<std::vector<int64_t>> asked = nullptr,
                                         foundation::ClockFn clock = foundation::Clock::now) {
    return LinearRandomAccess::make(std::make_unique<CountingSampleStream>(s, asked), s.channels, RealTime(), s.hint,
                                    s.rate, foundation::LogCategory::RandomAccess, instances, clock);
}

RealTime seconds(double s) { return RealTime::fromSeconds(s); }

}  // namespace

// In these cases initialBufferLength is hintFrames plus a tenth (7938000 to 8731800).
// plausibleMinIncrement is the power of two at or above hintFrames / 1000 (7938 to 8192, 4097 to
// 8192), and the maximum is the larger of 131072 and that minimum. With no hint the buffer starts
// at 2048, with steps from 8.
TEST(LinearRandomAccess, Sizing) {
    struct Case {
        double rate;
        std::optional<RealTime> hint;
        int64_t hintFrames, initial, minInc, maxInc;
    } cases[] = {
        {44100, std::nullopt, 0, 2048, 8, 131072},
        {44100, seconds(180), 7938000, 8731800, 8192, 131072},
        {1000, seconds(1.5), 1500, 1650, 2, 131072},  // n = 2 (1.5 rounded to nearest)
        {1000, seconds(1), 1000, 1100, 1, 131072},
        {1000, seconds(4096), 4096000, 4505600, 4096, 131072},
        {1000, seconds(4097), 4097000, 4506700, 8192, 131072},
        {1000, seconds(200000), 200000000, 220000000, 262144, 262144},
        {44100, seconds(0), 0, 0, 1, 131072},
    };
    for (const Case &c : cases) {
        auto s = LinearRandomAccess::sizing(c.rate, c.hint);
        EXPECT_EQ(s.hintFrames, c.hintFrames);
        EXPECT_EQ(s.initialBufferLength, c.initial);
        EXPECT_EQ(s.plausibleMinIncrement, c.minInc) << c.hintFrames;
        EXPECT_EQ(s.plausibleMaxIncrement, c.maxInc);
    }
}

TEST(LinearRandomAccess, LogsItsWrapAndSizes) {
    fakes::logEnv("info", "randomaccess");
    ::testing::internal::CaptureStderr();
    auto a = make({.frames = 10, .channels = 2, .rate = 44100, .hint = seconds(180)});
    auto b = make({.frames = 10});
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(b->id(), a->id() + 1);
    std::string id = foundation::Format::integer(a->id());
    EXPECT_NE(log.find("[randomaccess] LinearRandomAccessFromStatefulSampleStreamFn[" + id +
                       "].wrap: 2 channels, start time 0, duration hint 180, rate 44100"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("LinearRandomAccessFromStatefulSampleStreamFn[" + id +
                       "]: hintFrames 7938000, initialBufferLength 8731800, plausibleMinIncrement 8192, "
                       "plausibleMaxIncrement 131072"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("duration hint *none*"), std::string::npos);
    EXPECT_EQ(a->capacity(), 8731800);
}

// Each counter numbers its own instances from 0, and refuses to go past the
// largest value without taking it.
TEST(LinearRandomAccess, InstancesAreNumberedFromTheCountersTheyAreGiven) {
    storage::InstanceCounter one, other;
    const auto take = [](storage::InstanceCounter &counter) {
        return LinearRandomAccess::make(std::make_unique<CountingSampleStream>(CountingSampleStream::Spec{.frames = 4},
                                                                               nullptr),
                                        1, RealTime(), std::nullopt, 44100, foundation::LogCategory::RandomAccess,
                                        counter, foundation::Clock::now);
    };
    EXPECT_EQ(take(one)->id(), 0);
    EXPECT_EQ(take(one)->id(), 1);
    EXPECT_EQ(take(other)->id(), 0);
    EXPECT_EQ(one.next, 2);
    // A counter already at INT64_MAX cannot hand out that value, so make fails and the counter is
    // left as it was.
    storage::InstanceCounter full{INT64_MAX};
    EXPECT_THROW(take(full), foundation::OverflowFailure);
    EXPECT_EQ(full.next, INT64_MAX);
}

TEST(LinearRandomAccess, CompleteReadsLoopUntilTheRangeIsHeld) {
    auto asked = std::make_shared<std::vector<int64_t>>();
    auto lra = make({.frames = 400000, .channels = 2}, asked);
    // Start -5 is clipped to 0 and the range ends at 300005, so 300005 frames are held. The fill
    // takes two full steps of 131072 and a last one of 37861, which together make 300005.
    auto r = lra->read(-5, RenderMode::complete(), 300010);
    EXPECT_EQ(r.start, 0);
    EXPECT_EQ(r.count, 300005);
    EXPECT_TRUE(r.complete);
    EXPECT_EQ(fakes::row(r.data, 0).back(), 300004.0);
    EXPECT_EQ(fakes::row(r.data, 1).front(), 1000.0);
    // Each step takes at most 131072 frames.
    EXPECT_EQ(*asked, (std::vector<int64_t>{131072, 131072, 37861}));
    EXPECT_EQ(lra->buffered(), 300005);
}

TEST(LinearRandomAccess, EndOfStreamAndShortReads) {
    // maxPerRead caps each stream read at 7 frames. The stream ends at frame 20, so a read of 10
    // from 15 yields the 5 frames that exist and still counts as complete.
    auto lra = make({.frames = 20, .maxPerRead = 7});
    auto r = lra->read(15, RenderMode::complete(), 10);
    EXPECT_EQ(r.count, 5);
    EXPECT_TRUE(r.complete);
    EXPECT_TRUE(lra->ended());
    // A read wholly past the end is empty but complete, and still carries one row per channel.
    auto past = lra->read(30, RenderMode::nonBlocking(), 3);
    EXPECT_EQ(past.count, 0);
    EXPECT_TRUE(past.complete);
    EXPECT_EQ(past.data.rows(), 1);
}

TEST(LinearRandomAccess, EmptyRequestsReadNothing) {
    auto asked = std::make_shared<std::vector<int64_t>>();
    auto lra = make({.frames = 20}, asked);
    struct Case {
        int64_t start, count, wantStart;
    } cases[] = {{-10, 10, 0}, {-5, 3, 0}, {4, 0, 4}, {4, -1, 4}};
    for (const Case &c : cases)
        for (RenderMode m : {RenderMode::complete(), RenderMode::withDeadline(0), RenderMode::withBudget(1)}) {
            auto r = lra->read(c.start, m, c.count);
            EXPECT_EQ(r.start, c.wantStart);
            EXPECT_EQ(r.count, 0);
            EXPECT_TRUE(r.complete);
        }
    // No mode, not even complete, asks the stream for frames on an empty request.
    EXPECT_TRUE(asked->empty());
}

TEST(LinearRandomAccess, NonBlockingBeforeAnyFill) {
    auto lra = make({.frames = 20});
    auto r = lra->read(0, RenderMode::nonBlocking(), 5);
    EXPECT_EQ(r.count, 0);
    EXPECT_FALSE(r.complete);
}

TEST(LinearRandomAccess, PassedDeadlineTakesOneStep) {
    auto asked = std::make_shared<std::vector<int64_t>>();
    // The clock always reads 100, past the deadline of 50, so each read takes a single step of 8
    // frames, the no-hint minimum increment.
    auto lra = make({.frames = 1000}, asked, [] { return int64_t(100); });
    auto r = lra->read(0, RenderMode::withDeadline(50), 3);
    EXPECT_EQ(*asked, (std::vector<int64_t>{8}));
    EXPECT_EQ(r.count, 3);
    EXPECT_TRUE(r.complete);
    // Frames 5 .. 14 need 16 held, which the second step supplies.
    auto partial = lra->read(5, RenderMode::withDeadline(50), 10);
    EXPECT_EQ(partial.count, 10);
    // Frames 20 .. 29 need 30 held, but one more step reaches only 24, giving 20 .. 23 and an
    // incomplete read.
    auto more = lra->read(20, RenderMode::withDeadline(50), 10);
    EXPECT_EQ(more.count, 4);  // 24 frames held after three steps
    EXPECT_FALSE(more.complete);
}

TEST(LinearRandomAccess, BudgetFillsAheadUntilSpent) {
    auto lra = make({.frames = 100}, nullptr, testsupport::CountingClock(10).fn());
    // Budget of 35 from the first reading (10): steps until the clock reads 50.
    auto r = lra->read(0, RenderMode::withBudget(35), 1);
    EXPECT_EQ(r.count, 1);
    // 32 frames held is four steps of 8 frames.
    EXPECT_EQ(lra->buffered(), 32);
}

TEST(LinearRandomAccess, ZeroHintGrowsOnFirstAppend) {
    auto lra = make({.frames = 10, .hint = seconds(0)});
    EXPECT_EQ(lra->capacity(), 0);
    lra->read(0, RenderMode::complete(), 1);
    EXPECT_EQ(lra->buffered(), 1);
    // With zero capacity, the first append of one frame grows the capacity to 2.
    EXPECT_EQ(lra->capacity(), 2);
}

TEST(SummariesOfAllSummaries, SpanIsTheLargestMultipleNotAbove) {
    fakes::logEnv("info", nullptr);
    auto base = fakes::columnsSource(40, 1);
    streams::SummaryLevel level{4, streams::ColumnSource{base.startTime, base.rate, 1, base.read}, std::nullopt};
    // Each summary: the sum of its source frames.
    streams::LevelRecipe<double> recipe;
    recipe.name = "7";
    recipe.summariserFor = [](double) {
        return [](int64_t q, const foundation::RealMatrix &frames) {
            auto vals = fakes::firstValues(frames);
            std::vector<std::vector<double>> out(1);
            // Sums each group of q values; a final short group is summed as far as the values go.
            for (size_t i = 0; i < vals.size(); i += size_t(q)) {
                double s = 0;
                for (size_t k = i; k < i + size_t(q) && k < vals.size(); ++k) s += vals[k];
                out[0].push_back(s);
            }
            return streams::blockFromChannels(out, 1);
        };
    };
    ::testing::internal::CaptureStderr();
    auto l8 = streams::summariesOfAllSummaries(level, 10, recipe);
    auto l12 = streams::summariesOfAllSummaries(level, 12, recipe);
    std::string log = ::testing::internal::GetCapturedStderr();
    // 8 is the largest multiple of the source span 4 not above 10, giving 2 summaries per summary;
    // 12 is itself a multiple.
    EXPECT_EQ(l8.span, 8);
    EXPECT_EQ(l12.span, 12);
    EXPECT_EQ(l8.source.rate, 50.0);
    EXPECT_NE(log.find("[summarytower] summariesOfAllSummaries[7]: source span 4, summaries per summary 2, "
                       "resulting span 8, duration hint *none*, summary duration hint *none*"),
              std::string::npos)
        << log;
    auto r = streams::read(l8.source, 0, RenderMode::complete(), 3);
    EXPECT_EQ(fakes::row(r.data, 0), (std::vector<double>{1, 5, 9}));
    // A source span of 0 makes the division fail with DivFailure.
    EXPECT_THROW(streams::summariesOfAllSummaries(streams::SummaryLevel{0, level.source, std::nullopt}, 8, recipe),
                 foundation::DivFailure);
}
