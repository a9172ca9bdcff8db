/*
 * Checks deduceRate, which derives a stream's rate from the time step its first block reports.
 * When it cannot, it logs why and falls back to the upstream rate it is given. It falls back on
 * end of stream at the start, on a zero increment and on a negative increment. fakes::logEnv sets
 * the logging level and categories before each case, and stderr is captured to see which messages
 * appear. An increment that overflows RealTime throws instead of falling back.
 */
#include "streams/RateDeduction.h"

#include <gtest/gtest.h>

#include "fakes.h"

using fakes::CountingSampleStream;
using fakes::ListStream;
using streams::BlockStreamRateHelper::deduceRate;

namespace {
// Ticks per second of RealTime, used to express origins and hops in ticks.
constexpr int64_t tps = foundation::RealTime::ticksPerSecond;
}

TEST(RateDeduction, FromTheFirstBlock) {
    // One frame at a time at 44100 Hz from 0: exactly 44100.
    CountingSampleStream frames({.frames = 10, .rate = 44100.0});
    EXPECT_EQ(deduceRate(frames, 1.0), 44100.0);
    EXPECT_EQ(frames.time().ticks(), 0);  // the stream given is not read

    // Blocks of 512 frames at 44100 Hz: exactly 44100 / 512 from 0 ...
    ListStream fromZero({.blocks = 2, .hopTicks = 512 * 40000});
    EXPECT_EQ(deduceRate(fromZero, 1.0), 44100.0 / 512.0);
    // ... and from 10 s a value that differs from it in the last digits.
    ListStream fromTen({.blocks = 2, .originTicks = 10 * tps, .hopTicks = 512 * 40000});
    // At 10 s both block times are large, and their difference in seconds loses low bits. The rate
    // is therefore only close to 44100 / 512, not equal.
    double r = deduceRate(fromTen, 1.0);
    EXPECT_NE(r, 44100.0 / 512.0);
    EXPECT_NEAR(r, 44100.0 / 512.0, 1e-6);
}

TEST(RateDeduction, EndOfStreamAtStartUsesTheUpstreamRate) {
    // Info level with the samplestream category enabled, so the end-of-stream notice reaches
    // stderr.
    fakes::logEnv("info", "samplestream");
    ListStream empty({.blocks = 0});
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(deduceRate(empty, 24000.0), 24000.0);
    std::string log = ::testing::internal::GetCapturedStderr();
    // The number in the message is the upstream rate passed in, 24000.
    EXPECT_NE(log.find("[samplestream] BlockStreamRateHelper: end-of-stream at start of stream means we can't "
                       "deduce a rate, using upstream rate of 24000 directly"),
              std::string::npos)
        << log;
}

TEST(RateDeduction, EndOfStreamMessageHiddenWithoutTheCategory) {
    // Only the cq category is enabled, so the same info notice is suppressed, while the fallback
    // rate is still returned.
    fakes::logEnv("info", "cq");
    CountingSampleStream empty({.frames = 0});
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(deduceRate(empty, 8000.0), 8000.0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST(RateDeduction, NoIncrementWarnsEvenWithTheCategoryExcluded) {
    // All categories except samplestream. The warning for a zero hop still appears, so warnings
    // are not filtered by category.
    fakes::logEnv(nullptr, "*,-samplestream");
    ListStream still({.blocks = 2, .hopTicks = 0});
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(deduceRate(still, 22050.0), 22050.0);
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("WARNING: [samplestream] BlockStreamRateHelper: no time increment reported by stream means "
                       "we can't deduce a rate, using upstream rate of 22050 directly"),
              std::string::npos)
        << log;
}

TEST(RateDeduction, NegativeIncrementWarnsWithTheIncrement) {
    fakes::logEnv(nullptr, nullptr);
    // Origin 1 s with a negative hop: the second block is earlier than the first.
    ListStream backwards({.blocks = 2, .originTicks = tps, .hopTicks = -512 * 40000});
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(deduceRate(backwards, 44100.0), 44100.0);
    std::string log = ::testing::internal::GetCapturedStderr();
    // The increment is computed as the second time minus the first, both in seconds, the way the
    // message is expected to report it.
    double inc = double(tps - 512 * 40000) / double(tps) - 1.0;
    EXPECT_NE(log.find("BlockStreamRateHelper: negative time increment of " + foundation::Format::real(inc) +
                       " (!!) reported by stream means we can't deduce a rate, using upstream rate of 44100 directly"),
              std::string::npos)
        << log;
    // Formatted, that increment equals -512 / 44100: one block of 512 frames at 44100 Hz,
    // backwards.
    EXPECT_EQ(foundation::Format::real(inc), foundation::Format::real(-512.0 / 44100.0));
}

TEST(RateDeduction, TimeOutOfRangeAfterTheFirstBlockRaises) {
    // The second block's time, maxTicks - 10 + 40000, is out of range, so deduceRate throws
    // RTOverflowFailure rather than falling back.
    ListStream nearEnd({.blocks = 2, .originTicks = foundation::RealTime::maxTicks - 10, .hopTicks = 40000});
    EXPECT_THROW(deduceRate(nearEnd, 1.0), foundation::RTOverflowFailure);
}
