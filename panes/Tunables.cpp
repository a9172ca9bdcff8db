/*
 * Reads tunable values from a comma-separated name=value text and turns each tunable's
 * milliseconds into nanoseconds on first read. tunableOverride scans the text; Tunable::value
 * caches and logs the result, so later reads neither parse nor log again. get and getRenderMode
 * check the tunable's kind before handing out the value.
 */
#include "panes/Tunables.h"

#include "foundation/Clock.h"
#include "foundation/Failure.h"
#include "foundation/Format.h"
#include "foundation/Log.h"

#include <cerrno>
#include <cstdlib>
#include <string_view>

namespace panes {

using foundation::LogArgs;
using foundation::LogCategory;
namespace Log = foundation::Log;
namespace Format = foundation::Format;

// Answers from the first item whose name matches, whether or not its value is valid. A bad first
// match ends the search, so "a=5,a=7" gives 5 and "a=x,a=7" gives nothing. Items without '=' are
// skipped.
std::optional<int64_t> tunableOverride(std::string_view settings, std::string_view name, int64_t most) {
    std::string_view rest = settings;
    while (!rest.empty()) {
        const size_t comma = rest.find(',');
        const std::string_view item = rest.substr(0, comma);
        // The last item has no comma after it; emptying `rest` ends the loop after it.
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        const size_t eq = item.find('=');
        if (eq == std::string_view::npos || item.substr(0, eq) != name) continue;
        // The copy gives strtoll a terminated string. errno is cleared so that ERANGE can only
        // come from this call.
        const std::string digits(item.substr(eq + 1));
        char *end = nullptr;
        errno = 0;
        const long long value = std::strtoll(digits.c_str(), &end, 10);
        // Rejects an empty value, trailing text such as "5ms", an out-of-range number, a negative
        // number and anything above `most`.
        if (digits.empty() || *end != '\0' || errno == ERANGE || value < 0 || value > most) {
            Log::warning(LogCategory::App, "Tunable [%1]: ignoring the value \"%2\" of KS_TUNABLES",
                         [&] { return LogArgs{std::string(name), digits}; });
            return std::nullopt;
        }
        return value;
    }
    return std::nullopt;
}

Tunables::Tunables(std::string settings) : settings_(std::move(settings)) {}

int64_t Tunable::value() {
    if (value_) return *value_;
    // The settings give a time or render-mode tunable in milliseconds.
    const std::optional<int64_t> millis = tunableOverride(settings_, name_, 3'600'000);
    // For example, the regionWorkTime default of 40 ms becomes 40,000,000 ns.
    const int64_t nanos = millis.value_or(defaultMillis_) * foundation::Clock::nanosPerMilli;
    Log::info(LogCategory::App, "Tunable [%1] set to %2", [&] {
        return LogArgs{name_, kind_ == Kind::Time ? Format::durationSeconds(nanos)
                                                : streams::RenderMode::withBudget(nanos).toString()};
    });
    value_ = nanos;
    return nanos;
}

int64_t Tunable::get() {
    // Asking a render-mode tunable for a time is an error, and so is the reverse in getRenderMode.
    if (kind_ != Kind::Time) throw foundation::Fail(std::string("Internal error: tunable ") + name_ + " is not a time");
    return value();
}

streams::RenderMode Tunable::getRenderMode() {
    if (kind_ != Kind::RenderMode)
        throw foundation::Fail(std::string("Internal error: tunable ") + name_ + " is not a render mode");
    return streams::RenderMode::withBudget(value());
}

}  // namespace panes
