/*
 * Checks RenderMode's text forms and how each mode becomes a deadline. complete gives no deadline,
 * non-blocking gives deadline 0, withDeadline keeps its absolute value, and withBudget adds the
 * budget to one clock reading. timeRemains is true only while the clock is strictly before the
 * deadline, and always true with no deadline.
 */
#include "streams/RenderMode.h"

#include <gtest/gtest.h>

#include "foundation/Clock.h"

using streams::Deadline;
using streams::RenderMode;

namespace {
// Times are in nanoseconds. Texts show seconds to three decimals, so 350 ms prints as 0.350.
constexpr int64_t ms = foundation::Clock::nanosPerMilli;
}

TEST(RenderMode, Texts) {
    struct Case {
        RenderMode mode;
        const char *text;
    } cases[] = {
        {RenderMode::complete(), "complete"},
        {RenderMode::nonBlocking(), "non-blocking"},
        {RenderMode::withBudget(350 * ms), "with-budget 0.350"},
        {RenderMode::withBudget(100 * ms), "with-budget 0.100"},
        {RenderMode::withDeadline(12345 * ms), "with-deadline 12.345"},
    };
    for (const Case &c : cases) EXPECT_EQ(c.mode.toString(), c.text);
}

TEST(RenderMode, DeadlinesFromModes) {
    // calls counts clock readings, to show only a budget reads the clock.
    int calls = 0;
    foundation::ClockFn clock = [&] {
        ++calls;
        return int64_t(1000);
    };
    EXPECT_EQ(streams::deadlineOf(RenderMode::complete(), clock), std::nullopt);
    EXPECT_EQ(streams::deadlineOf(RenderMode::nonBlocking(), clock), Deadline(0));
    EXPECT_EQ(streams::deadlineOf(RenderMode::withDeadline(77), clock), Deadline(77));
    EXPECT_EQ(calls, 0);
    // One reading: 1000 + 50 = 1050.
    EXPECT_EQ(streams::deadlineOf(RenderMode::withBudget(50), clock), Deadline(1050));
    EXPECT_EQ(calls, 1);
    // A budget past the clock's range never runs out instead of wrapping.
    EXPECT_EQ(streams::deadlineOf(RenderMode::withBudget(INT64_MAX), clock), Deadline(INT64_MAX));
}

TEST(RenderMode, TimeRemainsStrictlyBeforeTheDeadline) {
    foundation::ClockFn clock = [] { return int64_t(500); };
    // With no deadline, time always remains.
    EXPECT_TRUE(streams::timeRemains(std::nullopt, clock));
    EXPECT_FALSE(streams::timeRemains(Deadline(0), clock));
    EXPECT_FALSE(streams::timeRemains(Deadline(-4), clock));
    // At exactly 500 the deadline counts as reached; one nanosecond later it does not.
    EXPECT_FALSE(streams::timeRemains(Deadline(500), clock));
    EXPECT_TRUE(streams::timeRemains(Deadline(501), clock));
}
