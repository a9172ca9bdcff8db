/*
 * Reads gettimeofday, converts seconds and microseconds to nanoseconds, and passes the reading
 * through one process-wide MonotonicClock.
 */
#include "foundation/Clock.h"

#include <sys/time.h>

namespace foundation::Clock {

namespace {
MonotonicClock processClock;
}

int64_t now() {
    timeval tv{};
    ::gettimeofday(&tv, nullptr);
    const int64_t reading = static_cast<int64_t>(tv.tv_sec) * nanosPerSecond + static_cast<int64_t>(tv.tv_usec) * 1000;
    return processClock.observe(reading);
}

}  // namespace foundation::Clock
