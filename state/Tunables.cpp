/*
 * Named tunables whose values are durations in nanoseconds, read either as a time or as the budget
 * of a render mode. Each one starts from a default in milliseconds, which is converted, logged and
 * kept on its first read.
 */
#include "state/Tunables.h"

#include "foundation/Clock.h"
#include "foundation/Failure.h"
#include "foundation/Format.h"
#include "foundation/Log.h"

namespace state {

using foundation::LogArgs;
using foundation::LogCategory;
namespace Log = foundation::Log;
namespace Format = foundation::Format;

// With no value held, the default is used. For example, regionWorkTime's 40 ms gives 40,000,000
// ns. It is logged once (as seconds for a time, as the render mode otherwise) and stored in
// value_, so later reads return it with no log line.
int64_t Tunable::value() {
    if (value_) return *value_;
    const int64_t nanos = defaultMillis_ * foundation::Clock::nanosPerMilli;
    Log::info(LogCategory::App, "Tunable [%1] set to %2", [&] {
        return LogArgs{name_, kind_ == Kind::Time ? Format::durationSeconds(nanos)
                                                : streams::RenderMode::withBudget(nanos).toString()};
    });
    value_ = nanos;
    return nanos;
}

int64_t Tunable::get() {
    // Each accessor checks the kind first, so a render-mode tunable read as a time raises an
    // internal error instead of handing back its budget.
    if (kind_ != Kind::Time) throw foundation::Fail(std::string("Internal error: tunable ") + name_ + " is not a time");
    return value();
}

streams::RenderMode Tunable::getRenderMode() {
    if (kind_ != Kind::RenderMode)
        throw foundation::Fail(std::string("Internal error: tunable ") + name_ + " is not a render mode");
    return streams::RenderMode::withBudget(value());
}

namespace tunables {
Tunable regionWorkTime("regionWorkTime", 40, Tunable::Kind::Time);
Tunable redrawDelayWithout("redrawDelayWithout", 0, Tunable::Kind::Time);
Tunable progressUpdateGap("progressUpdateGap", 500, Tunable::Kind::Time);
Tunable regionFirstRenderMode("regionFirstRenderMode", 350, Tunable::Kind::RenderMode);
Tunable regionReRenderMode("regionReRenderMode", 250, Tunable::Kind::RenderMode);
Tunable regionNormalRenderMode("regionNormalRenderMode", 100, Tunable::Kind::RenderMode);
}  // namespace tunables

}  // namespace state
