/*
 * Turns a render mode into text and into the deadline of one read, and tests that deadline against
 * the clock. deadlineOf runs once as a read starts and reads the clock only for a budget;
 * timeRemains is then asked between units of work.
 */
#include "streams/RenderMode.h"

#include <limits>

#include "foundation/Clock.h"
#include "foundation/Format.h"

namespace streams {

std::string RenderMode::toString() const {
    switch (kind_) {
    case Kind::Complete: return "complete";
    case Kind::NonBlocking: return "non-blocking";
    case Kind::WithDeadline: return "with-deadline " + foundation::Format::durationSeconds(nanos_);
    case Kind::WithBudget: return "with-budget " + foundation::Format::durationSeconds(nanos_);
    }
    // Reached only for a kind value outside the four cases.
    return "complete";
}

Deadline deadlineOf(const RenderMode &mode, const foundation::ClockFn &clock) {
    switch (mode.kind()) {
    case RenderMode::Kind::Complete: return std::nullopt;
    case RenderMode::Kind::NonBlocking: return int64_t(0);
    case RenderMode::Kind::WithDeadline: return mode.nanos();
    case RenderMode::Kind::WithBudget: {
        // With the clock at 1000 and a budget of 350, the deadline is 1350.
        int64_t now = clock();
        int64_t d;
        // A budget past the end of the clock's range never runs out.
        if (__builtin_add_overflow(now, mode.nanos(), &d))
            d = mode.nanos() > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
        return d;
    }
    }
    return std::nullopt;
}

bool timeRemains(const Deadline &deadline, const foundation::ClockFn &clock) {
    if (!deadline) return true;
    // Answers without reading the clock.
    if (*deadline <= 0) return false;
    return clock() < *deadline;
}

}  // namespace streams
