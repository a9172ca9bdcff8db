// A clock for tests of work done to a budget or a deadline: each reading is
// a fixed step after the one before, so how much work a budget allows
// depends on how often the work reads the clock, not on the machine's speed
// or load (a sanitizer build does the same steps as a release build).
//
//   testsupport::CountingClock clock(10'000);    // 10 us a reading
//   work.advance(100'000, clock.fn());           // about ten readings' worth
//   EXPECT_GT(clock.readings(), 0);
#pragma once

#include "foundation/Clock.h"

#include <cstdint>
#include <memory>

namespace testsupport {

class CountingClock {
public:
    // The first reading is start + step.
    explicit CountingClock(int64_t step, int64_t start = 0)
        : step_(step), start_(start), time_(std::make_shared<int64_t>(start)) {}

    // The clock to hand to the work. Every copy advances the same time, so
    // the streams that keep a copy and the calls that are handed one read
    // one clock.
    foundation::ClockFn fn() const {
        return [time = time_, step = step_] { return *time += step; };
    }

    // The readings so far, of all copies.
    int64_t readings() const { return (*time_ - start_) / step_; }
    // The last reading (start before any).
    int64_t now() const { return *time_; }

private:
    int64_t step_;
    int64_t start_;
    std::shared_ptr<int64_t> time_;
};

}  // namespace testsupport
