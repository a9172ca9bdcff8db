// Named settings of the region work and the drawings' render modes (read by
// the state's redraws, the scheduler and the request dispatch, all above
// this folder), each with a default in milliseconds. A tunable's value is
// worked out at its first read, logged once ("Tunable [name] set to ...")
// and kept. The server's settings text (the environment variable
// KS_TUNABLES, read once at start-up) may give other values, for tests and
// timing scripts (see tunableOverride).
//
// The six tunables are one set (Tunables) held by the server's context
// (state/ServerContext.h): a test makes its own set with the settings it
// needs.
//
//   panes::Tunables tunables("regionWorkTime=5");
//   int64_t budget = tunables.regionWorkTime.get();   // nanoseconds
//   streams::RenderMode mode = tunables.regionReRenderMode.getRenderMode();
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

    // A tunable whose value comes from `settings` (see tunableOverride),
    // which must outlive it, or from its default.
    Tunable(const char *name, int64_t defaultMillis, Kind kind, std::string_view settings)
        : name_(name), defaultMillis_(defaultMillis), kind_(kind), settings_(settings) {}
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
    std::string_view settings_;
    std::optional<int64_t> value_;
};

// The value `settings` gives the named tunable: a list of name=value
// separated by commas ("regionWorkTime=5,regionReRenderMode=20"), as the
// environment variable KS_TUNABLES holds it, so that tests and timing
// scripts can run the idle work under other budgets. The value is a whole
// number from 0 to `most`; a malformed one is reported ("Tunable [name]:
// ignoring the value ... of KS_TUNABLES") and nothing returned, as when the
// name is not there.
std::optional<int64_t> tunableOverride(std::string_view settings, std::string_view name, int64_t most);

// The server's set of tunables over one settings text (empty: every
// default). Settings that live in the application state rather than here
// read their values from the same text (`setting`).
class Tunables {
public:
    explicit Tunables(std::string settings = std::string());
    Tunables(const Tunables &) = delete;
    Tunables &operator=(const Tunables &) = delete;

    // The value the settings give the named setting (tunableOverride).
    std::optional<int64_t> setting(std::string_view name, int64_t most) const {
        return tunableOverride(settings_, name, most);
    }

private:
    const std::string settings_;  // before the tunables, which read it

public:
    Tunable regionWorkTime{"regionWorkTime", 40, Tunable::Kind::Time, settings_};
    Tunable redrawDelayWithout{"redrawDelayWithout", 0, Tunable::Kind::Time, settings_};
    Tunable progressUpdateGap{"progressUpdateGap", 500, Tunable::Kind::Time, settings_};
    Tunable regionFirstRenderMode{"regionFirstRenderMode", 350, Tunable::Kind::RenderMode, settings_};
    Tunable regionReRenderMode{"regionReRenderMode", 250, Tunable::Kind::RenderMode, settings_};
    Tunable regionNormalRenderMode{"regionNormalRenderMode", 100, Tunable::Kind::RenderMode, settings_};
};

}  // namespace panes
