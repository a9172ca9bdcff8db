// How much work a read may do before it answers, and the deadline a read
// derives from it. Clock times and durations are nanoseconds of the clock
// the read is given.
#pragma once

#include "foundation/Clock.h"

#include <cstdint>
#include <optional>
#include <string>

namespace streams {

class RenderMode {
public:
    enum class Kind { Complete, NonBlocking, WithDeadline, WithBudget };

    static RenderMode complete() { return RenderMode(Kind::Complete, 0); }
    static RenderMode nonBlocking() { return RenderMode(Kind::NonBlocking, 0); }
    // Work while the clock is before the given clock time.
    static RenderMode withDeadline(int64_t clockTime) { return RenderMode(Kind::WithDeadline, clockTime); }
    // Work for the given duration, counted from the start of the read.
    static RenderMode withBudget(int64_t duration) { return RenderMode(Kind::WithBudget, duration); }

    Kind kind() const { return kind_; }
    // The deadline (WithDeadline) or the budget (WithBudget); 0 otherwise.
    int64_t nanos() const { return nanos_; }

    // "complete", "non-blocking", "with-deadline 12.345", "with-budget 0.350":
    // the time in seconds with three decimals.
    std::string toString() const;

    bool operator==(const RenderMode &) const = default;

private:
    RenderMode(Kind k, int64_t n) : kind_(k), nanos_(n) {}
    Kind kind_;
    int64_t nanos_;
};

// The deadline of one read: absent for no limit; a clock time otherwise, at
// or below 0 meaning no time at all.
using Deadline = std::optional<int64_t>;

// The deadline of a read made under mode: none for "complete", 0 for
// "non-blocking", the given time for "with-deadline", and the clock read
// once now plus the budget for "with-budget".
Deadline deadlineOf(const RenderMode &mode, const foundation::ClockFn &clock);

// Whether work may go on: always without a deadline; never with one at or
// below 0; otherwise when the clock reads strictly before it.
bool timeRemains(const Deadline &deadline, const foundation::ClockFn &clock);

}  // namespace streams
