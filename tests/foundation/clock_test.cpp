/*
 * Checks two clock behaviours. MonotonicClock::observe hands back the largest reading it has seen.
 * Clock::now gives the time of day in nanoseconds, lying between two gettimeofday readings taken
 * on either side of it.
 */
#include "foundation/Clock.h"

#include <gtest/gtest.h>

#include <sys/time.h>

using namespace foundation;

namespace {

TEST(MonotonicClock, NeverReturnsLessThanBefore) {
    MonotonicClock clock;
    // Each pair is a reading and the expected result. 1500 after 2000 gives 2000, and -5 after
    // 2001 gives 2001, so a reading that steps back returns the maximum so far.
    const std::pair<int64_t, int64_t> readingsAndResults[] = {
        {1000, 1000}, {2000, 2000}, {1500, 2000}, {2000, 2000}, {2001, 2001}, {-5, 2001}};
    for (auto [reading, result] : readingsAndResults) EXPECT_EQ(clock.observe(reading), result) << reading;
}

TEST(ClockNow, IsTheTimeOfDayInNanosecondsAtMicrosecondResolution) {
    timeval before{};
    ::gettimeofday(&before, nullptr);
    const int64_t now = Clock::now();
    timeval after{};
    ::gettimeofday(&after, nullptr);
    // Microseconds times 1000 make nanoseconds on the same scale as Clock::now. now % 1000 == 0
    // then shows that now carries no finer digits than gettimeofday.
    const int64_t low = static_cast<int64_t>(before.tv_sec) * 1000000000 + before.tv_usec * 1000;
    const int64_t high = static_cast<int64_t>(after.tv_sec) * 1000000000 + after.tv_usec * 1000;
    EXPECT_GE(now, low);
    EXPECT_LE(now, high);
    EXPECT_EQ(now % 1000, 0);
    EXPECT_GE(Clock::now(), now);
}

}  // namespace
