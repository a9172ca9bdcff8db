// The wall clock of the process: nanoseconds since the Unix epoch, never
// running backwards.
#pragma once

#include <cstdint>
#include <functional>

namespace foundation {

// Keeps readings from going backwards: a reading below the last result gives
// the last result again, any other reading becomes the new last result.
class MonotonicClock {
public:
    int64_t observe(int64_t reading) {
        if (reading > last_) last_ = reading;
        return last_;
    }

private:
    int64_t last_ = INT64_MIN;
};

namespace Clock {

// The time of day (microsecond resolution) in nanoseconds:
// seconds * 1,000,000,000 + microseconds * 1,000, never less than the value
// it returned before. Durations and deadlines are differences and sums of
// these readings.
int64_t now();

constexpr int64_t nanosPerSecond = 1000000000;
constexpr int64_t nanosPerMilli = 1000000;

}  // namespace Clock

// A clock as work is given one: each call reads the time in nanoseconds.
// Everything that works to a budget or a deadline reads the clock its caller
// hands it and none of its own; the request loop makes the one real clock
// (Clock::now) and tests step a counting one.
using ClockFn = std::function<int64_t()>;

}  // namespace foundation
