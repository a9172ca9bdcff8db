// Named settings of the region work and the drawings' render modes (read by
// the state's redraws, the scheduler and the request dispatch, all above
// this folder), each with a default in milliseconds. A
// tunable's value is worked out at its first read, logged once ("Tunable
// [name] set to ...") and kept. The environment variable KS_TUNABLES may
// give other values, for tests and timing scripts (see Tunables.cpp).
//
//   int64_t budget = panes::tunables::regionWorkTime.get();   // nanoseconds
//   streams::RenderMode mode = panes::tunables::regionReRenderMode.getRenderMode();
#pragma once

#include "streams/RenderMode.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace panes {

class Tunable {
public:
    enum class Kind {
        Time,        // a duration
        RenderMode,  // rendering with a time budget
    };

    constexpr Tunable(const char *name, int64_t defaultMillis, Kind kind)
        : name_(name), defaultMillis_(defaultMillis), kind_(kind) {}
    Tunable(const Tunable &) = delete;
    Tunable &operator=(const Tunable &) = delete;

    // A time tunable's duration, in nanoseconds.
    int64_t get();
    // A render-mode tunable's render mode: rendering with its budget.
    streams::RenderMode getRenderMode();

    const char *name() const { return name_; }
    Kind kind() const { return kind_; }

private:
    int64_t value();

    const char *name_;
    int64_t defaultMillis_;
    Kind kind_;
    std::optional<int64_t> value_;
};

// The value KS_TUNABLES gives the named tunable: a list of name=value
// separated by commas ("regionWorkTime=5,regionReRenderMode=20"), so that
// tests and timing scripts can run the idle work under other budgets. The
// value is a whole number from 0 to `most`; a malformed one is reported
// ("Tunable [name]: ignoring the value ...") and nothing returned, as when
// the name is not there. Settings that live in the application state
// rather than here read their values with this too.
std::optional<int64_t> tunableOverride(std::string_view name, int64_t most);

namespace tunables {
extern Tunable regionWorkTime;          // 40 ms
extern Tunable redrawDelayWithout;      // 0 ms
extern Tunable progressUpdateGap;       // 500 ms
extern Tunable regionFirstRenderMode;   // with a budget of 350 ms
extern Tunable regionReRenderMode;      // with a budget of 250 ms
extern Tunable regionNormalRenderMode;  // with a budget of 100 ms
}  // namespace tunables

}  // namespace panes
