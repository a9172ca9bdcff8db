/*
 * Finds the first value in a decoded request that falls outside its accepted range. Only four
 * request kinds are checked; every other kind passes unchecked. Each bound is inclusive at both
 * ends, and the message names the field that failed.
 */
#include "app/RequestChecks.h"

#include "panes/PaneTypes.h"

#include <cmath>
#include <cstdint>

namespace app {

namespace {

constexpr int64_t ticksPerSecond = 1764000000;
constexpr int64_t maxTimePerUnit = panes::longestTimePerUnitTicks;
// This is 10^7 seconds in ticks: 10000000 × 1764000000 = 1.764e16. That is well inside int64_t, so
// the negated bound can be represented too.
constexpr int64_t maxCentre = 10000000 * ticksPerSecond;

std::string outOfRange(const char *field) { return std::string("value out of range for \"") + field + "\""; }

// Both ends are accepted. For example, width 1 and width 32768 pass, while 0 and 32769 fail.
bool within(int64_t v, int64_t lo, int64_t hi) { return v >= lo && v <= hi; }

}  // namespace

std::optional<std::string> requestValueError(const protocol::Request &request) {
    namespace rq = protocol::request;
    if (auto *scene = std::get_if<rq::SetScene>(&request)) {
        if (!within(scene->sizeHint.width, 1, 32768)) return outOfRange("width");
        if (!within(scene->sizeHint.height, 1, 32768)) return outOfRange("height");
        if (!within(scene->dpi, 1, 4800)) return outOfRange("dpi");
    } else if (auto *positions = std::get_if<rq::SetPositions>(&request)) {
        // The first bad position ends the check, so later positions are not looked at.
        for (const auto &p : positions->positions) {
            if (!within(p.centre.ticks(), -maxCentre, maxCentre)) return outOfRange("centre");
            if (!within(p.timePerUnit.ticks(), 1, maxTimePerUnit)) return outOfRange("timePerUnit");
        }
    } else if (auto *tuning = std::get_if<rq::SetReferenceTuningFrequency>(&request)) {
        const double f = tuning->frequency;
        // isfinite rejects NaN and both infinities first, then !(f > 0.0) rejects zero and
        // negatives. So 0 and -440 fail, 440 passes, and 100000.5 fails.
        if (!std::isfinite(f) || !(f > 0.0) || f > 100000.0) return outOfRange("frequency");
    } else if (auto *tracked = std::get_if<rq::SetTrackedLocation>(&request)) {
        if (!std::isfinite(tracked->location.y)) return outOfRange("y");
    }
    return std::nullopt;
}

}  // namespace app
